/*
 * Registers the persisted properties of the printable views (base view, stretchable view, memos,
 * lines, shapes, pictures, sub-reports), each class list built once into a function-local static
 * ClassInfo chained to its parent's. The two concrete memo classes share one property list through
 * MemoProps; the system memo skips the entries guarded by !sys. Hyperlinks, display formats and
 * highlights are created only on first write access, while read-only paths answer shared default
 * objects, so storage conditions can test counts without allocating. Memo text is split into lines
 * in place, extra formats and highlights travel as lists of XML texts, and picture pixel sizes are
 * read from file headers for AutoSize.
 */
#include "model/views.h"

#include <cmath>

#include "base/strings.h"
#include "model/prop_stream.h"
#include "model/report.h"
#include "model/xml_serializer.h"

namespace lapora {

namespace {
// Name tables for the Enum and Set entries below; each list is in the same order as the matching
// enum in the header, so a stored ordinal maps to its identifier. Each table is built once, on
// first call.
const EnumInfo& AlignIdents() {
  static const EnumInfo e{"TfrxAlign",
                          {"baNone", "baLeft", "baRight", "baCenter", "baWidth", "baBottom", "baClient"}};
  return e;
}
const EnumInfo& ShiftModeIdents() {
  static const EnumInfo e{"TfrxShiftMode", {"smDontShift", "smAlways", "smWhenOverlapped"}};
  return e;
}
const EnumInfo& VisibilityIdents() {
  static const EnumInfo e{"TfrxVisibilityTypes", {"vsPreview", "vsExport", "vsPrint"}};
  return e;
}
const EnumInfo& StretchModeIdents() {
  static const EnumInfo e{"TfrxStretchMode", {"smDontStretch", "smActualHeight", "smMaxHeight"}};
  return e;
}
const EnumInfo& HAlignIdents() {
  static const EnumInfo e{"TfrxHAlign", {"haLeft", "haRight", "haCenter", "haBlock"}};
  return e;
}
const EnumInfo& VAlignIdents() {
  static const EnumInfo e{"TfrxVAlign", {"vaTop", "vaBottom", "vaCenter"}};
  return e;
}
const EnumInfo& ShapeIdents() {
  static const EnumInfo e{"TfrxShapeKind",
                          {"skRectangle", "skRoundRectangle", "skEllipse", "skTriangle", "skDiamond",
                           "skDiagonal1", "skDiagonal2"}};
  return e;
}
}  // namespace
const EnumInfo& RestrictionIdents();

// ------------------------------------------------------------------ view

const std::string& TEventName::Empty() {
  // Lets str() return a reference while no name is held, without allocating a string per empty
  // handler.
  static const std::string empty;
  return empty;
}

TfrxView::TfrxView(TComponent* owner) : TfrxReportComponent(owner) {}

TfrxHyperlink* TfrxView::Hyperlink() const {
  // Creates the link from a const method (hyperlink_ is mutable); readers that must not allocate
  // use HyperlinkOrDefault instead.
  if (!hyperlink_) hyperlink_ = std::make_unique<TfrxHyperlink>();
  return hyperlink_.get();
}

void TfrxView::SetURL(const std::string& url) {
  // An empty URL is ignored: it neither creates a link nor clears the value of an existing one.
  if (!url.empty()) Hyperlink()->SetURL(url);
}

void TfrxView::SetDataSet(TfrxComponent* ds) {
  SetReference(dataSet_, ds);
  // Clearing the reference also clears the cached name, so DataSetName then reads empty.
  dataSetName_ = ds ? DataSetUserName(ds) : std::string();
}

std::string TfrxView::DataSetName() const {
  // While bound, the name follows the dataset's current user name; unbound, the stored name is
  // answered, such as one read before its dataset could be resolved.
  return dataSet_ ? DataSetUserName(dataSet_) : dataSetName_;
}

void TfrxView::SetDataSetName(const std::string& name) {
  dataSetName_ = name;
  // The name is kept even when it does not resolve (no report, or no such dataset); the current
  // reference is then left as it was.
  if (TfrxComponent* ds = ResolveDataSet(Report(), name)) SetReference(dataSet_, ds);
}

const ClassInfo& TfrxView::StaticClassInfo() {
  using V = TfrxView;
  // The lambda runs once, on first call, inside the static's initializer.
  static const ClassInfo info = [] {
    ClassBuilder<V> b("TfrxView", &TfrxReportComponent::StaticClassInfo());
    // Enum defaults are ordinals: Align 0 is baNone. Cursor is stored only when it is neither
    // empty nor "crDefault".
    b.Enum<&V::Align>("Align", AlignIdents(), 0)
        .String<&V::Cursor>("Cursor")
        .StoredIf([](const TPersistent* o) {
          const std::string& c = static_cast<const V*>(o)->Cursor;
          return !c.empty() && c != "crDefault";
        });
    AddFill(b);
    b.Object<&V::Frame>("Frame", TfrxFrame::StaticClassInfo())
        .Integer<&V::GroupIndex>("GroupIndex", 0)
        .String<&V::Hint>("Hint")
        // The old-style link text comes before the link itself, so that a
        // copy (Assign goes in this order) ends with the link's own kind.
        .String<&V::URL, &V::SetURL>("URL")
        .NotStored()
        .LazyObject<&V::Hyperlink, &V::HyperlinkOrDefault>("Hyperlink", TfrxHyperlink::StaticClassInfo());
    AddGeometry(b);
    // Printable reads and writes the vsPrint bit of Visibility, which is stored itself, so
    // Printable is not stored. ShiftMode default 1 is smAlways and the Visibility default holds
    // all three bits, matching the header's initializers.
    b.Bool<&V::Printable, &V::SetPrintable>("Printable", true)
        .NotStored()
        .Set<&V::Restrictions>("Restrictions", RestrictionIdents(), 0)
        .Enum<&V::ShiftMode>("ShiftMode", ShiftModeIdents(), 1)
        .Bool<&V::ShowHint>("ShowHint", false)
        .String<&V::TagStr>("TagStr")
        .Set<&V::Visibility>("Visibility", VisibilityIdents(), vsPreview | vsExport | vsPrint)
        .Bool<&TfrxComponent::Visible, &TfrxComponent::SetVisible>("Visible", true)
        .Event<&V::OnAfterData>("OnAfterData")
        .Event<&V::OnAfterPrint>("OnAfterPrint")
        .Event<&V::OnBeforePrint>("OnBeforePrint")
        .Event<&V::OnMouseDown>("OnMouseDown")
        .Event<&V::OnMouseEnter>("OnMouseEnter")
        .Event<&V::OnMouseLeave>("OnMouseLeave")
        .Event<&V::OnMouseMove>("OnMouseMove")
        .Event<&V::OnMouseUp>("OnMouseUp")
        .Event<&V::OnPreviewClick>("OnPreviewClick")
        .Event<&V::OnPreviewDblClick>("OnPreviewDblClick");
    return b.Build();
  }();
  return info;
}

const ClassInfo& TfrxStretcheable::StaticClassInfo() {
  using S = TfrxStretcheable;
  // StretchMode default 0 is smDontStretch.
  static const ClassInfo info = ClassBuilder<S>("TfrxStretcheable", &TfrxView::StaticClassInfo())
                                    .Enum<&S::StretchMode>("StretchMode", StretchModeIdents(), 0)
                                    .Build();
  return info;
}

// ------------------------------------------------------------------ memo

TfrxCustomMemoView::TfrxCustomMemoView(TComponent* owner) : TfrxStretcheable(owner) {}
TfrxCustomMemoView::~TfrxCustomMemoView() = default;

std::u16string TfrxCustomMemoView::Text() const {
  return JoinLines(Memo);
}
void TfrxCustomMemoView::SetText(const std::u16string& t) {
  // Split as SplitLines does (CR LF, LF or CR; no empty last line), written
  // over the lines already there: a memo whose text is set again (a
  // prepared object over its source's text) reuses their memory.
  std::size_t n = 0;
  // Writes line n over an existing entry when there is one, otherwise appends; n counts the lines
  // produced so far.
  auto put = [&](const char16_t* b, const char16_t* e) {
    if (n < Memo.size())
      Memo[n].assign(b, e);
    else
      Memo.emplace_back(b, e);
    ++n;
  };
  const char16_t* const end = t.data() + t.size();
  const char16_t* start = t.data();
  for (const char16_t* p = start; p != end; ++p) {
    if (*p == u'\r' || *p == u'\n') {
      put(start, p);
      // A CR directly followed by LF is one break; "a\n\nb" still gives the three lines "a", "",
      // "b".
      if (*p == u'\r' && p + 1 != end && p[1] == u'\n') ++p;
      start = p + 1;
    }
  }
  // Text after the last break becomes the last line; a trailing break adds no empty line. Example:
  // u"a\r\nb\rc\n" over a five-line memo gives "a", "b", "c".
  if (start != end) put(start, end);
  // Drops the old lines beyond the new count; empty text leaves no lines.
  Memo.resize(n);
}

void TfrxCustomMemoView::Assign(const TPersistent& source) {
  // The base part is copied first; As<> gives null for a source that is not a memo, leaving
  // formats and highlights untouched.
  TfrxStretcheable::Assign(source);
  if (const auto* m = As<TfrxCustomMemoView>(&source)) {
    // All formats and highlights, without making a first one appear on
    // either side, and no lists where neither side has items.
    if (m->FormatCount() > 0)
      Formats()->Assign(*m->formats_);
    else if (formats_)
      formats_->Clear();
    if (m->HighlightCount() > 0)
      Highlights()->Assign(*m->highlights_);
    else if (highlights_)
      highlights_->Clear();
  }
}

TfrxFormats* TfrxCustomMemoView::Formats() const {
  // formats_ is mutable, so const callers may create the empty list.
  if (!formats_) formats_ = std::make_unique<TfrxFormats>();
  return formats_.get();
}

TfrxHighlights* TfrxCustomMemoView::Highlights() const {
  if (!highlights_) highlights_ = std::make_unique<TfrxHighlights>();
  return highlights_.get();
}

const TfrxFormats& TfrxCustomMemoView::EmptyFormats() {
  static const TfrxFormats empty;
  return empty;
}

const TfrxHighlights& TfrxCustomMemoView::EmptyHighlights() {
  static const TfrxHighlights empty;
  return empty;
}

TfrxFormat* TfrxCustomMemoView::DisplayFormat() const {
  TfrxFormats* f = Formats();
  // Adds a first item to an empty list, which turns FormatCount from 0 to 1 and so changes what is
  // stored; read-only callers use DisplayFormatOrDefault.
  if (f->Count() == 0) f->Add();
  return f->Items(0);
}

TfrxHighlight* TfrxCustomMemoView::Highlight() const {
  TfrxHighlights* h = Highlights();
  if (h->Count() == 0) h->Add();
  return h->Items(0);
}

const TfrxFormat& TfrxCustomMemoView::DisplayFormatOrDefault() const {
  if (FormatCount() > 0) return *formats_->Items(0);
  // One shared default for every memo without formats; it is const and must not be changed.
  static const TfrxFormat initial;
  return initial;
}

const TfrxHighlight& TfrxCustomMemoView::HighlightOrDefault() const {
  if (HighlightCount() > 0) return *highlights_->Items(0);
  static const TfrxHighlight initial;
  return initial;
}

void TfrxCustomMemoView::SetStyle(const std::string& name) {
  // The name is stored even when nothing is applied: no report, a copy being restored, or no style
  // of that name.
  style_ = name;
  // A report read back from its own copy already holds the values the style
  // gave (and the memo's own changes after it): applying it again would undo
  // those changes.
  if (TfrxReport* r = Report(); r && !r->RestoringCopy())
    if (const TfrxStyleItem* s = r->Styles()->Find(name)) ApplyStyle(s);
}

void TfrxCustomMemoView::ApplyStyle(const TfrxStyleItem* s) {
  // A null style changes nothing; each Apply flag selects which of fill, font and frame is copied.
  if (!s) return;
  if (s->ApplyFill) {
    // The fill kind is set before the values are copied, so Fill() answers an object of the
    // style's kind.
    fillHolder_.SetType(s->FillType());
    Fill()->Assign(*s->Fill());
  }
  if (s->ApplyFont) {
    Font()->Assign(*s->Font());
    // ParentFont goes false so the copied font is used and stored (IsMemoFontStored stores Font
    // only then).
    SetParentFont(false);
  }
  if (s->ApplyFrame) Frame()->Assign(*s->Frame());
}

void TfrxCustomMemoView::WriteBinaryProps(std::vector<PropEntry>& out) const {
  // Only lists of two or more items go here, each item as its own XML text; one item is stored
  // through DisplayFormat or Highlight. Example: three formats give one "Formats" entry of three
  // texts.
  TfrxXMLSerializer s;
  auto texts = [&](const TfrxCollection& c) {
    std::vector<std::string> t;
    for (int i = 0; i < c.Count(); ++i) t.push_back(s.ObjToXML(c.Items(i)));
    return t;
  };
  if (FormatCount() > 1) out.push_back({"Formats", TextListValue(texts(*formats_)), {}});
  if (HighlightCount() > 1) out.push_back({"Highlights", TextListValue(texts(*highlights_)), {}});
}

bool TfrxCustomMemoView::ReadBinaryProp(const PropEntry& e) {
  TfrxCollection* target = nullptr;
  if (SameText(e.Name, "Formats"))
    target = Formats();
  else if (SameText(e.Name, "Highlights"))
    target = Highlights();
  // Other names answer false so the caller can handle them.
  if (!target) return false;
  std::vector<std::string> texts;
  // An unreadable value answers false before the list is cleared, leaving its items as they were.
  if (!ReadTextList(e.Value, texts)) return false;
  target->Clear();
  TfrxXMLSerializer s;
  s.OldVersion = false;
  // Each text fills a newly added item, keeping the stored order.
  for (const std::string& t : texts) s.XMLToObj(t, target->Add());
  return true;
}

namespace {

bool IsMemoFontStored(const TPersistent* o) {
  // Font is stored only when the memo does not take its parent's font.
  return !static_cast<const TfrxComponent*>(o)->ParentFont();
}

// Adds the memo properties in one fixed order; with sys set, the guarded entries are skipped. The
// template keyword is needed because b depends on M.
template <class M>
ClassBuilder<M>& MemoProps(ClassBuilder<M>& b, bool sys) {
  using C = TfrxCustomMemoView;
  if (!sys) {
    b.template Bool<&C::AllowExpressions>("AllowExpressions", true)
        .template Bool<&C::AllowHTMLTags>("AllowHTMLTags", false);
  }
  b.template Bool<&C::AutoWidth>("AutoWidth", false)
      .template Float<&C::CharSpacing>("CharSpacing")
      .StoredIf([](const TPersistent* o) { return static_cast<const C*>(o)->CharSpacing != 0; });
  if (!sys) {
    b.template Bool<&C::Clipped>("Clipped", true)
        .template String<&C::DataField>("DataField")
        .template Reference<&C::DataSet, &C::SetDataSet>("DataSet", &TfrxComponent::StaticClassInfo)
        .template String<&C::DataSetName, &C::SetDataSetName>("DataSetName");
  }
  // Stored only with exactly one format, complementing WriteBinaryProps, which takes lists of two
  // or more; no formats stores nothing.
  b.template LazyObject<&C::DisplayFormat, &C::DisplayFormatOrDefault>("DisplayFormat",
                                                                       TfrxFormat::StaticClassInfo())
      .OnDemand()
      .StoredIf([](const TPersistent* o) { return static_cast<const C*>(o)->FormatCount() == 1; });
  if (!sys) {
    // The delimiters are stored only when they differ from "[,]", the header's initial value.
    b.template String<&C::ExpressionDelimiters>("ExpressionDelimiters")
        .StoredIf(
            [](const TPersistent* o) { return static_cast<const C*>(o)->ExpressionDelimiters != "[,]"; })
        .template Bool<&C::FirstParaBreak>("FirstParaBreak", false)
        .template Reference<&C::FlowTo, &C::SetFlowTo>("FlowTo", &TfrxCustomMemoView::StaticClassInfo);
  }
  b.template Object<&TfrxComponent::Font>("Font", TFont::StaticClassInfo()).StoredIf(IsMemoFontStored);
  // GapX and GapY are stored only when they differ from their initial values 2 and 1.
  b.template Float<&C::GapX>("GapX").StoredIf(
      [](const TPersistent* o) { return static_cast<const C*>(o)->GapX != 2; });
  b.template Float<&C::GapY>("GapY").StoredIf(
      [](const TPersistent* o) { return static_cast<const C*>(o)->GapY != 1; });
  // HAlign default 0 is haLeft.
  b.template Enum<&C::HAlign>("HAlign", HAlignIdents(), 0).template Bool<&C::HideZeros>("HideZeros", false);
  // Cases: no highlights, not stored; one whose Condition is empty, not stored; one with a
  // condition, or two or more, stored.
  b.template LazyObject<&C::Highlight, &C::HighlightOrDefault>("Highlight", TfrxHighlight::StaticClassInfo())
      .OnDemand()
      .StoredIf([](const TPersistent* o) {
        const C* m = static_cast<const C*>(o);
        const int n = m->HighlightCount();
        if (n == 0) return false;
        return !(n == 1 && m->HighlightOrDefault().Condition.empty());
      });
  if (!sys) {
    b.template Bool<&C::LastParaBreak>("LastParaBreak", false)
        .template Float<&C::LineSpacing>("LineSpacing")
        .StoredIf([](const TPersistent* o) { return static_cast<const C*>(o)->LineSpacing != 2; })
        .template Float<&C::ParagraphGap>("ParagraphGap")
        .StoredIf([](const TPersistent* o) { return static_cast<const C*>(o)->ParagraphGap != 0; });
  }
  // ParentFont defaults to true, so the Font entry above is skipped for most memos.
  b.template Bool<&TfrxComponent::ParentFont, &TfrxComponent::SetParentFont>("ParentFont", true)
      .template Integer<&C::Rotation>("Rotation", 0)
      .template Bool<&C::RTLReading>("RTLReading", false)
      .template String<&C::Style, &C::SetStyle>("Style")
      .template Bool<&C::SuppressRepeated>("SuppressRepeated", false);
  if (!sys) {
    b.template Bool<&C::Underlines>("Underlines", false)
        .template Bool<&C::UseDefaultCharset>("UseDefaultCharset", false)
        .template Bool<&C::WordBreak>("WordBreak", false);
  }
  b.template Bool<&C::WordWrap>("WordWrap", true).template Enum<&C::VAlign>("VAlign", VAlignIdents(), 0);
  if (!sys) b.template Bool<&C::Wysiwyg>("Wysiwyg", true);
  // The lines are registered but not stored through this entry.
  b.template WideStrings<&C::Memo>("Memo").NotStored();
  return b;
}

}  // namespace

const ClassInfo& TfrxCustomMemoView::StaticClassInfo() {
  // The common memo base registers no properties of its own; the memo list is added only by the
  // two classes below.
  static const ClassInfo info =
      ClassBuilder<TfrxCustomMemoView>("TfrxCustomMemoView", &TfrxStretcheable::StaticClassInfo()).Build();
  return info;
}

const ClassInfo& TfrxMemoView::StaticClassInfo() {
  static const ClassInfo info = [] {
    ClassBuilder<TfrxMemoView> b("TfrxMemoView", &TfrxCustomMemoView::StaticClassInfo());
    MemoProps(b, false);
    b.Creator();
    return b.Build();
  }();
  return info;
}

const ClassInfo& TfrxSysMemoView::StaticClassInfo() {
  static const ClassInfo info = [] {
    ClassBuilder<TfrxSysMemoView> b("TfrxSysMemoView", &TfrxCustomMemoView::StaticClassInfo());
    MemoProps(b, true);
    b.Creator();
    return b.Build();
  }();
  return info;
}

// ------------------------------------------------------------------ lines, shapes

TfrxCustomLineView::TfrxCustomLineView(TComponent* owner) : TfrxStretcheable(owner) {}

const ClassInfo& TfrxCustomLineView::StaticClassInfo() {
  using L = TfrxCustomLineView;
  // Arrow length 20 and width 5 match the header's initializers.
  static const ClassInfo info = ClassBuilder<L>("TfrxCustomLineView", &TfrxStretcheable::StaticClassInfo())
                                    .Bool<&L::ArrowEnd>("ArrowEnd", false)
                                    .Integer<&L::ArrowLength>("ArrowLength", 20)
                                    .Bool<&L::ArrowSolid>("ArrowSolid", false)
                                    .Bool<&L::ArrowStart>("ArrowStart", false)
                                    .Integer<&L::ArrowWidth>("ArrowWidth", 5)
                                    .Default("Color", clNone)
                                    .MakeStored("Color")
                                    .Bool<&L::Diagonal>("Diagonal", false)
                                    .Creator()
                                    .Build();
  return info;
}

const ClassInfo& TfrxLineView::StaticClassInfo() {
  // Adds only the Creator to the line view's base list.
  static const ClassInfo info =
      ClassBuilder<TfrxLineView>("TfrxLineView", &TfrxCustomLineView::StaticClassInfo()).Creator().Build();
  return info;
}

const ClassInfo& TfrxShapeView::StaticClassInfo() {
  using S = TfrxShapeView;
  // Shapes derive from the plain view, not the stretchable one; Shape default 0 is skRectangle.
  static const ClassInfo info = ClassBuilder<S>("TfrxShapeView", &TfrxView::StaticClassInfo())
                                    .Integer<&S::Curve>("Curve", 0)
                                    .Enum<&S::Shape>("Shape", ShapeIdents(), 0)
                                    .Creator()
                                    .Build();
  return info;
}

// ------------------------------------------------------------------ pictures

TfrxPictureView::TfrxPictureView(TComponent* owner) : TfrxView(owner) {
  // New contents resize the view while AutoSize is on.
  picture_.OnChange = [this] {
    // Reapplying AutoSize resizes the view to the new picture; with AutoSize off a change leaves
    // the size alone.
    if (autoSize_) SetAutoSize(true);
  };
}

const ClassInfo& TfrxPictureView::StaticClassInfo() {
  using P = TfrxPictureView;
  // AutoSize goes through its setter; if it is read before the picture's data, the OnChange
  // handler set in the constructor resizes the view once the data arrives.
  static const ClassInfo info =
      ClassBuilder<P>("TfrxPictureView", &TfrxView::StaticClassInfo())
          .Bool<&P::AutoSize, &P::SetAutoSize>("AutoSize", false)
          .Bool<&P::Center>("Center", false)
          .String<&P::DataField>("DataField")
          .Reference<&P::DataSet, &P::SetDataSet>("DataSet", &TfrxComponent::StaticClassInfo)
          .String<&P::DataSetName, &P::SetDataSetName>("DataSetName")
          .String<&P::FileLink>("FileLink")
          .Object<&P::Picture>("Picture", TfrxPictureData::StaticClassInfo())
          .Bool<&P::HightQuality>("HightQuality", false)
          .Integer<&P::ImageIndex>("ImageIndex", 0)
          .Bool<&P::KeepAspectRatio>("KeepAspectRatio", true)
          .Bool<&P::Stretched>("Stretched", true)
          .Bool<&P::Transparent>("Transparent", false)
          .Color<&P::TransparentColor>("TransparentColor", clWhite)
          .Creator()
          .Build();
  return info;
}

void TfrxPictureView::SetAutoSize(bool v) {
  autoSize_ = v;
  int w, h;
  // The size is kept when AutoSize is off or the data's format is not recognised.
  if (v && GetPictureSize(picture_, w, h)) {
    SetWidth(w);
    SetHeight(h);
  }
}

// Nothing is written here: the picture's data goes through the Picture object.
void TfrxPictureView::WriteBinaryProps(std::vector<PropEntry>&) const {}

bool TfrxPictureView::ReadBinaryProp(const PropEntry& e) {
  // Older files put the picture into the view's own list.
  if (SameText(e.Name, "Picture.Data")) return picture_.ReadBinaryProp(PropEntry{"Data", e.Value, {}});
  return false;
}

bool GetPictureSize(const TfrxPictureData& pic, int& width, int& height) {
  const std::string& d = pic.Data;
  // Reads past the end answer 0, so every header read below stays in range and short data reads as
  // zeros.
  auto u8 = [&](std::size_t i) -> unsigned { return i < d.size() ? static_cast<std::uint8_t>(d[i]) : 0u; };
  auto be32 = [&](std::size_t i) { return (u8(i) << 24) | (u8(i + 1) << 16) | (u8(i + 2) << 8) | u8(i + 3); };
  auto le32 = [&](std::size_t i) { return u8(i) | (u8(i + 1) << 8) | (u8(i + 2) << 16) | (u8(i + 3) << 24); };
  auto le16 = [&](std::size_t i) { return u8(i) | (u8(i + 1) << 8); };
  auto be16 = [&](std::size_t i) { return (u8(i) << 8) | u8(i + 1); };
  // Some graphic kinds put a 32-bit length before their file data.
  for (std::size_t base : {std::size_t(0), std::size_t(4)}) {
    // At least 24 bytes from base are needed, since the PNG case reads up to base + 23.
    if (d.size() < base + 24) continue;
    // PNG: width and height are big-endian 32-bit values at 16 and 20, inside the IHDR chunk.
    if (d.compare(base, 4, "\x89PNG") == 0) {
      width = static_cast<int>(be32(base + 16));
      height = static_cast<int>(be32(base + 20));
      return width > 0 && height > 0;
    }
    // BMP: signed little-endian width and height at 18 and 22; a negative height marks top-down
    // rows, hence abs.
    if (d.compare(base, 2, "BM") == 0) {
      width = static_cast<int>(static_cast<std::int32_t>(le32(base + 18)));
      height = std::abs(static_cast<int>(static_cast<std::int32_t>(le32(base + 22))));
      return width > 0 && height > 0;
    }
    // GIF: logical screen width and height, little-endian 16-bit, at 6 and 8.
    if (d.compare(base, 4, "GIF8") == 0) {
      width = static_cast<int>(le16(base + 6));
      height = static_cast<int>(le16(base + 8));
      return width > 0 && height > 0;
    }
    // Icon: the first directory entry gives width and height as single bytes, where 0 means 256,
    // so the size is always 1..256 and true is answered.
    if (u8(base) == 0 && u8(base + 1) == 0 && u8(base + 2) == 1 && u8(base + 3) == 0) {
      width = u8(base + 6) ? static_cast<int>(u8(base + 6)) : 256;
      height = u8(base + 7) ? static_cast<int>(u8(base + 7)) : 256;
      return true;
    }
    // JPEG: walks the marker segments after SOI; each starts with FF and a marker byte, and the
    // loop bound keeps the SOF fields at i + 5 to i + 8 in range.
    if (u8(base) == 0xFF && u8(base + 1) == 0xD8) {
      std::size_t i = base + 2;
      while (i + 9 < d.size()) {
        if (u8(i) != 0xFF) return false;
        unsigned m = u8(i + 1);
        // A repeated FF is fill before a marker and is skipped one byte at a time.
        if (m == 0xFF) {
          ++i;
          continue;
        }
        // Start-of-frame markers C0..CF except C4, C8 and CC hold height then width. Example: FF
        // C0 00 11 08 01 E0 02 80 gives height 480, width 640.
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
          height = static_cast<int>(be16(i + 5));
          width = static_cast<int>(be16(i + 7));
          return width > 0 && height > 0;
        }
        // Skips the marker bytes plus the segment length, which counts its own two bytes.
        i += 2 + be16(i + 2);
      }
      return false;
    }
  }
  return false;
}

// ------------------------------------------------------------------ sub-report

TfrxSubreport::TfrxSubreport(TComponent* owner) : TfrxView(owner) {
  // A new sub-report gets a frame on all four sides, an 8-point Tahoma font in black and a silver
  // fill.
  Frame()->Typ = ftLeft | ftRight | ftTop | ftBottom;
  Font()->Set("Tahoma", 8, clBlack, 0);
  SetColor(clSilver);
}

const ClassInfo& TfrxSubreport::StaticClassInfo() {
  using S = TfrxSubreport;
  // Page is stored as a reference to a report page, resolved with the page class's info.
  static const ClassInfo info =
      ClassBuilder<S>("TfrxSubreport", &TfrxView::StaticClassInfo())
          .Reference<&S::Page, &S::SetPage>("Page", &TfrxReportPage::StaticClassInfo)
          .Bool<&S::PrintOnParent>("PrintOnParent", false)
          .Creator()
          .Build();
  return info;
}

}  // namespace lapora
