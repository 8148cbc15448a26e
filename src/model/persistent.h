// The component model: published properties, the class registry and
// owner-based lifetime with free notifications.
//
// Published properties. Every class declares its published properties once,
// in its StaticClassInfo(), through a ClassBuilder:
//
//   const ClassInfo& TfrxShapeView::StaticClassInfo() {
//     static const ClassInfo info = ClassBuilder<TfrxShapeView>("TfrxShapeView",
//                                                               &TfrxView::StaticClassInfo())
//         .Enum<&TfrxShapeView::Shape, &TfrxShapeView::SetShape>("Shape", ShapeKinds(), skRectangle)
//         .Integer<&TfrxShapeView::Curve>("Curve", 0)
//         .Creator()
//         .Build();
//     return info;
//   }
//
// A getter or setter is either a data member pointer or a member function
// pointer (getters const). Each PropInfo holds plain function pointers made
// from those templates, so reading or writing a property by PropInfo costs
// one indirect call and no allocation. ClassInfo::Props lists the properties
// in declaration order, inherited ones first; ClassInfo::FindProp looks a
// name up (case ignored) in a per-class open-addressing table.
//
// The same tables serve the template reader and writer (text form, below),
// the prepared pages (differences by property), the script engine (Variant
// form: GetPropValue / SetPropValue) and Assign.
//
// Lifetime. A TComponent owns the components created with it as owner and
// frees them when it is destroyed. A component that refers to another calls
// SetReference (or FreeNotification) and is told through Notification when
// the other one is destroyed; the default Notification clears every published
// component reference that points to the destroyed component, so no
// published reference ever dangles.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/strings.h"
#include "base/variant.h"

namespace lapora {

class TPersistent;
class TComponent;
struct ClassInfo;
struct PropEntry;

enum class PropKind : std::uint8_t {
  Integer,      // 32-bit or 64-bit integer
  Float,        // floating point (also dates)
  String,       // single-byte (UTF-8) text
  WideString,   // UTF-16 text
  Strings,      // list of lines; text form joins lines with CR LF (name + ".Text" in templates)
  WideStrings,  // wide list of lines (memo text)
  Boolean,      // enumeration False/True
  Enum,         // enumeration with identifiers
  Set,          // bit set over an enumeration's identifiers
  Color,        // 32-bit colour, written as a signed decimal
  Object,       // owned sub-object (Font, Frame, ...): dotted names follow it
  Component,    // reference to another component, by name
  Event,        // name of a script procedure
  Collection,   // owned collection; not an attribute (nested elements or binary entries)
  Variant,      // any value
};

// Identifiers of an enumeration (also the element names of a set).
struct EnumInfo {
  std::string_view TypeName;
  std::vector<std::string_view> Names;
  int IndexOf(std::string_view name) const;  // case ignored; -1 when absent
};

using StoredFn = bool (*)(const TPersistent*);

struct PropInfo {
  std::string_view Name;
  PropKind Kind = PropKind::Integer;
  const EnumInfo* Enum = nullptr;    // Boolean, Enum, Set
  const ClassInfo* Class = nullptr;  // Object, Collection: the expected class
  // Component references: the expected class, looked up when needed (a class
  // may refer to its own kind).
  const ClassInfo& (*RefClassFn)() = nullptr;
  const ClassInfo* RefClass() const { return RefClassFn ? &RefClassFn() : Class; }
  bool HasDefault = false;
  std::int64_t DefaultOrd = 0;  // ordinal default (Integer, Boolean, Enum, Set, Color)
  bool Stored = true;           // false: never written to templates
  StoredFn StoredIf = nullptr;  // when set, decides whether it is written
  bool Published = true;
  // An Object whose getter creates it on first read (a collection's first
  // item): Assign leaves it alone, the class copies what lies behind it.
  bool OnDemand = false;

  std::int64_t (*GetOrd)(const TPersistent*) = nullptr;
  void (*SetOrd)(TPersistent*, std::int64_t) = nullptr;
  double (*GetFloat)(const TPersistent*) = nullptr;
  void (*SetFloat)(TPersistent*, double) = nullptr;
  std::string (*GetStr)(const TPersistent*) = nullptr;
  void (*SetStr)(TPersistent*, const std::string&) = nullptr;
  std::u16string (*GetWStr)(const TPersistent*) = nullptr;
  void (*SetWStr)(TPersistent*, const std::u16string&) = nullptr;
  lapora::Variant (*GetVar)(const TPersistent*) = nullptr;
  void (*SetVar)(TPersistent*, const lapora::Variant&) = nullptr;
  TPersistent* (*GetObj)(const TPersistent*) = nullptr;
  void (*SetObj)(TPersistent*, TPersistent*) = nullptr;
  // Sub-objects made on first use: the object when it exists, otherwise a
  // shared instance with the initial values that nobody may change. Readers
  // (saving, differences, Assign from it) go through ReadObj so that reading
  // creates nothing; GetObj creates.
  const TPersistent* (*PeekObj)(const TPersistent*) = nullptr;
  const TPersistent* ReadObj(const TPersistent* o) const { return PeekObj ? PeekObj(o) : GetObj(o); }

  bool IsOrdinal() const {
    return Kind == PropKind::Integer || Kind == PropKind::Boolean || Kind == PropKind::Enum ||
           Kind == PropKind::Set || Kind == PropKind::Color;
  }
  bool IsStoredFor(const TPersistent* obj) const { return Stored && (!StoredIf || StoredIf(obj)); }
  bool HasSetter() const { return SetOrd || SetFloat || SetStr || SetWStr || SetVar || SetObj; }
};

struct ClassInfo {
  std::string_view Name;
  const ClassInfo* Parent = nullptr;
  // Creates an instance owned by `owner` (components) or with no owner; null
  // for abstract classes.
  TPersistent* (*Create)(TComponent* owner) = nullptr;
  std::vector<PropInfo> Props;  // inherited first, in declaration order

  const PropInfo* FindProp(std::string_view name) const;
  bool InheritsFrom(const ClassInfo* other) const;
  bool InheritsFrom(std::string_view className) const;

  void BuildIndex();

 private:
  std::vector<std::uint16_t> table_;  // index + 1 into Props, 0 = empty
  std::size_t mask_ = 0;
  // The classes above this one, the root first, so that a class test is one
  // comparison instead of a walk up the chain (set up by BuildIndex).
  std::vector<const ClassInfo*> ancestors_;
  bool chainBuilt_ = false;
};

// Memory for objects made and dropped by the thousand (report nodes, fills,
// display formats): blocks come from per-thread free lists by size (see
// component.cpp).
void* PooledAlloc(std::size_t size);
void PooledFree(void* p, std::size_t size) noexcept;

// ------------------------------------------------------------------ objects

class TPersistent {
 public:
  TPersistent() = default;
  TPersistent(const TPersistent&) = delete;
  TPersistent& operator=(const TPersistent&) = delete;
  virtual ~TPersistent() = default;

  static const ClassInfo& StaticClassInfo();
  virtual const ClassInfo& ClassType() const { return StaticClassInfo(); }
  std::string_view ClassName() const { return ClassType().Name; }
  bool InheritsFrom(const ClassInfo& c) const { return ClassType().InheritsFrom(&c); }

  // Binary property entries (the PropData block of templates). ReadBinaryProp
  // takes an entry it understands and answers true; the others are kept raw
  // in KeptPropData and written back unchanged.
  virtual void WriteBinaryProps(std::vector<PropEntry>& /*out*/) const {}
  virtual bool ReadBinaryProp(const PropEntry& /*entry*/) { return false; }
  std::string KeptPropData;  // raw bytes of entries not understood, in file order

  // Copies the published properties of `source` (same or related class).
  virtual void Assign(const TPersistent& source);
};

template <class T>
T* As(TPersistent* p) {
  return p && p->InheritsFrom(T::StaticClassInfo()) ? static_cast<T*>(p) : nullptr;
}
template <class T>
const T* As(const TPersistent* p) {
  return p && p->InheritsFrom(T::StaticClassInfo()) ? static_cast<const T*>(p) : nullptr;
}

enum class TOperation { opInsert, opRemove };

class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;

  static const ClassInfo& StaticClassInfo();
  const ClassInfo& ClassType() const override { return StaticClassInfo(); }

  TComponent* Owner() const { return owner_; }
  const std::vector<TComponent*>& Components() const { return components_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* FindComponent(std::string_view name) const;  // among owned components

  const std::string& Name() const { return name_; }
  virtual void SetName(const std::string& name);
  int Tag = 0;
  bool Destroying() const { return destroying_; }

  // `other` is told (Notification opRemove) when this component is destroyed.
  void FreeNotification(TComponent* other);
  void RemoveFreeNotification(TComponent* other);
  virtual void Notification(TComponent* component, TOperation op);

  // Stores a reference and arranges to be told when its target goes.
  template <class T>
  void SetReference(T*& field, T* value) {
    if (field == value) return;
    if (field) static_cast<TComponent*>(field)->RemoveFreeNotification(this);
    field = value;
    if (value) static_cast<TComponent*>(value)->FreeNotification(this);
  }

  void InsertComponent(TComponent* c);
  void RemoveComponent(TComponent* c);
  void DestroyComponents();

  // Names a component that has none yet in one step with the duplicate
  // check: when `name` is a plain ASCII identifier that no other component
  // of the owner carries, the component takes it (one probe of the owner's
  // index) and the answer is true. Otherwise nothing changes and the answer
  // is false; SetName then does the full checks and raises their errors.
  bool ClaimName(std::string_view name);

 protected:
  void SetNameRaw(const std::string& name);

 private:
  // Owned components by name (case ignored): open addressing over the
  // components themselves, with the hash of each name kept beside it. Empty
  // until the first named component arrives, so components that own nothing
  // (views) pay nothing for it. Like a map's emplace, a name already present
  // is not entered a second time.
  struct NameSlot {
    std::size_t hash = 0;
    TComponent* c = nullptr;
  };
  TComponent* IndexFind(std::string_view name) const;
  bool IndexInsert(TComponent* c);  // false when another component has the name
  void IndexErase(TComponent* c);

  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  std::vector<NameSlot> nameIndex_;    // size a power of two, or empty
  std::size_t named_ = 0;              // entries in nameIndex_
  std::vector<TComponent*> notifies_;  // mutual links of free notifications
  std::string name_;
  bool destroying_ = false;
};

// Owner-based creation: the owner frees the result.
template <class T, class... A>
T* CreateComponent(A&&... args) {
  return new T(std::forward<A>(args)...);
}

// ------------------------------------------------------------------ access by name

// Text form, as templates store values: integers and sets in decimal, enums
// and Booleans by identifier, floats in the general format with the regional
// decimal separator, strings as they are, lists joined with CR LF, component
// references by name. Object and Collection properties have no text form.
std::string GetPropText(const TPersistent* obj, const PropInfo& prop);
// Raises EConvertError when the text does not convert (the property keeps
// its value). Component references are not resolved here (see the template
// reader); this sets them only to none for an empty text.
void SetPropText(TPersistent* obj, const PropInfo& prop, std::string_view text);
// The value SetPropText gives an ordinal property (Integer, Color, Set,
// Boolean, Enum) for a text; raises EConvertError as SetPropText does.
std::int64_t OrdinalFromPropText(const PropInfo& prop, std::string_view text);
lapora::Variant GetPropValue(const TPersistent* obj, const PropInfo& prop);
void SetPropValue(TPersistent* obj, const PropInfo& prop, const lapora::Variant& value);

// Follows dotted names through sub-objects ("Frame.LeftLine.Width"). Answers
// the object and property reached, or null when a part is missing.
const PropInfo* FindPropPath(TPersistent*& obj, std::string_view path);
std::string GetPropText(const TPersistent* obj, std::string_view path);
void SetPropText(TPersistent* obj, std::string_view path, std::string_view text);
lapora::Variant GetPropValue(const TPersistent* obj, std::string_view path);
void SetPropValue(TPersistent* obj, std::string_view path, const lapora::Variant& value);

// Number texts of templates.
std::string FloatToTemplateText(double v);  // general format, regional separator
// Accepts a comma or a full stop as the decimal separator and ignores blanks;
// raises EConvertError for anything else (a comma and a full stop together too).
double TemplateTextToFloat(std::string_view s);
std::int64_t TemplateTextToInt(std::string_view s);

// Lines joined with CR LF without a final line end, and split back (CR LF, LF or CR).
std::string JoinLines(const std::vector<std::string>& lines);
std::vector<std::string> SplitLines(std::string_view text);
std::u16string JoinLines(const std::vector<std::u16string>& lines);
std::vector<std::u16string> SplitLines(std::u16string_view text);

// ------------------------------------------------------------------ registry

// Classes that templates may name. Filled at start-up; the model's own
// classes register themselves on first use of the registry.
void RegisterClass(const ClassInfo& info);
const ClassInfo* FindClass(std::string_view name);  // case ignored
// Every registered class, ordered by name.
std::vector<const ClassInfo*> RegisteredClasses();
// Creates an instance by class name; null when unknown or abstract.
TPersistent* CreateByClassName(std::string_view name, TComponent* owner);

// ------------------------------------------------------------------ builder

namespace detail {

template <class M>
struct MemberType;
template <class C, class V>
struct MemberType<V C::*> {
  using type = V;
};
template <class C, class A>
struct MemberType<void (C::*)(A)> {
  using type = std::decay_t<A>;
};
template <class C, class R>
struct MemberType<R (C::*)() const> {
  using type = std::decay_t<R>;
};

template <class T, auto G>
decltype(auto) Get(const TPersistent* p) {
  const T* o = static_cast<const T*>(p);
  if constexpr (std::is_member_function_pointer_v<decltype(G)>)
    return (o->*G)();
  else
    return (o->*G);
}

template <class T, auto S, class V>
void Set(TPersistent* p, V&& v) {
  T* o = static_cast<T*>(p);
  using Target = typename MemberType<decltype(S)>::type;
  if constexpr (std::is_member_function_pointer_v<decltype(S)>)
    (o->*S)(static_cast<Target>(v));
  else
    o->*S = static_cast<Target>(v);
}

}  // namespace detail

template <class T>
class ClassBuilder {
 public:
  ClassBuilder(std::string_view name, const ClassInfo* parent) {
    info_.Name = name;
    info_.Parent = parent;
    if (parent) info_.Props = parent->Props;
  }

  template <auto G, auto S = G>
  ClassBuilder& Integer(std::string_view name) {
    return Ord<G, S>(name, PropKind::Integer, nullptr, false, 0);
  }
  template <auto G, auto S = G>
  ClassBuilder& Integer(std::string_view name, std::int64_t def) {
    return Ord<G, S>(name, PropKind::Integer, nullptr, true, def);
  }
  template <auto G, auto S = G>
  ClassBuilder& Color(std::string_view name) {
    return Ord<G, S>(name, PropKind::Color, nullptr, false, 0);
  }
  template <auto G, auto S = G>
  ClassBuilder& Color(std::string_view name, std::int64_t def) {
    return Ord<G, S>(name, PropKind::Color, nullptr, true, static_cast<std::int32_t>(def));
  }
  template <auto G, auto S = G>
  ClassBuilder& Bool(std::string_view name, bool def) {
    return Ord<G, S>(name, PropKind::Boolean, &BooleanIdents(), true, def ? 1 : 0);
  }
  template <auto G, auto S = G>
  ClassBuilder& BoolNoDefault(std::string_view name) {
    return Ord<G, S>(name, PropKind::Boolean, &BooleanIdents(), false, 0);
  }
  template <auto G, auto S = G>
  ClassBuilder& Enum(std::string_view name, const EnumInfo& e, std::int64_t def) {
    return Ord<G, S>(name, PropKind::Enum, &e, true, def);
  }
  template <auto G, auto S = G>
  ClassBuilder& Set(std::string_view name, const EnumInfo& e, std::int64_t def) {
    return Ord<G, S>(name, PropKind::Set, &e, true, def);
  }
  template <auto G, auto S = G>
  ClassBuilder& SetNoDefault(std::string_view name, const EnumInfo& e) {
    return Ord<G, S>(name, PropKind::Set, &e, false, 0);
  }
  template <auto G, auto S = G>
  ClassBuilder& Float(std::string_view name) {
    PropInfo p = Base(name, PropKind::Float);
    p.GetFloat = [](const TPersistent* o) -> double { return detail::Get<T, G>(o); };
    if constexpr (!std::is_same_v<decltype(S), std::nullptr_t>)
      p.SetFloat = [](TPersistent* o, double v) { detail::Set<T, S>(o, v); };
    return Add(p);
  }
  template <auto G, auto S = G>
  ClassBuilder& String(std::string_view name, PropKind kind = PropKind::String) {
    PropInfo p = Base(name, kind);
    p.GetStr = [](const TPersistent* o) -> std::string { return detail::Get<T, G>(o); };
    if constexpr (!std::is_same_v<decltype(S), std::nullptr_t>)
      p.SetStr = [](TPersistent* o, const std::string& v) { detail::Set<T, S>(o, v); };
    return Add(p);
  }
  template <auto G, auto S = G>
  ClassBuilder& Event(std::string_view name) {
    return String<G, S>(name, PropKind::Event);
  }
  template <auto G, auto S = G>
  ClassBuilder& WideString(std::string_view name) {
    PropInfo p = Base(name, PropKind::WideString);
    p.GetWStr = [](const TPersistent* o) -> std::u16string { return detail::Get<T, G>(o); };
    if constexpr (!std::is_same_v<decltype(S), std::nullptr_t>)
      p.SetWStr = [](TPersistent* o, const std::u16string& v) { detail::Set<T, S>(o, v); };
    return Add(p);
  }
  // A list of lines held as std::vector<std::string>.
  template <auto M>
  ClassBuilder& Strings(std::string_view name) {
    PropInfo p = Base(name, PropKind::Strings);
    p.GetStr = [](const TPersistent* o) -> std::string { return JoinLines(detail::Get<T, M>(o)); };
    p.SetStr = [](TPersistent* o, const std::string& v) { static_cast<T*>(o)->*M = SplitLines(v); };
    return Add(p);
  }
  template <auto M>
  ClassBuilder& WideStrings(std::string_view name) {
    PropInfo p = Base(name, PropKind::WideStrings);
    p.GetWStr = [](const TPersistent* o) -> std::u16string { return JoinLines(detail::Get<T, M>(o)); };
    p.SetWStr = [](TPersistent* o, const std::u16string& v) { static_cast<T*>(o)->*M = SplitLines(v); };
    return Add(p);
  }
  template <auto G, auto S = G>
  ClassBuilder& VariantProp(std::string_view name) {
    PropInfo p = Base(name, PropKind::Variant);
    p.GetVar = [](const TPersistent* o) -> lapora::Variant { return detail::Get<T, G>(o); };
    if constexpr (!std::is_same_v<decltype(S), std::nullptr_t>)
      p.SetVar = [](TPersistent* o, const lapora::Variant& v) { detail::Set<T, S>(o, v); };
    return Add(p);
  }
  // A sub-object; the getter returns a pointer. The optional setter copies.
  template <auto G>
  ClassBuilder& Object(std::string_view name, const ClassInfo& cls, PropKind kind = PropKind::Object) {
    PropInfo p = Base(name, kind);
    p.Class = &cls;
    p.GetObj = [](const TPersistent* o) -> TPersistent* {
      return const_cast<TPersistent*>(static_cast<const TPersistent*>(detail::Get<T, G>(o)));
    };
    return Add(p);
  }
  // A sub-object made on first use: G creates it, P answers it or a shared
  // instance with initial values (see PropInfo::PeekObj).
  template <auto G, auto P>
  ClassBuilder& LazyObject(std::string_view name, const ClassInfo& cls) {
    Object<G>(name, cls);
    info_.Props.back().PeekObj = [](const TPersistent* o) -> const TPersistent* {
      return static_cast<const TPersistent*>(&detail::Get<T, P>(o));
    };
    return *this;
  }
  template <auto G>
  ClassBuilder& Collection(std::string_view name, const ClassInfo& cls) {
    return Object<G>(name, cls, PropKind::Collection);
  }
  // A reference to another component; the setter takes the target's pointer.
  template <auto G, auto S>
  ClassBuilder& Reference(std::string_view name, const ClassInfo& (*cls)()) {
    PropInfo p = Base(name, PropKind::Component);
    p.RefClassFn = cls;
    p.GetObj = [](const TPersistent* o) -> TPersistent* {
      return const_cast<TPersistent*>(static_cast<const TPersistent*>(detail::Get<T, G>(o)));
    };
    p.SetObj = [](TPersistent* o, TPersistent* v) {
      using Target = typename detail::MemberType<decltype(S)>::type;
      detail::Set<T, S>(o, static_cast<Target>(v));
    };
    return Add(p);
  }

  // Modifiers for the property declared last.
  ClassBuilder& NotStored() {
    info_.Props.back().Stored = false;
    return *this;
  }
  ClassBuilder& OnDemand() {
    info_.Props.back().OnDemand = true;
    return *this;
  }
  ClassBuilder& StoredIf(StoredFn fn) {
    info_.Props.back().StoredIf = fn;
    return *this;
  }
  // Re-declares an inherited property with another default.
  ClassBuilder& Default(std::string_view name, std::int64_t def) {
    for (auto& p : info_.Props)
      if (p.Name == name) {
        p.HasDefault = true;
        p.DefaultOrd = def;
      }
    return *this;
  }
  ClassBuilder& MakeStored(std::string_view name) {
    for (auto& p : info_.Props)
      if (p.Name == name) p.Stored = true;
    return *this;
  }
  // Hides an inherited property (it stays readable through the C++ API).
  ClassBuilder& Unpublish(std::string_view name) {
    std::erase_if(info_.Props, [&](const PropInfo& p) { return p.Name == name; });
    return *this;
  }
  ClassBuilder& Creator() {
    info_.Create = [](TComponent* owner) -> TPersistent* {
      if constexpr (std::is_constructible_v<T, TComponent*>)
        return new T(owner);
      else
        return new T();
    };
    return *this;
  }
  ClassInfo Build() {
    info_.BuildIndex();
    return std::move(info_);
  }

  static const EnumInfo& BooleanIdents() {
    static const EnumInfo e{"Boolean", {"False", "True"}};
    return e;
  }

 private:
  PropInfo Base(std::string_view name, PropKind kind) {
    PropInfo p;
    p.Name = name;
    p.Kind = kind;
    return p;
  }
  ClassBuilder& Add(const PropInfo& p) {
    // A re-declaration replaces the inherited entry at its place.
    for (auto& q : info_.Props)
      if (q.Name == p.Name) {
        q = p;
        return *this;
      }
    info_.Props.push_back(p);
    return *this;
  }
  template <auto G, auto S>
  ClassBuilder& Ord(std::string_view name, PropKind kind, const EnumInfo* e, bool hasDef, std::int64_t def) {
    PropInfo p = Base(name, kind);
    p.Enum = e;
    p.HasDefault = hasDef;
    p.DefaultOrd = def;
    p.GetOrd = [](const TPersistent* o) -> std::int64_t {
      using V = std::decay_t<decltype(detail::Get<T, G>(o))>;
      if constexpr (std::is_same_v<V, std::uint32_t>)
        return static_cast<std::int32_t>(detail::Get<T, G>(o));
      else
        return static_cast<std::int64_t>(detail::Get<T, G>(o));
    };
    if constexpr (!std::is_same_v<decltype(S), std::nullptr_t>)
      p.SetOrd = [](TPersistent* o, std::int64_t v) { detail::Set<T, S>(o, v); };
    return Add(p);
  }

  ClassInfo info_;
};

// Declares the class-information members of a class.
#define LAPORA_CLASS_INFO()                               \
  static const ::lapora::ClassInfo& StaticClassInfo();    \
  const ::lapora::ClassInfo& ClassType() const override { \
    return StaticClassInfo();                             \
  }

}  // namespace lapora
