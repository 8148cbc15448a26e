/*
 * Implements the script object model: items (variables, constants, types, procedures, classes with
 * methods, properties and events), parsing of host method declarations, and the TfsScript
 * container that indexes items by upper-cased name and chains lookups through parent scripts to a
 * shared global script. Host code registers items through the Add* calls, which parse declaration
 * strings where needed. Compile joins Lines into one text, lets TfsILParser build a syntax tree
 * and TfsProgramBuilder turn it into items and statements. Execute, CallProc and Evaluate then run
 * them inside an Entry guard that saves and restores the runtime shared by the whole script tree.
 */
#include "script/script.h"

#include <charconv>

#include "base/conversions.h"
#include "base/error.h"
#include "base/strings.h"
#include "script/nodes.h"
#include "script/program_builder.h"

namespace lapora {

// Built-in kinds map to fixed display names; fvtClass, fvtEnum and every other kind return
// type_name unchanged, so a class variable shows its class name.
std::string fsTypeName(TfsVarType t, std::string_view type_name) {
  switch (t) {
    case fvtInt:
      return "Integer";
    case fvtBool:
      return "Boolean";
    case fvtFloat:
      return "Extended";
    case fvtChar:
      return "Char";
    case fvtString:
      return "String";
    case fvtArray:
      return "Array";
    case fvtVariant:
      return "Variant";
    case fvtInt64:
      return "Int64";
    case fvtConstructor:
      return "Constructor";
    default:
      return std::string(type_name);
  }
}

// ---------------------------------------------------------------- items

TfsCustomVariable::TfsCustomVariable(TfsItemKind kind, std::string name, TfsVarType typ,
                                     std::string type_name)
    : kind_(kind), name_(std::move(name)), typ_(typ), type_name_(std::move(type_name)) {}

TfsCustomVariable::~TfsCustomVariable() = default;

// A slot of zero or more marks a procedure local. While that procedure has an active frame the
// value lives in active_frame[slot]; otherwise it lives in the item's own value field. The
// on_get_value hook may override the stored value, but an empty result from the hook falls back to
// it.
Variant TfsCustomVariable::Value() const {
  const Variant& stored =
      slot >= 0 && owner_proc && owner_proc->active_frame ? owner_proc->active_frame[slot] : value;
  if (on_get_value) {
    Variant v = on_get_value(name_, typ_, stored);
    if (!v.IsEmpty()) return v;
  }
  return stored;
}

// Writes to read-only items are dropped without error. The destination follows the same slot and
// frame rule as Value, and fsStoreTyped receives the item's type along with a fresh copy of the
// value.
void TfsCustomVariable::SetValue(const Variant& v) {
  if (read_only) return;
  Variant& dst = slot >= 0 && owner_proc && owner_proc->active_frame ? owner_proc->active_frame[slot] : value;
  fsStoreTyped(dst, Variant(v), typ_);
}

// fsReadDeclaration marks only the last name of a defaulted group as optional, so "a, b: Integer =
// 0" counts one required parameter.
int TfsCustomVariable::RequiredCount() const {
  int n = 0;
  for (const auto& p : params)
    if (!p->is_optional) ++n;
  return n;
}

// Each procedure owns a local child script of parent, and that script's proc_ points back here, so
// lookups inside the body go from the locals to the enclosing scope.
TfsProcVariable::TfsProcVariable(std::string name, TfsVarType typ, std::string type_name, TfsScript* parent)
    : TfsCustomVariable(TfsItemKind::Proc, std::move(name), typ, std::move(type_name)),
      local_(std::make_unique<TfsScript>(parent)) {
  local_->proc_ = this;
}

TfsProcVariable::~TfsProcVariable() = default;

// A class is its own type name; the ancestor is kept as text and linked to its item later if it is
// not yet registered.
TfsClassVariable::TfsClassVariable(std::string name, std::string ancestor)
    : TfsCustomVariable(TfsItemKind::Class, name, fvtClass, name), ancestor_(std::move(ancestor)) {}

namespace {

// unordered_map::emplace keeps the first entry on a duplicate name, so a later member with the
// same name is still owned by members but cannot be found by name.
template <typename T>
T* AddMember(std::vector<std::unique_ptr<TfsCustomVariable>>& members,
             std::unordered_map<std::string, TfsCustomVariable*>& by_name, std::unique_ptr<T> m) {
  T* raw = m.get();
  by_name.emplace(UpperCase(raw->Name()), raw);
  members.push_back(std::move(m));
  return raw;
}

std::unique_ptr<TfsMethodHelper> MakeMethod(const TfsDeclaration& d, std::string_view declaration,
                                            const TfsScript* scope);

}  // namespace

// The declaration is parsed against the class's script, so parameter and result types resolve to
// the types visible there.
TfsMethodHelper* TfsClassVariable::AddMethod(std::string_view declaration, TfsCallMethodEvent callback) {
  const TfsDeclaration d = fsReadDeclaration(declaration, script);
  auto m = MakeMethod(d, declaration, script);
  m->callback = std::move(callback);
  m->cls = this;
  return AddMember(members_, by_name_, std::move(m));
}

// The leading word is replaced by "function" and a Constructor result is appended. "constructor
// Create(AOwner: TComponent);" becomes "function Create(AOwner: TComponent): Constructor"; text
// without a blank, such as "Create", becomes "function Create: Constructor". The type is then
// forced to fvtConstructor with the class name as type name.
TfsMethodHelper* TfsClassVariable::AddConstructor(std::string_view declaration, TfsCallMethodEvent callback) {
  const std::size_t blank = declaration.find(' ');
  std::string decl = "function";
  decl += blank == std::string_view::npos ? std::string(" ") + std::string(declaration)
                                          : std::string(declaration.substr(blank));
  while (!decl.empty() && (decl.back() == ';' || decl.back() == ' ')) decl.pop_back();
  decl += ": Constructor";
  TfsMethodHelper* m = AddMethod(decl, std::move(callback));
  m->typ_ = fvtConstructor;
  m->type_name_ = Name();
  return m;
}

// Without a setter the property is read-only.
TfsPropertyHelper* TfsClassVariable::AddProperty(std::string_view name, std::string_view type_name,
                                                 TfsGetValueEvent getter, TfsSetValueEvent setter) {
  auto p = std::make_unique<TfsPropertyHelper>(TfsItemKind::Property, std::string(name),
                                               fsResolveType(script, type_name), std::string(type_name));
  p->getter = std::move(getter);
  p->setter = std::move(setter);
  p->read_only = !p->setter;
  p->cls = this;
  p->upper_name = UpperCase(name);
  return AddMember(members_, by_name_, std::move(p));
}

// Events are String-typed properties with no getter; a value is passed on through event_setter.
TfsPropertyHelper* TfsClassVariable::AddEvent(std::string_view name, TfsSetEventEvent setter) {
  auto p = std::make_unique<TfsPropertyHelper>(TfsItemKind::Property, std::string(name), fvtString,
                                               std::string("String"));
  p->event_setter = std::move(setter);
  p->cls = this;
  p->upper_name = UpperCase(name);
  return AddMember(members_, by_name_, std::move(p));
}

// The handler runs with write_back set, the same mode as CallFunction1.
Variant TfsEventHandler::Fire(VariantArray& args) {
  return script_->CallProc(proc_, args.data(), static_cast<int>(args.size()), true);
}

// Handlers are owned by the script and live until Clear releases them.
TfsEventHandler* TfsScript::AddEventHandler(TfsProcVariable* proc, void* instance) {
  event_handlers_.push_back(std::make_unique<TfsEventHandler>(this, proc, instance));
  return event_handlers_.back().get();
}

// param_types is comma-separated and each entry becomes a numbered parameter. "Integer, String"
// with name "Items" and type "Variant" gives "function Items(p0: Integer; p1: String): Variant".
// Empty entries are skipped without using a number, and the start <= size condition makes the text
// after the last comma count.
TfsMethodHelper* TfsClassVariable::AddIndexProperty(std::string_view name, std::string_view param_types,
                                                    std::string_view type_name, TfsCallMethodEvent callback,
                                                    bool is_default) {
  std::string decl = "function " + std::string(name) + "(";
  int i = 0;
  std::size_t start = 0;
  while (start <= param_types.size()) {
    std::size_t comma = param_types.find(',', start);
    if (comma == std::string_view::npos) comma = param_types.size();
    const std::string_view t = TrimView(param_types.substr(start, comma - start));
    if (!t.empty()) {
      if (i > 0) decl += "; ";
      decl += "p" + std::to_string(i++) + ": " + std::string(t);
    }
    start = comma + 1;
  }
  decl += "): " + std::string(type_name);
  TfsMethodHelper* m = AddMethod(decl, std::move(callback));
  m->index_property = true;
  if (is_default) default_property = m;
  return m;
}

// Walks up the class chain. When an ancestor is known only by name it is looked up in the class's
// script and cached in ancestor_item before stepping on; a class naming itself as ancestor is left
// unlinked, which ends the walk.
TfsCustomVariable* TfsClassVariable::FindMember(std::string_view name) const {
  for (const TfsClassVariable* c = this; c; c = c->Ancestor()) {
    auto it = c->by_name_.find(UpperCase(name));
    if (it != c->by_name_.end()) return it->second;
    if (!c->ancestor_item && !c->ancestor_.empty() && c->script) {
      const_cast<TfsClassVariable*>(c)->ancestor_item = c->script->FindClass(c->ancestor_);
      if (c->ancestor_item == c) const_cast<TfsClassVariable*>(c)->ancestor_item = nullptr;
    }
  }
  return nullptr;
}

// Also true when only the ancestor's name matches, even if that class was never registered. The
// guard stops after 256 steps, which bounds the walk on a cyclic chain.
bool TfsClassVariable::InheritsFrom(std::string_view class_name) const {
  int guard = 0;
  for (const TfsClassVariable* c = this; c && guard < 256; c = c->Ancestor(), ++guard) {
    if (SameText(c->Name(), class_name) || SameText(c->ancestor_, class_name)) return true;
    if (!c->ancestor_item && !c->ancestor_.empty() && c->script) {
      TfsClassVariable* a = c->script->FindClass(c->ancestor_);
      if (a != c) const_cast<TfsClassVariable*>(c)->ancestor_item = a;
    }
  }
  return false;
}

// The nearest default property up the chain wins over those of ancestors.
TfsMethodHelper* TfsClassVariable::DefaultProperty() const {
  for (const TfsClassVariable* c = this; c; c = c->Ancestor())
    if (c->default_property) return c->default_property;
  return nullptr;
}

// ---------------------------------------------------------------- declarations

Variant fsLiteralValue(std::string_view token) {
  // A quoted token loses its first and last character, with no other unescaping. Integers within
  // 32 bits become int and larger ones long long. Anything else must parse completely as a double:
  // "1.5" gives 1.5, "1.5x" throws EConvertError.
  if (!token.empty() && token[0] == '\'')
    return Variant(token.size() >= 2 ? token.substr(1, token.size() - 2) : std::string_view());
  std::int64_t i;
  if (TryStrToInt64(token, i)) {
    if (i >= INT32_MIN && i <= INT32_MAX) return Variant(static_cast<int>(i));
    return Variant(static_cast<long long>(i));
  }
  double d = 0;
  const auto r = std::from_chars(token.data(), token.data() + token.size(), d);
  if (r.ec != std::errc() || r.ptr != token.data() + token.size())
    throw EConvertError("'" + std::string(token) + "' is not a valid number");
  return Variant(d);
}

// Non-arrays give 0 when empty or null, otherwise their integer value. An array becomes a 64-bit
// mask in which a Null entry between two values marks a range: [1, Null, 3, 5] sets bits 1 to 3
// and 5, giving 46. Members outside 0..63 throw ERangeError.
std::int64_t fsSetToOrd(const Variant& v) {
  if (!v.IsArray()) return v.IsEmptyOrNull() ? 0 : v.ToInt64();
  const VariantArray& a = v.Items();
  std::int64_t bits = 0;
  auto add = [&bits](std::int64_t lo, std::int64_t hi) {
    if (lo < 0 || hi > 63) {
      const std::int64_t bad = lo < 0 ? lo : hi;
      throw ERangeError("Set member " + std::to_string(bad) + " is out of range (0..63)");
    }
    for (std::int64_t n = lo; n <= hi; ++n) bits |= std::int64_t{1} << n;
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].IsNull()) continue;
    const std::int64_t lo = a[i].ToInt64();
    if (i + 2 < a.size() && a[i + 1].IsNull()) {
      add(lo, a[i + 2].ToInt64());
      i += 2;
    } else {
      add(lo, lo);
    }
  }
  return bits;
}

namespace {

// Names are matched without regard to case by fsResolveType and are registered as Type items in
// the global script.
const struct {
  const char* name;
  TfsVarType typ;
} kStandardTypes[] = {
    {"Byte", fvtInt},        {"Word", fvtInt},
    {"Integer", fvtInt},     {"Longint", fvtInt},
    {"Cardinal", fvtInt},    {"TColor", fvtInt},
    {"TAlphaColor", fvtInt}, {"Boolean", fvtBool},
    {"Real", fvtFloat},      {"Single", fvtFloat},
    {"Double", fvtFloat},    {"Extended", fvtFloat},
    {"Currency", fvtFloat},  {"TDate", fvtFloat},
    {"TTime", fvtFloat},     {"TDateTime", fvtFloat},
    {"Char", fvtChar},       {"String", fvtString},
    {"Variant", fvtVariant}, {"Pointer", fvtVariant},
    {"Array", fvtArray},     {"Constructor", fvtConstructor},
    {"Int64", fvtInt64},
};

[[noreturn]] void BadDeclaration(std::string_view text) {
  throw Exception("Invalid declaration: " + std::string(text));
}

// Procedures are typed Variant; a function's result type resolves in the given scope.
std::unique_ptr<TfsMethodHelper> MakeMethod(const TfsDeclaration& d, std::string_view declaration,
                                            const TfsScript* scope) {
  const TfsVarType t = d.is_function ? fsResolveType(scope, d.result_type) : fvtVariant;
  auto m = std::make_unique<TfsMethodHelper>(TfsItemKind::Method, d.name, t,
                                             d.is_function ? d.result_type : std::string("Variant"));
  for (const auto& p : d.params) m->params.push_back(std::make_unique<TfsParamItem>(p));
  m->upper_name = UpperCase(d.name);
  m->is_macro = d.is_macro;
  m->declaration.assign(declaration);
  return m;
}

}  // namespace

// A Type item visible from scope overrides a built-in name. An empty name gives Variant, and any
// unknown name is taken as a class, so "TStringList" gives fvtClass.
TfsVarType fsResolveType(const TfsScript* scope, std::string_view type_name) {
  if (type_name.empty()) return fvtVariant;
  if (scope)
    if (TfsCustomVariable* t = scope->Find(type_name); t && t->Kind() == TfsItemKind::Type) return t->Typ();
  for (const auto& s : kStandardTypes)
    if (SameText(s.name, type_name)) return s.typ;
  return fvtClass;
}

// Reads "[macro]function|procedure Name[(params)][: Result]". When extended_charset is set, bytes
// 128 to 255 count as identifier characters.
TfsDeclaration fsReadDeclaration(std::string_view text, const TfsScript* scope, bool extended_charset) {
  TfsDeclaration d;
  TfsParser p;
  if (extended_charset)
    for (int c = 128; c < 256; ++c) p.AddIdentChar(static_cast<unsigned char>(c));
  p.SetText(text);
  const std::string kind = LowerCase(p.ReadWord());
  std::string k = kind;
  // The prefix is joined to the keyword, as in "macrofunction", because ReadWord returns one word.
  if (k.rfind("macro", 0) == 0) {
    d.is_macro = true;
    k = k.substr(5);
  }
  if (k == "function")
    d.is_function = true;
  else if (k != "procedure")
    BadDeclaration(text);
  d.name.assign(p.ReadWord());
  if (d.name.empty()) BadDeclaration(text);
  if (d.is_function) {
    // The result type is the first word after the last colon in the whole text.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) BadDeclaration(text);
    TfsParser rp;
    rp.SetText(text.substr(colon + 1));
    d.result_type.assign(rp.ReadWord());
    if (d.result_type.empty()) BadDeclaration(text);
  }
  p.SkipSpaces();
  // A declaration without "(" has no parameters.
  if (p.ReadPunct() != "(") return d;
  for (;;) {
    p.SkipSpaces();
    if (p.ReadPunct() == ")") break;
    // Puts back the punctuation just read, since it was not ")", before reading the group's names.
    p.SetPosition(p.LastPosition());
    bool is_var = false;
    std::string w(p.ReadWord());
    // var marks a by-reference parameter; const is accepted and then dropped.
    if (SameText(w, "var")) {
      is_var = true;
      w.assign(p.ReadWord());
    } else if (SameText(w, "const")) {
      w.assign(p.ReadWord());
    }
    std::vector<std::string> names;
    if (w.empty()) BadDeclaration(text);
    names.push_back(w);
    for (;;) {
      p.SkipSpaces();
      const int at = p.Position();
      if (p.ReadPunct() != ",") {
        p.SetPosition(at);
        break;
      }
      names.emplace_back(p.ReadWord());
      if (names.back().empty()) BadDeclaration(text);
    }
    p.SkipSpaces();
    if (p.ReadPunct() != ":") BadDeclaration(text);
    std::string type(p.ReadWord());
    if (type.empty()) BadDeclaration(text);
    // "array of T" is consumed, but the parameter type stays "array" and the element type is
    // discarded.
    if (SameText(type, "array")) {
      const int at = p.Position();
      if (SameText(p.ReadWord(), "of"))
        p.ReadWord();
      else
        p.SetPosition(at);
    }
    bool has_default = false;
    Variant def;
    p.SkipSpaces();
    int at = p.Position();
    // A default may be a number with an optional minus, a quoted string, True or False when no
    // item of that name is visible, or the current value of a visible variable; any other name
    // gives Null.
    if (p.ReadPunct() == "=") {
      has_default = true;
      p.SkipSpaces();
      bool neg = false;
      at = p.Position();
      if (p.ReadPunct() == "-")
        neg = true;
      else
        p.SetPosition(at);
      std::string tok = p.ReadNumber();
      if (!tok.empty()) {
        def = fsLiteralValue((neg ? "-" : "") + tok);
      } else if (!(tok = p.ReadString()).empty()) {
        def = fsLiteralValue(tok);
      } else {
        const std::string name(p.ReadWord());
        if (name.empty()) BadDeclaration(text);
        TfsCustomVariable* c = scope ? scope->Find(name) : nullptr;
        if (!c && SameText(name, "True"))
          def = Variant(true);
        else if (!c && SameText(name, "False"))
          def = Variant(false);
        else
          def = c && c->Kind() == TfsItemKind::Variable ? c->value : Variant::Null();
      }
    } else {
      p.SetPosition(at);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      TfsParamItem item;
      item.name = names[i];
      item.type_name = type;
      item.typ = fsResolveType(scope, type);
      item.is_var = is_var;
      // Only the last name of a group takes the default, so in "a, b: Integer = 0" only b becomes
      // optional.
      if (has_default && i + 1 == names.size()) {
        item.is_optional = true;
        item.default_value = def;
      }
      d.params.push_back(std::move(item));
    }
    p.SkipSpaces();
    const std::string_view sep = p.ReadPunct();
    if (sep == ")") break;
    // Groups must be separated by ";" and end with ")".
    if (sep != ";") BadDeclaration(text);
  }
  return d;
}

// ---------------------------------------------------------------- the script

namespace {

// applied counts the modules already run against the global script, so each runs once.
struct GlobalState {
  std::vector<TfsScript::TfsModule> modules;
  std::size_t applied = 0;
};

GlobalState& Modules() {
  static GlobalState s;
  return s;
}

void RegisterSystemTypes(TfsScript& g) {
  for (const auto& s : kStandardTypes) g.AddType(s.name, s.typ);
  g.AddConst("True", "Boolean", Variant(true));
  g.AddConst("False", "Boolean", Variant(false));
  // nil is registered as the integer 0, distinct from Null.
  g.AddConst("nil", "Variant", Variant(0));
  g.AddConst("Null", "Variant", Variant::Null());
  g.AddVariable("ExceptionClassName", "String", Variant(""));
  g.AddVariable("ExceptionMessage", "String", Variant(""));
}

}  // namespace

TfsScript::TfsScript(TfsScript* parent) : Parent(parent) {}

// Statements are released before the items.
TfsScript::~TfsScript() {
  statements_.clear();
  items_.clear();
}

// System types are registered once on the first call. A module registered later is applied on the
// next call to Global, not at registration.
TfsScript& TfsScript::Global() {
  static TfsScript g;
  static bool system_done = false;
  if (!system_done) {
    system_done = true;
    g.is_global_ = true;
    RegisterSystemTypes(g);
  }
  GlobalState& m = Modules();
  while (m.applied < m.modules.size()) {
    auto module = m.modules[m.applied++];
    module(g);
  }
  return g;
}

void TfsScript::RegisterModule(TfsModule module) {
  Modules().modules.push_back(std::move(module));
}

TfsScript* TfsScript::Root() {
  TfsScript* s = this;
  while (s->Parent) s = s->Parent;
  return s;
}

// One runtime is shared by the whole tree, created at the root on first use.
TfsRuntime& TfsScript::Runtime() {
  TfsScript* r = Root();
  if (!r->runtime_) r->runtime_ = std::make_unique<TfsRuntime>();
  return *r->runtime_;
}

// AddedBy is recorded so ClearItems can remove one owner's items; items of the global script are
// flagged from_module.
TfsCustomVariable* TfsScript::AddItem(std::unique_ptr<TfsCustomVariable> item) {
  item->added_by = AddedBy;
  item->from_module = is_global_;
  TfsCustomVariable* raw = item.get();
  by_name_.emplace(UpperCase(raw->Name()), raw);
  items_.push_back(std::move(item));
  return raw;
}

// With duplicate names, the earliest item in items_ becomes the indexed one.
void TfsScript::RebuildIndex() {
  by_name_.clear();
  for (const auto& it : items_) by_name_.emplace(UpperCase(it->Name()), it.get());
}

TfsCustomVariable* TfsScript::FindLocal(std::string_view name) const {
  auto it = by_name_.find(UpperCase(name));
  return it == by_name_.end() ? nullptr : it->second;
}

// Each scope's own items come first; a non-global script with rtti_added_ set also checks the
// global script's items before moving to its parent.
TfsCustomVariable* TfsScript::Find(std::string_view name) const {
  for (const TfsScript* s = this; s; s = s->Parent) {
    if (TfsCustomVariable* v = s->FindLocal(name)) return v;
    if (s->rtti_added_ && !s->is_global_)
      if (TfsCustomVariable* v = Global().FindLocal(name)) return v;
  }
  return nullptr;
}

// A visible item that is not a class hides a global class of the same name, because the global
// fallback runs only when nothing is found.
TfsClassVariable* TfsScript::FindClass(std::string_view name) const {
  TfsCustomVariable* v = Find(name);
  if (v && v->Kind() == TfsItemKind::Class) return static_cast<TfsClassVariable*>(v);
  if (!v) {
    TfsCustomVariable* g = Global().FindLocal(name);
    if (g && g->Kind() == TfsItemKind::Class) return static_cast<TfsClassVariable*>(g);
  }
  return nullptr;
}

TfsCustomVariable* TfsScript::AddType(std::string_view name, TfsVarType typ) {
  return AddItem(
      std::make_unique<TfsCustomVariable>(TfsItemKind::Type, std::string(name), typ, std::string(name)));
}

// An existing class is returned as it is and the ancestor argument is ignored. An ancestor not yet
// registered is linked later by FindMember or InheritsFrom.
TfsClassVariable* TfsScript::AddClass(std::string_view name, std::string_view ancestor) {
  if (TfsClassVariable* c = FindClass(name)) return c;
  auto c = std::make_unique<TfsClassVariable>(std::string(name), std::string(ancestor));
  c->script = this;
  c->ancestor_item = ancestor.empty() ? nullptr : FindClass(ancestor);
  return static_cast<TfsClassVariable*>(AddItem(std::move(c)));
}

TfsCustomVariable* TfsScript::AddConst(std::string_view name, std::string_view type_name,
                                       const Variant& value) {
  // Outside the global script, a name visible anywhere up the chain is refused with nullptr; the
  // global script adds it regardless.
  if (Find(name) && !is_global_) return nullptr;
  auto v = std::make_unique<TfsCustomVariable>(TfsItemKind::Variable, std::string(name),
                                               fsResolveType(this, type_name), std::string(type_name));
  v->value = value;
  v->read_only = true;
  return AddItem(std::move(v));
}

TfsCustomVariable* TfsScript::AddVariable(std::string_view name, std::string_view type_name,
                                          const Variant& value) {
  // The global script refuses only its own duplicates; others refuse any visible name.
  // OnGetVarValue is copied at creation, so later changes to the hook do not reach this variable.
  if (FindLocal(name) || (!is_global_ && Find(name))) return nullptr;
  auto v = std::make_unique<TfsCustomVariable>(TfsItemKind::Variable, std::string(name),
                                               fsResolveType(this, type_name), std::string(type_name));
  v->value = value;
  v->on_get_value = OnGetVarValue;
  return AddItem(std::move(v));
}

// No duplicate check is made here.
TfsCustomVariable* TfsScript::AddObject(std::string_view name, void* instance, std::string_view class_name) {
  auto v = std::make_unique<TfsCustomVariable>(TfsItemKind::Variable, std::string(name), fvtClass,
                                               std::string(class_name));
  v->value = Variant::FromObject(instance);
  return AddItem(std::move(v));
}

// "Red, Green, Blue" adds read-only constants valued 0, 1 and 2 of the enum type; empty entries
// are skipped without using a number.
void TfsScript::AddEnum(std::string_view type_name, std::string_view names) {
  AddType(type_name, fvtEnum);
  int i = 0;
  std::size_t start = 0;
  while (start <= names.size()) {
    std::size_t comma = names.find(',', start);
    if (comma == std::string_view::npos) comma = names.size();
    const std::string_view n = TrimView(names.substr(start, comma - start));
    if (!n.empty()) {
      auto v = std::make_unique<TfsCustomVariable>(TfsItemKind::Variable, std::string(n), fvtEnum,
                                                   std::string(type_name));
      v->value = Variant(i++);
      v->read_only = true;
      AddItem(std::move(v));
    }
    start = comma + 1;
  }
}

TfsMethodHelper* TfsScript::AddMethod(std::string_view declaration, TfsCallMethodEvent callback,
                                      std::string_view category, std::string_view description) {
  const TfsDeclaration d = fsReadDeclaration(declaration, this, ExtendedCharset);
  auto m = MakeMethod(d, declaration, this);
  m->callback = std::move(callback);
  m->category.assign(category);
  m->description = description.empty() ? d.name : std::string(description);
  return static_cast<TfsMethodHelper*>(AddItem(std::move(m)));
}

// Splits on CRLF, CR or LF, and a final line break adds no empty line: "a\r\nb\n" gives ["a",
// "b"].
void TfsScript::SetText(std::string_view text) {
  Lines.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    while (j < text.size() && text[j] != '\r' && text[j] != '\n') ++j;
    Lines.emplace_back(text.substr(i, j - i));
    if (j < text.size() && text[j] == '\r') ++j;
    if (j < text.size() && text[j] == '\n') ++j;
    i = j;
  }
}

bool TfsScript::Compile() {
  ErrorMessage.clear();
  ErrorPosition.clear();
  ErrorUnit.clear();
  TfsILParser parser;
  parser.ExtendedCharset = ExtendedCharset;
  parser.IncludePath = IncludePath;
  if (OnGetUnit) parser.OnGetUnit = OnGetUnit;
  parser.SelectLanguage(SyntaxType);
  std::string text;
  // Lines are joined back with CRLF, so positions the parser reports refer to this rebuilt text.
  for (const auto& l : Lines) {
    text += l;
    text += "\r\n";
  }
  const bool ok = parser.BuildSyntaxTree(text);
  ErrorMessage = parser.ErrorMessage;
  ErrorPosition = parser.ErrorPosition;
  ErrorUnit = parser.ErrorUnit;
  if (!ok) return ErrorMessage.empty();
  declare_vars_ = parser.DeclareVars();
  TfsProgramBuilder builder(this, &parser, text);
  if (!builder.Build()) {
    ErrorMessage = builder.error_message;
    ErrorPosition = builder.error_pos;
    ErrorUnit = builder.error_unit;
    return false;
  }
  return true;
}

namespace {

// Sets up the runtime for a call from the host and restores it afterwards,
// so that host callbacks may call back into scripts.
struct Entry {
  TfsRuntime& rt;
  TfsScript* root;
  std::uint8_t flow;
  TfsScript* line_script;
  const TfsStatement* current;
  bool was_running;
  const char* stack_base;
  // Saves the shared runtime fields that the destructor restores. The outermost entry records the
  // address of a local as stack_base. flow is cleared so a terminate or exit flag from an outer
  // run does not stop this call, and line events go to the nearest script up the chain with
  // OnRunLine.
  Entry(TfsScript* s, bool line_events) : rt(s->Runtime()), root(s->Root()) {
    flow = rt.flow;
    line_script = rt.line_script;
    current = rt.current;
    was_running = s->Root()->IsMainProgram;
    stack_base = rt.stack_base;
    char probe;
    if (!rt.stack_base) rt.stack_base = &probe;
    rt.flow = 0;
    rt.line_script = nullptr;
    if (line_events)
      for (TfsScript* c = s; c; c = c->Parent)
        if (c->OnRunLine) {
          rt.line_script = c;
          break;
        }
  }
  // Restoring flow here means flags raised during the call do not survive past it.
  ~Entry() {
    rt.flow = flow;
    rt.line_script = line_script;
    rt.current = current;
    rt.stack_base = stack_base;
  }
};

}  // namespace

// Done is declared after Entry, so it resets is_running_ and IsMainProgram first, even when
// execution throws.
void TfsScript::Execute() {
  Entry e(this, true);
  is_running_ = true;
  IsMainProgram = true;
  struct Done {
    TfsScript* s;
    ~Done() {
      s->is_running_ = false;
      s->IsMainProgram = false;
    }
  } done{this};
  fsExecList(e.rt, statements_);
}

// The previous is_running_ is restored rather than cleared, so a call made while the script runs
// leaves it running. Only extra arguments are rejected here.
Variant TfsScript::CallProc(TfsProcVariable* proc, Variant* args, int count, bool write_back) {
  Entry e(this, true);
  const bool was = is_running_;
  is_running_ = true;
  struct Done {
    TfsScript* s;
    bool was;
    ~Done() { s->is_running_ = was; }
  } done{this, was};
  if (count > proc->Count()) throw Exception("Too many actual parameters");
  Variant r = fsRunProc(e.rt, proc, args, count, write_back);
  return r;
}

// The arguments are copied and write_back is off, so the caller's array is never changed. A
// missing name or a non-procedure gives Null.
Variant TfsScript::CallFunction(std::string_view name, const VariantArray& args, bool search_parents) {
  TfsCustomVariable* v = search_parents ? Find(name) : FindLocal(name);
  if (!v || v->Kind() != TfsItemKind::Proc) return Variant::Null();
  VariantArray copy = args;
  return CallProc(static_cast<TfsProcVariable*>(v), copy.data(), static_cast<int>(copy.size()), false);
}

// Runs on the caller's own array with write_back set.
Variant TfsScript::CallFunction1(std::string_view name, VariantArray& args, bool search_parents) {
  TfsCustomVariable* v = search_parents ? Find(name) : FindLocal(name);
  if (!v || v->Kind() != TfsItemKind::Proc) return Variant::Null();
  return CallProc(static_cast<TfsProcVariable*>(v), args.data(), static_cast<int>(args.size()), true);
}

// The expression is wrapped in a function for the active syntax and compiled in a temporary child
// of the running program, or of this script, so their names are visible. In Pascal, "X + 1"
// becomes "function fsEvaluateFUNC: Variant; begin Result := X + 1 end; begin end.". A compile
// error is returned as the result text with EvaluationRaisedError set, and line events are off.
Variant TfsScript::Evaluate(std::string_view expression) {
  TfsScript tmp(ProgRunning ? ProgRunning : this);
  tmp.AddRTTI();
  tmp.OnGetVarValue = OnGetVarValue;
  tmp.SyntaxType = SyntaxType;
  tmp.ExtendedCharset = ExtendedCharset;
  const std::string e(expression);
  std::string text;
  if (SameText(SyntaxType, "C++Script"))
    text = "Variant fsEvaluateFUNC() { return " + e + "; } {}";
  else if (SameText(SyntaxType, "BasicScript"))
    text = "function fsEvaluateFUNC\r\nreturn " + e + "\r\nend function";
  else if (SameText(SyntaxType, "JScript"))
    text = "function fsEvaluateFUNC() { return (" + e + "); }";
  else
    text = "function fsEvaluateFUNC: Variant; begin Result := " + e + " end; begin end.";
  tmp.SetText(text);
  EvaluationRaisedError = false;
  if (!tmp.Compile()) {
    EvaluationRaisedError = true;
    return Variant(tmp.ErrorMessage);
  }
  TfsCustomVariable* f = tmp.FindLocal("fsEvaluateFUNC");
  if (!f || f->Kind() != TfsItemKind::Proc) return Variant::Null();
  Entry entry(&tmp, false);
  return fsRunProc(entry.rt, static_cast<TfsProcVariable*>(f), nullptr, 0, false);
}

// A writable variable anywhere up the chain is updated; an unknown name creates a Variant variable
// in this script; a read-only or non-variable item is left unchanged.
void TfsScript::SetVariable(std::string_view name, const Variant& value) {
  TfsCustomVariable* v = Find(name);
  if (v && v->Kind() == TfsItemKind::Variable && !v->read_only) {
    v->SetValue(value);
    return;
  }
  if (!v) AddVariable(name, "Variant", value);
}

Variant TfsScript::GetVariable(std::string_view name) {
  TfsCustomVariable* v = Find(name);
  return v && v->Kind() == TfsItemKind::Variable ? v->Value() : Variant::Null();
}

// Sets both flags on the shared runtime, so every script in the tree sees them.
void TfsScript::Terminate() {
  Runtime().flow |= kFlowTerminated | kFlowExit;
}

void TfsScript::Clear() {
  event_handlers_.clear();
  statements_.clear();
  items_.clear();
  by_name_.clear();
  ErrorMessage.clear();
  ErrorPosition.clear();
  ErrorUnit.clear();
}

// Keeps items added by other owners, drops all statements and rebuilds the name index.
void TfsScript::ClearItems(const void* owner) {
  statements_.clear();
  std::vector<std::unique_ptr<TfsCustomVariable>> keep;
  for (auto& it : items_)
    if (it->added_by != owner) keep.push_back(std::move(it));
  items_ = std::move(keep);
  RebuildIndex();
}

}  // namespace lapora
