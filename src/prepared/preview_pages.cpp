/*
 * Holds a report's prepared pages as an XML tree with sections for pages, outline, anchors,
 * logical page numbers and a cut tail, and saves and loads that tree. During preparation,
 * RegisterSourcePage and RegisterRuntimeObject copy template objects into source pages and give
 * each copy an alias, linked through PreparedLink; WriteObject then writes a printed object as an
 * alias element holding only its differences from that copy, with pictures stored by index in the
 * picture cache. InstantiatePage builds a page back by replaying each alias's compiled attribute
 * writes and then its differences, keeping built pages in a most-recently-used cache. Pages from
 * the third on may be moved to the temporary file and reloaded on demand. Saving adds report,
 * source page, dictionary and picture sections for the write only; reading rebuilds the sources
 * from them and drops them.
 */
#include "prepared/preview_pages.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>
#include <sstream>

#include "base/conversions.h"
#include "base/strings.h"
#include "model/bands.h"
#include "model/pages.h"
#include "model/prop_stream.h"
#include "model/report.h"
#include "model/views.h"
#include "model/xml_serializer.h"

namespace lapora {

namespace {

// Joined with the decompression message and passed to the report's ReportError when a packed file
// cannot be inflated.
constexpr std::string_view kErrors = "The following error(s) have occured:";
constexpr std::string_view kDecompressError = "Stream decompress error";

// Shared by every store: each store and each ResetStore takes a new serial, so links left on
// objects by an earlier store or run no longer match.
std::atomic<std::uint64_t> gStoreSerial{0};

// Links are (store serial << 24) | (source index + 1).
constexpr int kLinkBits = 24;
// Example: source number 5 in store serial 3 gives the link (3 << 24) | 5; SourceOf checks that
// the high part equals serial_ and that the low part lies in 1..sources count.
constexpr std::uint64_t kLinkMask = (std::uint64_t(1) << kLinkBits) - 1;

// Integer attribute text; `def` when it is not a whole decimal number.
std::int64_t StrToIntDef(std::string_view s, std::int64_t def) {
  std::int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // Blanks, a leading '+', trailing text and empty input all give `def`; for example "12a" answers
  // `def`.
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return def;
  return v;
}

// A page serialised in full, its name included (the serializer leaves the
// root's name out).
void WriteFullPage(TfrxXMLSerializer& ser, const TfrxComponent* page, TfrxXMLItem* item) {
  ser.WriteRootComponent(page, true, item);
  // The name is inserted as the first attribute, and only when the serializer did not already
  // write one.
  if (!page->Name().empty() && !item->PropExists("Name")) {
    std::string name = " Name=\"";
    AppendStrToXML(name, page->Name());
    name += '"';
    item->Text.insert(0, name);
  }
}

// Prepared pages hold bands and printable objects only. Anything else named
// in a saved report (pages, reports, data sets and database connections that
// might act when created) is left out.
bool PrintableClass(const ClassInfo* ci) {
  // Create is required because objects are built from the class; only bands and views and their
  // descendants qualify.
  return ci && ci->Create &&
         (ci->InheritsFrom(&TfrxBand::StaticClassInfo()) || ci->InheritsFrom(&TfrxView::StaticClassInfo()));
}

void PruneToPrintable(TfrxXMLItem* page) {
  // Iterative walk so deep saved pages do not deepen the call stack; a rejected element goes with
  // its whole subtree.
  std::vector<TfrxXMLItem*> stack{page};
  while (!stack.empty()) {
    TfrxXMLItem* it = stack.back();
    stack.pop_back();
    // Children are visited from the last to the first, so extracting one does not shift the
    // indices still to be visited.
    for (int i = it->Count(); i-- > 0;) {
      TfrxXMLItem* child = it->Items(i);
      if (PrintableClass(FindClass(child->Name)))
        stack.push_back(child);
      else
        delete it->Extract(child);
    }
  }
}

bool VisibleInPreview(const TfrxComponent* c) {
  // Objects that are not views always count as visible; views only when their Visibility has the
  // preview bit.
  if (const auto* v = As<TfrxView>(c)) return (v->Visibility & vsPreview) != 0;
  return true;
}

bool FloatDiffers(double a, double b) {
  // Positions and sizes within 0.0001 count as equal, so rounding noise writes no attribute.
  return std::fabs(a - b) > 0.0001;
}

// Takes a value already escaped, unlike AppendAttrText, which escapes its value.
void AppendAttr(std::string& out, std::string_view name, std::string_view escapedValue) {
  out += ' ';
  out += name;
  out += "=\"";
  out += escapedValue;
  out += '"';
}

void AppendAttrText(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  AppendStrToXML(out, value);
  out += '"';
}

void AppendAttrFloat(std::string& out, std::string_view name, double v) {
  AppendAttr(out, name, FloatToTemplateText(v));
}

void AppendAttrInt(std::string& out, std::string_view name, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  AppendAttr(out, name, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

void AppendAttrBool(std::string& out, std::string_view name, bool v) {
  AppendAttr(out, name, v ? "True" : "False");
}

// Differences of one published property between `obj` and `src` (same
// class), written under `prefix` + its name; sub-objects are followed.
void DiffProp(std::string& out, const TPersistent* obj, const TPersistent* src, const PropInfo& p,
              const std::string& prefix);

void DiffObject(std::string& out, const TPersistent* obj, const TPersistent* src, const std::string& prefix) {
  if (!obj) return;
  // A source of another class is treated as absent, so every property is then compared with its
  // default instead.
  const bool sameClass = src && &src->ClassType() == &obj->ClassType();
  for (const PropInfo& p : obj->ClassType().Props) {
    // A property is compared when either object stores it, so a value reset to the default is
    // still written against a source that stored another value.
    if (!p.IsStoredFor(obj) && !(src && sameClass && p.IsStoredFor(src))) continue;
    DiffProp(out, obj, sameClass ? src : nullptr, p, prefix);
  }
}

void DiffProp(std::string& out, const TPersistent* obj, const TPersistent* src, const PropInfo& p,
              const std::string& prefix) {
  auto name = [&] { return prefix + std::string(p.Name); };
  switch (p.Kind) {
    case PropKind::Integer:
    case PropKind::Boolean:
    case PropKind::Enum:
    case PropKind::Set:
    case PropKind::Color:
      if (!p.GetOrd) return;
      // Without a source, an ordinal is written when the property has no default or differs from
      // it.
      if (src ? p.GetOrd(obj) != p.GetOrd(src) : (!p.HasDefault || p.GetOrd(obj) != p.DefaultOrd))
        AppendAttrText(out, name(), GetPropText(obj, p));
      return;
    case PropKind::Float:
      if (!p.GetFloat) return;
      // Without a source, a float is written only when non-zero.
      if (src ? FloatDiffers(p.GetFloat(obj), p.GetFloat(src)) : p.GetFloat(obj) != 0)
        AppendAttrText(out, name(), GetPropText(obj, p));
      return;
    case PropKind::String:
    case PropKind::Event:
    case PropKind::Strings:
      if (!p.GetStr) return;
      if (src ? p.GetStr(obj) != p.GetStr(src) : !p.GetStr(obj).empty())
        AppendAttrText(out, p.Kind == PropKind::Strings ? name() + ".Text" : name(), p.GetStr(obj));
      return;
    case PropKind::WideString:
    case PropKind::WideStrings:
      if (!p.GetWStr) return;
      if (src ? p.GetWStr(obj) != p.GetWStr(src) : !p.GetWStr(obj).empty())
        AppendAttrText(out, p.Kind == PropKind::WideStrings ? name() + ".Text" : name(),
                       Utf16ToUtf8(p.GetWStr(obj)));
      return;
    case PropKind::Object:
      if (!p.GetObj) return;
      // Sub-objects are compared recursively under a dotted prefix such as "Frame." or "Fill.".
      DiffObject(out, p.ReadObj(obj), src ? p.ReadObj(src) : nullptr, name() + ".");
      return;
    default:
      return;
  }
}

// Properties the fixed difference lists of components and views already cover.
bool CoveredByBaseOrView(std::string_view n) {
  // OtherProps leaves these names out; they are matched case-insensitively.
  static const std::string_view names[] = {
      "Name",        "Tag",        "Left",        "Top",        "Width",   "Height",     "Visible",
      "Font",        "ParentFont", "Align",       "Frame",      "Cursor",  "Visibility", "TagStr",
      "FillType",    "Fill",       "Color",       "Hyperlink",  "URL",     "Printable",  "DataSet",
      "DataSetName", "DataField",  "Description", "ImageIndex", "Picture", "Child"};
  for (std::string_view s : names)
    if (SameText(s, n)) return true;
  return false;
}

}  // namespace

// ------------------------------------------------------------------ internal records

// The source attributes of an alias turned, once, into the property writes
// the template reader would do for them: each attribute's name resolved to
// its property (through sub-objects) and its text converted to a value. An
// instance is then made by replaying the writes on a fresh object, in the
// same order and with the same setters as a parse of the text, without the
// parse. Attributes that need the reader itself (references, binary data,
// line lists, names that resolve to nothing) stay text and are parsed.
namespace {
struct AttrOp {
  // Ord, Float and Str are set through the property's setter, MemoText through the memo's SetText,
  // and Text ops are replayed through the template reader.
  enum Kind : std::uint8_t { Ord, Float, Str, MemoText, Text };
  struct Step {
    const PropInfo* prop;
    const ClassInfo* cls;  // the sub-object's class when the program was made
  };
  Kind kind = Text;
  const PropInfo* prop = nullptr;
  std::vector<Step> path;
  std::int64_t ord = 0;
  double num = 0;
  std::string str;
  std::u16string wide;
  // Every op keeps its text, so any direct write that throws while a page is read can fall back to
  // the reader.
  std::string text;  // the attribute as written: ` name="value"`
};

// The display format attributes of the last memo of an alias, kept as
// written: consecutive memos of one alias nearly always share their format.
struct FormatText {
  // False until the first memo of the alias is written; the cached text is reused while all four
  // format fields stay equal.
  bool valid = false;
  TfrxFormatKind kind{};
  std::string decimal, thousand, format;
  std::string text;
};

// Splits attribute text as the template reader does: name = "value", blanks
// around the name ignored, the value up to the next double quote.
template <class F>
void ForEachAttribute(std::string_view text, F&& f) {
  const std::size_t n = text.size();
  // Example: ` Left = "12" Top="3"` gives ("Left", "12") and ("Top", "3"); a value with no closing
  // quote runs to the end of the text.
  std::size_t i = 0;
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (i < n) {
    while (i < n && blank(text[i])) ++i;
    std::size_t eq = text.find('=', i);
    // Parsing stops at the first attribute without '=', without a name or without an opening
    // quote.
    if (eq == std::string_view::npos) break;
    std::size_t ne = eq;
    while (ne > i && blank(text[ne - 1])) --ne;
    std::string_view name = text.substr(i, ne - i);
    if (name.empty()) break;
    std::size_t q1 = text.find('"', eq);
    if (q1 == std::string_view::npos) break;
    std::size_t q2 = text.find('"', q1 + 1);
    if (q2 == std::string_view::npos) q2 = n;
    f(name, text.substr(q1 + 1, q2 - q1 - 1));
    i = q2 + 1;
  }
}

std::string UnescapeAttr(std::string_view v) {
  // The reader's unescaping runs only when an entity may be present; other values are copied as
  // they are.
  return v.find('&') == std::string_view::npos ? std::string(v) : XMLToStr(v);
}

// Resolves one attribute against `obj` (a fresh object of the class, with
// the program so far applied): the property and the sub-objects on the way.
// False when the reader must handle it.
bool ResolveOp(TPersistent* obj, std::string_view name, AttrOp& op, TPersistent*& target) {
  target = obj;
  for (;;) {
    // Example: "Font.Name" records the step for Font with the font's class, then resolves Name on
    // the font itself.
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) break;
    const PropInfo* p = target->ClassType().FindProp(name.substr(0, dot));
    if (!p || p->Kind != PropKind::Object || !p->GetObj) return false;
    TPersistent* sub = p->GetObj(target);
    if (!sub) return false;
    op.path.push_back({p, &sub->ClassType()});
    target = sub;
    name = name.substr(dot + 1);
  }
  // PropData and Name are always left to the reader.
  if (SameText(name, "PropData") || SameText(name, "Name")) return false;
  // A memo's Text is decoded by the reader once at compile time and then stored as wide text.
  if (SameText(name, "Text") && As<TfrxCustomMemoView>(target)) {
    op.kind = AttrOp::MemoText;
    return true;
  }
  const PropInfo* p = target->ClassType().FindProp(name);
  if (!p) return false;
  op.prop = p;
  switch (p->Kind) {
    case PropKind::Integer:
    case PropKind::Boolean:
    case PropKind::Enum:
    case PropKind::Set:
    case PropKind::Color:
      // A property without a setter of its kind is left to the reader.
      if (!p->SetOrd) return false;
      op.kind = AttrOp::Ord;
      return true;
    case PropKind::Float:
      if (!p->SetFloat) return false;
      op.kind = AttrOp::Float;
      return true;
    case PropKind::String:
    case PropKind::Event:
      if (!p->SetStr) return false;
      op.kind = AttrOp::Str;
      return true;
    default:
      return false;
  }
}

void ApplyOp(const AttrOp& op, TPersistent* target) {
  switch (op.kind) {
    case AttrOp::Ord:
      op.prop->SetOrd(target, op.ord);
      break;
    case AttrOp::Float:
      op.prop->SetFloat(target, op.num);
      break;
    case AttrOp::Str:
      op.prop->SetStr(target, op.str);
      break;
    case AttrOp::MemoText:
      // The cast holds because ResolveOp chooses MemoText only when the target is a memo.
      static_cast<TfrxCustomMemoView*>(target)->SetText(op.wide);
      break;
    case AttrOp::Text:
      break;
  }
}

// Converts the value of an attribute ResolveOp accepted; raises the
// reader's conversion errors.
void ConvertOp(AttrOp& op, std::string_view value) {
  switch (op.kind) {
    case AttrOp::Ord:
      op.ord = OrdinalFromPropText(*op.prop, UnescapeAttr(value));
      break;
    case AttrOp::Float:
      op.num = TemplateTextToFloat(UnescapeAttr(value));
      break;
    case AttrOp::Str:
      op.str = UnescapeAttr(value);
      // Text that is not valid UTF-8 is sanitised before it is stored and set.
      if (!IsValidUtf8(op.str)) op.str = SanitizeUtf8(op.str);
      break;
    case AttrOp::MemoText:
    case AttrOp::Text:
      break;
  }
}

std::string AttrText(std::string_view name, std::string_view value) {
  std::string t;
  t.reserve(name.size() + value.size() + 4);
  t += ' ';
  t += name;
  t += "=\"";
  t += value;
  t += '"';
  return t;
}

// The program of an alias, applied to `scratch` (a fresh object of the
// class) as it is made.
std::vector<AttrOp> CompileAttributes(std::string_view attrs, TPersistent* scratch) {
  std::vector<AttrOp> program;
  TfrxXMLSerializer ser;
  // Each op is applied to `scratch` as soon as it is made, so later names resolve against the
  // object as the earlier writes left it.
  ForEachAttribute(attrs, [&](std::string_view name, std::string_view value) {
    AttrOp op;
    op.text = AttrText(name, value);
    TPersistent* target = nullptr;
    bool direct = ResolveOp(scratch, name, op, target);
    if (direct) {
      try {
        if (op.kind == AttrOp::MemoText) {
          // The reader decodes the text into the scratch memo, and the decoded lines are kept for
          // replay with SetText.
          ser.XMLToObj(op.text, scratch);
          op.wide = static_cast<TfrxCustomMemoView*>(target)->Text();
        } else {
          ConvertOp(op, value);
        }
        ApplyOp(op, target);
      } catch (const std::exception&) {
        direct = false;
      }
    }
    if (!direct) {
      op.kind = AttrOp::Text;
      op.path.clear();
      op.prop = nullptr;
      // A reader op is still applied to the scratch object, so the attributes after it resolve
      // against the same state a parse would give.
      ser.XMLToObj(op.text, scratch);
      // Consecutive attributes the reader handles are read in one go.
      if (!program.empty() && program.back().kind == AttrOp::Text) {
        program.back().text += op.text;
        return;
      }
    }
    program.push_back(std::move(op));
  });
  return program;
}

// One difference attribute as a property write; a Text op when the reader
// must handle it.
AttrOp CompileDifference(TPersistent* scratch, std::string_view name, std::string_view value) {
  AttrOp op;
  op.text = AttrText(name, value);
  TPersistent* target = nullptr;
  // With no scratch object, a name the reader must handle, or a memo Text, the difference becomes
  // a reader op.
  if (scratch && ResolveOp(scratch, name, op, target) && op.kind != AttrOp::MemoText) {
    try {
      // Unlike CompileAttributes, nothing is applied to `scratch`, so every run resolves against
      // the source's own state.
      ConvertOp(op, value);
      return op;
    } catch (const std::exception&) {
    }
  }
  op.kind = AttrOp::Text;
  op.path.clear();
  op.prop = nullptr;
  return op;
}

}  // namespace

// One alias: the source copy a prepared element differs from, and what reading its elements back
// needs.
struct TfrxPreviewPages::SourceObject {
  std::string alias;
  std::string sourceName;  // "Page" + source page index + "." + name
  TfrxComponent* copy = nullptr;
  const ClassInfo* cls = nullptr;
  std::string attrs;            // the copy's serialised attributes (leading blank each)
  std::vector<AttrOp> program;  // attrs as property writes
  // A fresh object with the program applied: names of differences resolve
  // against it. Compiled runs of differences by their attribute text; most
  // repeat from object to object (formats, fonts, frames).
  std::unique_ptr<TPersistent> scratch;
  struct RunHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_map<std::string, std::vector<AttrOp>, RunHash, std::equal_to<>> differences;
  // Both point into `differences`; unordered_map elements keep their addresses when it grows, so
  // they stay valid until Compile or ClearSources.
  const std::string* lastRun = nullptr;  // the run (key in differences) applied last
  const std::vector<AttrOp>* lastOps = nullptr;
  void Compile() {
    program.clear();
    differences.clear();
    lastRun = nullptr;
    lastOps = nullptr;
    // Without a creatable class there is no scratch object, the program stays empty and every
    // difference becomes a reader op.
    scratch.reset(cls && cls->Create ? cls->Create(nullptr) : nullptr);
    if (scratch && !attrs.empty()) program = CompileAttributes(attrs, scratch.get());
  }
  int sourcePage = 0;
  bool isBand = false;
  bool isPageHeaderOrTitle = false;
  bool isFooterOrOverlay = false;
  FormatText formatText;         // written display format of the last memo
  // Used only to reserve the text of the alias's next element.
  std::size_t lastTextSize = 0;  // attribute text of the last element written
};

struct TfrxPreviewPages::CachedPage {
  int index;
  std::unique_ptr<TfrxReportPage> page;
};

// ------------------------------------------------------------------ outline

TfrxXMLItem* TfrxOutline::Root() const {
  // Section's result is used without a null check here and elsewhere, unlike FindSection's.
  return pages_.Section("outline");
}

TfrxXMLItem* TfrxOutline::CurItem() const {
  // A null cur_ stands for the root level.
  return cur_ ? cur_ : Root();
}

void TfrxOutline::AddItem(const std::string& text, int top) {
  TfrxXMLItem* item = CurItem()->Add();
  item->Name = "item";
  // The page is the store's current 0-based page, taken when the item is added.
  item->SetProp("text", text);
  item->SetProp("page", IntToStr(pages_.curPage_));
  item->SetProp("top", IntToStr(top));
  // The new item becomes current, so following items nest under it until LevelUp or LevelRoot.
  cur_ = item;
}

void TfrxOutline::LevelRoot() {
  cur_ = nullptr;
}

void TfrxOutline::LevelUp() {
  TfrxXMLItem* root = Root();
  TfrxXMLItem* c = CurItem();
  // Going up from a child of the root sets cur_ to null rather than to the root item.
  if (c != root && c->Parent()) cur_ = c->Parent() == root ? nullptr : c->Parent();
}

void TfrxOutline::LevelDown(int index) {
  TfrxXMLItem* c = CurItem();
  // An index outside the current level leaves the position unchanged.
  if (index >= 0 && index < c->Count()) cur_ = c->Items(index);
}

int TfrxOutline::Count() const {
  return CurItem()->Count();
}

void TfrxOutline::GetItem(int index, std::string& text, int& page, int& top) const {
  TfrxXMLItem* c = CurItem();
  if (index < 0 || index >= c->Count()) {
    text.clear();
    page = 0;
    top = 0;
    return;
  }
  TfrxXMLItem* item = c->Items(index);
  text = item->Prop("text");
  page = static_cast<int>(StrToIntDef(item->Prop("page"), 0));
  top = static_cast<int>(StrToIntDef(item->Prop("top"), 0));
}

int TfrxOutline::GetCurPosition() const {
  // -1 when the current level has no items.
  return CurItem()->Count() - 1;
}

void TfrxOutline::ShiftItems(TfrxXMLItem* parent, int from, int newTop) {
  if (!parent) parent = Root();
  if (from + 1 >= parent->Count()) return;
  // Example: the next item's top is 900 and newTop is 50, so every shifted item, children
  // included, moves by -850 and one page on.
  const int delta = newTop - static_cast<int>(StrToIntDef(parent->Items(from + 1)->Prop("top"), 0));
  std::vector<TfrxXMLItem*> stack;
  for (int i = from + 1; i < parent->Count(); ++i) stack.push_back(parent->Items(i));
  while (!stack.empty()) {
    TfrxXMLItem* it = stack.back();
    stack.pop_back();
    it->SetProp("page", IntToStr(StrToIntDef(it->Prop("page"), 0) + 1));
    it->SetProp("top", IntToStr(StrToIntDef(it->Prop("top"), 0) + delta));
    for (int i = 0; i < it->Count(); ++i) stack.push_back(it->Items(i));
  }
}

// ------------------------------------------------------------------ store

TfrxPreviewPages::TfrxPreviewPages(TfrxReport* report)
    : report_(report), outline_(*this), serial_(++gStoreSerial) {
  // ReadFrom refuses a stream whose root is not named this.
  Root()->Name = "preparedreport";
  // Real prepared pages nest a few levels; a saved report nesting deeper is
  // refused before its objects are built recursively.
  xml_.MaxDepth = 256;
}

TfrxPreviewPages::~TfrxPreviewPages() {
  // The cached pages and sources go first; the temporary file and the picture files are then
  // deleted.
  cache_.clear();
  ClearSources();
  xml_.Clear();
  xml_.DeleteTempFile();
  pictureCache_.Clear();
}

TfrxXMLItem* TfrxPreviewPages::FindSection(const char* name) const {
  // Finds without creating, so the result is null when the section is absent.
  int i = Root()->Find(name);
  return i < 0 ? nullptr : Root()->Items(i);
}

TfrxXMLItem* TfrxPreviewPages::Section(const char* name) {
  return Root()->FindItem(name);
}

int TfrxPreviewPages::PageCount() const {
  TfrxXMLItem* p = FindSection("previewpages");
  return p ? p->Count() : 0;
}

namespace {
// Data of a page element read back from its file and not changed since: its
// copy there is still current, so letting it go needs no new write.
char kUnchangedSinceRead;
}  // namespace

TfrxXMLItem* TfrxPreviewPages::PageItem(int index) {
  TfrxXMLItem* p = FindSection("previewpages");
  if (!p || index < 0 || index >= p->Count()) return nullptr;
  TfrxXMLItem* item = p->Items(index);
  if (!item->Loaded) {
    // A page moved to the temporary file is loaded back on first access.
    xml_.LoadItem(item);
    // Marked as read and unchanged, so releasing it later needs no new write.
    if (item->Loaded) item->Data = &kUnchangedSinceRead;
  }
  return item;
}

TfrxXMLItem* TfrxPreviewPages::CurPageItem() {
  TfrxXMLItem* item = PageItem(curPage_);
  // The marker is removed because the caller may change the page, so a release has to write it
  // back.
  if (item) item->Data = nullptr;  // the engine writes to it
  return item;
}

void TfrxPreviewPages::ReleasePageItem(TfrxXMLItem* item) {
  // Only loaded pages marked Unloadable, that is from the third page on, are ever released.
  if (!item || !item->Loaded || !item->Unloadable) return;
  if (item->Data == &kUnchangedSinceRead) {
    // The file copy is still current, so the page's items are simply dropped from memory.
    item->Clear();
    item->Loaded = false;
    item->Data = nullptr;
    ++PagesUnloaded;
  } else if (report_ && report_->EngineOptions()->UseFileCache) {
    xml_.UnloadItem(item);
    ++PagesUnloaded;
  }
}

bool TfrxPreviewPages::EngineRunning() const {
  return Engine && Engine->IsRunning();
}

bool TfrxPreviewPages::FirstPassOfTwo() const {
  // In the first pass of a two-pass report, objects are written with their base properties only.
  return Engine && report_ && report_->EngineOptions()->DoublePass && !Engine->IsFinalPass();
}

void TfrxPreviewPages::ClearSources() {
  sources_.clear();
  diffCacheBytes_ = 0;
  aliases_.clear();
  sourcePages_.clear();
  sourceTemplates_.clear();
}

void TfrxPreviewPages::ResetStore() {
  cache_.clear();
  ClearSources();
  xml_.Clear();
  xml_.DeleteTempFile();
  Root()->Name = "preparedreport";
  pictureCache_.Clear();
  outline_.cur_ = nullptr;
  serial_ = ++gStoreSerial;  // earlier links of template objects stop counting
  curPage_ = -1;
  xmlSize_ = 0;
  firstPage_ = -1;
  firstObject_ = 0;
  firstOutline_ = 0;
  logicalPage_ = 0;
  lastY_ = 0;
  AddPageAppends = false;
}

void TfrxPreviewPages::PrepareStore() {
  if (!report_) return;
  // The picture cache accepts these only while it has no streams, so they apply to a store that
  // holds no pictures yet.
  pictureCache_.SetCacheInFile(report_->PreviewOptions()->PictureCacheInFile);
  pictureCache_.SetTempDir(report_->EngineOptions()->TempDir);
  xml_.TempDir = report_->EngineOptions()->TempDir;
}

// ---- sources and the dictionary

TfrxPreviewPages::SourceObject* TfrxPreviewPages::SourceOf(const TfrxComponent* object) const {
  if (!object) return nullptr;
  const std::uint64_t link = object->PreparedLink;
  // A link from another store or an earlier run has another serial and finds nothing.
  if ((link >> kLinkBits) != serial_) return nullptr;
  const std::uint64_t i = link & kLinkMask;
  if (i == 0 || i > sources_.size()) return nullptr;
  return sources_[static_cast<std::size_t>(i - 1)].get();
}

TfrxPreviewPages::SourceObject* TfrxPreviewPages::FindAlias(std::string_view alias) const {
  auto it = aliases_.find(alias);
  return it == aliases_.end() ? nullptr : it->second;
}

std::string TfrxPreviewPages::MakeAlias(const TfrxComponent* object) const {
  std::string prefix;
  if (As<TfrxBand>(object)) {
    // Bands get "b"; other objects the lowercased first letter of their base name, or "o" when it
    // has none.
    prefix = "b";
  } else {
    std::string base = object->BaseName();
    prefix = base.empty()
                 ? "o"
                 : std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(base[0]))));
  }
  auto used = [&](int n) { return aliases_.count(prefix + std::to_string(n)) != 0; };
  // Halving from 10000 finds a free region quickly; the walk upward then
  // takes the first free number.
  int n = 10000;
  while (!used(n) && n > 1) n /= 2;
  while (used(n)) ++n;
  return prefix + std::to_string(n);
}

void TfrxPreviewPages::AddSource(TfrxComponent* templateObject, TfrxComponent* copy, int sourcePage) {
  auto s = std::make_unique<SourceObject>();
  s->alias = MakeAlias(copy);
  s->sourceName = "Page" + std::to_string(sourcePage) + "." + copy->Name();
  s->copy = copy;
  s->cls = &copy->ClassType();
  s->sourcePage = sourcePage;
  s->isBand = As<TfrxBand>(copy) != nullptr;
  s->isPageHeaderOrTitle = As<TfrxPageHeader>(copy) || As<TfrxReportTitle>(copy);
  s->isFooterOrOverlay = As<TfrxPageFooter>(copy) || As<TfrxOverlay>(copy);
  if (auto* m = As<TfrxCustomMemoView>(copy)) {
    // The copy loses its data binding, so the source attributes and every later comparison carry
    // none.
    m->SetDataSet(nullptr);
    m->SetDataSetName({});
    m->DataField.clear();
  }
  TfrxXMLSerializer ser;
  // csDefaultDiff objects keep no source attributes; each of their elements carries its full
  // serialisation instead.
  s->attrs = (copy->frComponentStyle & csDefaultDiff) ? std::string() : ser.ObjToXML(copy);
  s->Compile();
  sources_.push_back(std::move(s));
  SourceObject* so = sources_.back().get();
  aliases_.emplace(so->alias, so);
  // The link is the source's 1-based position in sources_, set on the template and the copy alike
  // so SourceOf finds this source from either.
  const std::uint64_t link = (serial_ << kLinkBits) | sources_.size();
  copy->PreparedLink = link;
  if (templateObject) templateObject->PreparedLink = link;
}

namespace {

TfrxComponent* CopyObject(const TfrxComponent* src, TfrxComponent* parent) {
  const ClassInfo& ci = src->ClassType();
  // Classes that cannot be created are skipped, and CopyChildren then skips their children as
  // well.
  if (!ci.Create) return nullptr;
  auto* c = static_cast<TfrxComponent*>(ci.Create(nullptr));
  c->SetParent(parent);
  c->Assign(*src);
  // Source copies hold no picture data; prepared pictures are always written by ImageIndex.
  if (auto* pv = As<TfrxPictureView>(c)) pv->Picture()->Set({}, {});
  c->SetName(src->Name());
  return c;
}

}  // namespace

namespace {

void CopyChildren(const TfrxComponent* from, TfrxComponent* to,
                  std::vector<std::pair<TfrxComponent*, TfrxComponent*>>& pairs) {
  for (TfrxComponent* k : from->Objects()) {
    // Objects hidden in preview are not copied, nor are their children.
    if (!VisibleInPreview(k)) continue;
    TfrxComponent* copy = CopyObject(k, to);
    if (!copy) continue;
    pairs.emplace_back(k, copy);
    CopyChildren(k, copy, pairs);
  }
}

}  // namespace

void TfrxPreviewPages::RegisterSourcePage(TfrxPage* templatePage) {
  if (!templatePage) return;
  // Each template page is registered only once per store.
  if (std::find(sourceTemplates_.begin(), sourceTemplates_.end(), templatePage) != sourceTemplates_.end())
    return;
  auto page = std::make_unique<TfrxReportPage>(nullptr);
  page->Assign(*templatePage);
  page->SetName(templatePage->Name());
  // This index becomes the N of "pageN" elements and of the "PageN." source names.
  const int pageIndex = static_cast<int>(sourcePages_.size());
  std::vector<std::pair<TfrxComponent*, TfrxComponent*>> pairs;  // template, copy
  CopyChildren(templatePage, page.get(), pairs);
  sourcePages_.push_back(std::move(page));
  sourceTemplates_.push_back(templatePage);
  // Pairs come in depth-first order, so a parent receives its alias before its children.
  for (auto& [t, c] : pairs) AddSource(t, c, pageIndex);
}

void TfrxPreviewPages::RegisterRuntimeObject(TfrxComponent* object) {
  // A runtime object always joins the source page registered last.
  if (!object || sourcePages_.empty()) return;
  TfrxReportPage* page = sourcePages_.back().get();
  auto* ci = &object->ClassType();
  if (!ci->Create) return;
  auto* copy = static_cast<TfrxComponent*>(ci->Create(nullptr));
  copy->SetParent(page);
  copy->Assign(*object);
  if (auto* pv = As<TfrxPictureView>(copy)) pv->Picture()->Set({}, {});
  // A name unique in the page: the object's own when free, else its base
  // name and the first free number.
  auto taken = [&](const std::string& n) {
    if (n.empty()) return true;
    std::vector<TfrxComponent*> all;
    // Every check gathers all objects of the page again, so naming costs grow with the page's
    // size.
    page->AllObjects(all);
    for (TfrxComponent* o : all)
      if (o != copy && SameText(o->Name(), n)) return true;
    return false;
  };
  std::string name = object->Name();
  if (taken(name)) {
    const std::string base = object->BaseName();
    // Example: when "Memo1" is taken and the base name is "Memo", Memo1, Memo2 and so on are tried
    // until one is free.
    for (int i = 1;; ++i)
      if (!taken(base + std::to_string(i))) {
        name = base + std::to_string(i);
        break;
      }
  }
  copy->SetName(name);
  AddSource(object, copy, static_cast<int>(sourcePages_.size()) - 1);
}

// ---- pages and objects

void TfrxPreviewPages::CheckFileCache() {
  if (!report_ || !report_->EngineOptions()->UseFileCache) return;
  // MaxMemSize counts megabytes (times 1048576), and a negative setting counts as zero.
  if (xmlSize_ <= static_cast<std::uint64_t>(std::max(0, report_->EngineOptions()->MaxMemSize)) * 1048576u)
    return;
  TfrxXMLItem* pages = FindSection("previewpages");
  if (pages) {
    // Walks back from the second-to-last page, keeping the last one in memory because it is still
    // being written.
    for (int i = pages->Count() - 2; i >= 0; --i) {
      TfrxXMLItem* item = pages->Items(i);
      // Stops at the first page already moved out, as the pages before it were released on earlier
      // checks.
      if (!item->Loaded) break;
      if (item->Unloadable) {
        xml_.UnloadItem(item);
        ++PagesUnloaded;
      }
    }
  }
  // The size counts only what was written since the last check.
  xmlSize_ = 0;
}

void TfrxPreviewPages::AppendPage(TfrxPage* templatePage) {
  CheckFileCache();
  ++curPage_;
  // On a later pass the pages already exist, so only the current index moves on, unless
  // AddPageAppends forces a new page.
  if (curPage_ < PageCount() && !AddPageAppends) return;
  TfrxXMLItem* pages = Section("previewpages");
  int srcIndex = 0;
  auto it = std::find(sourceTemplates_.begin(), sourceTemplates_.end(), templatePage);
  // A template page that was never registered makes the page refer to source page 0.
  if (it != sourceTemplates_.end()) srcIndex = static_cast<int>(it - sourceTemplates_.begin());
  TfrxXMLItem* item = pages->Add();
  item->Name = "page" + std::to_string(srcIndex);
  // The first two pages are never released from memory.
  if (pages->Count() > 2) item->Unloadable = true;
  if (Engine) Engine->PageAdded(pages->Count());
  AddPageAppends = false;
  curPage_ = pages->Count() - 1;
  CountLogicalPage();
}

namespace {

void WriteBaseDiffs(std::string& out, const TfrxComponent* o, const TfrxComponent* s, bool isBand) {
  if (FloatDiffers(o->Left(), s->Left())) AppendAttrFloat(out, "l", o->Left());
  // A band's top is always written; other objects write it only when it differs from the source.
  if (isBand || FloatDiffers(o->Top(), s->Top())) AppendAttrFloat(out, "t", o->Top());
  const auto* memo = As<TfrxCustomMemoView>(o);
  // The width of an AutoWidth memo is never written.
  if (!(memo && memo->AutoWidth) && FloatDiffers(o->Width(), s->Width()))
    AppendAttrFloat(out, "w", o->Width());
  if (FloatDiffers(o->Height(), s->Height())) AppendAttrFloat(out, "h", o->Height());
  if (o->Visible() != s->Visible()) AppendAttrBool(out, "Visible", o->Visible());
  // Font fields are compared one by one, and only when the object does not take its parent's font.
  if (!o->ParentFont()) {
    const TFont& f = *o->Font();
    const TFont& g = *s->Font();
    if (f.Name() != g.Name()) AppendAttrText(out, "Font.Name", f.Name());
    if (f.Size() != g.Size()) AppendAttrInt(out, "Font.Size", f.Size());
    // The colour is written as a signed 32-bit number.
    if (f.Color() != g.Color()) AppendAttrInt(out, "Font.Color", static_cast<std::int32_t>(f.Color()));
    if (f.Style() != g.Style()) AppendAttrInt(out, "Font.Style", f.Style());
    if (f.Charset() != g.Charset()) AppendAttrInt(out, "Font.Charset", f.Charset());
  }
  if (o->ParentFont() != s->ParentFont()) AppendAttrBool(out, "ParentFont", o->ParentFont());
  if (o->Tag != s->Tag) AppendAttrInt(out, "Tag", o->Tag);
}

// Exact comparisons of the parts most objects leave as their template had
// them; only parts that differ are walked property by property.
bool SameLine(const TfrxFrameLine& a, const TfrxFrameLine& b) {
  return a.Color == b.Color && a.Style == b.Style && a.Width == b.Width;
}

bool SameFrame(const TfrxFrame& a, const TfrxFrame& b) {
  return a.Typ == b.Typ && a.DropShadow == b.DropShadow && a.ShadowColor == b.ShadowColor &&
         a.ShadowWidth == b.ShadowWidth && a.Color() == b.Color() && a.Style() == b.Style() &&
         a.Width() == b.Width() && SameLine(*a.LeftLine(), *b.LeftLine()) &&
         SameLine(*a.TopLine(), *b.TopLine()) && SameLine(*a.RightLine(), *b.RightLine()) &&
         SameLine(*a.BottomLine(), *b.BottomLine());
}

bool SameFill(const TfrxCustomFill* a, const TfrxCustomFill* b) {
  // Fills of different kinds, or of a kind not listed, count as different and are then walked
  // property by property.
  if (!a || !b || a->Kind() != b->Kind()) return false;
  switch (a->Kind()) {
    case TfrxFillType::ftBrush: {
      const auto* x = static_cast<const TfrxBrushFill*>(a);
      const auto* y = static_cast<const TfrxBrushFill*>(b);
      return x->BackColor == y->BackColor && x->ForeColor == y->ForeColor && x->Style == y->Style;
    }
    case TfrxFillType::ftGradient: {
      const auto* x = static_cast<const TfrxGradientFill*>(a);
      const auto* y = static_cast<const TfrxGradientFill*>(b);
      return x->StartColor == y->StartColor && x->EndColor == y->EndColor &&
             x->GradientStyle == y->GradientStyle;
    }
    case TfrxFillType::ftGlass: {
      const auto* x = static_cast<const TfrxGlassFill*>(a);
      const auto* y = static_cast<const TfrxGlassFill*>(b);
      return x->Color == y->Color && x->Blend == y->Blend && x->Hatch == y->Hatch &&
             x->Orientation == y->Orientation;
    }
  }
  return false;
}

bool SameHyperlink(const TfrxHyperlink& a, const TfrxHyperlink& b) {
  return a.Kind == b.Kind && a.Value == b.Value && a.Expression == b.Expression &&
         a.DetailReport == b.DetailReport && a.DetailPage == b.DetailPage &&
         a.ReportVariable == b.ReportVariable && a.TabCaption == b.TabCaption &&
         a.ValuesSeparator == b.ValuesSeparator;
}

void WriteViewDiffs(std::string& out, const TfrxView* o, const TfrxView* s) {
  const ClassInfo& vi = TfrxView::StaticClassInfo();
  if (o->Align != s->Align) AppendAttrText(out, "Align", GetPropText(o, *vi.FindProp("Align")));
  if (!SameFrame(*o->Frame(), *s->Frame())) DiffObject(out, o->Frame(), s->Frame(), "Frame.");
  if (o->Cursor != s->Cursor) AppendAttrText(out, "Cursor", o->Cursor);
  if (o->Visibility != s->Visibility) AppendAttrInt(out, "Visibility", o->Visibility);
  if (o->TagStr != s->TagStr) AppendAttrText(out, "TagStr", o->TagStr);
  if (o->FillType() != s->FillType())
    AppendAttrText(out, "FillType", GetPropText(o, *vi.FindProp("FillType")));
  if (!SameFill(o->Fill(), s->Fill())) DiffObject(out, o->Fill(), s->Fill(), "Fill.");
  // Objects without a hyperlink of their own compare as the default hyperlink.
  if (!SameHyperlink(o->HyperlinkOrDefault(), s->HyperlinkOrDefault()))
    DiffObject(out, &o->HyperlinkOrDefault(), &s->HyperlinkOrDefault(), "Hyperlink.");
}

void AppendFormatAttrs(std::string& out, const TfrxFormat& f, FormatText& cache) {
  // Example: consecutive memos with the same format reuse the text built for the first one; any
  // change of the four fields rebuilds it.
  if (!cache.valid || cache.kind != f.Kind || cache.decimal != f.DecimalSeparator ||
      cache.thousand != f.ThousandSeparator || cache.format != f.FormatStr) {
    static const PropInfo* kind = TfrxFormat::StaticClassInfo().FindProp("Kind");
    cache.text.clear();
    AppendAttrText(cache.text, "DisplayFormat.Kind", GetPropText(&f, *kind));
    AppendAttrText(cache.text, "DisplayFormat.DecimalSeparator", f.DecimalSeparator);
    AppendAttrText(cache.text, "DisplayFormat.ThousandSeparator", f.ThousandSeparator);
    AppendAttrText(cache.text, "DisplayFormat.FormatStr", f.FormatStr);
    cache.kind = f.Kind;
    cache.decimal = f.DecimalSeparator;
    cache.thousand = f.ThousandSeparator;
    cache.format = f.FormatStr;
    cache.valid = true;
  }
  out += cache.text;
}

// Memo lines as one escaped attribute value; plain ASCII lines go straight
// in, the others through the UTF-8 conversion and the escaping.
void AppendMemoText(std::string& out, const std::vector<std::u16string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Lines are joined by an escaped CR LF inside the single attribute value.
    if (i) out += "&#13;&#10;";
    const std::u16string& line = lines[i];
    bool plain = true;
    for (char16_t c : line)
      if (c >= 0x80 || c == u'&' || c == u'"' || c == u'<' || c == u'>' || c == u'\n' || c == u'\r' ||
          c == 0) {
        plain = false;
        break;
      }
    if (plain) {
      const std::size_t at = out.size();
      out.resize(at + line.size());
      char* d = out.data() + at;
      for (char16_t c : line) *d++ = static_cast<char>(c);
    } else {
      AppendStrToXML(out, Utf16ToUtf8(line));
    }
  }
}

void WriteMemoDiffs(std::string& out, const TfrxCustomMemoView* o, const TfrxCustomMemoView* s,
                    FormatText& formatCache) {
  if (o->AutoWidth != s->AutoWidth) AppendAttrBool(out, "AutoWidth", o->AutoWidth);
  if (FloatDiffers(o->CharSpacing, s->CharSpacing)) AppendAttrFloat(out, "CharSpacing", o->CharSpacing);
  if (FloatDiffers(o->GapX, s->GapX)) AppendAttrFloat(out, "GapX", o->GapX);
  if (FloatDiffers(o->GapY, s->GapY)) AppendAttrFloat(out, "GapY", o->GapY);
  static const PropInfo* hAlign = TfrxMemoView::StaticClassInfo().FindProp("HAlign");
  static const PropInfo* vAlign = TfrxMemoView::StaticClassInfo().FindProp("VAlign");
  if (o->HAlign != s->HAlign) AppendAttrText(out, "HAlign", GetPropText(o, *hAlign));
  if (FloatDiffers(o->LineSpacing, s->LineSpacing)) AppendAttrFloat(out, "LineSpacing", o->LineSpacing);
  if (o->UseDefaultCharset != s->UseDefaultCharset)
    AppendAttrBool(out, "UseDefaultCharset", o->UseDefaultCharset);
  // The text is always written: it is what a prepared memo is for.
  out += " u=\"";
  AppendMemoText(out, o->Memo);
  out += '"';
  if (FloatDiffers(o->ParagraphGap, s->ParagraphGap)) AppendAttrFloat(out, "ParagraphGap", o->ParagraphGap);
  if (o->Rotation != s->Rotation) AppendAttrInt(out, "Rotation", o->Rotation);
  if (o->RTLReading != s->RTLReading) AppendAttrBool(out, "RTLReading", o->RTLReading);
  if (o->Underlines != s->Underlines) AppendAttrBool(out, "Underlines", o->Underlines);
  if (o->VAlign != s->VAlign) AppendAttrText(out, "VAlign", GetPropText(o, *vAlign));
  if (o->WordWrap != s->WordWrap) AppendAttrBool(out, "WordWrap", o->WordWrap);
  // The display format is written only for memos with exactly one format, and then all four
  // attributes together.
  if (o->FormatCount() == 1) AppendFormatAttrs(out, o->DisplayFormatOrDefault(), formatCache);
  // The paragraph break flags are written only when set, and only as "1".
  if (o->FirstParaBreak) AppendAttr(out, "FirstParaBreak", "1");
  if (o->LastParaBreak) AppendAttr(out, "LastParaBreak", "1");
}

// Classes other than memos: every other stored published property that differs.
// The properties of a class that the fixed lists above leave out, found
// once per class.
const std::vector<const PropInfo*>& OtherProps(const ClassInfo& ci) {
  // One list per class for the whole program, built the first time the class is written.
  static std::unordered_map<const ClassInfo*, std::vector<const PropInfo*>> byClass;
  auto it = byClass.find(&ci);
  if (it != byClass.end()) return it->second;
  std::vector<const PropInfo*> props;
  for (const PropInfo& p : ci.Props)
    if (p.Kind != PropKind::Component && p.Kind != PropKind::Collection && !CoveredByBaseOrView(p.Name))
      props.push_back(&p);
  return byClass.emplace(&ci, std::move(props)).first->second;
}

void WriteOtherDiffs(std::string& out, const TfrxComponent* o, const TfrxComponent* s) {
  for (const PropInfo* p : OtherProps(o->ClassType())) {
    // As in DiffObject, a property is compared when either object stores it.
    if (!p->IsStoredFor(o) && !p->IsStoredFor(s)) continue;
    DiffProp(out, o, s, *p, {});
  }
}

}  // namespace

void TfrxPreviewPages::WriteObject(TfrxComponent* object, TfrxXMLItem* parent, bool baseOnly) {
  // The picture is stored before the element is written, so the ImageIndex written below is
  // current; base-only writes skip it.
  if (auto* pv = As<TfrxPictureView>(object); pv && !baseOnly) StorePicture(pv);
  SourceObject* src = SourceOf(object);
  // Pages replaced in full hold class-named elements; aliases start in lower case.
  const bool oldPage = !parent->Name.empty() && parent->Name[0] == 'T' &&
                       (parent->Name == "TfrxReportPage" || parent->Name == "TfrxDMPPage");
  TfrxXMLItem* item = parent->Add();
  std::string& text = item->Text;
  // A full serialisation is used when the object has no source, sits under a full page, or changed
  // class since it was registered.
  if (!src || oldPage || &object->ClassType() != src->cls) {
    TfrxXMLSerializer ser;
    item->Name = std::string(object->ClassName());
    text = ser.ObjToXML(object);
    if (!object->Name().empty()) AppendAttrText(text, "Name", object->Name());
    if (auto* pv = As<TfrxPictureView>(object)) AppendAttrInt(text, "ImageIndex", pv->ImageIndex);
  } else {
    item->Name = src->alias;
    // Reserves about the size of the alias's previous element, capped at 4096 bytes.
    text.reserve(std::min<std::size_t>(src->lastTextSize, 4096) + 32);
    if (object->frComponentStyle & csDefaultDiff) {
      TfrxXMLSerializer ser;
      // The full serialisation comes first and the differences follow, so on reading the
      // differences win.
      text = ser.ObjToXML(object);
    }
    const TfrxComponent* s = src->copy;
    WriteBaseDiffs(text, object, s, src->isBand);
    // A base-only element has position, size, visibility, font and tag only.
    if (!baseOnly) {
      const auto* v = As<TfrxView>(object);
      if (v) WriteViewDiffs(text, v, static_cast<const TfrxView*>(s));
      if (const auto* m = As<TfrxCustomMemoView>(object)) {
        WriteMemoDiffs(text, m, static_cast<const TfrxCustomMemoView*>(s), src->formatText);
      } else {
        WriteOtherDiffs(text, object, s);
        if (auto* pv = As<TfrxPictureView>(object)) AppendAttrInt(text, "ImageIndex", pv->ImageIndex);
      }
    }
    src->lastTextSize = text.size();
  }
  // An estimate of memory use, including a fixed allowance per element; CheckFileCache compares it
  // with MaxMemSize.
  xmlSize_ += item->Name.size() + text.size() + sizeof(TfrxXMLItem) + 16;
  // Invisible children, and children hidden in preview, are left out with their own children.
  for (TfrxComponent* child : object->Objects())
    if (child->Visible() && VisibleInPreview(child)) WriteObject(child, item, baseOnly);
}

void TfrxPreviewPages::AppendObject(TfrxComponent* band) {
  TfrxXMLItem* page = CurPageItem();
  if (!page || !band) return;
  WriteObject(band, page, FirstPassOfTwo());
}

void TfrxPreviewPages::StorePicture(TfrxPictureView* picture) {
  if (!picture) return;
  // Pictures equal to one already stored share its index.
  picture->ImageIndex = picture->Picture()->Empty() ? 0 : pictureCache_.Add(*picture->Picture());
}

int TfrxPreviewPages::ObjectCount() {
  TfrxXMLItem* p = CurPageItem();
  return p ? p->Count() : 0;
}

bool TfrxPreviewPages::PageHasBand(const TfrxComponent* band) {
  TfrxXMLItem* p = CurPageItem();
  SourceObject* src = SourceOf(band);
  if (!p || !src) return false;
  // Only the page's top-level elements are searched, by alias name.
  for (int i = 0; i < p->Count(); ++i)
    if (p->Items(i)->Name == src->alias) return true;
  return false;
}

int TfrxPreviewPages::CutTail(int position) {
  TfrxXMLItem* p = CurPageItem();
  if (!p) return 0;
  const int count = p->Count();
  TfrxXMLItem* cut = Section("cutted");
  // A negative position cuts from the first element; elements keep their order in the cut section.
  for (int i = std::max(0, position); i < p->Count();) {
    TfrxXMLItem* item = p->Items(i);
    p->Extract(item);
    cut->AddItem(item);
  }
  // Answers the element count before the cut.
  return count;
}

void TfrxPreviewPages::PasteTail(double x, double y) {
  TfrxXMLItem* cut = FindSection("cutted");
  if (!cut) return;
  TfrxXMLItem* p = CurPageItem();
  if (p && cut->Count() > 0) {
    auto num = [](const TfrxXMLItem* it, const char* name) {
      std::string v = it->Prop(name);
      // A missing or unreadable coordinate reads as 0.
      if (v.empty()) return 0.0;
      try {
        return TemplateTextToFloat(v);
      } catch (const Exception&) {
        return 0.0;
      }
    };
    // Example: the first cut element at l=10, t=500 pasted at (10, 40) gives dy = -460, so an
    // element at t=520 moves to 60.
    const double dx = x - num(cut->Items(0), "l");
    const double dy = y - num(cut->Items(0), "t");
    while (cut->Count() > 0) {
      TfrxXMLItem* item = cut->Items(0);
      item->SetProp("l", FloatToTemplateText(num(item, "l") + dx));
      item->SetProp("t", FloatToTemplateText(num(item, "t") + dy));
      cut->Extract(item);
      p->AddItem(item);
    }
  }
  // The cut section is removed even when there was no page or nothing to paste.
  Root()->Extract(cut);
  delete cut;
}

double TfrxPreviewPages::LowestBandBottom(double x) {
  TfrxXMLItem* p = CurPageItem();
  double result = 0;
  bool found = false;
  if (p) {
    for (int i = 0; i < p->Count(); ++i) {
      TfrxXMLItem* item = p->Items(i);
      SourceObject* src = FindAlias(item->Name);
      // Only bands count, and page footers and overlays never do.
      if (!src || !src->isBand || src->isFooterOrOverlay) continue;
      auto num = [&](const char* name, double fallback) {
        // A coordinate the element leaves out is the source copy's, as the reader would leave it.
        if (!item->PropExists(name)) return fallback;
        try {
          return TemplateTextToFloat(item->Prop(name));
        } catch (const Exception&) {
          return fallback;
        }
      };
      const double left = num("l", src->copy->Left());
      // With a non-zero x only bands whose left edge lies within 0.001 of it count, except page
      // headers and report titles.
      if (x != 0 && std::fabs(left - x) > 0.001 && !src->isPageHeaderOrTitle) continue;
      const double bottom = num("t", src->copy->Top()) + num("h", src->copy->Height());
      if (!found || bottom > result) result = bottom;
      found = true;
    }
  }
  // With no counting band on the page, the last remembered Y is answered.
  if (!found) return lastY_;
  return result;
}

// ---- passes

void TfrxPreviewPages::StartPass() {
  // Remembers the last page, its element count and the outline's top-level count, so
  // DiscardFirstPass can cut back to this point; -1 means the store was empty.
  firstPage_ = PageCount() - 1;
  if (firstPage_ >= 0) {
    firstObject_ = PageItem(firstPage_)->Count();
    TfrxXMLItem* o = FindSection("outline");
    firstOutline_ = o ? o->Count() : 0;
  }
  TfrxXMLItem* l = FindSection("logicalpagenumbers");
  if (l) l->Clear();
  logicalPage_ = 0;
}

void TfrxPreviewPages::DiscardFirstPass() {
  cache_.clear();
  if (firstPage_ == -1) {
    // When the pass began on an empty store, every section goes except anchors and logical page
    // numbers.
    for (int i = Root()->Count(); i-- > 0;) {
      TfrxXMLItem* it = Root()->Items(i);
      if (it->Name == "anchors" || it->Name == "logicalpagenumbers") continue;
      delete Root()->Extract(it);
    }
  } else {
    if (TfrxXMLItem* page = PageItem(firstPage_)) {
      // The marker is cleared because the page is cut below and must be written back when
      // released.
      page->Data = nullptr;  // changed below
      while (page->Count() > firstObject_) delete page->Extract(page->Items(page->Count() - 1));
    }
    if (TfrxXMLItem* pages = FindSection("previewpages"))
      while (pages->Count() > firstPage_ + 1) delete pages->Extract(pages->Items(pages->Count() - 1));
    if (TfrxXMLItem* o = FindSection("outline"))
      while (o->Count() > firstOutline_) delete o->Extract(o->Items(o->Count() - 1));
  }
  outline_.cur_ = nullptr;
  if (TfrxXMLItem* l = FindSection("logicalpagenumbers")) l->Clear();
  logicalPage_ = 0;
  // The next pass starts again from the page the first one began on; AppendPage moves on from
  // there.
  curPage_ = firstPage_;
  xmlSize_ = 0;
}

void TfrxPreviewPages::FinishPreparation() {
  lastY_ = 0;
  cache_.clear();
  for (TfrxPage* t : sourceTemplates_) (void)t;
  // The entries become null but keep their positions, so indices into sourcePages_ stay aligned.
  sourceTemplates_.assign(sourceTemplates_.size(), nullptr);
}

// ---- logical page numbers

void TfrxPreviewPages::CountLogicalPage() {
  // In the final pass of a two-pass report the numbers counted in the first pass are kept.
  if (report_ && report_->EngineOptions()->DoublePass && Engine && Engine->IsFinalPass()) return;
  ++logicalPage_;
  TfrxXMLItem* item = Section("logicalpagenumbers")->Add();
  item->Name = "page";
  // n is the page's number within its logical group, counted from 1.
  item->SetProp("n", IntToStr(logicalPage_));
}

void TfrxPreviewPages::CloseLogicalGroup() {
  if (report_ && report_->EngineOptions()->DoublePass && Engine && Engine->IsFinalPass()) return;
  TfrxXMLItem* l = Section("logicalpagenumbers");
  const int first = std::max(0, firstPage_);
  // Walks back from the current page to the group's first page (n == 1) or to the pass's first
  // page; example: a group of three pages numbered 1, 2, 3 all get t = 3.
  for (int i = std::min(curPage_, l->Count() - 1); i >= first; --i) {
    TfrxXMLItem* it = l->Items(i);
    it->SetProp("t", IntToStr(logicalPage_));
    if (it->Prop("n") == "1") break;
  }
  logicalPage_ = 0;
}

int TfrxPreviewPages::LogicalPageNumber() {
  TfrxXMLItem* l = FindSection("logicalpagenumbers");
  // Outside the recorded range, the physical 1-based number is answered.
  if (!l || curPage_ < 0 || curPage_ >= l->Count()) return curPage_ + 1;
  return static_cast<int>(StrToIntDef(l->Items(curPage_)->Prop("n"), curPage_ + 1));
}

int TfrxPreviewPages::LogicalPageTotal() {
  TfrxXMLItem* l = FindSection("logicalpagenumbers");
  if (!l || curPage_ < 0 || curPage_ >= l->Count()) return PageCount();
  // A page without a recorded total answers 0.
  return static_cast<int>(StrToIntDef(l->Items(curPage_)->Prop("t"), 0));
}

// ---- anchors

void TfrxPreviewPages::AddAnchor(const std::string& text, double top) {
  TfrxXMLItem* item = Section("anchors")->Add();
  item->Name = "item";
  item->SetProp("text", text);
  item->SetProp("page", IntToStr(curPage_));
  // The top is stored rounded to a whole number.
  item->SetProp("top", IntToStr(static_cast<std::int64_t>(std::nearbyint(top))));
}

int TfrxPreviewPages::GetAnchorPage(std::string_view text) {
  TfrxXMLItem* a = FindSection("anchors");
  if (a)
    for (int i = a->Count(); i-- > 0;)
      if (SameText(a->Items(i)->Prop("text"), text))
        return static_cast<int>(StrToIntDef(a->Items(i)->Prop("page"), 0)) + 1;
  return 1;
}

bool TfrxPreviewPages::FindAnchor(std::string_view text, int& page, double& top) {
  TfrxXMLItem* a = FindSection("anchors");
  if (a)
    for (int i = a->Count(); i-- > 0;)
      if (SameText(a->Items(i)->Prop("text"), text)) {
        // Unlike GetAnchorPage, this page is 0-based.
        page = static_cast<int>(StrToIntDef(a->Items(i)->Prop("page"), 0));
        top = static_cast<double>(StrToIntDef(a->Items(i)->Prop("top"), 0));
        return true;
      }
  return false;
}

int TfrxPreviewPages::LastAnchorIndex() const {
  TfrxXMLItem* a = FindSection("anchors");
  return a ? a->Count() - 1 : -1;
}

void TfrxPreviewPages::ShiftAnchorsAfter(int from, double newTop) {
  TfrxXMLItem* a = FindSection("anchors");
  if (!a || from + 1 >= a->Count()) return;
  // As in TfrxOutline::ShiftItems: the next anchor lands at the rounded newTop, and all later
  // anchors move by the same amount and one page on.
  const std::int64_t delta =
      static_cast<std::int64_t>(std::nearbyint(newTop)) - StrToIntDef(a->Items(from + 1)->Prop("top"), 0);
  for (int i = from + 1; i < a->Count(); ++i) {
    TfrxXMLItem* it = a->Items(i);
    it->SetProp("page", IntToStr(StrToIntDef(it->Prop("page"), 0) + 1));
    it->SetProp("top", IntToStr(StrToIntDef(it->Prop("top"), 0) + delta));
  }
}

// ---- reading pages back

void TfrxPreviewPages::ClearCache() {
  TfrxXMLItem* pages = FindSection("previewpages");
  for (auto& cp : cache_)
    if (pages && cp->index < pages->Count()) ReleasePageItem(pages->Items(cp->index));
  cache_.clear();
}

namespace {

// The object a compiled write goes to, following its path of sub-objects;
// null when a sub-object is missing or of another class than when the write
// was compiled (the reader then resolves the name afresh).
TPersistent* PathTarget(const AttrOp& op, TPersistent* obj) {
  TPersistent* target = obj;
  for (const AttrOp::Step& step : op.path) {
    TPersistent* sub = step.prop->GetObj(target);
    // The class recorded at compile time must still match; otherwise the reader resolves the name
    // afresh.
    if (!sub || &sub->ClassType() != step.cls) return nullptr;
    target = sub;
  }
  return target;
}

void ApplyCompiled(const AttrOp& op, TPersistent* obj, TfrxXMLSerializer& ser) {
  if (op.kind == AttrOp::Text) {
    ser.XMLToObj(op.text, obj);
    return;
  }
  // A write whose sub-object path no longer fits, or whose setter throws, is replayed by the
  // reader from its text.
  TPersistent* target = PathTarget(op, obj);
  if (!target) {
    ser.XMLToObj(op.text, obj);
    return;
  }
  try {
    ApplyOp(op, target);
  } catch (const std::exception&) {
    ser.XMLToObj(op.text, obj);
  }
}

}  // namespace

namespace {

// An element's attributes as ForEachAttribute splits them; one buffer
// serves all elements (each is done with before its children are read).
using AttributeList = std::vector<std::pair<std::string_view, std::string_view>>;

bool SamePath(const std::vector<AttrOp::Step>& a, const std::vector<AttrOp::Step>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].prop != b[i].prop) return false;
  return true;
}

// Compiled differences applied in order. Consecutive writes into the same
// sub-object (the four display format attributes, a font, a frame line)
// find it once; a write on the object itself or one the reader handles may
// replace sub-objects, so the next one looks again.
void ApplyRun(const std::vector<AttrOp>& ops, TPersistent* obj, TfrxXMLSerializer& ser) {
  const std::vector<AttrOp::Step>* lastPath = nullptr;
  TPersistent* lastTarget = nullptr;
  for (const AttrOp& op : ops) {
    // Example: the four display format attributes resolve the format once; the next three writes
    // reuse that target.
    if (op.kind != AttrOp::Text && lastPath && SamePath(*lastPath, op.path)) {
      try {
        ApplyOp(op, lastTarget);
      } catch (const std::exception&) {
        ser.XMLToObj(op.text, obj);
        // After a fallback through the reader the sub-object may have been replaced, so the next
        // write resolves again.
        lastPath = nullptr;
      }
      continue;
    }
    lastPath = nullptr;
    if (op.kind == AttrOp::Text) {
      ser.XMLToObj(op.text, obj);
      continue;
    }
    TPersistent* target = PathTarget(op, obj);
    if (!target) {
      ser.XMLToObj(op.text, obj);
      continue;
    }
    try {
      ApplyOp(op, target);
    } catch (const std::exception&) {
      ser.XMLToObj(op.text, obj);
      continue;
    }
    // Only writes into sub-objects remember their target; a write on the object itself ends the
    // reuse.
    if (!op.path.empty()) {
      lastPath = &op.path;
      lastTarget = target;
    }
  }
}

std::vector<AttrOp> CompileRun(TPersistent* scratch, std::string_view run) {
  std::vector<AttrOp> ops;
  ForEachAttribute(run, [&](std::string_view name, std::string_view value) {
    ops.push_back(CompileDifference(scratch, name, value));
  });
  return ops;
}

}  // namespace

// The difference attributes of an element, as the template reader would set
// them (later ones win): positions and memo text directly, the others
// through the alias's compiled differences. Those come in runs of adjacent
// attributes (a memo's display format, a band's data set) that repeat from
// element to element, so a run's text is looked up as a whole.
void TfrxPreviewPages::ApplyDifferences(
    SourceObject& src, std::string_view text,
    const std::vector<std::pair<std::string_view, std::string_view>>& attrs, TfrxComponent* obj,
    TfrxXMLSerializer& ser) {
  const char* runBegin = nullptr;
  const char* runEnd = nullptr;
  bool textSet = false;  // a memo text of the element's own was set
  auto flush = [&] {
    if (!runBegin) return;
    const std::string_view run(runBegin, static_cast<std::size_t>(runEnd - runBegin));
    runBegin = nullptr;
    // Long runs (texts, hostile files) are compiled each time rather than
    // kept: the cache holds at most a few megabytes over all aliases.
    if (run.size() > 1024 || diffCacheBytes_ > (std::size_t(8) << 20)) {
      ApplyRun(CompileRun(src.scratch.get(), run), obj, ser);
      return;
    }
    // Elements of one alias mostly repeat the run of the element before.
    if (!src.lastRun || *src.lastRun != run) {
      auto it = src.differences.find(run);
      if (it == src.differences.end()) {
        std::vector<AttrOp> ops = CompileRun(src.scratch.get(), run);
        // An estimate of the memory a cached run takes, checked against the 8 MB bound above.
        diffCacheBytes_ += 2 * run.size() + ops.size() * (sizeof(AttrOp) + 64) + 64;
        it = src.differences.emplace(std::string(run), std::move(ops)).first;
      }
      src.lastRun = &it->first;
      src.lastOps = &it->second;
    }
    ApplyRun(*src.lastOps, obj, ser);
  };
  for (const auto& [name, value] : attrs) {
    // One-letter names are the compact attributes: l, t, w and h set the position and size, u and
    // x the memo text.
    if (name.size() == 1) {
      switch (name[0]) {
        case 'l':
        case 't':
        case 'w':
        case 'h':
          // The pending run is applied first, so attributes take effect in the order they are
          // written.
          flush();
          try {
            const double v = TemplateTextToFloat(value);
            switch (name[0]) {
              case 'l':
                obj->SetLeft(v);
                break;
              case 't':
                obj->SetTop(v);
                break;
              case 'w':
                obj->SetWidth(v);
                break;
              default:
                obj->SetHeight(v);
                break;
            }
          } catch (const std::exception&) {
            // Not a number: the property keeps its value, as when read.
          }
          continue;
        case 'u':
        case 'x':
          flush();
          // On an object that is not a memo, u and x are ignored.
          if (auto* m = As<TfrxCustomMemoView>(obj)) {
            try {
              ser.SetMemoText(m, value);
              textSet = true;
            } catch (const std::exception&) {
              // A text that does not decode (a damaged file) is left out, as
              // the reader leaves it: the memo keeps the text it had, its
              // source's when no text of its own came before.
              if (!textSet)
                for (const AttrOp& op : src.program)
                  if (op.kind == AttrOp::MemoText && op.path.empty()) ApplyOp(op, obj);
              textSet = true;
            }
          }
          continue;
        default:
          break;
      }
    }
    // A run is one contiguous slice of the element's text, blanks included, so identical runs give
    // identical cache keys.
    if (!runBegin) runBegin = name.data();
    // The run ends after the value's closing quote (or with the text).
    const char* valueEnd = value.data() + value.size();
    runEnd = valueEnd < text.data() + text.size() ? valueEnd + 1 : valueEnd;
  }
  flush();
}

// One element as an object below `parent`, without its children; null when
// the element is left out (and its children with it).
TfrxComponent* TfrxPreviewPages::ReadElement(std::string_view name, std::string_view text,
                                             TfrxComponent* parent, TfrxXMLSerializer& ser) {
  TfrxComponent* c = nullptr;
  if (SourceObject* src = FindAlias(name)) {
    // Sources are only added for classes that can be created, so Create is present here.
    c = static_cast<TfrxComponent*>(src->cls->Create(nullptr));
    c->SetParent(parent);
    // The source's attributes first, then the differences: later ones win.
    // A memo's text from its source is skipped when the element carries its
    // own (prepared memos always do): setting it would be undone at once.
    static thread_local AttributeList attrs;
    attrs.clear();
    bool ownText = false;
    ForEachAttribute(text, [&](std::string_view attr, std::string_view value) {
      if (attr.size() == 1 && (attr[0] == 'u' || attr[0] == 'x')) ownText = true;
      attrs.emplace_back(attr, value);
    });
    for (const AttrOp& op : src->program)
      if (!(ownText && op.kind == AttrOp::MemoText && op.path.empty())) ApplyCompiled(op, c, ser);
    ApplyDifferences(*src, text, attrs, c, ser);
    // The name is taken from the source copy, overriding any name the attributes set.
    c->SetName(src->copy->Name());
  } else {
    const ClassInfo* ci = FindClass(name);
    // An element that is neither an alias nor a printable class is left out.
    if (!PrintableClass(ci)) return nullptr;
    c = static_cast<TfrxComponent*>(ci->Create(nullptr));
    c->SetParent(parent);
    ser.XMLToObj(text, c);
  }
  if (auto* pv = As<TfrxPictureView>(c); pv && pv->Picture()->Empty())
    pictureCache_.Get(pv->ImageIndex, *pv->Picture());
  if (auto* m = As<TfrxCustomMemoView>(c)) {
    const TfrxHighlights* h = &m->HighlightsOrEmpty();
    for (int i = 0; i < h->Count(); ++i) {
      TfrxHighlight* hl = h->Items(i);
      // Only the first active highlight is applied; its Visible always replaces the memo's
      // visibility.
      if (!hl->Active) continue;
      if (hl->ApplyFont) {
        m->Font()->Assign(*hl->Font());
        m->SetParentFont(false);
      }
      if (hl->ApplyFill) {
        m->FillHolder().SetType(hl->FillType());
        m->Fill()->Assign(*hl->Fill());
      }
      if (hl->ApplyFrame) m->Frame()->Assign(*hl->Frame());
      m->SetVisible(hl->Visible);
      break;
    }
  }
  return c;
}

void TfrxPreviewPages::ReadObject(TfrxXMLItem* item, TfrxComponent* parent, TfrxXMLSerializer& ser) {
  TfrxComponent* c = ReadElement(item->Name, item->Text, parent, ser);
  if (!c) return;
  for (int i = 0; i < item->Count(); ++i) ReadObject(item->Items(i), c, ser);
}

void TfrxPreviewPages::ReadObjects(TfrxXMLSubtreeReader& reader, std::uint32_t count, TfrxComponent* parent,
                                   TfrxXMLSerializer& ser) {
  std::string_view name, text;
  std::uint32_t children = 0;
  // Each element reports how many children follow; those of a rejected element are skipped unread.
  for (; count > 0; --count) {
    reader.Next(name, text, children);
    if (TfrxComponent* c = ReadElement(name, text, parent, ser))
      ReadObjects(reader, children, c, ser);
    else
      reader.Skip(children);
  }
}

TfrxReportPage* TfrxPreviewPages::InstantiatePage(int index) {
  if (index < 0 || index >= PageCount()) return nullptr;
  // While the engine runs, pages may still change, so the cache is not consulted.
  if (!EngineRunning()) {
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
      if ((*it)->index == index) {
        // A hit moves to the front, making the cache most recently used first.
        cache_.splice(cache_.begin(), cache_, it);
        return cache_.front()->page.get();
      }
    }
  }
  // A page in the temporary file is read from there as it is, without
  // building its elements.
  TfrxXMLItem* item = FindSection("previewpages")->Items(index);
  // A page moved to the temporary file is read as raw bytes into movedPage_; any other page is
  // loaded through PageItem.
  const bool moved = xml_.ReadMovedSubtree(item, movedPage_);
  if (!moved) item = PageItem(index);
  if (!item) return nullptr;
  auto page = std::make_unique<TfrxReportPage>(nullptr);
  if (!reader_) reader_ = std::make_unique<TfrxXMLSerializer>(report_);
  TfrxXMLSerializer& ser = *reader_;
  // Class-named pages come from ReplacePage and AppendReport and hold the page in full.
  if (item->Name == "TfrxReportPage" || item->Name == "TfrxDMPPage") {
    ser.XMLToObj(item->Text, page.get());
  } else if (item->Name.size() > 4 && item->Name.compare(0, 4, "page") == 0) {
    // Example: "page12" refers to source page 12; a name that is not a number gives -1 and no
    // source.
    const std::int64_t n = StrToIntDef(item->Name.substr(4), -1);
    if (n >= 0 && n < static_cast<std::int64_t>(sourcePages_.size())) {
      const TfrxReportPage* src = sourcePages_[static_cast<std::size_t>(n)].get();
      page->Assign(*src);
      page->SetName(src->Name());
    }
    // A page sized to its content (endless pages) carries its own size.
    // Sizes that do not read as positive numbers (a damaged file) are ignored.
    auto size = [item](const char* name) {
      try {
        const double v = item->PropExists(name) ? TemplateTextToFloat(item->Prop(name)) : 0;
        return std::isfinite(v) && v > 0 && v < 1e7 ? v : 0.0;
      } catch (const Exception&) {
        return 0.0;
      }
    };
    // The page keeps its source's size unless the element carries a positive size below 1e7.
    if (const double w = size("PaperWidth"); w > 0) page->SetPaperWidth(w);
    if (const double h = size("PaperHeight"); h > 0) page->SetPaperHeight(h);
  }
  if (moved) {
    TfrxXMLSubtreeReader reader(movedPage_);
    ReadObjects(reader, reader.Count(), page.get(), ser);
    // A large page's bytes are not kept.
    if (movedPage_.capacity() > (std::size_t(4) << 20)) std::string().swap(movedPage_);
  } else {
    for (int i = 0; i < item->Count(); ++i) ReadObject(item->Items(i), page.get(), ser);
  }
  // References are resolved only after every object of the page exists; reader errors are then
  // discarded.
  ser.FixupReferences();
  ser.Errors.clear();
  ++PagesBuilt;
  // An element just read from its file is not needed while the page is cached.
  if (item->Data == &kUnchangedSinceRead) ReleasePageItem(item);
  TfrxReportPage* result = page.get();
  MoveToCache(index, std::move(page));
  return result;
}

void TfrxPreviewPages::MoveToCache(int index, std::unique_ptr<TfrxReportPage> page) {
  auto cp = std::make_unique<CachedPage>();
  cp->index = index;
  cp->page = std::move(page);
  cache_.push_front(std::move(cp));
  // Holds PagesInCache pages, or 50 without a report; one page always stays even with a smaller
  // limit.
  const int limit = report_ ? report_->PreviewOptions()->PagesInCache : 50;
  if (cache_.size() > 1 && static_cast<int>(cache_.size()) > limit) {
    // The least recently used page is dropped and its element released.
    const int evicted = cache_.back()->index;
    cache_.pop_back();
    TfrxXMLItem* pages = FindSection("previewpages");
    if (pages && evicted < pages->Count()) ReleasePageItem(pages->Items(evicted));
  }
}

void TfrxPreviewPages::SetPageDimensions(int index, double paperWidth, double paperHeight) {
  TfrxXMLItem* item = PageItem(index);
  if (!item) return;
  item->SetProp("PaperWidth", FloatToTemplateText(paperWidth));
  item->SetProp("PaperHeight", FloatToTemplateText(paperHeight));
  // The cached copy is dropped so the next InstantiatePage builds the page with its new size.
  for (auto it = cache_.begin(); it != cache_.end(); ++it)
    if ((*it)->index == index) {
      cache_.erase(it);
      break;
    }
}

void TfrxPreviewPages::PageSize(int index, int& width, int& height) {
  width = height = 0;
  TfrxXMLItem* pages = FindSection("previewpages");
  if (!pages || index < 0 || index >= pages->Count()) return;
  const std::string& name = pages->Items(index)->Name;
  // A page with its own size has to be built to learn it; others take their source page's size.
  const bool ownSize = pages->Items(index)->Text.find("PaperWidth") != std::string::npos;
  if (!ownSize && name.size() > 4 && name.compare(0, 4, "page") == 0) {
    const std::int64_t n = StrToIntDef(name.substr(4), -1);
    if (n >= 0 && n < static_cast<std::int64_t>(sourcePages_.size())) {
      const TfrxReportPage* src = sourcePages_[static_cast<std::size_t>(n)].get();
      width = static_cast<int>(std::nearbyint(src->Width()));
      height = static_cast<int>(std::nearbyint(src->Height()));
      return;
    }
  }
  // Building the page also puts it in the cache.
  if (TfrxReportPage* p = InstantiatePage(index)) {
    width = static_cast<int>(std::nearbyint(p->Width()));
    height = static_cast<int>(std::nearbyint(p->Height()));
  }
}

// ---- editing and merging

void TfrxPreviewPages::InsertEmptyPage(int index) {
  TfrxXMLItem* pages = FindSection("previewpages");
  if (!pages || index < 0 || index >= pages->Count()) return;
  auto* item = new TfrxXMLItem;
  // The new page is empty and uses the same source page as the one it is inserted before.
  item->Name = pages->Items(index)->Name;
  pages->InsertItem(index, item);
  cache_.clear();
}

void TfrxPreviewPages::RemovePage(int index) {
  TfrxXMLItem* pages = FindSection("previewpages");
  // The last remaining page is never removed.
  if (!pages || index < 0 || index >= pages->Count() || pages->Count() < 2) return;
  delete pages->Extract(pages->Items(index));
  cache_.clear();
}

void TfrxPreviewPages::ReplacePage(int index, TfrxReportPage* page) {
  TfrxXMLItem* pages = FindSection("previewpages");
  if (!pages || !page || index < 0 || index >= pages->Count()) return;
  auto* item = new TfrxXMLItem;
  TfrxXMLSerializer ser(report_);
  WriteFullPage(ser, page, item);
  // Named by class, so InstantiatePage reads it as a full page.
  item->Name = "TfrxReportPage";
  cache_.clear();
  delete pages->Extract(pages->Items(index));
  pages->InsertItem(index, item);
}

void TfrxPreviewPages::AppendReport(TfrxPreviewPages& other) {
  TfrxXMLItem* pages = Section("previewpages");
  // Pages of the other report are numbered after ours; this offset is added to their anchors and
  // outline.
  const int offset = pages->Count();
  const std::string name = pages->Count() > 0 ? pages->Items(pages->Count() - 1)->Name : "page0";
  TfrxXMLSerializer ser(report_);
  for (int i = 0; i < other.PageCount(); ++i) {
    // Each page is built and written in full, so it does not depend on the other store's sources
    // or pictures.
    TfrxReportPage* p = other.InstantiatePage(i);
    if (!p) continue;
    auto* item = new TfrxXMLItem;
    WriteFullPage(ser, p, item);
    item->Name = "TfrxReportPage";
    (void)name;
    pages->AddItem(item);
  }
  if (TfrxXMLItem* a = other.FindSection("anchors")) {
    TfrxXMLItem* mine = Section("anchors");
    for (int i = 0; i < a->Count(); ++i) {
      TfrxXMLItem* it = mine->Add();
      it->Name = "item";
      it->Text = a->Items(i)->Text;
      it->SetProp("page", IntToStr(StrToIntDef(it->Prop("page"), 0) + offset));
    }
  }
  if (TfrxXMLItem* o = other.FindSection("outline")) {
    TfrxXMLItem* mine = Section("outline");
    std::vector<std::pair<const TfrxXMLItem*, TfrxXMLItem*>> stack;
    // Copies breadth-first with each item paired to its new parent, so the nesting is kept.
    for (int i = 0; i < o->Count(); ++i) stack.emplace_back(o->Items(i), mine);
    std::size_t k = 0;
    while (k < stack.size()) {
      auto [from, to] = stack[k++];
      TfrxXMLItem* it = to->Add();
      it->Name = from->Name;
      it->Text = from->Text;
      it->SetProp("page", IntToStr(StrToIntDef(it->Prop("page"), 0) + offset));
      for (int i = 0; i < from->Count(); ++i) stack.emplace_back(from->Items(i), it);
    }
  }
  lastY_ = other.lastY_;
  // The last page becomes the current one.
  curPage_ = pages->Count() - 1;
  cache_.clear();
}

// ---- saved prepared reports

void TfrxPreviewPages::RebuildSaved() {
  // Earlier saved-form sections go first, so repeated saves do not duplicate them.
  for (const char* name : {"report", "sourcepages", "dictionary", "picturecache"})
    if (TfrxXMLItem* s = FindSection(name)) delete Root()->Extract(s);
  TfrxXMLSerializer ser(report_);
  {
    TfrxXMLItem* r = Section("report")->Add();
    r->Name = report_ ? std::string(report_->ClassName()) : "TfrxReport";
    if (report_) {
      r->SetProp("DotMatrixReport", report_->DotMatrixReport ? "True" : "False");
      r->SetProp("PreviewOptions.OutlineVisible",
                 report_->PreviewOptions()->OutlineVisible ? "True" : "False");
      r->SetProp("PreviewOptions.OutlineWidth", IntToStr(report_->PreviewOptions()->OutlineWidth));
      r->SetProp("ReportOptions.Name", report_->ReportOptions()->Name);
    }
  }
  {
    TfrxXMLItem* sp = Section("sourcepages");
    for (auto& p : sourcePages_) WriteFullPage(ser, p.get(), sp->Add());
  }
  {
    TfrxXMLItem* d = Section("dictionary");
    for (auto& s : sources_) {
      TfrxXMLItem* it = d->Add();
      it->Name = s->alias;
      it->SetProp("name", s->sourceName);
    }
  }
  {
    TfrxXMLItem* pc = Section("picturecache");
    // Items are written in index order, so a read gives every picture back its number.
    for (int i = 1; i <= pictureCache_.Count(); ++i) {
      TfrxXMLItem* it = pc->Add();
      it->Name = "item";
      std::string hex = BytesToHex(pictureCache_.GetBytes(i));
      it->Text = " stream=\"" + hex + "\"";
    }
  }
}

void TfrxPreviewPages::WriteTo(std::ostream& stream) {
  RebuildSaved();
  struct Drop {
    TfrxPreviewPages* self;
    // Runs on every exit, exceptions included.
    ~Drop() {
      // The saved-form sections are rebuilt for each save; dropping them keeps
      // the pictures' hexadecimal copies out of memory.
      for (const char* name : {"report", "sourcepages", "dictionary", "picturecache"})
        if (TfrxXMLItem* s = self->FindSection(name)) delete self->Root()->Extract(s);
    }
  } drop{this};
  if (report_ && report_->ReportOptions()->Compressed) {
    std::string plain;
    xml_.SaveToString(plain);
    std::string packed = CompressTemplate(plain, "1.fp3");
    stream.write(packed.data(), static_cast<std::streamsize>(packed.size()));
  } else {
    xml_.SaveToStream(stream);
  }
  // A failed write anywhere above leaves the stream failed, which is reported here.
  if (!stream) throw EStreamError("Cannot write the prepared report");
}

void TfrxPreviewPages::WriteFile(const std::string& fileName) {
  std::ofstream f(fileName, std::ios::binary | std::ios::trunc);
  if (!f) throw EFileError("Cannot create file \"" + fileName + "\"");
  WriteTo(f);
}

bool TfrxPreviewPages::ReadFile(const std::string& fileName, bool evenIfMissing) {
  auto f = std::make_unique<std::ifstream>(fileName, std::ios::binary);
  if (!*f) {
    // A missing file empties the store only when evenIfMissing is set; either way false is
    // answered.
    if (evenIfMissing) ResetStore();
    return false;
  }
  // The file stream is passed on and kept, with partial loading allowed.
  ReadFrom(std::move(f), true);
  return true;
}

void TfrxPreviewPages::ReadFrom(std::istream& stream) {
  // The whole stream is read into memory first, and partial loading is not allowed.
  std::string data((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  ReadFrom(std::make_unique<std::istringstream>(std::move(data)), false);
}

void TfrxPreviewPages::ReadFrom(std::unique_ptr<std::istream> stream, bool allowPartialLoading) {
  ResetStore();
  // A gzip stream is inflated first (bounded); anything else is read as it is.
  char magic[2] = {0, 0};
  stream->read(magic, 2);
  const std::streamsize got = stream->gcount();
  // A stream shorter than two bytes sets failure flags, which are cleared before rewinding.
  stream->clear();
  stream->seekg(0);
  if (got == 2 && magic[0] == '\x1F' && magic[1] == '\x8B') {
    std::string packed((std::istreambuf_iterator<char>(*stream)), std::istreambuf_iterator<char>());
    std::string plain;
    try {
      // Inflation is limited to MaxInflatedSize.
      plain = DecompressTemplate(packed, MaxInflatedSize);
    } catch (const Exception&) {
      // A stream that does not inflate leaves an empty store and is reported, not thrown.
      ResetStore();
      const std::string msg = std::string(kErrors) + "\r\n" + std::string(kDecompressError);
      if (report_) report_->ReportError(msg);
      return;
    }
    stream = std::make_unique<std::istringstream>(std::move(plain));
  }
  try {
    xml_.LoadFromStream(std::move(stream), allowPartialLoading);
    if (Root()->Name != "preparedreport") throw Exception("Not a prepared report");
    ReadSaved(false);
  } catch (...) {
    // Any failure leaves an empty store before the exception goes on.
    ResetStore();
    throw;
  }
}

void TfrxPreviewPages::ReadSaved(bool) {
  if (report_) {
    if (TfrxXMLItem* r = FindSection("report"); r && r->Count() > 0) {
      TfrxXMLItem* it = r->Items(0);
      auto boolProp = [&](const char* n, bool& target) {
        // Only "True", in any case, sets true; a missing attribute keeps the current value.
        if (it->PropExists(n)) target = SameText(it->Prop(n), "True");
      };
      boolProp("DotMatrixReport", report_->DotMatrixReport);
      boolProp("PreviewOptions.OutlineVisible", report_->PreviewOptions()->OutlineVisible);
      if (it->PropExists("PreviewOptions.OutlineWidth"))
        report_->PreviewOptions()->OutlineWidth =
            static_cast<int>(StrToIntDef(it->Prop("PreviewOptions.OutlineWidth"), 120));
      if (it->PropExists("ReportOptions.Name"))
        report_->ReportOptions()->Name = it->Prop("ReportOptions.Name");
    }
  }
  if (TfrxXMLItem* sp = FindSection("sourcepages")) {
    for (int i = 0; i < sp->Count(); ++i) {
      TfrxXMLItem* it = sp->Items(i);
      auto page = std::make_unique<TfrxReportPage>(nullptr);
      // Other element names still give an empty page, so every later page keeps its index for
      // "pageN" names.
      if (it->Name == "TfrxReportPage" || it->Name == "TfrxDMPPage") {
        PruneToPrintable(it);
        TfrxXMLSerializer ser;
        // The saved page is read only after non-printable elements have been pruned.
        ser.ReadRootComponent(page.get(), it);
      }
      sourcePages_.push_back(std::move(page));
      // A saved report has no template pages, so a null keeps sourceTemplates_ the same length as
      // sourcePages_.
      sourceTemplates_.push_back(nullptr);
    }
  }
  if (TfrxXMLItem* d = FindSection("dictionary")) {
    for (int i = 0; i < d->Count(); ++i) {
      TfrxXMLItem* it = d->Items(i);
      const std::string src = it->Prop("name");
      // "Page" + N + "." + object name
      if (src.size() < 6 || src.compare(0, 4, "Page") != 0) continue;
      const std::size_t dot = src.find('.');
      if (dot == std::string::npos) continue;
      const std::int64_t n = StrToIntDef(src.substr(4, dot - 4), -1);
      if (n < 0 || n >= static_cast<std::int64_t>(sourcePages_.size())) continue;
      // Of two dictionary entries with one alias, the first is kept.
      if (aliases_.count(it->Name)) continue;
      TfrxComponent* obj = sourcePages_[static_cast<std::size_t>(n)]->FindObject(src.substr(dot + 1));
      if (!obj || !PrintableClass(&obj->ClassType())) continue;
      auto s = std::make_unique<SourceObject>();
      s->alias = it->Name;
      s->sourceName = src;
      s->copy = obj;
      s->cls = &obj->ClassType();
      s->sourcePage = static_cast<int>(n);
      s->isBand = As<TfrxBand>(obj) != nullptr;
      s->isPageHeaderOrTitle = As<TfrxPageHeader>(obj) || As<TfrxReportTitle>(obj);
      s->isFooterOrOverlay = As<TfrxPageFooter>(obj) || As<TfrxOverlay>(obj);
      TfrxXMLSerializer ser;
      s->attrs = (obj->frComponentStyle & csDefaultDiff) ? std::string() : ser.ObjToXML(obj);
      s->Compile();
      sources_.push_back(std::move(s));
      aliases_.emplace(sources_.back()->alias, sources_.back().get());
      // As in AddSource, the link is the source's 1-based position under the current serial.
      obj->PreparedLink = (serial_ << kLinkBits) | sources_.size();
    }
  }
  if (TfrxXMLItem* pc = FindSection("picturecache")) {
    for (int i = 0; i < pc->Count(); ++i) {
      std::string bytes;
      // Text that is not valid hex gives an empty item, which still takes its number so later
      // indices stay right.
      if (!HexToBytes(pc->Items(i)->Prop("stream"), bytes)) bytes.clear();
      pictureCache_.AddBytes(bytes);
    }
  }
  for (const char* name : {"report", "sourcepages", "dictionary", "picturecache"})
    if (TfrxXMLItem* s = FindSection(name)) delete Root()->Extract(s);
  // As when they were appended, pages from the third on may move to the
  // temporary file.
  if (TfrxXMLItem* pages = FindSection("previewpages"))
    for (int i = 2; i < pages->Count(); ++i) pages->Items(i)->Unloadable = true;
  // The last page becomes the current one.
  curPage_ = PageCount() - 1;
}

}  // namespace lapora
