/*
 * Turns XML elements into report objects and back, and packs whole templates into a compressed
 * form and out of it. Reading starts at ReadRootComponent, which walks the element tree through
 * ReadComponent; each element's attribute text goes through XMLToObj, whose names are resolved
 * once per class into cached AttrEntry records and then applied by ApplyEntry and SetResolved.
 * References to other components cannot be set while the tree is still growing, so they queue in
 * fixups_ until FixupReferences runs after the whole tree is read; only then is IsLoading cleared
 * and Loaded called on every object in loaded_. Writing goes the other way: WriteComponent names
 * each element and ObjToXML builds its attribute text, leaving out values equal to an ancestor's
 * or to a default. The serializer's caches (actions_, classes_) and scratch buffers (textBuf_,
 * wideBuf_) persist between objects, and every error ends up once in the sorted Errors list.
 */
#include "model/xml_serializer.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/strings.h"
#include "model/bands.h"
#include "model/collection.h"
#include "model/prop_stream.h"
#include "model/report.h"
#include "model/views.h"

namespace lapora {

namespace {
// Shared by every serializer; ResolveReference asks it only after the report itself has no object
// of the wanted name.
GlobalComponentResolver g_globalResolver = nullptr;
// Each nested element costs one ReadComponent frame, so this bounds the recursion depth for any
// input; deeper children are reported and skipped, not read.
constexpr int kMaxComponentDepth = 512;

// Any byte at or below the space counts as a separator, so tabs, line breaks and other control
// bytes split attributes; the unsigned cast keeps bytes above 0x7F out of this class.
bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

// Equality of short texts (attribute names and values) without a call into
// the library for every comparison: words where the text is long enough,
// bytes otherwise.
inline bool SameBytes(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n < 8) {
    // Two overlapping loads cover 2 to 7 bytes.
    if (n >= 4) {
      std::uint32_t x0, y0, x1, y1;
      std::memcpy(&x0, p, 4);
      std::memcpy(&y0, q, 4);
      // For n = 6 the second load starts at byte 2, so bytes 2 and 3 are compared twice, which
      // changes nothing for an equality test.
      std::memcpy(&x1, p + n - 4, 4);
      std::memcpy(&y1, q + n - 4, 4);
      return ((x0 ^ y0) | (x1 ^ y1)) == 0;
    }
    if (n >= 2) {
      std::uint16_t x0, y0, x1, y1;
      std::memcpy(&x0, p, 2);
      std::memcpy(&y0, q, 2);
      std::memcpy(&x1, p + n - 2, 2);
      std::memcpy(&y1, q + n - 2, 2);
      return ((x0 ^ y0) | (x1 ^ y1)) == 0;
    }
    // Only lengths 0 and 1 reach here: empty texts are equal, one byte is compared directly.
    return n == 0 || *p == *q;
  }
  std::uint64_t x, y;
  // Example: n = 13 compares bytes 0 to 7 here, then the final load below compares bytes 5 to 12.
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::memcpy(&x, p + i, 8);
    std::memcpy(&y, q + i, 8);
    if (x != y) return false;
  }
  // The last, possibly overlapping, word.
  std::memcpy(&x, p + n - 8, 8);
  std::memcpy(&y, q + n - 8, 8);
  return x == y;
}

// The closing quote of a value: most values are short, so the first eight
// bytes are looked at in one word before memchr takes the rest.
inline const char* FindQuote(const char* v, const char* end) {
  // The byte-order test matters because the lowest set bit must belong to the first byte in
  // memory, which holds only on little-endian machines; others go straight to memchr.
  if constexpr (std::endian::native == std::endian::little) {
    if (end - v >= 8) {
      constexpr std::uint64_t kOnes = 0x0101010101010101ull;
      std::uint64_t w;
      std::memcpy(&w, v, 8);
      // XOR with a word of quotes turns every quote byte into zero, so the search becomes a search
      // for a zero byte.
      const std::uint64_t x = w ^ (kOnes * '"');
      // The lowest flagged byte is the first quote (flags above it may be false).
      const std::uint64_t t = (x - kOnes) & ~x & (kOnes * 0x80);
      // The flag sits in the high bit of its byte, so the bit index divided by eight is the byte
      // offset: a quote at byte 3 sets bit 31, and 31 >> 3 = 3.
      if (t) return v + (std::countr_zero(t) >> 3);
      // No quote among the first eight bytes: memchr continues after them and gives nullptr when
      // there is none at all.
      v += 8;
    }
  }
  return static_cast<const char*>(std::memchr(v, '"', static_cast<std::size_t>(end - v)));
}

// The Name attribute of an element: most elements start with it.
std::string ElementName(const TfrxXMLItem* item) {
  const std::string_view t = item->Text;
  // The fast path needs the text to begin exactly with Name=" and the value to hold no '&'; a
  // leading blank, another case or an escaped character falls back to Prop, which handles all of
  // these.
  if (t.size() > 6 && t.compare(0, 6, "Name=\"") == 0) {
    const std::size_t close = t.find('"', 6);
    if (close != std::string_view::npos) {
      const std::string_view v = t.substr(6, close - 6);
      if (v.find('&') == std::string_view::npos) return std::string(v);
    }
  }
  return item->Prop("Name");
}

// XMLToStr without a copy when there is nothing to decode.
std::string Unescape(std::string_view v) {
  // Only a '&' can start a reference, so without one the text already is its decoded form.
  if (v.find('&') == std::string_view::npos) return std::string(v);
  return XMLToStr(v);
}
}  // namespace

void SetGlobalComponentResolver(GlobalComponentResolver resolver) {
  g_globalResolver = resolver;
}

// Errors stay sorted and free of duplicates: the binary search finds the insertion point, and a
// message already present is not added again, so an error repeated by a thousand objects appears
// once.
void TfrxXMLSerializer::AddError(const std::string& message) {
  auto it = std::lower_bound(Errors.begin(), Errors.end(), message);
  if (it == Errors.end() || *it != message) Errors.insert(it, message);
}

std::string TfrxXMLSerializer::DecodeString(std::string_view value) const {
  // Both string modes end as UTF-8 here: text from the old single-byte mode
  // and broken UTF-8 keep their valid parts, the rest becomes U+FFFD.
  std::string s = Unescape(value);
  // Valid text is kept as it is; SanitizeUtf8 runs only when a check has found a broken sequence.
  if (!IsValidUtf8(s)) s = SanitizeUtf8(s);
  return s;
}

// ------------------------------------------------------------------ attributes in

void TfrxXMLSerializer::SetMemoText(TfrxCustomMemoView* m, std::string_view value) {
  // The compact one-letter attributes come through here with sanitizing on, whereas the Text
  // attribute goes through SetMemoTextFromAttribute with it off.
  DecodeMemoText(m, value, /*sanitize=*/true);
}

void TfrxXMLSerializer::DecodeMemoText(TfrxCustomMemoView* m, std::string_view value, bool sanitize) {
  // Pure ASCII text (after reference decoding) is finished by the fast path; anything it declines
  // is decoded here from the start, overwriting what the fast path left in wideBuf_.
  if (SetAsciiMemoText(m, value)) return;
  // Memo text is always UTF-8, whatever the string mode. Decoded through
  // buffers the reader keeps, as every memo of a template has one.
  std::string_view utf8 = value;
  // textBuf_ and wideBuf_ are members so their memory serves memo after memo; the decode copy is
  // made only when a '&' is present.
  if (value.find('&') != std::string_view::npos) {
    textBuf_.clear();
    AppendXMLToStr(textBuf_, value);
    utf8 = textBuf_;
  }
  if (sanitize && !IsValidUtf8(utf8)) {
    // SanitizeUtf8 builds its result from the view before the assignment replaces textBuf_, so the
    // view into textBuf_ is still valid while it is read.
    textBuf_ = SanitizeUtf8(utf8);
    utf8 = textBuf_;
  }
  AssignUtf8ToUtf16(wideBuf_, utf8);
  m->SetText(wideBuf_);
}

bool TfrxXMLSerializer::SetAsciiMemoText(TfrxCustomMemoView* m, std::string_view value) {
  // Decoded as AppendXMLToStr does, straight into UTF-16. A byte above ASCII,
  // a reference to a code above ASCII or a malformed numeric reference hands
  // the text to the general path (which reports the malformed one).
  wideBuf_.resize(value.size());
  char16_t* out = wideBuf_.data();
  const char* s = value.data();
  const char* const e = s + value.size();
  unsigned breaks = 0;
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  while (s < e) {
    if (e - s >= 8) {
      // Eight bytes at once while none needs a look: nothing above ASCII,
      // no control character (line breaks are controls) and no '&'.
      std::uint64_t w;
      std::memcpy(&w, s, 8);
      const std::uint64_t amp = w ^ (kOnes * '&');
      // The three terms flag a byte with the high bit set, a byte below 0x20 (the subtraction
      // borrows) and a byte equal to '&' (zero after the XOR). A clean word of printable ASCII
      // produces no flag, and the borrow can add false flags only next to a true one, so the
      // yes-or-no answer is exact.
      if (((w | ((w - kOnes * 0x20) & ~w) | ((amp - kOnes) & ~amp)) & kHigh) == 0) {
        for (int k = 0; k < 8; ++k) out[k] = static_cast<unsigned char>(s[k]);
        out += 8;
        s += 8;
        continue;
      }
    }
    unsigned c = static_cast<unsigned char>(*s);
    // A byte above ASCII may start a multi-byte character, which only the general path can
    // convert.
    if (c >= 0x80) return false;
    if (c != '&') {
      ++s;
    } else {
      // The number of bytes after the '&'; each test below checks it before reading that far.
      const std::size_t rest = static_cast<std::size_t>(e - s) - 1;
      // A numeric reference needs at least a '#', one digit and a ';', hence three more bytes;
      // without a semicolon the digits run to the end of the value.
      if (rest >= 3 && s[1] == '#') {
        const char* semi = static_cast<const char*>(std::memchr(s + 1, ';', rest));
        const char* d = s + 2;
        const char* de = semi ? semi : e;
        // "&#;" has no digits and is handed to the general path.
        if (d == de) return false;
        unsigned code = 0;
        for (; d < de; ++d) {
          if (*d < '0' || *d > '9') return false;
          code = code * 10 + static_cast<unsigned>(*d - '0');
          // The check stops both overflow and non-ASCII codes: "&#233;" makes code reach 233 after
          // its third digit and returns false. A hexadecimal form such as "&#x41;" fails the digit
          // test the same way.
          if (code >= 0x80) return false;
        }
        c = code;
        s = semi ? semi + 1 : e;
      } else if (rest >= 5 && std::memcmp(s + 1, "quot;", 5) == 0) {
        c = '"';
        s += 6;
      } else if (rest >= 4 && std::memcmp(s + 1, "amp;", 4) == 0) {
        // c already holds '&', so "&amp;" only needs the position moved past it.
        s += 5;
      } else if (rest >= 3 && std::memcmp(s + 1, "lt;", 3) == 0) {
        c = '<';
        s += 4;
      } else if (rest >= 3 && std::memcmp(s + 1, "gt;", 3) == 0) {
        c = '>';
        s += 4;
      } else {
        // A '&' that starts no known reference is kept as a literal '&'.
        ++s;
      }
    }
    // Breaks are recorded after decoding, so "&#10;" counts as a line break as well as a raw LF
    // does.
    breaks |= static_cast<unsigned>(c == '\r') | static_cast<unsigned>(c == '\n');
    *out++ = static_cast<char16_t>(c);
  }
  wideBuf_.resize(static_cast<std::size_t>(out - wideBuf_.data()));
  // Text with a break goes through SetText, which splits it into lines; text without one is stored
  // as a single line or as no line at all.
  if (breaks) {
    m->SetText(wideBuf_);
  } else if (wideBuf_.empty()) {
    m->Memo.clear();
  } else {
    // One line: copied into the line when it has room, otherwise the
    // decoded buffer becomes the line (and the line's memory serves the
    // next text).
    m->Memo.resize(1);
    std::u16string& line = m->Memo[0];
    if (line.capacity() >= wideBuf_.size())
      line.assign(wideBuf_);
    else
      line.swap(wideBuf_);
  }
  return true;
}

void TfrxXMLSerializer::XMLToObj(std::string_view text, TPersistent* obj) {
  // One pass over the attributes. The '=' and the quotes are found with
  // memchr: a byte loop pays a mispredicted branch at the end of every name
  // and value, and a memo has a dozen of each.
  const char* p = text.data();
  const char* const end = p + text.size();
  // Actions are kept per class, so every attribute name is resolved once per class and not once
  // per object.
  ClassActions& ca = ActionsFor(obj->ClassType());
  // The position of the attribute within this element; the order cache remembers which name a
  // class had at each position.
  std::size_t index = 0;
  while (p < end) {
    while (p < end && IsBlank(*p)) ++p;
    if (p == end) break;
    std::string_view name;
    const char* v = nullptr;
    AttrEntry* e = nullptr;
    // Elements of one class usually repeat their names in the same order:
    // when the name the previous one had at this place follows, directly
    // followed by =", the name is known with one comparison.
    if (index < ca.order.size()) {
      // The guess needs names longer than one letter (one-letter names go through
      // SetShortAttribute) and room after the name for the = and the opening quote.
      if (AttrEntry* x = ca.order[index]) {
        const std::size_t n = x->name.size();
        if (n > 1 && static_cast<std::size_t>(end - p) > n + 1 && p[n] == '=' && p[n + 1] == '"' &&
            SameBytes(x->name, std::string_view(p, n))) {
          e = x;
          name = std::string_view(p, n);
          v = p + n + 2;
        }
      }
    }
    if (!e) {
      const char* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<std::size_t>(end - p)));
      // Without a further '=' the rest of the text holds no attribute and is ignored.
      if (!eq) break;
      const char* ne = eq;
      while (ne > p && IsBlank(ne[-1])) --ne;
      if (ne == p) break;
      name = std::string_view(p, static_cast<std::size_t>(ne - p));
      const char* q1 = eq + 1;
      // When the quote does not follow the '=' directly, the next quote anywhere after it opens
      // the value.
      if (q1 == end || *q1 != '"') {
        q1 = static_cast<const char*>(std::memchr(eq, '"', static_cast<std::size_t>(end - eq)));
        if (!q1) break;
      }
      v = q1 + 1;
    }
    const char* q2 = v < end ? FindQuote(v, end) : nullptr;
    if (!q2) q2 = end;  // an unclosed value runs to the end of the text
    const std::string_view value(v, static_cast<std::size_t>(q2 - v));
    p = q2 == end ? end : q2 + 1;
    // An error in one attribute is recorded and reading goes on with the next, so a single bad
    // value does not abandon the object.
    try {
      if (e)
        ApplyEntry(obj, e, name, value);
      else
        SetAttribute(ca, obj, name, value, index);
    } catch (const Exception& ex) {
      AddError(ex.Message());
    } catch (const std::exception& ex) {
      AddError(ex.what());
    }
    // The position advances even when an attribute failed, keeping the positions in step with the
    // order cache.
    ++index;
  }
}

// Decides what an attribute name means for one class. An unknown name leaves the action as
// constructed, and a Descend result tells the caller to continue on the sub-object with the part
// after the dot.
TfrxXMLSerializer::AttrAction TfrxXMLSerializer::ResolveAttribute(const ClassInfo& cls,
                                                                  std::string_view name) {
  AttrAction a;
  // A dotted name walks into a sub-object when its first part is a property.
  if (std::size_t dot = name.find('.'); dot != std::string_view::npos) {
    // Example: "Frame.Color" on a view whose Frame is an Object property gives Descend with rest =
    // 6, the length of "Frame."; "Lines.Text" on a Strings property gives LinesText.
    if (const PropInfo* p = cls.FindProp(name.substr(0, dot))) {
      if (p->Kind == PropKind::Object || p->Kind == PropKind::Collection) {
        a.op = AttrAction::Descend;
        a.prop = p;
        a.rest = dot + 1;
      } else if ((p->Kind == PropKind::Strings || p->Kind == PropKind::WideStrings) &&
                 SameText(name.substr(dot + 1), "Text")) {
        a.op = AttrAction::LinesText;
        a.prop = p;
      }
      // References and plain values have no sub-properties to follow.
      return a;
    }
  }
  if (SameText(name, "PropData")) {
    a.op = AttrAction::PropData;
    return a;
  }
  if (SameText(name, "Text") && cls.InheritsFrom(&TfrxCustomMemoView::StaticClassInfo())) {
    a.op = AttrAction::MemoText;
    return a;
  }
  const PropInfo* p = cls.FindProp(name);
  if (!p) return a;
  // A report's Name attribute is left unapplied.
  if (SameText(name, "Name") && cls.InheritsFrom(&TfrxReport::StaticClassInfo())) return a;
  // Object and Collection properties have no text value of their own; their contents arrive as
  // dotted names or child elements.
  if (p->Kind == PropKind::Object || p->Kind == PropKind::Collection) return a;
  a.op = AttrAction::Prop;
  a.prop = p;
  return a;
}

TfrxXMLSerializer::ClassActions& TfrxXMLSerializer::ActionsFor(const ClassInfo& cls) {
  // Consecutive elements are usually of one class, so the last class found is tried before the
  // list is searched.
  if (lastActions_ && lastActions_->cls == &cls) return *lastActions_;
  for (auto& x : actions_) {
    if (x->cls == &cls) {
      lastActions_ = x.get();
      return *x;
    }
  }
  actions_.push_back(std::make_unique<ClassActions>());
  lastActions_ = actions_.back().get();
  lastActions_->cls = &cls;
  lastActions_->component = cls.InheritsFrom(&TfrxComponent::StaticClassInfo());
  lastActions_->memo = cls.InheritsFrom(&TfrxCustomMemoView::StaticClassInfo());
  // The table size must stay a power of two, since Entry finds slots by masking the hash.
  lastActions_->table.assign(16, nullptr);
  return *lastActions_;
}

namespace {
// A multiply-and-XOR hash over the bytes; the final shift folds high bits into the low ones, which
// are the only ones the table's mask keeps.
std::size_t NameHash(std::string_view s) {
  std::size_t h = 14695981039346656037ull;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h ^ (h >> 29);
}
}  // namespace

TfrxXMLSerializer::AttrEntry* TfrxXMLSerializer::Entry(ClassActions& ca, TPersistent* obj,
                                                       std::string_view name, std::size_t index) {
  // The order cache answers most lookups with one comparison before the table is probed.
  if (index < ca.order.size()) {
    AttrEntry* e = ca.order[index];
    if (e && SameBytes(e->name, name)) return e;
  }
  // Linear probing: a name's entry sits at its hash slot or in a later one before the first empty
  // slot. The load stays at most half, so an empty slot always ends the search.
  std::size_t mask = ca.table.size() - 1;
  std::size_t h = NameHash(name) & mask;
  AttrEntry* found = nullptr;
  while (AttrEntry* e = ca.table[h]) {
    if (SameBytes(e->name, name)) {
      found = e;
      break;
    }
    h = (h + 1) & mask;
  }
  if (!found) {
    // Resolve the name along the object's own sub-objects. An empty
    // sub-object stops the walk; such a name is not remembered.
    auto entry = std::make_unique<AttrEntry>();
    entry->name = std::string(name);
    TPersistent* o = obj;
    std::string_view rest = name;
    std::size_t offset = 0;
    for (;;) {
      AttrAction a = ResolveAttribute(o->ClassType(), rest);
      if (a.op != AttrAction::Descend) {
        entry->action = a;
        entry->fast = FastKind(o, a);
        break;
      }
      TPersistent* sub = a.prop->GetObj(o);
      // A null result makes SetAttribute fall back to SetAttributeSlow, which resolves the name on
      // every call.
      if (!sub) return nullptr;
      // Each step records where the remaining name starts within the full name. For
      // "Frame.TopLine.Color" the steps store 6 ("TopLine.Color") and 14 ("Color"), which
      // ApplyEntry uses when a sub-object's class has changed.
      offset += a.rest;
      entry->path.push_back({a.prop, &sub->ClassType(), offset});
      o = sub;
      rest = rest.substr(a.rest);
    }
    // The table doubles before it would become more than half full: 16 slots hold 8 entries, and
    // the 9th doubles it to 32 and rehashes every entry.
    if ((ca.entries.size() + 1) * 2 > ca.table.size()) {
      std::vector<AttrEntry*> bigger(ca.table.size() * 2, nullptr);
      mask = bigger.size() - 1;
      for (AttrEntry* e : ca.table) {
        if (!e) continue;
        std::size_t k = NameHash(e->name) & mask;
        while (bigger[k]) k = (k + 1) & mask;
        bigger[k] = e;
      }
      ca.table.swap(bigger);
      // The mask has changed, so the new name's slot is looked up again in the larger table.
      h = NameHash(name) & mask;
      while (ca.table[h]) h = (h + 1) & mask;
    }
    found = entry.get();
    ca.table[h] = found;
    ca.entries.push_back(std::move(entry));
  }
  // Positions beyond 256 are not remembered, bounding the order cache for elements with very many
  // attributes.
  if (index < 256) {
    if (ca.order.size() <= index) ca.order.resize(index + 1, nullptr);
    ca.order[index] = found;
  }
  return found;
}

// A null result is cached too, so an unknown class name reaches the registry once. Spellings are
// compared byte by byte, so case variants get separate entries; after 64 entries new spellings are
// looked up on every call.
const ClassInfo* TfrxXMLSerializer::FindClassCached(std::string_view name) {
  // Templates use a handful of classes many times over; the registry lookup
  // (upper-casing plus a lock) is paid once per spelling.
  for (const auto& [n, c] : classes_)
    if (SameBytes(n, name)) return c;
  const ClassInfo* c = FindClass(name);
  if (classes_.size() < 64) classes_.emplace_back(std::string(name), c);
  return c;
}

bool TfrxXMLSerializer::SetShortAttribute(const ClassActions& ca, TPersistent* obj, char name,
                                          std::string_view value) {
  // One-letter names of the compact object strings.
  if (!ca.component) return false;
  auto* c = static_cast<TfrxComponent*>(obj);
  switch (name) {
    case 'l':
      c->SetLeft(TemplateTextToFloat(value));
      return true;
    case 't':
      c->SetTop(TemplateTextToFloat(value));
      return true;
    case 'w':
      c->SetWidth(TemplateTextToFloat(value));
      return true;
    case 'h':
      c->SetHeight(TemplateTextToFloat(value));
      return true;
    case 'u':
    case 'x':
      // On a component that is not a memo the letter is taken and has no effect.
      if (ca.memo) SetMemoText(static_cast<TfrxCustomMemoView*>(obj), value);
      return true;
    default:
      return false;
  }
}

void TfrxXMLSerializer::SetAttribute(ClassActions& ca, TPersistent* obj, std::string_view name,
                                     std::string_view value, std::size_t index) {
  if (name.size() == 1 && SetShortAttribute(ca, obj, name[0], value)) return;
  AttrEntry* e = Entry(ca, obj, name, index);
  if (!e) {
    SetAttributeSlow(obj, name, value);
    return;
  }
  ApplyEntry(obj, e, name, value);
}

inline void TfrxXMLSerializer::ApplyEntry(TPersistent* obj, AttrEntry* e, std::string_view name,
                                          std::string_view value) {
  for (const AttrEntry::Step& step : e->path) {
    TPersistent* sub = step.prop->GetObj(obj);
    if (!sub) return;  // an empty sub-object is not followed
    // The path was recorded with each sub-object's class at resolution time; a different class may
    // have different properties, so the rest of the name is resolved again on that sub-object.
    if (&sub->ClassType() != step.cls) {
      // The sub-object changed its class (a fill kind, say): resolve afresh.
      SetAttributeSlow(sub, name.substr(step.rest), value);
      return;
    }
    obj = sub;
  }
  // A value the entry saw last time is applied without converting it again.
  const PropInfo* p = e->action.prop;
  switch (e->fast) {
    case AttrEntry::Ord:
      // The cache is keyed on the raw attribute text, so the same escaped text reuses the value
      // converted last time without decoding it again.
      if (e->cached && SameBytes(e->lastText, value)) {
        p->SetOrd(obj, e->lastOrd);
        return;
      }
      break;
    case AttrEntry::Float:
      if (e->cached && SameBytes(e->lastText, value)) {
        p->SetFloat(obj, e->lastFloat);
        return;
      }
      break;
    case AttrEntry::Str:
      if (e->cached && SameBytes(e->lastText, value)) {
        p->SetStr(obj, e->lastDecoded);
        return;
      }
      break;
    case AttrEntry::ViewName:
      // Usually the name the object took when it was created (setting the
      // same name again changes nothing for views and bands).
      if (SameBytes(static_cast<const TComponent*>(obj)->Name(), value)) return;
      break;
    case AttrEntry::MemoText:
      SetMemoTextFromAttribute(static_cast<TfrxCustomMemoView*>(obj), value);
      return;
    case AttrEntry::General:
      break;
  }
  SetResolved(obj, e->action, value, e);
}

// Chosen once when an entry is created, from the property's kind and whether it has the setter
// each fast path needs; a missing setter leaves General, which SetResolved handles.
TfrxXMLSerializer::AttrEntry::Fast TfrxXMLSerializer::FastKind(const TPersistent* target,
                                                               const AttrAction& a) {
  if (a.op == AttrAction::MemoText) return AttrEntry::MemoText;
  if (a.op != AttrAction::Prop) return AttrEntry::General;
  const PropInfo* p = a.prop;
  if (p->IsOrdinal()) return p->SetOrd ? AttrEntry::Ord : AttrEntry::General;
  switch (p->Kind) {
    case PropKind::Float:
      return p->SetFloat ? AttrEntry::Float : AttrEntry::General;
    case PropKind::String:
    case PropKind::Event:
    case PropKind::Strings:
      if (!p->SetStr) return AttrEntry::General;
      if (p->Kind == PropKind::String && p->Name == "Name" && (As<TfrxView>(target) || As<TfrxBand>(target)))
        return AttrEntry::ViewName;
      return AttrEntry::Str;
    default:
      return AttrEntry::General;
  }
}

void TfrxXMLSerializer::SetMemoTextFromAttribute(TfrxCustomMemoView* m, std::string_view value) {
  DecodeMemoText(m, value, /*sanitize=*/false);
}

void TfrxXMLSerializer::SetAttributeSlow(TPersistent* obj, std::string_view name, std::string_view value) {
  // Resolves through every dotted part on each call, with nothing cached.
  for (;;) {
    AttrAction a = ResolveAttribute(obj->ClassType(), name);
    if (a.op != AttrAction::Descend) {
      SetResolved(obj, a, value, nullptr);
      return;
    }
    TPersistent* sub = a.prop->GetObj(obj);
    if (!sub) return;  // an empty sub-object is not followed
    obj = sub;
    name = name.substr(a.rest);
  }
}

void TfrxXMLSerializer::SetResolved(TPersistent* obj, const AttrAction& a, std::string_view value,
                                    AttrEntry* cache) {
  const PropInfo* p = a.prop;
  switch (a.op) {
    case AttrAction::Ignore:
    case AttrAction::Descend:
      return;
    case AttrAction::LinesText:
      // Strings take the decoded UTF-8 text as it is; WideStrings take it converted to UTF-16.
      if (p->Kind == PropKind::Strings) {
        if (p->SetStr) p->SetStr(obj, DecodeString(value));
      } else if (p->SetWStr) {
        p->SetWStr(obj, Utf8ToUtf16(DecodeString(value)));
      }
      return;
    case AttrAction::PropData:
      ReadPropData(obj, value);
      return;
    case AttrAction::MemoText:
      SetMemoTextFromAttribute(static_cast<TfrxCustomMemoView*>(obj), value);
      return;
    case AttrAction::Prop:
      break;
  }
  switch (p->Kind) {
    case PropKind::Component: {
      if (!p->SetObj) return;
      std::string target = Unescape(value);
      // An empty value or "nil" clears the reference at once; any other name waits in fixups_,
      // because its target may be an object that appears later in the document.
      if (target.empty() || SameText(target, "nil")) {
        p->SetObj(obj, nullptr);
      } else {
        fixups_.push_back({obj, p, std::move(target)});
      }
      return;
    }
    case PropKind::String:
    case PropKind::Event:
    case PropKind::Strings:
      if (!p->SetStr) return;
      if (cache && cache->cached && SameBytes(cache->lastText, value)) {
        p->SetStr(obj, cache->lastDecoded);
      } else if (cache) {
        // The cache is marked invalid before it is refilled, so if DecodeString throws, the old
        // decoded value is never paired with the new text.
        cache->cached = false;
        cache->lastDecoded = DecodeString(value);
        cache->lastText.assign(value);
        cache->cached = true;
        p->SetStr(obj, cache->lastDecoded);
      } else {
        p->SetStr(obj, DecodeString(value));
      }
      return;
    case PropKind::WideString:
    case PropKind::WideStrings:
      if (p->SetWStr) p->SetWStr(obj, Utf8ToUtf16(DecodeString(value)));
      return;
    case PropKind::Variant:
      if (p->SetVar) p->SetVar(obj, Variant(DecodeString(value)));
      return;
    case PropKind::Object:
    case PropKind::Collection:
      return;
    case PropKind::Float: {
      if (!p->SetFloat) return;
      if (!cache || !cache->cached || !SameBytes(cache->lastText, value)) {
        // Decoding happens only when the value contains a '&'; otherwise the conversion reads the
        // attribute text directly.
        const double v = value.find('&') == std::string_view::npos ? TemplateTextToFloat(value)
                                                                   : TemplateTextToFloat(XMLToStr(value));
        if (!cache) {
          p->SetFloat(obj, v);
          return;
        }
        cache->lastText.assign(value);
        cache->lastFloat = v;
        cache->cached = true;
      }
      p->SetFloat(obj, cache->lastFloat);
      return;
    }
    case PropKind::Integer:
    case PropKind::Boolean:
    case PropKind::Enum:
    case PropKind::Set:
    case PropKind::Color: {
      if (!p->SetOrd) return;
      if (!cache || !cache->cached || !SameBytes(cache->lastText, value)) {
        // The conversion from text to number for each ordinal kind is left to OrdinalFromPropText.
        const std::int64_t v = value.find('&') == std::string_view::npos
                                   ? OrdinalFromPropText(*p, value)
                                   : OrdinalFromPropText(*p, XMLToStr(value));
        if (!cache) {
          p->SetOrd(obj, v);
          return;
        }
        cache->lastText.assign(value);
        cache->lastOrd = v;
        cache->cached = true;
      }
      p->SetOrd(obj, cache->lastOrd);
      return;
    }
  }
}

void TfrxXMLSerializer::ReadPropData(TPersistent* obj, std::string_view hex) {
  std::string bytes;
  // Invalid hex is reported, and reading goes on with the bytes HexToBytes returned.
  if (!HexToBytes(hex, bytes)) AddError("Invalid binary data in PropData");
  for (PropEntry& e : ReadPropList(bytes)) {
    bool taken = false;
    try {
      taken = obj->ReadBinaryProp(e);
    } catch (const Exception& ex) {
      AddError(ex.Message());
    }
    // An entry the object does not take, or one whose reading threw, is kept raw in KeptPropData,
    // and WritePropData appends it again on saving.
    if (!taken) obj->KeptPropData += e.Raw;
  }
}

std::string TfrxXMLSerializer::WritePropData(const TPersistent* obj) {
  std::vector<PropEntry> entries;
  obj->WriteBinaryProps(entries);
  std::string bytes = WritePropList(entries);
  // The object's own entries come first, followed by the kept ones in the order they were read.
  bytes += obj->KeptPropData;
  return BytesToHex(bytes);
}

// ------------------------------------------------------------------ attributes out

std::string TfrxXMLSerializer::ObjToXML(const TPersistent* obj, std::string_view prefix,
                                        const TPersistent* ancestor) {
  std::string out;
  const bool all = SerializeDefaultValues;
  const bool isComponent = As<TComponent>(obj) != nullptr;
  // Each attribute is written with a leading blank, so callers that need the text to start with a
  // name drop the first character.
  auto attr = [&](std::string_view name, std::string_view suffix, std::string_view escapedValue) {
    out += ' ';
    out += prefix;
    out += name;
    out += suffix;
    out += "=\"";
    out += escapedValue;
    out += '"';
  };
  for (const PropInfo& p : obj->ClassType().Props) {
    if (!p.IsStoredFor(obj)) continue;
    // A component's name is not part of this text; WriteComponent puts it at the front of the
    // element.
    if (isComponent && p.Name == "Name") continue;
    // Once the ancestor lacks a property, the ancestor is dropped for that property and all later
    // ones, which are then compared with defaults.
    if (ancestor && !ancestor->ClassType().FindProp(p.Name)) ancestor = nullptr;
    switch (p.Kind) {
      case PropKind::Object: {
        const TPersistent* sub = p.ReadObj(obj);
        if (!sub) break;
        const TPersistent* anc = ancestor ? p.ReadObj(ancestor) : nullptr;
        // Sub-objects are written inline with dotted names, for example "Frame.Color", and a
        // deeper sub-object gets "Frame.TopLine." as its prefix.
        std::string subPrefix = std::string(prefix) + std::string(p.Name) + ".";
        out += ObjToXML(sub, subPrefix, anc);
        break;
      }
      case PropKind::Collection:
        // Collections are not attributes; the report's collections are written as child elements
        // by WriteCollection.
        break;
      case PropKind::Integer:
      case PropKind::Boolean:
      case PropKind::Enum:
      case PropKind::Set:
      case PropKind::Color: {
        std::int64_t v = p.GetOrd(obj);
        if (!all) {
          if (ancestor) {
            if (v == p.GetOrd(ancestor)) break;
          } else if (p.HasDefault && v == p.DefaultOrd) {
            break;
          }
        }
        attr(p.Name, {}, GetPropText(obj, p));
        break;
      }
      case PropKind::Float: {
        double v = p.GetFloat(obj);
        // Without an ancestor a float is always written, since no default is compared for floats.
        if (!all && ancestor && std::fabs(v - p.GetFloat(ancestor)) < 1e-6) break;
        attr(p.Name, {}, FloatToTemplateText(v));
        break;
      }
      case PropKind::String:
      case PropKind::Event: {
        std::string v = p.GetStr(obj);
        if (!all && (ancestor ? v == p.GetStr(ancestor) : v.empty())) break;
        attr(p.Name, {}, StrToXML(v));
        break;
      }
      case PropKind::Strings: {
        std::string v = p.GetStr(obj);
        if (!all && ancestor && v == p.GetStr(ancestor)) break;
        // The ".Text" suffix is what ResolveAttribute maps to LinesText on reading.
        attr(p.Name, ".Text", StrToXML(v));
        break;
      }
      case PropKind::WideString: {
        std::u16string v = p.GetWStr(obj);
        if (!all && (ancestor ? v == p.GetWStr(ancestor) : v.empty())) break;
        attr(p.Name, {}, StrToXML(Utf16ToUtf8(v)));
        break;
      }
      case PropKind::WideStrings: {
        std::u16string v = p.GetWStr(obj);
        if (!all && ancestor && v == p.GetWStr(ancestor)) break;
        attr(p.Name, ".Text", StrToXML(Utf16ToUtf8(v)));
        break;
      }
      case PropKind::Variant: {
        Variant v = p.GetVar(obj);
        if (v.IsEmptyOrNull() && !all) break;
        if (!all && ancestor && VarSameValue(v, p.GetVar(ancestor))) break;
        attr(p.Name, {}, StrToXML(v.ToString()));
        break;
      }
      case PropKind::Component: {
        const TComponent* target = As<TComponent>(p.GetObj(obj));
        if (target) {
          if (ancestor) {
            const TComponent* at = As<TComponent>(p.GetObj(ancestor));
            if (at && SameText(at->Name(), target->Name()) && !all) break;
          }
          attr(p.Name, {}, StrToXML(target->Name()));
        } else if (ancestor && p.GetObj(ancestor)) {
          attr(p.Name, {}, "nil");
        }
        break;
      }
    }
  }
  // A sub-object's binary entries travel in its own prefixed PropData attribute.
  if (!prefix.empty()) {
    // A sub-object's binary entries travel in its own prefixed PropData.
    std::string hex = WritePropData(obj);
    std::string ancHex = ancestor ? WritePropData(ancestor) : std::string();
    if (!hex.empty() && hex != ancHex) attr("PropData", {}, hex);
  } else {
    if (const auto* m = As<TfrxCustomMemoView>(obj)) {
      const auto* am = As<TfrxCustomMemoView>(ancestor);
      // The memo text is written when there is no ancestor memo, when the lines differ from the
      // ancestor's, or when default values are being saved.
      if (!am || am->Memo != m->Memo || all) attr("Text", {}, StrToXML(Utf16ToUtf8(m->Text())));
    }
    const auto* c = As<TfrxComponent>(obj);
    // Components that handle nested properties write no top-level PropData.
    if (!c || !(c->frComponentStyle & csHandlesNestedProperties)) {
      std::string hex = WritePropData(obj);
      std::string ancHex = ancestor ? WritePropData(ancestor) : std::string();
      if (!hex.empty() && hex != ancHex) attr("PropData", {}, hex);
    }
  }
  return out;
}

// ------------------------------------------------------------------ tree in

TComponent* TfrxXMLSerializer::ResolveReference(const std::string& name) const {
  // Lookup order: the report's own objects, then the global resolver, then the report owner's
  // components by the part after the last dot, so "Report1.Memo1" is searched there as "Memo1".
  if (Report) {
    if (TfrxComponent* c = Report->FindObject(name)) return c;
  }
  if (g_globalResolver) {
    if (TComponent* c = g_globalResolver(name)) return c;
  }
  if (Report && Report->Owner()) {
    std::string_view last = name;
    if (std::size_t dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(dot + 1);
    if (TComponent* c = Report->Owner()->FindComponent(last)) return c;
  }
  return nullptr;
}

void TfrxXMLSerializer::FixupReferences() {
  for (const Fixup& f : fixups_) {
    TComponent* target = ResolveReference(f.name);
    // A name that resolves to nothing, or to an object outside the property's reference class, is
    // skipped without an error.
    if (!target || (f.prop->RefClass() && !target->InheritsFrom(*f.prop->RefClass()))) continue;
    try {
      f.prop->SetObj(f.obj, target);
    } catch (const Exception& e) {
      AddError(e.Message());
    }
  }
  // Clearing lets the next read start with an empty queue.
  fixups_.clear();
}

void TfrxXMLSerializer::ReadCollection(TfrxCollection* c, TfrxXMLItem* item) {
  // In an inheriting report, items carrying an InheritedName update the matching existing item;
  // all others are appended.
  const bool inheriting = Report && Report->Ancestor();
  for (int i = 0; i < item->Count(); ++i) {
    TfrxXMLItem* it = item->Items(i);
    // Only "item" children are read; other child elements are ignored.
    if (!SameText(it->Name, "item")) continue;
    TfrxCollectionItem* target = nullptr;
    if (inheriting) {
      std::string inh = it->Prop("InheritedName");
      if (!inh.empty()) target = c->FindByInheritedName(inh);
    }
    if (!target) target = c->Add();
    XMLToObj(it->Text, target);
  }
}

bool TfrxXMLSerializer::ReadNested(TfrxReport* report, TfrxXMLItem* item) {
  if (SameText(item->Name, "Datasets")) {
    ReadCollection(report->DataSets(), item);
  } else if (SameText(item->Name, "Variables")) {
    ReadCollection(report->Variables(), item);
  } else if (SameText(item->Name, "Styles")) {
    report->Styles()->Name = item->Prop("Name");
    ReadCollection(report->Styles(), item);
  } else {
    return false;
  }
  return true;
}

void TfrxXMLSerializer::ReadComponent(TfrxComponent* comp, TfrxXMLItem* item, int depth) {
  // IsLoading stays set until ReadRootComponent has finished the whole tree and its references.
  comp->IsLoading = true;
  XMLToObj(item->Text, comp);
  // loaded_ collects objects in document order, parent before child, which is the order Loaded
  // runs in later.
  loaded_.push_back(comp);
  TfrxReport* report = As<TfrxReport>(comp);
  for (int i = 0; i < item->Count(); ++i) {
    TfrxXMLItem* child = item->Items(i);
    if (report && (comp->frComponentStyle & csHandlesNestedProperties) && ReadNested(report, child)) continue;
    if (SameText(child->Name, "FrxCustomData")) {
      // Custom data elements go to the report's callback and are not read as objects.
      if (TfrxReport* r = comp->Report(); r && r->OnCustomData) r->OnCustomData(child);
      continue;
    }
    const bool inherited = SameText(child->Name, "inherited");
    const ClassInfo* cls = nullptr;
    if (!inherited) {
      cls = FindClassCached(child->Name);
      if (!cls || !cls->Create || !cls->InheritsFrom(&TfrxComponent::StaticClassInfo())) {
        AddError("Cannot find class " + child->Name);
        continue;
      }
    }
    // The depth check comes after the class check, so an unknown class is reported as such even
    // when it is too deep.
    if (depth >= kMaxComponentDepth) {
      AddError("Objects nested too deeply");
      continue;
    }
    const std::string name = ElementName(child);
    TfrxComponent* target = nullptr;
    TfrxReport* r = nullptr;
    bool nameFree = false;
    if (!name.empty()) {
      r = Report ? Report : comp->Report();
      TfrxComponent* existing = r ? r->FindObject(name) : comp->FindObject(name);
      // An existing object of this name is reused when the element is an "inherited" one or the
      // object's class fits; this is how an inheriting template updates objects the ancestor
      // created.
      if (existing && (inherited || existing->ClassType().InheritsFrom(cls))) target = existing;
      nameFree = r && !existing;
    }
    if (!target) {
      // An "inherited" element with no object of that name is dropped together with its children.
      if (inherited) continue;
      target = static_cast<TfrxComponent*>(cls->Create(comp));
      // A creator without a report (a detached page, say) still parents the node.
      if (target->Parent() != comp) target->SetParent(comp);
      // The report has no object of this name (just looked up), so a new
      // object owned by it takes the name at once, with one entry in the
      // report's index; the Name attribute then finds nothing left to do.
      if (nameFree && target->Owner() == r) target->ClaimName(name);
    }
    // The new or reused object reads its own attributes and children one level deeper.
    ReadComponent(target, child, depth + 1);
  }
}

void TfrxXMLSerializer::ReadRootComponent(TfrxComponent* root, TfrxXMLItem* item) {
  // Without an explicit report, references are resolved against the report the root belongs to.
  if (!Report) Report = root->Report();
  // The scope object ends indexed lookup even when reading throws.
  struct IndexedLookupScope {
    TfrxReport* r;
    explicit IndexedLookupScope(TfrxReport* report) : r(report) {
      if (r) r->BeginIndexedLookup();
    }
    ~IndexedLookupScope() {
      if (r) r->EndIndexedLookup();
    }
  } lookup_scope(Report);
  loaded_.clear();
  ReadComponent(root, item, 0);
  // References are resolved only after the whole tree exists, so forward references find their
  // targets.
  FixupReferences();
  // Every object leaves loading state before any Loaded runs, so a Loaded call sees the other
  // objects already loaded.
  for (TfrxComponent* c : loaded_) c->IsLoading = false;
  for (TfrxComponent* c : loaded_) {
    // The report itself gets no Loaded call here.
    if (As<TfrxReport>(c)) continue;
    try {
      c->Loaded();
    } catch (const Exception& e) {
      AddError(e.Message());
    }
  }
  loaded_.clear();
}

// ------------------------------------------------------------------ tree out

const TfrxComponent* TfrxXMLSerializer::AncestorOf(const TfrxComponent* c) const {
  // Only objects marked as coming from an ancestor get one; the report maps to the ancestor
  // report, and any other object maps to the ancestor's object of the same name.
  if (!c->IsAncestor) return nullptr;
  const TfrxReport* r = c->Report();
  const TfrxReport* anc = r ? r->Ancestor() : nullptr;
  if (!anc) return nullptr;
  if (As<TfrxReport>(c)) return anc;
  return anc->FindObject(c->Name());
}

void TfrxXMLSerializer::WriteCollection(const TfrxCollection* c, const char* name, TfrxXMLItem* parent) {
  // An empty collection writes no element at all.
  if (c->Count() == 0) return;
  TfrxXMLItem* node = parent->Add();
  node->Name = name;
  for (int i = 0; i < c->Count(); ++i) {
    TfrxXMLItem* it = node->Add();
    it->Name = "item";
    std::string t = ObjToXML(c->Items(i));
    // The leading blank of the first attribute is dropped so the text starts with a name.
    it->Text = t.empty() ? t : t.substr(1);
  }
}

void TfrxXMLSerializer::WriteComponent(const TfrxComponent* c, bool saveChildren, TfrxXMLItem* item,
                                       bool root) {
  const TfrxComponent* anc = AncestorOf(c);
  // Objects from an ancestor are written as "inherited" elements, apart from the root, which keeps
  // its class name.
  item->Name = (c->IsAncestor && !root) ? std::string("inherited") : std::string(c->ClassName());
  std::string attrs = ObjToXML(c, {}, anc);
  if (root) {
    item->Text = attrs.empty() ? attrs : attrs.substr(1);
  } else {
    // Name comes first, which lets ElementName take its fast path when the element is read back.
    item->Text = "Name=\"" + StrToXML(c->Name()) + "\"" + attrs;
  }
  // The report's collections are written ahead of its child objects, as child elements that
  // ReadNested takes back on reading.
  if (const auto* r = As<TfrxReport>(c); r && (c->frComponentStyle & csHandlesNestedProperties)) {
    WriteCollection(r->DataSets(), "Datasets", item);
    WriteCollection(r->Variables(), "Variables", item);
    WriteCollection(r->Styles(), "Styles", item);
  }
  if (saveChildren)
    for (const TfrxComponent* child : c->Objects()) WriteComponent(child, true, item->Add(), false);
}

void TfrxXMLSerializer::WriteRootComponent(const TfrxComponent* root, bool saveChildren, TfrxXMLItem* item) {
  WriteComponent(root, saveChildren, item, true);
}

// ------------------------------------------------------------------ object strings

TfrxComponent* TfrxXMLSerializer::ReadComponentStr(TComponent* owner, std::string_view text, bool dontFixup) {
  // The class name runs up to the first blank, and the attributes follow it; a string with no
  // blank creates the object with no attributes set.
  std::size_t blank = text.find(' ');
  std::string_view cls = text.substr(0, blank);
  const ClassInfo* info = FindClass(cls);
  if (!info || !info->Create || !info->InheritsFrom(&TfrxComponent::StaticClassInfo())) {
    AddError("Cannot find class " + std::string(cls));
    return nullptr;
  }
  auto* c = static_cast<TfrxComponent*>(info->Create(owner));
  if (blank != std::string_view::npos) XMLToObj(text.substr(blank + 1), c);
  // With dontFixup the references stay queued in fixups_ until a later FixupReferences, so several
  // strings can refer to one another.
  if (!dontFixup) FixupReferences();
  return c;
}

std::string TfrxXMLSerializer::WriteComponentStr(const TfrxComponent* c) {
  // ObjToXML starts with a blank, so the result reads "ClassName attr=..." as ReadComponentStr
  // expects.
  return std::string(c->ClassName()) + ObjToXML(c);
}

void TfrxXMLSerializer::ReadPersistentStr(TComponent* /*owner*/, TPersistent* obj, std::string_view text) {
  XMLToObj(text, obj);
  FixupReferences();
}

// ------------------------------------------------------------------ compressed templates

std::string CompressTemplate(std::string_view data, const char* storedName, int level) {
  // Gzip header bytes: the magic, the deflate method and the flag for a stored file name.
  std::string out = {'\x1F', '\x8B', '\x08', '\x08'};
  uLong adler = adler32(0L, Z_NULL, 0);
  adler = adler32_z(adler, reinterpret_cast<const Bytef*>(data.data()), data.size());
  // The four bytes where gzip keeps a modification time carry the Adler-32 of the input, most
  // significant byte first; DecompressTemplate checks the output against it.
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((adler >> (8 * i)) & 0xFF));
  out.push_back('\0');
  out.push_back('\0');
  out += storedName;
  out.push_back('\0');
  z_stream z{};
  // Negative window bits give raw deflate data, with the gzip framing written by hand around it.
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw Exception("Stream compress error");
  const std::size_t start = out.size();
  // The buffer is sized to deflate's bound plus a margin, so one Z_FINISH call can complete the
  // stream.
  out.resize(start + deflateBound(&z, static_cast<uLong>(data.size())) + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data() + start);
  z.avail_out = static_cast<uInt>(out.size() - start);
  int rc = deflate(&z, Z_FINISH);
  out.resize(start + z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw Exception("Stream compress error");
  uLong crc = crc32_z(0L, reinterpret_cast<const Bytef*>(data.data()), data.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
  // The gzip trailer: CRC-32, then the input length, each low byte first.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((data.size() >> (8 * i)) & 0xFF));
  return out;
}

std::string DecompressTemplate(std::string_view data, std::size_t maxSize) {
  const Exception fail("Stream decompress error");
  // 18 bytes are the smallest possible input: the 10-byte header plus the 8-byte trailer.
  if (data.size() < 18 || static_cast<unsigned char>(data[0]) != 0x1F ||
      static_cast<unsigned char>(data[1]) != 0x8B || data[2] != 8)
    throw fail;
  const unsigned flags = static_cast<unsigned char>(data[3]);
  std::uint32_t expectAdler = 0;
  // Read back in the byte order CompressTemplate wrote.
  for (int i = 4; i < 8; ++i) expectAdler = (expectAdler << 8) | static_cast<unsigned char>(data[i]);
  std::size_t pos = 10;
  // Flag 8 means a zero-terminated file name follows the fixed header, and it is skipped.
  if (flags & 8) {
    std::size_t z = data.find('\0', pos);
    if (z == std::string_view::npos) throw fail;
    pos = z + 1;
  }
  if (pos + 8 > data.size()) throw fail;
  // The last eight bytes are the trailer and are kept out of the compressed input.
  std::string_view raw = data.substr(pos, data.size() - pos - 8);
  // avail_in is 32 bits wide, so a larger input could not be handed over in one go.
  if (raw.size() > 0xFFFFFFFFu) throw fail;
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) throw fail;
  // Inflate through a fixed buffer: the output grows only by what arrived,
  // and the bound is checked before anything beyond it is kept.
  std::string out;
  // The reserve guesses four times the compressed size, at least 4096 bytes and never more than
  // maxSize: 10 KB of input reserves 40 KB.
  out.reserve(std::min<std::size_t>(maxSize, std::max<std::size_t>(raw.size() * 4, 4096)));
  std::vector<char> chunk(std::size_t(1) << 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t got = chunk.size() - z.avail_out;
    // Z_BUF_ERROR: no progress was possible, so the input ended early.
    if ((rc != Z_OK && rc != Z_STREAM_END) || out.size() + got > maxSize ||
        (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0)) {
      inflateEnd(&z);
      throw fail;
    }
    out.append(chunk.data(), got);
    if (rc == Z_STREAM_END) break;
  }
  inflateEnd(&z);
  // The Adler-32 of the whole output must match the value from the header.
  uLong adler = adler32_z(adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(out.data()), out.size());
  if (static_cast<std::uint32_t>(adler) != expectAdler) throw fail;
  return out;
}

}  // namespace lapora
