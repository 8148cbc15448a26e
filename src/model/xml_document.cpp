/*
 * Keeps an XML document as a tree of items, each holding a tag name, its raw attribute text, a
 * value and owned children, and moves that tree to and from text without recursion. Loading runs a
 * block reader that yields one tag at a time into an explicit stack of open elements. Saving walks
 * the tree with a stack of frames and writes into a buffer that is flushed to a stream or is the
 * caller's string. With partial loading, elements marked ld="0" become stubs that hold a byte
 * offset into the retained load stream. Loaded subtrees can also be moved into a private temporary
 * file in a binary form. LoadItem restores either kind on demand and while saving, so the load
 * stream and the temporary file must stay open while any stub refers to them.
 */
#include "model/xml_document.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>

#include "base/conversions.h"
#include "base/strings.h"
#include "base/temp_file.h"
#include "model/persistent.h"

namespace lapora {

namespace {

// Message used by every format failure in parsing, in the reader and in decoding the temporary
// file.
const char kInvalidFormat[] = "Invalid file format";

// Case-insensitive search for `needle` (already upper-case) preceded by a
// blank or the start of the text, followed by ="; returns the position of the
// name or npos.
std::size_t FindAttr(std::string_view text, std::string_view name) {
  // Both sides are compared upper-cased, so attribute names match regardless of case.
  if (name.empty()) return std::string_view::npos;
  const std::size_t n = name.size();
  // The bound leaves room for the name plus the two characters =" so text[i + n + 1] is always in
  // range; for text a="1" (size 5) and a one-letter name, i runs from 0 to 2.
  for (std::size_t i = 0; i + n + 2 <= text.size(); ++i) {
    // Only a blank counts as a separator, so searching for "a" never matches inside "xa=".
    if (i > 0 && text[i - 1] != ' ') continue;
    std::size_t k = 0;
    while (k < n && AsciiUpper(text[i + k]) == AsciiUpper(name[k])) ++k;
    // The = must follow the name directly and the quote must follow the =; a spaced form such as a
    // = "1" is not found.
    if (k == n && text[i + n] == '=' && text[i + n + 1] == '"') return i;
  }
  return std::string_view::npos;
}

// Position of ` ld="0"` (case ignored), or npos.
std::size_t FindUnloadMarker(std::string_view text) {
  // kMarker[0] is the blank already checked at text[i], so the comparison starts at k = 1; 7 is
  // the marker length without the terminator.
  static const char kMarker[] = " ld=\"0\"";
  if (text.size() < 7) return std::string_view::npos;
  // The text is lower-cased before comparing, so LD="0" also matches.
  for (std::size_t i = 0; i + 7 <= text.size(); ++i) {
    if (text[i] != ' ') continue;
    std::size_t k = 1;
    while (k < 7 && AsciiLower(text[i + k]) == kMarker[k]) ++k;
    if (k == 7) return i;
  }
  return std::string_view::npos;
}

}  // namespace

// ---------------------------------------------------------------- items

TfrxXMLItem::~TfrxXMLItem() = default;

// Every item, including the root and each child made by Add, is allocated through the pool; the
// sized delete passes the same size back.
void* TfrxXMLItem::operator new(std::size_t size) {
  return PooledAlloc(size);
}

void TfrxXMLItem::operator delete(void* p, std::size_t size) noexcept {
  PooledFree(p, size);
}

// The child is owned by items_ and gets a back pointer, so Extract and AddItem can later detach it
// from this parent.
TfrxXMLItem* TfrxXMLItem::Add() {
  items_.push_back(std::make_unique<TfrxXMLItem>());
  items_.back()->parent_ = this;
  return items_.back().get();
}

TfrxXMLItem* TfrxXMLItem::Extract(TfrxXMLItem* item) {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->get() == item) {
      // release comes before erase, so erasing destroys only an empty unique_ptr and the item
      // survives; the caller now owns it. An item that is not a direct child yields nullptr.
      it->release();
      items_.erase(it);
      item->parent_ = nullptr;
      return item;
    }
  }
  return nullptr;
}

void TfrxXMLItem::AddItem(TfrxXMLItem* item) {
  // Detaching from the old parent first keeps a single owner; an item that is already a child of
  // this is moved to the end.
  if (item->parent_) item->parent_->Extract(item);
  items_.emplace_back(item);
  item->parent_ = this;
}

// Appends first so that ownership and parent are set once, then moves the new last entry into
// place. With 3 children, InsertItem(1, x) gives a count of 4 and moves x from index 3 to 1; a
// negative index acts as 0, and an index at or past the new count leaves x last.
void TfrxXMLItem::InsertItem(int index, TfrxXMLItem* item) {
  AddItem(item);
  if (index < 0) index = 0;
  if (index >= Count()) return;
  std::unique_ptr<TfrxXMLItem> p = std::move(items_.back());
  items_.pop_back();
  items_.insert(items_.begin() + index, std::move(p));
}

// Returns the first child whose name matches without regard to case, or -1.
int TfrxXMLItem::Find(std::string_view name) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (SameText(items_[i]->Name, name)) return static_cast<int>(i);
  return -1;
}

TfrxXMLItem* TfrxXMLItem::FindItem(std::string_view name) {
  int i = Find(name);
  if (i >= 0) return Items(i);
  // A missing child is created and appended, so FindItem never returns null.
  TfrxXMLItem* item = Add();
  item->Name = std::string(name);
  return item;
}

int TfrxXMLItem::IndexOf(const TfrxXMLItem* item) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == item) return static_cast<int>(i);
  return -1;
}

void TfrxXMLItem::Clear() {
  // Children are freed bottom-up without recursion so that a deep tree built
  // by a program cannot exhaust the stack.
  std::vector<std::unique_ptr<TfrxXMLItem>> pending;
  // The loop moves each popped node's children into pending before that node is destroyed, so
  // every destructor frees an item without children.
  pending.swap(items_);
  while (!pending.empty()) {
    std::unique_ptr<TfrxXMLItem> p = std::move(pending.back());
    pending.pop_back();
    for (auto& c : p->items_) pending.push_back(std::move(c));
    p->items_.clear();
  }
  // Gives back the child vector's storage as well as its entries.
  items_.shrink_to_fit();
  // An unloadable item with no children counts as a stub for LoadItem; other items keep their
  // Loaded flag.
  if (Unloadable) Loaded = false;
}

std::string TfrxXMLItem::Prop(std::string_view name) const {
  // A missing attribute gives an empty string, the same as an empty value; PropExists tells the
  // two apart.
  std::size_t i = FindAttr(Text, name);
  if (i == std::string_view::npos) return {};
  // The value starts after the name and =". For Text a="x&#38;y" and name "a", start is 3, end is
  // 10 and the result is x&y.
  std::size_t start = i + name.size() + 2;
  std::size_t end = Text.find('"', start);
  // An unterminated value runs to the end of the text.
  if (end == std::string::npos) end = Text.size();
  return XMLToStr(std::string_view(Text).substr(start, end - start));
}

bool TfrxXMLItem::PropExists(std::string_view name) const {
  return FindAttr(Text, name) != std::string_view::npos;
}

void TfrxXMLItem::SetProp(std::string_view name, std::string_view value) {
  // An existing attribute is erased and the new one is inserted at the same position, so attribute
  // order is kept; otherwise it is appended.
  std::size_t pos = FindAttr(Text, name);
  if (pos != std::string_view::npos) {
    // open is the opening quote, and the search for the closing quote begins just after it; close
    // + 1 takes in that quote. For a="1" b="2", setting a to 3 erases positions 0 to 4 and inserts
    // a="3" at 0.
    std::size_t open = pos + name.size() + 1;
    std::size_t close = Text.find('"', open + 1);
    close = close == std::string::npos ? Text.size() : close + 1;
    Text.erase(pos, close - pos);
  } else {
    pos = Text.size();
  }
  std::string attr;
  // A separating blank is added unless the attribute starts the text or follows a blank; appending
  // b to a="1" gives a="1" b="2". The name is written as given, not upper-cased.
  if (pos > 0 && Text[pos - 1] != ' ') attr += ' ';
  attr.append(name);
  attr += "=\"";
  AppendStrToXML(attr, value);
  attr += '"';
  Text.insert(pos, attr);
}

// ---------------------------------------------------------------- escaping

void AppendStrToXML(std::string& out, std::string_view s) {
  // Bytes that need no escaping are collected as a run and copied with one append when an escaped
  // byte or the end of the input is reached.
  out.reserve(out.size() + s.size());
  std::size_t run = 0;  // start of the pending run of plain bytes
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char* rep = nullptr;
    std::size_t skip = 0;
    switch (s[i]) {
      case '&':
        // An input that already contains &quot; becomes a single &#34; with its ampersand left
        // unescaped, so it reads back as one double quote rather than the six characters.
        if (s.substr(i + 1, 5) == "quot;") {
          rep = "&#34;";
          skip = 5;
        } else {
          rep = "&#38;";
        }
        break;
      case '"':
        rep = "&#34;";
        break;
      case '<':
        rep = "&#60;";
        break;
      case '>':
        rep = "&#62;";
        break;
      case '\n':
        rep = "&#10;";
        break;
      case '\r':
        rep = "&#13;";
        break;
      // NUL bytes are replaced by a blank.
      case '\0':
        rep = " ";
        break;
      default:
        continue;
    }
    out.append(s.data() + run, i - run);
    out.append(rep);
    // skip jumps over the consumed "quot;". For "a<b", the run "a" is copied, then &#60;, and run
    // becomes 2, so the final append copies "b".
    i += skip;
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
}

std::string StrToXML(std::string_view s) {
  std::string out;
  AppendStrToXML(out, s);
  return out;
}

std::string XMLToStr(std::string_view s) {
  std::string out;
  AppendXMLToStr(out, s);
  return out;
}

void AppendXMLToStr(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c != '&') {
      // Plain text up to the next ampersand is copied in one step.
      std::size_t amp = s.find('&', i);
      if (amp == std::string_view::npos) amp = s.size();
      out.append(s.data() + i, amp - i);
      i = amp;
      continue;
    }
    std::string_view rest = s.substr(i + 1);
    // A numeric reference needs at least three characters after '&', as in #9;, and shorter forms
    // are kept literally.
    if (rest.size() >= 3 && rest[0] == '#') {
      std::size_t semi = rest.find(';');
      // The digits run from after '#' up to ';', or to the end of the input when no ';' follows.
      std::string_view digits = rest.substr(1, semi == std::string_view::npos ? rest.size() - 1 : semi - 1);
      // Leading zeros are allowed; a value beyond the 32-bit range is a
      // conversion error, as for any integer text.
      std::int64_t code = 0;
      bool ok = !digits.empty();
      for (char d : digits) {
        if (d < '0' || d > '9') {
          ok = false;
          break;
        }
        code = code * 10 + (d - '0');
        // Accumulation stops just past the 32-bit signed maximum, so the 64-bit sum cannot
        // overflow.
        if (code > 0x7FFFFFFF) {
          ok = false;
          break;
        }
      }
      // Hexadecimal forms such as &#x41; and empty digit strings are rejected, not kept as text.
      if (!ok) throw EConvertError("'" + std::string(digits) + "' is not a valid integer value");
      // Codes above one byte are written as UTF-8 so that nothing is lost.
      if (code < 0x80)
        out.push_back(static_cast<char>(code));
      else
        AppendUtf8(out, static_cast<char32_t>(code));
      // Skips the '&', the '#', the digits and the ';'. For &#60; rest is #60;, semi is 3, and i
      // advances by 5 past the whole reference.
      i += 1 + (semi == std::string_view::npos ? rest.size() : semi + 1);
    } else if (rest.substr(0, 5) == "quot;") {
      out.push_back('"');
      i += 6;
    } else if (rest.substr(0, 4) == "amp;") {
      out.push_back('&');
      i += 5;
    } else if (rest.substr(0, 3) == "lt;") {
      out.push_back('<');
      i += 4;
    } else if (rest.substr(0, 3) == "gt;") {
      out.push_back('>');
      i += 4;
    } else {
      // An ampersand that starts no known reference is kept as it stands.
      out.push_back('&');
      ++i;
    }
  }
}

// Integer kinds go through IntToStr on the raw value, UInt64 reads the same raw value as unsigned,
// Currency is converted to double and dates go through DateToStr. Only string kinds are escaped,
// booleans become 1 or 0, and any other type gives an empty string.
std::string ValueToXML(const Variant& v) {
  switch (v.Type()) {
    case VarType::SmallInt:
    case VarType::Integer:
    case VarType::ShortInt:
    case VarType::Byte:
    case VarType::Word:
    case VarType::LongWord:
    case VarType::Int64:
      return IntToStr(v.RawInt());
    case VarType::UInt64:
      return std::to_string(static_cast<std::uint64_t>(v.RawInt()));
    case VarType::Single:
    case VarType::Double:
      return FloatToStr(v.RawDouble());
    case VarType::Currency:
      return FloatToStr(v.RawCurrency().ToDouble());
    case VarType::Date:
      return DateToStr(v.RawDouble());
    case VarType::String:
    case VarType::UString:
      return StrToXML(v.ToString());
    case VarType::Boolean:
      return v.RawBool() ? "1" : "0";
    default:
      return {};
  }
}

// ---------------------------------------------------------------- reader

// Reads tags from a stream in large blocks, or straight from memory.
class TfrxXMLReader {
 public:
  // Positions are absolute stream offsets from the current read position, since bufStart_ starts
  // at tellg; clear first lets tellg work after an earlier end of file.
  TfrxXMLReader(std::istream* stream, std::size_t maxTag) : s_(stream), maxTag_(maxTag) {
    if (s_) {
      s_->clear();
      start_ = static_cast<std::uint64_t>(s_->tellg());
      bufStart_ = start_;
      owned_.resize(kBlock);
    }
  }
  // Memory mode uses the caller's bytes as the only block, so eof_ stops Fill from ever reading
  // and positions are offsets into that memory; the memory must outlive the reader.
  TfrxXMLReader(std::string_view mem, std::size_t maxTag) : maxTag_(maxTag) {
    buf_ = mem.data();
    len_ = mem.size();
    eof_ = true;
  }
  ~TfrxXMLReader() {
    // Leave the stream where reading logically stopped, not where read-ahead got to.
    if (s_) {
      s_->clear();
      s_->seekg(static_cast<std::streamoff>(Position()));
    }
  }

  // Absolute offset of the next unread byte, used for stub offsets and to rewind the stream.
  std::uint64_t Position() const { return bufStart_ + pos_; }
  // Stream mode only: drops the block so the next Fill reads from p.
  void Seek(std::uint64_t p) {
    s_->clear();
    s_->seekg(static_cast<std::streamoff>(p));
    bufStart_ = p;
    pos_ = len_ = 0;
    eof_ = false;
  }

  // Set by ReadHeader from the declaration.
  bool OldFormat = false;

  // Reads one tag. Returns false at the end of input outside a tag.
  bool ReadItem(std::string_view& name, std::string_view& text) {
    // The outer loop starts again after a skipped comment.
    for (;;) {
      // Skip to '<'.
      for (;;) {
        // Text between tags is skipped, so element values are never read into items.
        if (pos_ == len_ && !Fill()) {
          name = text = {};
          return false;
        }
        const char* p = static_cast<const char*>(std::memchr(buf_ + pos_, '<', len_ - pos_));
        if (p) {
          pos_ = static_cast<std::size_t>(p - buf_) + 1;
          break;
        }
        pos_ = len_;
      }
      // tag_ is reused for each tag, so the views returned by an earlier call become invalid here
      // and after any refill.
      tag_.clear();
      if (StartsComment()) {
        SkipComment();
        continue;
      }
      // Collect up to '>' ; a '<' inside the tag is an error.
      const char* tagStart = nullptr;
      // A tag found whole in the current block is returned as a view into that block without
      // copying. A tag that crosses a block end is copied into tag_, since Fill discards the old
      // block.
      std::size_t tagLen = 0;
      bool inBuffer = true;
      for (;;) {
        if (pos_ == len_ && !Fill()) throw TfrxInvalidXMLException(kInvalidFormat);
        const char* from = buf_ + pos_;
        const std::size_t avail = len_ - pos_;
        const char* gt = static_cast<const char*>(std::memchr(from, '>', avail));
        const std::size_t n = gt ? static_cast<std::size_t>(gt - from) : avail;
        // A '<' before the closing '>' makes the input invalid.
        if (std::memchr(from, '<', n)) throw TfrxInvalidXMLException(kInvalidFormat);
        if (gt && inBuffer && tag_.empty()) {
          tagStart = from;
          tagLen = n;
        } else {
          inBuffer = false;
          // Only copied text is checked while it grows; in-buffer tags are checked below.
          if (tag_.size() + n > maxTag_) throw TfrxInvalidXMLException(kInvalidFormat);
          tag_.append(from, n);
        }
        pos_ += n;
        if (gt) {
          ++pos_;
          break;
        }
      }
      std::string_view t = inBuffer ? std::string_view(tagStart, tagLen) : std::string_view(tag_);
      if (t.size() > maxTag_) throw TfrxInvalidXMLException(kInvalidFormat);
      // One trailing blank is dropped. The first blank splits the tag, so <item a="1"/> gives name
      // item and text a="1"/.
      if (!t.empty() && t.back() == ' ') t.remove_suffix(1);
      std::size_t blank = t.find(' ');
      if (blank == std::string_view::npos) {
        name = t;
        text = {};
      } else {
        name = t.substr(0, blank);
        text = t.substr(blank + 1);
      }
      return true;
    }
  }

 private:
  // 64 KiB per read.
  static constexpr std::size_t kBlock = 1 << 16;

  // Refills the block; keeps nothing of the old one (callers copy what they need).
  bool Fill() {
    if (eof_) return false;
    // bufStart_ advances by the length of the discarded block, so Position stays absolute.
    bufStart_ += len_;
    pos_ = len_ = 0;
    s_->read(owned_.data(), static_cast<std::streamsize>(owned_.size()));
    len_ = static_cast<std::size_t>(s_->gcount());
    buf_ = owned_.data();
    // A short read marks the end, so the next call returns false without reading again.
    if (len_ < owned_.size()) eof_ = true;
    return len_ > 0;
  }

  int Get() {
    // Returns -1 at the end of input.
    if (pos_ == len_ && !Fill()) return -1;
    return static_cast<unsigned char>(buf_[pos_++]);
  }

  // After '<': true (and consumed) when "!--" follows.
  bool StartsComment() {
    // Fast path when three bytes are left in the block; a mismatch consumes nothing.
    if (len_ - pos_ >= 3) {
      if (std::memcmp(buf_ + pos_, "!--", 3) != 0) return false;
      pos_ += 3;
      return true;
    }
    // Rare: the three characters straddle a block end; collect them as tag text.
    std::uint64_t save = Position();
    // Zeroed so that a short read can never compare equal to "!--".
    char c[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
      int ch = Get();
      if (ch < 0) break;  // too short for a comment; the tag itself sees the end of input
      c[i] = static_cast<char>(ch);
    }
    if (std::memcmp(c, "!--", 3) == 0) return true;
    if (s_) {
      // Step back: the characters are part of an ordinary tag.
      if (save >= bufStart_) {
        pos_ = static_cast<std::size_t>(save - bufStart_);
      } else {
        Seek(save);
      }
    } else {
      // In memory mode bufStart_ is 0, so the saved position is already an index into the buffer.
      pos_ = static_cast<std::size_t>(save);
    }
    return false;
  }

  // Two dashes directly followed by '>' end a comment; a third dash restarts the count.
  void SkipComment() {
    int dashes = 0;
    for (;;) {
      int c = Get();
      // An unterminated comment is invalid.
      if (c < 0) throw TfrxInvalidXMLException(kInvalidFormat);
      if (c == '-') {
        // With this count, --> ends a comment but ---> does not, because the third dash resets the
        // count to 0 before the '>'.
        dashes = dashes < 2 ? dashes + 1 : 0;
      } else if (c == '>' && dashes == 2) {
        return;
      } else {
        dashes = 0;
      }
    }
  }

  // Null in memory mode.
  std::istream* s_ = nullptr;
  std::vector<char> owned_;
  const char* buf_ = nullptr;
  std::size_t len_ = 0, pos_ = 0;
  std::uint64_t bufStart_ = 0, start_ = 0;
  bool eof_ = false;
  // Upper bound on a tag's length; longer tags are invalid.
  std::size_t maxTag_;
  std::string tag_;
};

namespace {

void ReadHeader(TfrxXMLReader& r) {
  std::string_view name, text;
  // At empty input the name comes back empty and the check below throws.
  r.ReadItem(name, text);
  if (name.substr(0, 4) != "?xml") throw TfrxInvalidXMLException(kInvalidFormat);
  std::string all(name);
  all += ' ';
  all.append(text);
  std::size_t v = all.find("version=");
  // Takes the three characters after version=" so version="1.0" gives 1.0; a declaration too short
  // for that gives an empty string.
  std::string ver = v == std::string::npos || v + 9 > all.size() ? std::string() : all.substr(v + 9, 3);
  // Only a 1.0 declaration without a standalone attribute is treated as old format.
  r.OldFormat = ver == "1.0" && all.find("standalone=") == std::string::npos;
}

// Finishes a fully read element: strips the unloadable marker and, when not
// reading everything, turns the element into a stub.
void FinishItem(TfrxXMLItem* item, std::uint64_t pos, bool readAll) {
  std::size_t m = FindUnloadMarker(item->Text);
  // Elements without the marker stay as read.
  if (m == std::string::npos) return;
  // Removes the seven characters of the blank and the marker, so the item text never holds the
  // marker.
  item->Text.erase(m, 7);
  // The subtree has already been parsed and checked; when stubbing, its children are dropped and
  // pos, the offset from which ReadItem finds the opening tag again, is kept for LoadItem.
  if (!readAll) {
    item->Unloadable = true;
    item->Clear();
    item->Offset = pos;
    item->Loaded = false;
  }
}

bool IsClosing(std::string_view name) {
  // An empty name, which ReadItem also returns at the end of input, counts as closing and closes
  // the top element without a name check.
  return name.empty() || name[0] == '/';
}

bool StripEmpty(std::string_view& name, std::string_view& text) {
  // The self-closing slash ends the name for <br/> and the text for <a x="1"/>; true means the
  // element has no children or closing tag.
  if (!name.empty() && name.back() == '/') {
    name.remove_suffix(1);
    return true;
  }
  if (!text.empty() && text.back() == '/') {
    text.remove_suffix(1);
    return true;
  }
  return false;
}

// Reads one element with its subtree into `root`. A root that already has a
// name is being reloaded: its tag is read again but Name and Text are kept.
void ReadRootItem(TfrxXMLReader& r, TfrxXMLItem* root, bool readAll, std::size_t maxDepth) {
  struct Open {
    TfrxXMLItem* item;
    std::uint64_t pos;
  };
  std::string_view name, text;
  // Taken before the tag is read, so a stub's offset leads ReadItem back to its opening tag.
  std::uint64_t pos = r.Position();
  r.ReadItem(name, text);
  // A closing tag where an element should start reads nothing.
  if (IsClosing(name)) return;
  bool empty = StripEmpty(name, text);
  // On reload the stored name and text are kept, and they no longer hold the marker.
  if (root->Name.empty()) {
    root->Name.assign(name);
    root->Text.assign(text);
  }
  if (empty) return;
  // An explicit stack of open elements replaces recursion, so deep input cannot exhaust the call
  // stack.
  std::vector<Open> stack;
  stack.push_back({root, pos});
  while (!stack.empty()) {
    Open& top = stack.back();
    pos = r.Position();
    r.ReadItem(name, text);
    if (IsClosing(name)) {
      if (!name.empty()) {
        std::string_view closing = name.substr(1);
        // A closing tag must match its element's name without regard to case.
        if (!SameText(closing, top.item->Name)) throw TfrxInvalidXMLException(kInvalidFormat);
      }
      FinishItem(top.item, top.pos, readAll);
      stack.pop_back();
      continue;
    }
    empty = StripEmpty(name, text);
    // Every child is added to its parent whether or not it is empty; only non-empty ones are
    // opened.
    TfrxXMLItem* child = top.item->Add();
    child->Name.assign(name);
    child->Text.assign(text);
    if (!empty) {
      // The stack counts open non-empty elements, including this root. With maxDepth 2, a child
      // may open but a non-empty grandchild throws; empty grandchildren are still accepted.
      if (stack.size() >= maxDepth) throw TfrxInvalidXMLException(kInvalidFormat);
      stack.push_back({child, pos});
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- writer

class TfrxXMLWriter {
 public:
  TfrxXMLWriter(std::ostream& s, bool autoIndent, TfrxXMLDocument* doc)
      : s_(&s), indent_(autoIndent), doc_(doc) {
    // Reserved past the flush threshold so the item that crosses it fits without regrowing.
    buf_.reserve(kFlush + 4096);
  }
  // Writes straight into a string (no stream and no final copy).
  TfrxXMLWriter(std::string& out, bool autoIndent, TfrxXMLDocument* doc)
      : indent_(autoIndent), doc_(doc), direct_(&out) {}
  // Writes whatever is still buffered in stream mode.
  ~TfrxXMLWriter() { Flush(); }

  void WriteHeader() {
    buf_ += "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    if (indent_) buf_ += "\r\n";
  }

  void WriteRootItem(TfrxXMLItem* root) {
    struct Frame {
      TfrxXMLItem* item;
      int level;
      std::size_t next;
      bool reUnload;
    };
    std::vector<Frame> stack;
    // A stub is loaded before it is written so that its subtree is saved. reUnload records that it
    // was loaded only for this write, so it is cleared back into a stub afterwards. A stub that
    // cannot be loaded is written childless with its marker.
    auto open = [&](TfrxXMLItem* item, int level) {
      bool reUnload = false;
      if (!item->Loaded && item->Unloadable && doc_) {
        doc_->LoadItem(item);
        reUnload = !item->Loaded ? false : true;
      }
      WriteItem(item, level);
      // Childless items are written whole by WriteItem; only items with children keep a frame for
      // their closing tag.
      if (item->Count() > 0) {
        stack.push_back({item, level, 0, reUnload});
      } else if (reUnload) {
        item->Clear();
      }
    };
    open(root, 0);
    while (!stack.empty()) {
      // f is used only before open, which may grow the stack, and the loop continues right after
      // that call.
      Frame& f = stack.back();
      if (f.next < static_cast<std::size_t>(f.item->Count())) {
        TfrxXMLItem* child = f.item->Items(static_cast<int>(f.next++));
        // Each level indents two more blanks; without indenting every level is 0.
        open(child, indent_ ? f.level + 2 : 0);
        continue;
      }
      if (indent_) buf_.append(static_cast<std::size_t>(f.level), ' ');
      buf_ += "</";
      buf_ += f.item->Name;
      buf_ += '>';
      if (indent_) buf_ += "\r\n";
      // Clear makes the item a stub again, since it is unloadable.
      if (f.reUnload) f.item->Clear();
      stack.pop_back();
      MaybeFlush();
    }
    Flush();
  }

  void Flush() {
    // In string mode s_ is null, so the output stays in the caller's string.
    if (!buf_.empty() && s_) {
      s_->write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
      buf_.clear();
    }
  }

 private:
  // In stream mode the buffer is written out once it grows past 64 KiB, checked after each tag.
  static constexpr std::size_t kFlush = 1 << 16;

  void MaybeFlush() {
    if (s_ && buf_.size() > kFlush) Flush();
  }

  void WriteItem(TfrxXMLItem* item, int level) {
    if (indent_) buf_.append(static_cast<std::size_t>(level), ' ');
    buf_ += '<';
    buf_ += item->Name;
    // Unloadable items always get the marker, so a later partial load turns them into stubs again.
    if (!item->Text.empty() || item->Unloadable) {
      // A blank separates name and text unless the text already starts with one.
      if (item->Text.empty() || item->Text[0] != ' ') buf_ += ' ';
      buf_ += item->Text;
      if (item->Unloadable) buf_ += " ld=\"0\"";
    }
    if (item->Count() > 0) {
      buf_ += '>';
    } else if (!item->Value.empty()) {
      buf_ += '>';
      buf_ += item->Value;
      buf_ += "</";
      buf_ += item->Name;
      buf_ += '>';
    } else {
      buf_ += "/>";
    }
    if (indent_) buf_ += "\r\n";
    MaybeFlush();
  }

  std::ostream* s_ = nullptr;
  bool indent_;
  TfrxXMLDocument* doc_;
  std::string* direct_ = nullptr;
  std::string own_;
  // Declared after direct_ so that direct_ is already set when buf_ binds to the caller's string
  // or to own_.
  std::string& buf_ = direct_ ? *direct_ : own_;
};

// ---------------------------------------------------------------- document

TfrxXMLDocument::TfrxXMLDocument() : root_(std::make_unique<TfrxXMLItem>()) {}

TfrxXMLDocument::~TfrxXMLDocument() {
  // Clearing the root first frees the tree iteratively before the root itself is destroyed.
  root_->Clear();
  DeleteTempFile();
}

// Resets the root to an empty, loaded, non-unloadable item; the load stream is left as it is.
void TfrxXMLDocument::Clear() {
  root_->Clear();
  root_->Name.clear();
  root_->Text.clear();
  root_->Value.clear();
  root_->Loaded = true;
  root_->Unloadable = false;
  DeleteTempFile();
}

void TfrxXMLDocument::ReadFrom(TfrxXMLReader& reader, bool readAll) {
  // Temporary-file data and the old load stream belong to the tree being replaced.
  DeleteTempFile();
  loadStream_.reset();
  Clear();
  root_->Offset = 0;
  ReadHeader(reader);
  OldVersion = reader.OldFormat;
  ReadRootItem(reader, root_.get(), readAll, MaxDepth);
}

void TfrxXMLDocument::LoadFromStream(std::istream& stream) {
  TfrxXMLReader reader(&stream, MaxTagSize);
  ReadFrom(reader, true);
}

// The reader is scoped so that its destructor rewinds the stream before ownership moves to
// loadStream_, where stubs read from it by offset; without partial loading the stream is closed at
// return.
void TfrxXMLDocument::LoadFromStream(std::unique_ptr<std::istream> stream, bool allowPartialLoading) {
  {
    TfrxXMLReader reader(stream.get(), MaxTagSize);
    ReadFrom(reader, !allowPartialLoading);
  }
  if (allowPartialLoading) loadStream_ = std::move(stream);
}

// The data need only live for this call, since a full read leaves no stubs.
void TfrxXMLDocument::LoadFromString(std::string_view data) {
  TfrxXMLReader reader(data, MaxTagSize);
  ReadFrom(reader, true);
}

void TfrxXMLDocument::SaveToStream(std::ostream& stream) {
  // The document is passed so that stubs can be loaded during writing.
  TfrxXMLWriter w(stream, AutoIndent, this);
  w.WriteHeader();
  w.WriteRootItem(root_.get());
}

std::string TfrxXMLDocument::SaveToString() {
  std::string out;
  SaveToString(out);
  return out;
}

// Output is appended after whatever out already holds.
void TfrxXMLDocument::SaveToString(std::string& out) {
  // One allocation up front instead of repeated growth and copying: the
  // size of the loaded tree is known closely from its items.
  std::size_t estimate = 64;
  std::vector<const TfrxXMLItem*> pending{root_.get()};
  while (!pending.empty()) {
    const TfrxXMLItem* it = pending.back();
    pending.pop_back();
    // Each name appears in the opening and closing tags, plus a fixed allowance per item. A lone
    // root named "a" without indenting adds 18, giving 82. Stubs add nothing for their children.
    estimate += 2 * it->Name.size() + it->Text.size() + it->Value.size() + (AutoIndent ? 24 : 16);
    for (const auto& c : it->items_) pending.push_back(c.get());
  }
  out.reserve(out.size() + estimate);
  TfrxXMLWriter w(out, AutoIndent, this);
  w.WriteHeader();
  w.WriteRootItem(root_.get());
}

void TfrxXMLDocument::LoadFromFile(const std::string& fileName) {
  auto f = std::make_unique<std::ifstream>(fileName, std::ios::binary);
  // The file stays open as the load stream for later stubs.
  if (!*f) throw EFileError("Cannot open file \"" + fileName + "\"");
  LoadFromStream(std::move(f), true);
}

void TfrxXMLDocument::SaveToFile(const std::string& fileName) {
  // Writing to a sibling file first leaves the target untouched if writing fails. Stubs still load
  // from the old file during SaveToStream, so it must stay open until then.
  const std::string tmp = fileName + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) throw EFileError("Cannot create file \"" + tmp + "\"");
    SaveToStream(f);
    f.flush();
    if (!f) throw EFileError("Cannot write file \"" + tmp + "\"");
  }
  // The old file is the stub source and must be released before it is replaced.
  DeleteTempFile();
  loadStream_.reset();
  std::error_code ec;
  // A failed remove is ignored; only the rename's error is reported.
  std::filesystem::remove(fileName, ec);
  std::filesystem::rename(tmp, fileName, ec);
  if (ec) throw EFileError("Cannot rename \"" + tmp + "\" to \"" + fileName + "\"");
  // Re-read with partial loading so stubs now point into the new file.
  LoadFromFile(fileName);
}

void TfrxXMLDocument::CreateTempFile() {
  // One temporary file per document; each UnloadItem appends to it.
  if (tempStream_) return;
  const std::string path = lapora::CreateTempFile(TempDir);
  tempFileName_ = path;
  tempStream_ =
      std::make_unique<std::fstream>(path, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
  if (!*tempStream_) throw EFileError("Cannot open temporary file \"" + path + "\"");
}

void TfrxXMLDocument::DeleteTempFile() {
  if (tempStream_) {
    tempStream_.reset();
    std::error_code ec;
    std::filesystem::remove(tempFileName_, ec);
  }
  // The name is cleared even when no file was open.
  tempFileName_.clear();
}

namespace {

// Subtrees moved to the temporary file are kept in a compact form of our own
// rather than as XML text: the file is private to this document and read
// back only by LoadItem, so no escaping or parsing is needed. A subtree is
// its byte length (8 bytes) followed by its children, each as name, text
// (4-byte length and bytes each), child count (4 bytes) and its children.
// Like an XML round trip with every element read, the children come back
// loaded and not unloadable, without their text content.
// Visits the descendants of `root` in document order.
template <class F>
void ForEachDescendant(const TfrxXMLItem* root, F&& f) {
  // Visits in preorder, with the callback before descending; EncodeChildren's two passes and
  // DecodeChildren's rebuild rely on this order.
  struct Frame {
    const TfrxXMLItem* item;
    int next;
  };
  std::vector<Frame> stack{{root, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next >= frame.item->Count()) {
      stack.pop_back();
      continue;
    }
    const TfrxXMLItem* c = frame.item->Items(frame.next++);
    f(c);
    if (c->Count() > 0) stack.push_back({c, 0});
  }
}

// Host byte order, which suits a file written and read by the same process.
char* PutU32(char* p, std::uint32_t v) {
  std::memcpy(p, &v, 4);
  return p + 4;
}

char* PutStr(char* p, const std::string& s) {
  // Lengths are stored in 32 bits.
  p = PutU32(p, static_cast<std::uint32_t>(s.size()));
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// Appends the children of `root` in the compact form, sized first so that
// the bytes are written once.
void EncodeChildren(const TfrxXMLItem* root, std::string& out) {
  // 4 bytes for the root's child count, plus per descendant 12 bytes for three 4-byte fields and
  // its name and text. One child named "ab" with empty text and no children gives 18.
  std::size_t size = 4;
  ForEachDescendant(root, [&](const TfrxXMLItem* c) { size += 12 + c->Name.size() + c->Text.size(); });
  const std::size_t at = out.size();
  out.resize(at + size);
  char* p = PutU32(out.data() + at, static_cast<std::uint32_t>(root->Count()));
  ForEachDescendant(root, [&](const TfrxXMLItem* c) {
    p = PutStr(p, c->Name);
    p = PutStr(p, c->Text);
    p = PutU32(p, static_cast<std::uint32_t>(c->Count()));
  });
}

// Rebuilds in the same preorder. Each frame counts the children it still has to read, and every
// decoded item is added before its own children.
void DecodeChildren(std::string_view data, TfrxXMLItem* root, std::size_t maxDepth) {
  TfrxXMLSubtreeReader r(data);
  struct Frame {
    TfrxXMLItem* item;
    std::uint32_t left;
  };
  std::vector<Frame> stack{{root, r.Count()}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.left == 0) {
      stack.pop_back();
      continue;
    }
    --f.left;
    TfrxXMLItem* c = f.item->Add();
    std::string_view name, text;
    std::uint32_t n = 0;
    r.Next(name, text, n);
    c->Name.assign(name);
    c->Text.assign(text);
    if (n > 0) {
      // Same depth bound as the XML parser.
      if (stack.size() >= maxDepth) throw TfrxInvalidXMLException(kInvalidFormat);
      stack.push_back({c, n});
    }
  }
}

}  // namespace

std::uint32_t TfrxXMLSubtreeReader::U32() {
  // Written as size minus pos, which cannot wrap while pos stays within the data.
  if (data_.size() - pos_ < 4) throw TfrxInvalidXMLException(kInvalidFormat);
  std::uint32_t v;
  std::memcpy(&v, data_.data() + pos_, 4);
  pos_ += 4;
  return v;
}

std::string_view TfrxXMLSubtreeReader::Str() {
  const std::uint32_t n = U32();
  if (data_.size() - pos_ < n) throw TfrxInvalidXMLException(kInvalidFormat);
  // The view points into data, so it is valid only while data lives.
  std::string_view s = data_.substr(pos_, n);
  pos_ += n;
  return s;
}

void TfrxXMLDocument::UnloadItem(TfrxXMLItem* item) {
  // Only loaded unloadable items can be moved out.
  if (!item->Loaded || !item->Unloadable) return;
  CreateTempFile();
  tempStream_->clear();
  tempStream_->seekp(0, std::ios::end);
  // The subtree is appended at the end, and its offset is kept on the item for ReadMovedSubtree.
  item->Offset = static_cast<std::uint64_t>(tempStream_->tellp());
  std::string blob(8, '\0');
  EncodeChildren(item, blob);
  // The 8-byte header is filled in after encoding with the payload length, not counting itself.
  const std::uint64_t size = blob.size() - 8;
  std::memcpy(blob.data(), &size, 8);
  tempStream_->write(blob.data(), static_cast<std::streamsize>(blob.size()));
  tempStream_->flush();
  if (!*tempStream_) throw EFileError("Cannot write temporary file \"" + tempFileName_ + "\"");
  item->inTempFile_ = true;
  // Clear leaves the item unloaded, since it is unloadable.
  item->Clear();
}

bool TfrxXMLDocument::ReadMovedSubtree(const TfrxXMLItem* item, std::string& bytes) {
  // Returns false when there is nothing to read back, and the caller then leaves the item
  // unloaded.
  if (item->Loaded || !item->Unloadable || !item->inTempFile_ || !tempStream_) return false;
  tempStream_->clear();
  tempStream_->seekg(static_cast<std::streamoff>(item->Offset));
  std::uint64_t size = 0;
  tempStream_->read(reinterpret_cast<char*>(&size), 8);
  // A length above 2^40 bytes is rejected before any allocation.
  if (tempStream_->gcount() != 8 || size > (std::uint64_t(1) << 40))
    throw TfrxInvalidXMLException(kInvalidFormat);
  bytes.resize(static_cast<std::size_t>(size));
  tempStream_->read(bytes.data(), static_cast<std::streamsize>(size));
  if (static_cast<std::uint64_t>(tempStream_->gcount()) != size)
    throw TfrxInvalidXMLException(kInvalidFormat);
  return true;
}

void TfrxXMLDocument::LoadItem(TfrxXMLItem* item) {
  if (item->Loaded || !item->Unloadable) return;
  std::size_t depth = 0;
  // depth counts the item and all its ancestors, and the remaining budget bounds the reloaded
  // subtree. With MaxDepth 10 and depth 3 the budget is 7; it is never below 1.
  for (TfrxXMLItem* p = item; p; p = p->Parent()) ++depth;
  const std::size_t maxDepth = MaxDepth > depth ? MaxDepth - depth : 1;
  // Data moved to the temporary file takes precedence over the load stream.
  if (item->inTempFile_) {
    std::string blob;
    if (!ReadMovedSubtree(item, blob)) return;
    DecodeChildren(blob, item, maxDepth);
    item->Loaded = true;
    return;
  }
  // A stub of a partial load reads back from the loaded file.
  std::istream* src = loadStream_.get();
  // After a full load there is no load stream, so a stub stays unloaded.
  if (!src) return;
  src->clear();
  src->seekg(static_cast<std::streamoff>(item->Offset));
  TfrxXMLReader reader(src, MaxTagSize);
  // readAll is true, so the whole subtree is restored; the opening tag is read again while the
  // stored name and text are kept. The reader's destructor then rewinds the stream to where
  // reading stopped.
  ReadRootItem(reader, item, true, maxDepth);
  item->Loaded = true;
}

}  // namespace lapora
