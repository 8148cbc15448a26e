/*
 * Converts text to and from the escaped form used in attribute values, and builds and edits a tree
 * of TfsXMLItem nodes that keep each element's attributes as one raw string. Each item owns its
 * children through unique_ptr and points back at its parent. Clear, Assign and WriteXMLItem walk
 * the tree with explicit work lists instead of recursion. TfsXMLDocument::LoadFromString reads
 * tags into the tree under its root item, and SaveToString writes the tree back through
 * WriteXMLItem. Prop and SetProp look up attributes in the raw text when asked, unescaping on read
 * and escaping on write.
 */
#include "script/xml_document.h"

#include "base/error.h"
#include "base/strings.h"

namespace lapora {

// Each of the six special characters becomes a decimal reference that fsXMLToStr decodes, so a
// value written here reads back unchanged; for example a"b becomes a&#34;b.
std::string fsStrToXML(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    switch (c) {
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '<':
        out += "&#60;";
        break;
      case '>':
        out += "&#62;";
        break;
      case '&':
        // Escaped too, so that text which looks like a reference reads back as written.
        out += "&#38;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string fsXMLToStr(std::string_view s) {
  // Text without an ampersand has nothing to decode and is copied whole.
  if (s.find('&') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      // "&quot;" is the only named entity decoded; others such as "&amp;" are copied as written.
      if (s.substr(i, 6) == "&quot;") {
        out += '"';
        i += 5;
        continue;
      }
      // A numeric reference takes at most eight digits, because the loop stops when j reaches i +
      // 10, and it must end in ';'. Otherwise the '&' is copied literally and scanning goes on at
      // the next character.
      if (i + 2 < s.size() && s[i + 1] == '#') {
        std::size_t j = i + 2;
        unsigned code = 0;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9' && j - i < 10)
          code = code * 10 + unsigned(s[j++] - '0');
        if (j > i + 2 && j < s.size() && s[j] == ';') {
          // Codes below 256 become one byte and larger ones up to 0x10FFFF are encoded as UTF-8.
          // Anything above that is dropped, but the reference is still consumed.
          if (code < 256)
            out += static_cast<char>(code);
          else if (code <= 0x10FFFF)
            AppendUtf8(out, static_cast<char32_t>(code));
          i = j;
          continue;
        }
      }
    }
    out += s[i];
  }
  return out;
}

TfsXMLItem::~TfsXMLItem() {
  Clear();
}

TfsXMLItem* TfsXMLItem::Add() {
  AddItem(std::make_unique<TfsXMLItem>());
  return children_.back().get();
}

void TfsXMLItem::AddItem(std::unique_ptr<TfsXMLItem> item) {
  item->parent_ = this;
  children_.push_back(std::move(item));
}

// index must lie in [0, Count()]; the item lands before the child now at that index.
void TfsXMLItem::InsertItem(int index, std::unique_ptr<TfsXMLItem> item) {
  item->parent_ = this;
  children_.insert(children_.begin() + index, std::move(item));
}

// index must lie in [0, Count()); the caller receives ownership, and the returned item has no
// parent.
std::unique_ptr<TfsXMLItem> TfsXMLItem::Detach(int index) {
  auto p = std::move(children_[static_cast<std::size_t>(index)]);
  children_.erase(children_.begin() + index);
  p->parent_ = nullptr;
  return p;
}

void TfsXMLItem::Clear() {
  // Frees deep subtrees without recursion: children are moved onto a work list.
  std::vector<std::unique_ptr<TfsXMLItem>> work;
  work.swap(children_);
  while (!work.empty()) {
    std::unique_ptr<TfsXMLItem> it = std::move(work.back());
    work.pop_back();
    for (auto& c : it->children_) work.push_back(std::move(c));
    // Drops the emptied slots so that this item's destructor, which calls Clear again, finds no
    // children when `it` goes out of scope at the end of the loop body.
    it->children_.clear();
  }
}

// Returns the first match, so when names repeat, the later children can be reached only by index.
int TfsXMLItem::FindIndex(std::string_view name) const {
  for (std::size_t i = 0; i < children_.size(); ++i)
    if (SameText(children_[i]->name_, name)) return static_cast<int>(i);
  return -1;
}

TfsXMLItem* TfsXMLItem::Find(std::string_view name) const {
  const int i = FindIndex(name);
  return i < 0 ? nullptr : children_[static_cast<std::size_t>(i)].get();
}

// Never returns nullptr: a missing name is appended as a new last child with no attributes.
TfsXMLItem* TfsXMLItem::FindItem(std::string_view name) {
  if (TfsXMLItem* f = Find(name)) return f;
  TfsXMLItem* n = Add();
  n->name_.assign(name);
  return n;
}

namespace {

// Finds `name="` at the start of the text or after a blank, case-insensitively.
// Answers the index of the value's first character; *start_out gets the name's index.
std::size_t FindAttr(const std::string& text, std::string_view name, std::size_t* start_out) {
  const std::size_t n = name.size();
  if (n == 0) return std::string::npos;
  // The bound keeps j + n + 1 inside the text for the '=' and quote checks. Only a space counts as
  // the blank before a name; in `a="1" b="2"`, name b is found at 6 and 9 is returned.
  for (std::size_t j = 0; j + n + 2 <= text.size(); ++j) {
    if (j > 0 && text[j - 1] != ' ') continue;
    bool same = true;
    for (std::size_t k = 0; k < n; ++k)
      if (AsciiLower(text[j + k]) != AsciiLower(name[k])) {
        same = false;
        break;
      }
    if (same && text[j + n] == '=' && text[j + n + 1] == '"') {
      if (start_out) *start_out = j;
      return j + n + 2;
    }
  }
  return std::string::npos;
}

}  // namespace

// The value runs to the next double quote, or to the end when none closes it. A missing attribute
// and an empty one both give the empty string.
std::string TfsXMLItem::Prop(std::string_view name) const {
  const std::size_t v = FindAttr(text_, name, nullptr);
  if (v == std::string::npos) return {};
  const std::size_t e = text_.find('"', v);
  return fsXMLToStr(std::string_view(text_).substr(v, (e == std::string::npos ? text_.size() : e) - v));
}

void TfsXMLItem::SetProp(std::string_view name, std::string_view value) {
  std::size_t start;
  const std::size_t v = FindAttr(text_, name, &start);
  if (v != std::string::npos) {
    std::size_t e = text_.find('"', v);
    e = e == std::string::npos ? text_.size() : e + 1;
    // Removes the old attribute together with one neighbouring blank, the one before it if
    // present. For `a="1" b="2" c="3"` and name b: start is 6, e is 11, start drops to 5, and
    // erasing leaves `a="1" c="3"`.
    if (start > 0 && text_[start - 1] == ' ')
      --start;
    else if (e < text_.size() && text_[e] == ' ')
      ++e;
    text_.erase(start, e - start);
  }
  // The attribute, new or replaced, is always appended last, after one separating blank.
  if (!text_.empty() && text_.back() != ' ') text_ += ' ';
  text_ += name;
  text_ += "=\"";
  text_ += fsStrToXML(value);
  text_ += '"';
}

// parent_ keeps its value, and data_ copies only the pointer.
void TfsXMLItem::Assign(const TfsXMLItem& other) {
  Clear();
  name_ = other.name_;
  text_ = other.text_;
  data_ = other.data_;
  // Iterative deep copy.
  std::vector<std::pair<const TfsXMLItem*, TfsXMLItem*>> work{{&other, this}};
  while (!work.empty()) {
    auto [src, dst] = work.back();
    work.pop_back();
    for (const auto& c : src->children_) {
      TfsXMLItem* n = dst->Add();
      n->name_ = c->name_;
      n->text_ = c->text_;
      n->data_ = c->data_;
      work.emplace_back(c.get(), n);
    }
  }
}

TfsXMLDocument::TfsXMLDocument() : root_(std::make_unique<TfsXMLItem>()) {}

// Replacing the root destroys the whole old tree, so pointers obtained earlier from Root() or its
// items no longer refer to live items.
void TfsXMLDocument::Clear() {
  root_ = std::make_unique<TfsXMLItem>();
}

// Text between tags is ignored, so items get only names and raw attributes. On malformed input it
// throws EReadError, and the part of the tree read so far stays in place.
void TfsXMLDocument::LoadFromString(std::string_view s) {
  Clear();
  auto bad = [] { throw EReadError("Invalid file format"); };
  std::size_t i = 0;
  bool first = true;
  bool have_root = false;
  std::vector<TfsXMLItem*> stack;
  while (true) {
    const std::size_t lt = s.find('<', i);
    if (lt == std::string_view::npos) break;
    std::size_t gt;
    // Comments are skipped up to "-->", even before the declaration; a comment without "-->" is an
    // error.
    if (s.substr(lt + 1, 3) == "!--") {
      gt = s.find("-->", lt + 4);
      if (gt == std::string_view::npos) bad();
      i = gt + 3;
      continue;
    }
    gt = lt + 1;
    while (gt < s.size() && s[gt] != '>') {
      if (s[gt] == '<') bad();
      ++gt;
    }
    if (gt >= s.size()) bad();
    std::string_view tag = s.substr(lt + 1, gt - lt - 1);
    i = gt + 1;
    // The first tag must be the "<?xml" declaration; input with no tag at all fails the check
    // after the loop.
    if (first) {
      if (tag.substr(0, 4) != "?xml") bad();
      first = false;
      continue;
    }
    if (!tag.empty() && tag[0] == '?') continue;
    // The name ends at the first space. The rest, minus one trailing blank and any "/" mark, is
    // stored unparsed as the item's text; `<a x="1"/>` gives name a, text x="1", and an empty
    // element.
    const std::size_t sp = tag.find(' ');
    std::string_view name = tag.substr(0, sp);
    std::string_view attrs = sp == std::string_view::npos ? std::string_view() : tag.substr(sp + 1);
    if (!attrs.empty() && attrs.back() == ' ') attrs.remove_suffix(1);
    bool empty = false;
    if (!name.empty() && name.back() == '/') {
      empty = true;
      name.remove_suffix(1);
    } else if (!attrs.empty() && attrs.back() == '/') {
      empty = true;
      attrs.remove_suffix(1);
      if (!attrs.empty() && attrs.back() == ' ') attrs.remove_suffix(1);
    }
    // A closing tag must name the innermost open element, compared with SameText.
    if (!name.empty() && name[0] == '/') {
      if (stack.empty() || !SameText(stack.back()->Name(), name.substr(1))) bad();
      stack.pop_back();
      continue;
    }
    TfsXMLItem* item;
    // The first top-level element fills the existing root item, and a second one is an error. If
    // no element follows the declaration, the root stays unnamed and empty.
    if (stack.empty()) {
      if (have_root) bad();
      have_root = true;
      item = root_.get();
    } else {
      item = stack.back()->Add();
    }
    item->SetName(std::string(name));
    item->SetText(std::string(attrs));
    if (!empty) {
      // Only elements with content are pushed, so the limit counts open levels, not self-closed
      // ones.
      if (static_cast<int>(stack.size()) >= kMaxDepth) bad();
      stack.push_back(item);
    }
  }
  if (first) bad();
  if (!stack.empty()) bad();
}

// Each entry holds an item and the index of its next child to write; -1 means its opening tag is
// still unwritten. The indent depth is level plus the number of entries below it.
void WriteXMLItem(const TfsXMLItem& root, std::string& out, bool indent, int level) {
  // Iterative walk: (item, next child index).
  std::vector<std::pair<const TfsXMLItem*, int>> stack{{&root, -1}};
  while (!stack.empty()) {
    auto& [item, idx] = stack.back();
    const int depth = level + static_cast<int>(stack.size()) - 1;
    if (idx == -1) {
      if (indent) out.append(static_cast<std::size_t>(depth) * 2, ' ');
      out += '<';
      out += item->Name();
      if (!item->Text().empty()) {
        if (item->Text()[0] != ' ') out += ' ';
        out += item->Text();
      }
      // A childless item is written as a self-closing tag, even if it was read with separate
      // opening and closing tags.
      if (item->Count() == 0) {
        out += "/>";
        if (indent) out += "\r\n";
        stack.pop_back();
        continue;
      }
      out += '>';
      if (indent) out += "\r\n";
      idx = 0;
    }
    if (idx < item->Count()) {
      // The index is advanced before emplace_back, which may reallocate and leave item and idx
      // referring to freed storage; the loop then restarts and takes fresh references.
      const TfsXMLItem* c = item->Item(idx++);
      stack.emplace_back(c, -1);
      continue;
    }
    if (indent) out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += "</";
    out += item->Name();
    out += '>';
    if (indent) out += "\r\n";
    stack.pop_back();
  }
}

std::string TfsXMLDocument::SaveToString() const {
  // When AutoIndent is set, lines end in CRLF and each level is indented by two blanks.
  std::string out = "<?xml version=\"1.0\"?>";
  if (AutoIndent) out += "\r\n";
  WriteXMLItem(*root_, out, AutoIndent);
  return out;
}

}  // namespace lapora
