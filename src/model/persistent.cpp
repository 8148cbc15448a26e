/*
 * Provides the model's runtime type system. ClassInfo holds class metadata with a hashed property
 * lookup and a cached ancestor chain. TPersistent adds property-wise Assign. TComponent adds
 * ownership, a per-owner hashed name index and two-way free notifications. The file also converts
 * property values to and from template text and Variants, resolves dotted property paths, and
 * keeps a class registry keyed by upper-cased names. The registry is filled on the first lookup by
 * RegisterModelClasses, through a once flag.
 */
#include "model/persistent.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "base/conversions.h"
#include "base/error.h"
#include "base/format_settings.h"
#include "base/strings.h"

namespace lapora {

// Called only through EnsureModelClasses, so it runs at most once per process.
void RegisterModelClasses();  // model/register_classes.cpp

// ------------------------------------------------------------------ class info

int EnumInfo::IndexOf(std::string_view name) const {
  for (std::size_t i = 0; i < Names.size(); ++i)
    if (SameText(Names[i], name)) return static_cast<int>(i);
  return -1;
}

// The ancestor list is built only when the parent's own chain is already built, so parents must be
// indexed before their children to get the fast InheritsFrom. The property table has a
// power-of-two size of at least 8 and at least twice the property count, and uses linear probing.
// Slots hold index + 1, so 0 marks an empty slot. For example, 5 properties give 16 slots.
void ClassInfo::BuildIndex() {
  ancestors_.clear();
  chainBuilt_ = !Parent || Parent->chainBuilt_;
  if (chainBuilt_ && Parent) {
    ancestors_ = Parent->ancestors_;
    ancestors_.push_back(Parent);
  }
  std::size_t size = 8;
  while (size < Props.size() * 2) size <<= 1;
  table_.assign(size, 0);
  mask_ = size - 1;
  for (std::size_t i = 0; i < Props.size(); ++i) {
    std::size_t h = TextHash(Props[i].Name) & mask_;
    while (table_[h]) h = (h + 1) & mask_;
    table_[h] = static_cast<std::uint16_t>(i + 1);
  }
}

// An unindexed class finds nothing. A probe stops at the first empty slot, which always exists
// because the table is at most half full. Only this ClassInfo's own Props are searched.
const PropInfo* ClassInfo::FindProp(std::string_view name) const {
  if (table_.empty()) return nullptr;
  std::size_t h = TextHash(name) & mask_;
  while (std::uint16_t slot = table_[h]) {
    const PropInfo& p = Props[slot - 1];
    if (SameText(p.Name, name)) return &p;
    h = (h + 1) & mask_;
  }
  return nullptr;
}

// ancestors_ lists the root first, so an ancestor at depth d always sits at index d. For example,
// with A as the root, B from A and C from B, C's list is [A, B]. B has depth 1, and C's list has B
// at index 1, so the check is true. When either chain is not built, the Parent links are walked
// instead.
bool ClassInfo::InheritsFrom(const ClassInfo* other) const {
  if (this == other) return true;
  if (!other) return false;
  if (chainBuilt_ && other->chainBuilt_) {
    const std::size_t depth = other->ancestors_.size();
    return depth < ancestors_.size() && ancestors_[depth] == other;
  }
  for (const ClassInfo* c = this; c; c = c->Parent)
    if (c == other) return true;
  return false;
}

// Matches by name under SameText along the Parent chain, with no use of the cached ancestors.
bool ClassInfo::InheritsFrom(std::string_view className) const {
  for (const ClassInfo* c = this; c; c = c->Parent)
    if (SameText(c->Name, className)) return true;
  return false;
}

// ------------------------------------------------------------------ persistent

const ClassInfo& TPersistent::StaticClassInfo() {
  static const ClassInfo info = ClassBuilder<TPersistent>("TPersistent", nullptr).Build();
  return info;
}

// Copies every property that the destination has under the same name and kind. Object and
// collection properties are assigned into the destination's own sub-object, skipping on-demand
// ones. Component properties share the same referenced component. All other kinds go through a
// Variant, except Name, so that a copy never collides with the source's name under one owner.
// KeptPropData is copied last.
void TPersistent::Assign(const TPersistent& source) {
  if (&source == this) return;
  const ClassInfo& mine = ClassType();
  for (const PropInfo& sp : source.ClassType().Props) {
    const PropInfo* dp = mine.FindProp(sp.Name);
    if (!dp || dp->Kind != sp.Kind) continue;
    switch (sp.Kind) {
      case PropKind::Object:
      case PropKind::Collection: {
        if (sp.OnDemand || dp->OnDemand) break;
        const TPersistent* s = sp.ReadObj(&source);
        if (!s) break;
        // Neither side has made the sub-object yet: both are initial.
        if (dp->PeekObj && dp->PeekObj(this) == s) break;
        if (TPersistent* d = dp->GetObj(this)) d->Assign(*s);
        break;
      }
      case PropKind::Component:
        if (dp->SetObj) dp->SetObj(this, sp.GetObj(&source));
        break;
      default:
        if (dp->HasSetter() && sp.Name != "Name") SetPropValue(this, *dp, GetPropValue(&source, sp));
        break;
    }
  }
  KeptPropData = source.KeptPropData;
}

// ------------------------------------------------------------------ component

const ClassInfo& TComponent::StaticClassInfo() {
  // Name goes through SetName, so loading validates the name and checks that it is unique.
  static const ClassInfo info = ClassBuilder<TComponent>("TComponent", &TPersistent::StaticClassInfo())
                                    .String<&TComponent::Name, &TComponent::SetName>("Name")
                                    .Integer<&TComponent::Tag>("Tag", 0)
                                    .Build();
  return info;
}

TComponent::TComponent(TComponent* owner) {
  // Joining the owner here also enters an already-set name into the owner's index.
  if (owner) owner->InsertComponent(this);
}

// Each partner is removed from both notification lists before its Notification call, so the
// partner cannot point back at this object afterwards. Owned components are destroyed next, while
// this object is still in its own owner's list. The object leaves its owner last.
TComponent::~TComponent() {
  destroying_ = true;
  while (!notifies_.empty()) {
    TComponent* c = notifies_.back();
    notifies_.pop_back();
    std::erase(c->notifies_, this);
    c->Notification(this, TOperation::opRemove);
  }
  DestroyComponents();
  if (owner_) owner_->RemoveComponent(this);
}

void TComponent::InsertComponent(TComponent* c) {
  // A component changing owners leaves the old owner first, including that owner's name index.
  if (c->owner_) c->owner_->RemoveComponent(c);
  c->owner_ = this;
  components_.push_back(c);
  // Unnamed components stay out of the index.
  if (!c->name_.empty()) IndexInsert(c);
}

// The stored hash is compared before the name, and the probe ends at an empty slot, which
// IndexInsert's load limit guarantees.
TComponent* TComponent::IndexFind(std::string_view name) const {
  if (nameIndex_.empty()) return nullptr;
  const std::size_t h = TextHash(name);
  const std::size_t mask = nameIndex_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const NameSlot& s = nameIndex_[i];
    if (!s.c) return nullptr;
    if (s.hash == h && SameText(s.c->name_, name)) return s.c;
  }
}

bool TComponent::IndexInsert(TComponent* c) {
  // At most three quarters full, so every probe ends at an empty slot.
  if ((named_ + 1) * 4 > nameIndex_.size() * 3) {
    std::vector<NameSlot> old;
    old.swap(nameIndex_);
    // The index doubles, starting at 8 slots, and old entries are re-placed using their stored
    // hashes. For example, with 6 names in 8 slots, (6 + 1) × 4 = 28 > 24, so it grows to 16.
    nameIndex_.assign(old.empty() ? 8 : old.size() * 2, NameSlot{});
    const std::size_t mask = nameIndex_.size() - 1;
    for (const NameSlot& s : old) {
      if (!s.c) continue;
      std::size_t i = s.hash & mask;
      while (nameIndex_[i].c) i = (i + 1) & mask;
      nameIndex_[i] = s;
    }
  }
  const std::size_t h = TextHash(c->name_);
  const std::size_t mask = nameIndex_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    NameSlot& s = nameIndex_[i];
    if (!s.c) {
      s = {h, c};
      ++named_;
      return true;
    }
    // Answers true when this component is already entered. It answers false when another component
    // holds the same name, and nothing is entered in that case.
    if (s.hash == h && SameText(s.c->name_, c->name_)) return s.c == c;
  }
}

void TComponent::IndexErase(TComponent* c) {
  if (nameIndex_.empty() || c->name_.empty()) return;
  const std::size_t mask = nameIndex_.size() - 1;
  std::size_t i = TextHash(c->name_) & mask;
  while (nameIndex_[i].c != c) {
    if (!nameIndex_[i].c) return;  // not entered (another component had the name)
    i = (i + 1) & mask;
  }
  // Backward-shift deletion: entries after the gap whose home slot does not
  // lie between the gap and themselves move into it, so no probe sequence
  // is ever broken and no tombstones are needed.
  for (std::size_t j = i;;) {
    j = (j + 1) & mask;
    if (!nameIndex_[j].c) break;
    const std::size_t k = nameIndex_[j].hash & mask;
    // This tests whether the entry's home slot k lies cyclically within (i, j]; if it does, the
    // entry stays. For example, with mask 7, gap i = 6 and entry j = 1: k = 7 stays, while k = 5
    // moves into slot 6.
    if (i <= j ? (i < k && k <= j) : (i < k || k <= j)) continue;
    nameIndex_[i] = nameIndex_[j];
    i = j;
  }
  nameIndex_[i] = NameSlot{};
  --named_;
}

void TComponent::RemoveComponent(TComponent* c) {
  // Components usually leave in reverse order of creation; search from the end.
  for (std::size_t i = components_.size(); i-- > 0;) {
    if (components_[i] == c) {
      components_.erase(components_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  // The index is cleaned even if the component was not found in the list.
  IndexErase(c);
  c->owner_ = nullptr;
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    // Deleting from the back matches RemoveComponent's backward search, so each removal finds its
    // entry at the first step.
    TComponent* c = components_.back();
    delete c;  // the owner frees what it owns; the destructor leaves the list
  }
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  // Unnamed components are never indexed, so an empty name cannot find anything.
  if (name.empty()) return nullptr;
  return IndexFind(name);
}

namespace {
bool IsValidIdent(std::string_view s) {
  if (s.empty()) return false;
  // Bytes of 0x80 and above count as letters, so multi-byte UTF-8 names pass. Digits are allowed
  // only after the first character.
  auto first = [](unsigned char c) {
    return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80;
  };
  if (!first(static_cast<unsigned char>(s[0]))) return false;
  for (char ch : s.substr(1)) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (!first(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}
}  // namespace

// An empty name is allowed and takes the component out of its owner's index. Uniqueness is checked
// only among the owner's components, through FindComponent. Invalid or taken names throw Exception
// and leave the old name in place.
void TComponent::SetName(const std::string& name) {
  if (name == name_) return;
  if (!name.empty()) {
    if (!IsValidIdent(name)) throw Exception("'" + name + "' is not a valid component name");
    if (owner_) {
      TComponent* other = owner_->FindComponent(name);
      if (other && other != this) throw Exception("A component named " + name + " already exists");
    }
  }
  SetNameRaw(name);
}

void TComponent::SetNameRaw(const std::string& name) {
  // The component must leave the index before name_ changes, because IndexErase finds the entry by
  // hashing the current name.
  if (owner_) owner_->IndexErase(this);
  name_ = name;
  if (owner_ && !name_.empty()) owner_->IndexInsert(this);
}

// Accepts only a component that has no name yet, and only an ASCII identifier, which is stricter
// than IsValidIdent. If the owner's index already holds the name, the name is cleared again and
// false is returned. Without an owner, any valid name is accepted.
bool TComponent::ClaimName(std::string_view name) {
  if (!name_.empty() || name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char ch : name)
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_'))
      return false;
  name_.assign(name);
  if (!owner_ || owner_->IndexInsert(this)) return true;
  name_.clear();
  return false;
}

// Links both components symmetrically without duplicates, so each is told when the other is
// destroyed. Null and self are ignored.
void TComponent::FreeNotification(TComponent* other) {
  if (!other || other == this) return;
  if (std::find(notifies_.begin(), notifies_.end(), other) == notifies_.end()) notifies_.push_back(other);
  if (std::find(other->notifies_.begin(), other->notifies_.end(), this) == other->notifies_.end())
    other->notifies_.push_back(this);
}

// Removes the link in both directions.
void TComponent::RemoveFreeNotification(TComponent* other) {
  if (!other) return;
  std::erase(notifies_, other);
  std::erase(other->notifies_, this);
}

// The base reaction to a removal clears every component property that still points at the removed
// component.
void TComponent::Notification(TComponent* component, TOperation op) {
  if (op != TOperation::opRemove) return;
  for (const PropInfo& p : ClassType().Props)
    if (p.Kind == PropKind::Component && p.SetObj && p.GetObj(this) == component) p.SetObj(this, nullptr);
}

// ------------------------------------------------------------------ numbers

std::string FloatToTemplateText(double v) {
  if (v == 0 || !std::isfinite(v)) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
    return "0";
  }
  // 15 significant digits, rounded once: [-]d.dddddddddddddde[+-]xx. The
  // fixed form uses the same digits, so it rounds exactly as the
  // scientific one does.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const bool negative = sci[0] == '-';
  if (negative) sci.remove_prefix(1);
  const std::size_t e = sci.find('e');
  int exp = 0;
  // The exponent starts after the 'e', skipping a '+'.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  char digits[15];
  int n = 0;
  // The mantissa digits are collected without the point, at most 15 of them.
  for (std::size_t i = 0; i < e && n < 15; ++i)
    if (sci[i] != '.') digits[n++] = sci[i];
  while (n > 1 && digits[n - 1] == '0') --n;  // significant digits only
  const char sep = Fmt().DecimalSeparator;
  std::string out;
  out.reserve(24);
  if (negative) out += '-';
  if (exp < 15 && std::fabs(v) >= 0.00001) {
    if (exp >= 0) {
      // Positions past the significant digits are padded with zeros. For example, 1.2e5 gives
      // digits "12" and the text "120000".
      for (int i = 0; i <= exp; ++i) out += i < n ? digits[i] : '0';
      if (n > exp + 1) {
        out += sep;
        out.append(digits + exp + 1, static_cast<std::size_t>(n - exp - 1));
      }
    } else {
      out += '0';
      out += sep;
      // A negative exponent -k gives k - 1 zeros after the separator. For example, 0.005 has
      // exponent -3, giving "0.005".
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out.append(digits, static_cast<std::size_t>(n));
    }
  } else {
    out += digits[0];
    if (n > 1) {
      out += sep;
      out.append(digits + 1, static_cast<std::size_t>(n - 1));
    }
    out += 'E';
    if (exp < 0) out += '-';
    out += std::to_string(std::abs(exp));
  }
  return out;
}

namespace {
// Plain decimal texts ("18,89765", "-0.5", "120") of at most 15 digits:
// the digits as an integer divided by a power of ten. Both are exact
// doubles, so the quotient is the correctly rounded value, the same that
// from_chars gives. Anything else answers false and takes the full path.
bool SimpleDecimal(std::string_view s, double& v) {
  // Up to 15 digits keep m below 1e15, which is under 2^53, so m converts to a double exactly.
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = s.data();
  const char* e = p + s.size();
  bool negative = false;
  if (p != e && (*p == '-' || *p == '+')) negative = *p++ == '-';
  std::uint64_t m = 0;
  int digits = 0, fraction = -1;
  for (; p != e; ++p) {
    if (*p >= '0' && *p <= '9') {
      if (++digits > 15) return false;
      m = m * 10 + static_cast<unsigned>(*p - '0');
      if (fraction >= 0) ++fraction;
    } else if ((*p == ',' || *p == '.') && fraction < 0) {
      fraction = 0;
    } else {
      return false;
    }
  }
  // A separator needs digits on both sides here ("5." and ".5" take the full path).
  if (digits == 0 || fraction == 0 || (fraction > 0 && fraction == digits)) return false;
  v = static_cast<double>(m);
  if (fraction > 0) v /= kPow10[fraction];
  if (negative) v = -v;
  return true;
}
}  // namespace

// Tries the exact fast path first. Otherwise blanks are removed, a comma becomes a point and a
// leading '+' is skipped before from_chars. from_chars also reads "INF", "-INF", "NAN" and "1E20",
// so FloatToTemplateText's output reads back. Empty text, text with both separators, text outside
// the double range or trailing characters throw EConvertError.
double TemplateTextToFloat(std::string_view s) {
  if (double v; SimpleDecimal(s, v)) return v;
  // Blanks are dropped and a comma reads as a point (a text with both is
  // refused). Short texts, the usual case, are copied to the stack.
  char small[64];
  std::string big;
  char* t = small;
  if (s.size() > sizeof small) {
    big.resize(s.size());
    t = big.data();
  }
  std::size_t len = 0;
  bool comma = false, point = false;
  for (char c : s) {
    if (c == ' ') continue;
    if (c == ',') {
      comma = true;
      c = '.';
    } else if (c == '.') {
      point = true;
    }
    t[len++] = c;
  }
  double v = 0;
  const char* b = t;
  const char* e = t + len;
  if (len > 0 && *b == '+') ++b;
  auto r = std::from_chars(b, e, v);
  if (len == 0 || (comma && point) || r.ec != std::errc() || r.ptr != e)
    throw EConvertError("'" + std::string(s) + "' is not a valid floating point value");
  return v;
}

// Trims the text, allows one leading '+', and reads base-10 digits only. Empty text, overflow
// beyond int64 or trailing characters throw EConvertError.
std::int64_t TemplateTextToInt(std::string_view s) {
  std::string_view t = TrimView(s);
  std::int64_t v = 0;
  const char* b = t.data();
  const char* e = b + t.size();
  if (!t.empty() && *b == '+') ++b;
  auto r = std::from_chars(b, e, v);
  if (t.empty() || r.ec != std::errc() || r.ptr != e)
    throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
  return v;
}

// ------------------------------------------------------------------ lines

template <class S, class V>
static S JoinLinesT(const std::vector<S>& lines) {
  // Lines are joined with CRLF and no trailing break. An empty list gives empty text.
  S out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) {
      out.push_back('\r');
      out.push_back('\n');
    }
    out += lines[i];
  }
  return out;
}

// CR, LF and CRLF each end a line. A final line without a break is kept, but a trailing break adds
// no empty line. For example, "a\r\n\nb\r" gives "a", "", "b", and empty text gives no lines.
// Joining the result therefore drops a trailing break.
template <class S, class V>
static std::vector<S> SplitLinesT(V text) {
  std::vector<S> out;
  const auto* const b = text.data();
  const auto* const e = b + text.size();
  const auto* start = b;
  for (const auto* p = b; p != e; ++p) {
    if (*p == '\r' || *p == '\n') {
      out.emplace_back(start, static_cast<std::size_t>(p - start));
      if (*p == '\r' && p + 1 != e && p[1] == '\n') ++p;
      start = p + 1;
    }
  }
  if (start != e) out.emplace_back(start, static_cast<std::size_t>(e - start));
  return out;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  return JoinLinesT<std::string, std::string_view>(lines);
}
std::vector<std::string> SplitLines(std::string_view text) {
  return SplitLinesT<std::string>(text);
}
std::u16string JoinLines(const std::vector<std::u16string>& lines) {
  return JoinLinesT<std::u16string, std::u16string_view>(lines);
}
std::vector<std::u16string> SplitLines(std::u16string_view text) {
  return SplitLinesT<std::u16string>(text);
}

// ------------------------------------------------------------------ access

namespace {

// An all-digit text is taken as the ordinal itself and must lie within the name list. Without enum
// info that list is empty, so every number throws. Any other text is looked up by name with
// IndexOf. Both failures throw EConvertError.
std::int64_t EnumFromText(const PropInfo& prop, std::string_view text) {
  std::string_view t = TrimView(text);
  std::int64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  const std::int64_t count = prop.Enum ? static_cast<std::int64_t>(prop.Enum->Names.size()) : 0;
  if (!t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size()) {
    if (v < 0 || v >= count)
      throw EConvertError("'" + std::string(text) + "' is not a valid value of " + std::string(prop.Name));
    return v;
  }
  int i = prop.Enum ? prop.Enum->IndexOf(t) : -1;
  if (i < 0)
    throw EConvertError("'" + std::string(text) + "' is not a valid value of " + std::string(prop.Name));
  return i;
}

// Searches upward from the object's owner, so the nearest owner that knows the name wins. A
// non-component object resolves nothing.
TComponent* FindReferenceTarget(TPersistent* obj, std::string_view name) {
  TComponent* c = As<TComponent>(obj);
  for (TComponent* o = c ? c->Owner() : nullptr; o; o = o->Owner()) {
    if (TComponent* f = o->FindComponent(name)) return f;
  }
  return nullptr;
}

}  // namespace

// Colours go through int32, so negative colour values print as negative numbers. Enum and Boolean
// values print their names when they are in range, and otherwise their numbers. Object and
// collection properties have no text.
std::string GetPropText(const TPersistent* obj, const PropInfo& prop) {
  switch (prop.Kind) {
    case PropKind::Integer:
    case PropKind::Set:
      return IntToStr(prop.GetOrd(obj));
    case PropKind::Color:
      return IntToStr(static_cast<std::int32_t>(prop.GetOrd(obj)));
    case PropKind::Boolean:
    case PropKind::Enum: {
      std::int64_t v = prop.GetOrd(obj);
      if (prop.Enum && v >= 0 && v < static_cast<std::int64_t>(prop.Enum->Names.size()))
        return std::string(prop.Enum->Names[static_cast<std::size_t>(v)]);
      return IntToStr(v);
    }
    case PropKind::Float:
      return FloatToTemplateText(prop.GetFloat(obj));
    case PropKind::String:
    case PropKind::Event:
    case PropKind::Strings:
      return prop.GetStr(obj);
    case PropKind::WideString:
    case PropKind::WideStrings:
      return Utf16ToUtf8(prop.GetWStr(obj));
    case PropKind::Variant:
      return prop.GetVar(obj).ToString();
    case PropKind::Component: {
      const TComponent* c = As<TComponent>(prop.GetObj(obj));
      return c ? c->Name() : std::string();
    }
    case PropKind::Object:
    case PropKind::Collection:
      return {};
  }
  return {};
}

// Set text in brackets sets one bit per identifier's index, and empty entries are skipped. For
// example, "[]" gives 0, and names at indices 0 and 2 give 5. Unknown identifiers throw.
// Unbracketed set text and other ordinal kinds are read as integers, while Boolean and Enum are
// read by EnumFromText.
std::int64_t OrdinalFromPropText(const PropInfo& prop, std::string_view text) {
  switch (prop.Kind) {
    case PropKind::Set:
      if (std::string_view t = TrimView(text); !t.empty() && t.front() == '[' && t.back() == ']') {
        // Some writers spell a set out: [ftLeft,ftTop].
        std::int64_t bits = 0;
        t = t.substr(1, t.size() - 2);
        while (!t.empty()) {
          std::size_t comma = t.find(',');
          std::string_view id = TrimView(t.substr(0, comma));
          int i = prop.Enum ? prop.Enum->IndexOf(id) : -1;
          if (!id.empty() && i < 0)
            throw EConvertError("'" + std::string(text) + "' is not a valid value of " +
                                std::string(prop.Name));
          if (i >= 0) bits |= std::int64_t(1) << i;
          t = comma == std::string_view::npos ? std::string_view() : t.substr(comma + 1);
        }
        return bits;
      }
      return TemplateTextToInt(text);
    case PropKind::Boolean:
    case PropKind::Enum:
      return EnumFromText(prop, text);
    default:
      return TemplateTextToInt(text);
  }
}

// A property without the matching setter is left unchanged without error. Conversion errors
// propagate as exceptions before any setter runs.
void SetPropText(TPersistent* obj, const PropInfo& prop, std::string_view text) {
  switch (prop.Kind) {
    case PropKind::Set:
    case PropKind::Integer:
    case PropKind::Color:
    case PropKind::Boolean:
    case PropKind::Enum:
      if (prop.SetOrd) prop.SetOrd(obj, OrdinalFromPropText(prop, text));
      break;
    case PropKind::Float:
      if (prop.SetFloat) prop.SetFloat(obj, TemplateTextToFloat(text));
      break;
    case PropKind::String:
    case PropKind::Event:
    case PropKind::Strings:
      if (prop.SetStr) prop.SetStr(obj, std::string(text));
      break;
    case PropKind::WideString:
    case PropKind::WideStrings:
      if (prop.SetWStr) prop.SetWStr(obj, Utf8ToUtf16(text));
      break;
    case PropKind::Variant:
      if (prop.SetVar) prop.SetVar(obj, lapora::Variant(text));
      break;
    case PropKind::Component:
      if (prop.SetObj) {
        // Empty text clears the reference. A name that is not found, or a target of the wrong
        // class, also clears it rather than throwing.
        TComponent* target = text.empty() ? nullptr : FindReferenceTarget(obj, text);
        if (target && prop.RefClass() && !target->InheritsFrom(*prop.RefClass())) target = nullptr;
        prop.SetObj(obj, target);
      }
      break;
    case PropKind::Object:
    case PropKind::Collection:
      break;
  }
}

// Ordinals that fit in int32 become int Variants, and larger ones become long long. Booleans
// become bool. Object, collection and component properties are wrapped as objects.
lapora::Variant GetPropValue(const TPersistent* obj, const PropInfo& prop) {
  switch (prop.Kind) {
    case PropKind::Integer:
    case PropKind::Set:
    case PropKind::Enum:
    case PropKind::Color: {
      std::int64_t v = prop.GetOrd(obj);
      if (v >= INT32_MIN && v <= INT32_MAX) return lapora::Variant(static_cast<int>(v));
      return lapora::Variant(static_cast<long long>(v));
    }
    case PropKind::Boolean:
      return lapora::Variant(prop.GetOrd(obj) != 0);
    case PropKind::Float:
      return lapora::Variant(prop.GetFloat(obj));
    case PropKind::String:
    case PropKind::Event:
    case PropKind::Strings:
      return lapora::Variant(prop.GetStr(obj));
    case PropKind::WideString:
    case PropKind::WideStrings:
      return lapora::Variant(prop.GetWStr(obj));
    case PropKind::Variant:
      return prop.GetVar(obj);
    case PropKind::Object:
    case PropKind::Collection:
    case PropKind::Component:
      return lapora::Variant::FromObject(prop.GetObj(obj));
  }
  return {};
}

// A property without the matching setter is ignored. A string given for a Boolean or an Enum is
// read by name or number through EnumFromText. Other values convert through the Variant. An enum
// ordinal outside the name list throws ERangeError.
void SetPropValue(TPersistent* obj, const PropInfo& prop, const lapora::Variant& value) {
  switch (prop.Kind) {
    case PropKind::Integer:
    case PropKind::Set:
    case PropKind::Color:
      if (prop.SetOrd) prop.SetOrd(obj, value.ToInt64());
      break;
    case PropKind::Boolean:
      if (prop.SetOrd)
        prop.SetOrd(obj, value.IsString() ? EnumFromText(prop, value.ToString()) : (value.ToBool() ? 1 : 0));
      break;
    case PropKind::Enum:
      if (prop.SetOrd) {
        std::int64_t v = value.IsString() ? EnumFromText(prop, value.ToString()) : value.ToInt64();
        if (prop.Enum && (v < 0 || v >= static_cast<std::int64_t>(prop.Enum->Names.size())))
          throw ERangeError("Range check error");
        prop.SetOrd(obj, v);
      }
      break;
    case PropKind::Float:
      if (prop.SetFloat) prop.SetFloat(obj, value.ToDouble());
      break;
    case PropKind::String:
    case PropKind::Event:
    case PropKind::Strings:
      if (prop.SetStr) prop.SetStr(obj, value.ToString());
      break;
    case PropKind::WideString:
    case PropKind::WideStrings:
      if (prop.SetWStr) prop.SetWStr(obj, value.ToWideString());
      break;
    case PropKind::Variant:
      if (prop.SetVar) prop.SetVar(obj, value);
      break;
    case PropKind::Component:
      if (prop.SetObj) {
        TPersistent* p = value.IsObject() ? static_cast<TPersistent*>(value.RawObject()) : nullptr;
        // A string goes through the name lookup of SetPropText. An object of the wrong class
        // throws EVariantError, unlike the text path, which clears the reference. Any other
        // non-object value clears it.
        if (value.IsString()) {
          SetPropText(obj, prop, value.ToString());
          break;
        }
        if (p && prop.RefClass() && !p->InheritsFrom(*prop.RefClass()))
          throw EVariantError("Incompatible types");
        prop.SetObj(obj, p);
      }
      break;
    case PropKind::Object:
    case PropKind::Collection:
      // The given object is assigned into the existing sub-object rather than replacing it. A null
      // or non-object value does nothing.
      if (value.IsObject() && value.RawObject()) {
        TPersistent* d = prop.GetObj(obj);
        if (d) d->Assign(*static_cast<TPersistent*>(value.RawObject()));
      }
      break;
  }
}

namespace {
// Walks a dotted property path; `step` gives the sub-object a property holds
// (made on first use when writing, its initial values answer when reading).
template <class Obj, class Step>
const PropInfo* WalkPropPath(Obj*& obj, std::string_view path, Step step) {
  // Each dotted segment except the last must name an object or collection property, and obj is
  // moved to the sub-object that step returns. On return, obj is the holder of the final property.
  // For example, "Font.Name" leaves obj at the font and returns Name. For string lists,
  // "Lines.Text" returns the list property itself. A null sub-object or an unknown segment answers
  // null.
  for (;;) {
    if (!obj) return nullptr;
    std::size_t dot = path.find('.');
    const PropInfo* p = obj->ClassType().FindProp(path.substr(0, dot));
    if (dot == std::string_view::npos || !p) return p;
    if ((p->Kind == PropKind::Strings || p->Kind == PropKind::WideStrings) &&
        SameText(path.substr(dot + 1), "Text"))
      return p;
    if (p->Kind != PropKind::Object && p->Kind != PropKind::Collection) return nullptr;
    obj = step(p, obj);
    path = path.substr(dot + 1);
  }
}

const PropInfo* FindPropPathToRead(const TPersistent*& obj, std::string_view path) {
  // The read walk uses ReadObj, which does not make sub-objects.
  return WalkPropPath(obj, path, [](const PropInfo* p, const TPersistent* o) { return p->ReadObj(o); });
}
}  // namespace

const PropInfo* FindPropPath(TPersistent*& obj, std::string_view path) {
  // The write walk uses GetObj.
  return WalkPropPath(obj, path, [](const PropInfo* p, TPersistent* o) { return p->GetObj(o); });
}

std::string GetPropText(const TPersistent* obj, std::string_view path) {
  // An unknown path gives empty text.
  const PropInfo* p = FindPropPathToRead(obj, path);
  return p ? GetPropText(obj, *p) : std::string();
}

void SetPropText(TPersistent* obj, std::string_view path, std::string_view text) {
  const PropInfo* p = FindPropPath(obj, path);
  if (p) SetPropText(obj, *p, text);
}

lapora::Variant GetPropValue(const TPersistent* obj, std::string_view path) {
  TPersistent* o = const_cast<TPersistent*>(obj);
  // This uses the GetObj walk of FindPropPath, not the ReadObj walk used by the text getter.
  const PropInfo* p = FindPropPath(o, path);
  return p ? GetPropValue(o, *p) : lapora::Variant();
}

void SetPropValue(TPersistent* obj, std::string_view path, const lapora::Variant& value) {
  // An unknown path is ignored.
  const PropInfo* p = FindPropPath(obj, path);
  if (p) SetPropValue(obj, *p, value);
}

// ------------------------------------------------------------------ registry

namespace {

struct Registry {
  // Keys are upper-cased, so class lookups ignore letter case. A later registration under the same
  // name replaces the earlier one.
  std::unordered_map<std::string, const ClassInfo*> byName;  // upper-cased names
  std::mutex lock;
};

Registry& TheRegistry() {
  static Registry r;
  return r;
}

void EnsureModelClasses() {
  static std::once_flag once;
  // RegisterClass does not call EnsureModelClasses, so classes registered from inside
  // RegisterModelClasses do not re-enter the once flag.
  std::call_once(once, [] { RegisterModelClasses(); });
}

}  // namespace

void RegisterClass(const ClassInfo& info) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  r.byName[UpperCase(info.Name)] = &info;
}

const ClassInfo* FindClass(std::string_view name) {
  EnsureModelClasses();
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.byName.find(UpperCase(name));
  return it == r.byName.end() ? nullptr : it->second;
}

std::vector<const ClassInfo*> RegisteredClasses() {
  EnsureModelClasses();
  Registry& r = TheRegistry();
  // Copied under the lock, then sorted by Name outside it.
  std::vector<const ClassInfo*> out;
  {
    std::lock_guard<std::mutex> g(r.lock);
    out.reserve(r.byName.size());
    for (const auto& [name, info] : r.byName) out.push_back(info);
  }
  std::sort(out.begin(), out.end(), [](const ClassInfo* a, const ClassInfo* b) { return a->Name < b->Name; });
  return out;
}

TPersistent* CreateByClassName(std::string_view name, TComponent* owner) {
  const ClassInfo* c = FindClass(name);
  // Returns null when the class is unknown or when its metadata has no Create function.
  return c && c->Create ? c->Create(owner) : nullptr;
}

}  // namespace lapora
