/*
 * Exposes the report object model to the script engine as script classes, and hands model objects,
 * the engine and its outline to scripts as checked references. fsReportClassName registers one
 * script class per model class on first need, parents first, with its published properties
 * (AddPublished) and the hand-written members of a few classes (AddHandMadeMembers). Every address
 * given to a script is recorded in the shared Module's live map with its kind, and every member
 * first looks the instance up there through Model, ModelAs, EngineOf or OutlineOf, so a forgotten
 * or unknown address raises instead of being used. String-list properties and child lists are
 * wrapped in cached script lists keyed by owner, which ForgetTree and fsForgetReportObjects
 * destroy together with the live entries. fsAddReportClasses installs the class-name resolver on
 * every call and, once, the engine and outline classes, constants, enumerations and every model
 * class reachable from the registered ones.
 */
#include "engine/report_classes.h"

#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "base/conversions.h"
#include "base/error.h"
#include "base/strings.h"
#include "engine/engine.h"
#include "engine/report_runtime.h"
#include "model/bands.h"
#include "model/datasets.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"
#include "script/lib_classes.h"
#include "script/lib_library.h"
#include "script/lib_objects.h"
#include "script/script.h"

namespace lapora {
namespace {

// Objects handed to scripts that are not model objects.
enum class LiveKind : std::uint8_t { Model, Engine, Outline };

// What the live map knows of an address handed to a script: its kind, which every accessor checks,
// and for model objects the class whose script name the class resolver answers. Engine and outline
// entries carry a null class.
struct LiveObject {
  LiveKind kind;
  const ClassInfo* cls;  // model objects
};

// The lines of a string-list property (a memo's text, a query's SQL) as a
// script string list: the items are read from the property before each member
// call and written back after a call that changed them.
class BoundLines : public TfsStringsObj {
 public:
  // Registered as a script TStrings; Load and Store both check the object through Model first, so
  // a list a script kept after its object was forgotten raises rather than touching the object.
  BoundLines(TPersistent* obj, const PropInfo* prop) : TfsStringsObj("TStrings"), obj_(obj), prop_(prop) {}
  // Tells readers such as LinesText and GetFieldList to call Load before reading items and Store
  // after changing them.
  bool IsBound() const override { return true; }
  void Load() override;
  void Store() override;
  TPersistent* Object() const { return obj_; }

 private:
  TPersistent* obj_;
  const PropInfo* prop_;
};

// Combines the two addresses of an (owner, property or marker) key; a collision only slows
// lookups, since the map still compares the whole pair.
struct PairHash {
  std::size_t operator()(const std::pair<const void*, const void*>& p) const {
    return std::hash<const void*>()(p.first) * 31 + std::hash<const void*>()(p.second);
  }
};

// Process-wide binding state shared by every report; entries stay until ForgetTree or
// fsForgetReportObjects removes them.
struct Module {
  // Filled before a class's properties are declared, so a property that refers back to the class
  // being registered finds its name instead of recursing.
  std::unordered_map<const ClassInfo*, std::string> names;   // script class name per model class
  std::unordered_map<std::string, const ClassInfo*> byName;  // upper-cased script class name -> model class
  // Lets fsReportClassName tell a name it registered from a library class of the same name, which
  // it must not shadow.
  std::unordered_set<std::string> ours;                      // upper-cased script class names we registered
  // Keyed by the raw address handed out; an address missing here is refused by every accessor, and
  // a later handout overwrites the entry.
  std::unordered_map<void*, LiveObject> live;
  // One script list per string-list property of a live object.
  std::unordered_map<std::pair<const void*, const void*>, BoundLines*, PairHash> lines;
  // Objects and AllObjects of a live component: a list filled afresh at each read.
  std::unordered_map<std::pair<const void*, const void*>, TfsListObj*, PairHash> children;
  TfsClassVariable* engineClass = nullptr;
  // Guards the part of fsAddReportClasses that may run only once.
  bool fixedAdded = false;
};

// Function-local static, built on first use whatever the order of static initialisation.
Module& M() {
  static Module m;
  return m;
}

bool IsLibraryBase(const ClassInfo& cls) {
  return cls.Name == "TPersistent" || cls.Name == "TComponent";
}

[[noreturn]] void BadInstance(const std::string& member) {
  throw Exception("Invalid object reference in '" + member + "' (freed or unknown object)");
}

// Accepts only an address recorded as a model object: null, an engine or outline address, or an
// address already forgotten raises with the member's name.
TPersistent* Model(void* instance, const std::string& member) {
  auto it = M().live.find(instance);
  if (!instance || it == M().live.end() || it->second.kind != LiveKind::Model) BadInstance(member);
  return static_cast<TPersistent*>(instance);
}

// Raises the same way when the live object is not a T, so a member called on an object of an
// unrelated class reports an invalid reference.
template <class T>
T* ModelAs(void* instance, const std::string& member) {
  T* t = As<T>(Model(instance, member));
  if (!t) BadInstance(member);
  return t;
}

// The outline wrapper only carries its engine; outline methods act on that engine.
TfrxEngine* OutlineOf(void* instance, const std::string& member) {
  auto it = M().live.find(instance);
  if (!instance || it == M().live.end() || it->second.kind != LiveKind::Outline) BadInstance(member);
  return &static_cast<TfrxEngineOutline*>(instance)->engine;
}

TfrxEngine* EngineOf(void* instance, const std::string& member) {
  auto it = M().live.find(instance);
  if (!instance || it == M().live.end() || it->second.kind != LiveKind::Engine) BadInstance(member);
  return static_cast<TfrxEngine*>(instance);
}

// Registers an enumeration or set type of the model with its identifiers as
// Integer constants of the type; identifiers another registration already
// declared keep that declaration.
void EnsureEnumType(const EnumInfo& e, bool is_set) {
  TfsScript& g = TfsScript::Global();
  const std::string type(e.TypeName);
  if (!g.FindLocal(type)) g.AddType(type, fvtEnum);
  (void)is_set;
  // Constants are numbered by position in Names, so the third identifier becomes the Integer 2. A
  // name already present in the global scope is skipped and keeps its earlier declaration and
  // value.
  for (std::size_t i = 0; i < e.Names.size(); ++i)
    if (!g.FindLocal(e.Names[i])) g.AddConst(e.Names[i], type, Variant(static_cast<int>(i)));
}

// The type written in a property's script declaration. Enum and set kinds register their named
// type on the way or fall back to Integer; object-like kinds take the script name of the
// referenced class, registering it first if needed.
std::string ScriptTypeOf(const PropInfo& p) {
  switch (p.Kind) {
    case PropKind::Integer:
    case PropKind::Color:
      return "Integer";
    case PropKind::Float:
      return "Extended";
    case PropKind::String:
    case PropKind::Event:
    case PropKind::WideString:
      return "String";
    case PropKind::Strings:
    case PropKind::WideStrings:
      return "TStrings";
    case PropKind::Boolean:
      return "Boolean";
    case PropKind::Enum:
    case PropKind::Set:
      if (p.Enum && !p.Enum->TypeName.empty()) {
        EnsureEnumType(*p.Enum, p.Kind == PropKind::Set);
        return std::string(p.Enum->TypeName);
      }
      return "Integer";
    case PropKind::Variant:
      return "Variant";
    case PropKind::Object:
    case PropKind::Collection:
    case PropKind::Component:
      if (const ClassInfo* c = p.RefClass()) return fsReportClassName(*c);
      return "TObject";
  }
  return "Variant";
}

// Replaces the items with the property's current lines; wide text is converted line by line into
// the UTF-8 the script strings hold.
void BoundLines::Load() {
  Model(obj_, std::string(prop_->Name));
  items.clear();
  if (prop_->Kind == PropKind::WideStrings) {
    for (std::u16string& l : SplitLines(prop_->GetWStr(obj_))) items.push_back(Item{Utf16ToUtf8(l)});
  } else {
    for (std::string& l : SplitLines(GetPropText(obj_, *prop_))) items.push_back(Item{std::move(l)});
  }
}

// Joins the items and writes them back through the property: wide lists through SetWStr when one
// exists, narrow lists through SetPropValue.
void BoundLines::Store() {
  Model(obj_, std::string(prop_->Name));
  std::vector<std::string> l;
  l.reserve(items.size());
  for (const Item& it : items) l.push_back(it.s);
  if (prop_->Kind == PropKind::WideStrings) {
    if (prop_->SetWStr) prop_->SetWStr(obj_, Utf8ToUtf16(JoinLines(l)));
  } else {
    SetPropValue(obj_, *prop_, Variant(JoinLines(l)));
  }
}

// One BoundLines per (object, property) pair, made on the first read and reused afterwards, so
// repeated reads of a property give the same script list.
Variant LinesOf(TPersistent* o, const PropInfo& p) {
  Module& m = M();
  BoundLines*& b = m.lines[{o, &p}];
  if (!b) b = fslib::Make<BoundLines>(o, &p);
  return fslib::Ref(b);
}

// The lines a value stands for: a string list's items, or a text split at
// its line ends.
std::string LinesText(const Variant& v) {
  // A bound list is loaded first, so copying another object's property gives that property's
  // current text rather than stale items; any other object raises, and a non-object gives its text
  // form.
  if (v.IsObject()) {
    auto* l = dynamic_cast<TfsStringsObj*>(fslib::Find(v.RawObject()));
    if (!l) throw EConvertError("Cannot assign a " + fsObjectClassName(v.RawObject()) + " to a TStrings");
    if (l->IsBound()) l->Load();
    std::vector<std::string> lines;
    for (const auto& it : l->items) lines.push_back(it.s);
    return JoinLines(lines);
  }
  return v.ToString();
}

// Object-like results go through fsReportObject and so become live references; string lists come
// back as bound lists; wide strings are converted to UTF-8.
Variant ReadProp(TPersistent* o, const PropInfo& p) {
  if (p.Kind == PropKind::Object || p.Kind == PropKind::Collection || p.Kind == PropKind::Component)
    return fsReportObject(p.GetObj ? p.GetObj(o) : nullptr);
  if (p.Kind == PropKind::Strings || p.Kind == PropKind::WideStrings) return LinesOf(o, p);
  if (p.Kind == PropKind::WideString) return Variant(Utf16ToUtf8(p.GetWStr(o)));
  return GetPropValue(o, p);
}

void WriteProp(TPersistent* o, const PropInfo& p, const Variant& v) {
  // Component references accept an empty string, null, an unset value, the number 0 or a live
  // model object of the referenced class or a descendant; the first four clear the reference. A
  // non-null object that is not live raises, and any other value goes to SetPropValue.
  if (p.Kind == PropKind::Component) {
    if (!p.SetObj) throw Exception("Cannot assign to a read-only property");
    if (v.IsString() && v.ToString().empty()) {
      p.SetObj(o, nullptr);
      return;
    }
    TPersistent* target = v.IsObject() ? fsReportObjectOf(v) : nullptr;
    if (v.IsObject() && v.RawObject() && !target)
      throw Exception("Invalid object reference in '" + std::string(p.Name) + "'");
    if (target && p.RefClass() && !target->InheritsFrom(*p.RefClass()))
      throw EConvertError("Incompatible types in '" + std::string(p.Name) + "'");
    if (v.IsEmptyOrNull() || v.IsObject() || (v.IsOrdinal() && v.ToInt64() == 0)) {
      p.SetObj(o, target);
      return;
    }
    SetPropValue(o, p, v);
    return;
  }
  // Owned objects and collections cannot be replaced; scripts change them through their own
  // members.
  if (p.Kind == PropKind::Object || p.Kind == PropKind::Collection)
    throw Exception("Cannot assign to a read-only property");
  if (p.Kind == PropKind::WideString) {
    if (p.SetWStr) p.SetWStr(o, Utf8ToUtf16(v.ToString()));
    return;
  }
  if (p.Kind == PropKind::WideStrings) {
    if (p.SetWStr) p.SetWStr(o, Utf8ToUtf16(LinesText(v)));
    return;
  }
  if (p.Kind == PropKind::Strings) {
    SetPropValue(o, p, Variant(LinesText(v)));
    return;
  }
  // A set constructor ([fsBold, fsItalic], []) gives the bits of its members.
  if (p.Kind == PropKind::Set && (v.IsArray() || v.IsEmptyOrNull())) {
    SetPropValue(o, p, Variant(static_cast<long long>(fsSetToOrd(v))));
    return;
  }
  SetPropValue(o, p, v);
}

// Object and Collection properties get a setter too, so an assignment reaches WriteProp and raises
// its read-only message.
void AddPublished(TfsClassVariable* c, const PropInfo& p) {
  const PropInfo* prop = &p;
  const std::string type = ScriptTypeOf(p);
  TfsSetValueEvent setter;
  if (p.HasSetter() || p.Kind == PropKind::Object || p.Kind == PropKind::Collection)
    setter = [prop](void* inst, TfsClassVariable*, const std::string& name, const Variant& v) {
      WriteProp(Model(inst, name), *prop, v);
    };
  c->AddProperty(
      p.Name, type,
      [prop](void* inst, TfsClassVariable*, const std::string& name) {
        return ReadProp(Model(inst, name), *prop);
      },
      std::move(setter));
}

// Members that are not published properties.
template <class Map>
void DropListsOf(Map& map, const void* owner) {
  // Destroys and erases every list whose key belongs to this owner; advancing with the iterator
  // erase returns keeps the loop valid.
  for (auto it = map.begin(); it != map.end();)
    if (it->first.first == owner) {
      fslib::Destroy(it->second);
      it = map.erase(it);
    } else {
      ++it;
    }
}

// Forgets a model object and everything below it (it is about to go).
void ForgetTree(TfrxComponent* c) {
  // Collects the component and all its descendants first, then drops each from live along with its
  // bound and child lists, so a script still holding any of them gets the invalid-reference error.
  Module& m = M();
  std::vector<TfrxComponent*> all{c};
  c->AllObjects(all);
  for (TfrxComponent* o : all) {
    m.live.erase(o);
    DropListsOf(m.lines, o);
    DropListsOf(m.children, o);
  }
}

// A component's children (or all objects below it) as a script TList.
Variant ChildList(TfrxComponent* c, bool all) {
  // The two statics only supply distinct addresses that key a component's Objects list apart from
  // its AllObjects list; their values are never read.
  static const char kObjects = 0, kAllObjects = 0;
  TfsListObj*& l = M().children[{c, all ? &kAllObjects : &kObjects}];
  if (!l) l = fslib::Make<TfsListObj>();
  // Refilled on every read, so the list reflects children added or removed since; the component
  // itself is left out, and each child is recorded as live on the way.
  l->items.clear();
  std::vector<TfrxComponent*> found;
  if (all)
    c->AllObjects(found);
  else
    found = c->Objects();
  for (TfrxComponent* o : found)
    if (o != c) l->items.push_back(fsReportObject(o).RawObject());
  return fslib::Ref(l);
}

// TClass.Create(Owner) for the report's components: the object of the class
// the constructor was called on, a child of the owner (so that a view created
// on a band prints with it), owned by the owner's report, with a unique name.
Variant ScriptCreate(TfsMethodCall& call) {
  // The model class is found through the upper-cased name of the class the constructor was called
  // on, so one constructor registered on TfrxComponent serves every descendant.
  const std::string cls = call.cls ? call.cls->Name() : std::string("?");
  auto it = M().byName.find(UpperCase(cls));
  const ClassInfo* info = it == M().byName.end() ? nullptr : it->second;
  // A class without a factory counts as abstract.
  if (!info || !info->Create) throw Exception("Cannot create an object of the abstract class " + cls);
  // The owner must be a live model component; it becomes the parent and supplies the report.
  TPersistent* owner = call.count > 0 ? fsReportObjectOf(call[0]) : nullptr;
  auto* parent = As<TfrxComponent>(owner);
  if (!parent)
    throw Exception("Cannot create a " + cls +
                    " without an owner: give the band, page or report it belongs to");
  TPersistent* made = info->Create(parent);
  auto* c = As<TfrxComponent>(made);
  // A factory result that is not a component is deleted before raising, so nothing is left behind.
  if (!c) {
    delete made;
    throw Exception("Cannot create an object of the class " + cls);
  }
  // A new object gets a unique name only when the factory gave it none.
  if (c->Name().empty()) c->CreateUniqueName();
  return fsReportObject(c);
}

void AddHandMadeMembers(const ClassInfo& cls, TfsClassVariable* c) {
  // Members added to TfrxComponent are inherited by every script class registered below it.
  if (&cls == &TfrxComponent::StaticClassInfo()) {
    c->AddConstructor("constructor Create(AOwner: TComponent)", ScriptCreate);
    // Freeing a report object while the band engine runs would pull it from
    // under the engine: that is refused; before and after the run it goes
    // with everything below it.
    c->AddMethod("procedure Free", [](TfsMethodCall& m) {
      // Checks run in this order: the report itself is refused, then any object while its report's
      // engine is running; ForgetTree runs before delete so no live entry or list outlives the
      // object.
      auto* o = ModelAs<TfrxComponent>(m.instance, m.name);
      if (As<TfrxReport>(o)) throw Exception("Cannot free the report");
      TfrxReport* r = o->Report();
      if (r && ReportRuntimeOf(*r).Engine().Running)
        throw Exception("Cannot free '" + o->Name() + "' while the report is being prepared");
      ForgetTree(o);
      delete o;
      return Variant();
    });
    c->AddMethod("function FindObject(s: String): TfrxComponent", [](TfsMethodCall& m) {
      return fsReportObject(ModelAs<TfrxComponent>(m.instance, m.name)->FindObject(m[0].ToString()));
    });
    c->AddMethod("procedure SetBounds(ALeft, ATop, AWidth, AHeight: Extended)", [](TfsMethodCall& m) {
      ModelAs<TfrxComponent>(m.instance, m.name)
          ->SetBounds(m[0].ToDouble(), m[1].ToDouble(), m[2].ToDouble(), m[3].ToDouble());
      return Variant();
    });
    c->AddProperty("Objects", "TList", [](void* inst, TfsClassVariable*, const std::string& n) {
      return ChildList(ModelAs<TfrxComponent>(inst, n), false);
    });
    c->AddProperty("AllObjects", "TList", [](void* inst, TfsClassVariable*, const std::string& n) {
      return ChildList(ModelAs<TfrxComponent>(inst, n), true);
    });
    c->AddProperty("Parent", "TfrxComponent", [](void* inst, TfsClassVariable*, const std::string& n) {
      return fsReportObject(ModelAs<TfrxComponent>(inst, n)->Parent());
    });
    c->AddProperty("Page", "TfrxComponent", [](void* inst, TfsClassVariable*, const std::string& n) {
      return fsReportObject(ModelAs<TfrxComponent>(inst, n)->Page());
    });
    // Geometry of every component (views and bands publish it again).
    using Get = double (TfrxComponent::*)() const;
    using Set = void (TfrxComponent::*)(double);
    // Pointers to member functions let one loop register four read-write properties, each lambda
    // capturing its own getter or setter.
    const struct {
      const char* name;
      Get get;
      Set set;
    } geometry[] = {{"Left", &TfrxComponent::Left, &TfrxComponent::SetLeft},
                    {"Top", &TfrxComponent::Top, &TfrxComponent::SetTop},
                    {"Width", &TfrxComponent::Width, &TfrxComponent::SetWidth},
                    {"Height", &TfrxComponent::Height, &TfrxComponent::SetHeight}};
    for (const auto& g : geometry)
      c->AddProperty(
          g.name, "Extended",
          [get = g.get](void* inst, TfsClassVariable*, const std::string& n) {
            return Variant((ModelAs<TfrxComponent>(inst, n)->*get)());
          },
          [set = g.set](void* inst, TfsClassVariable*, const std::string& n, const Variant& v) {
            (ModelAs<TfrxComponent>(inst, n)->*set)(v.ToDouble());
          });
    // The absolute positions get no setter, so scripts can only read them.
    c->AddProperty("AbsLeft", "Extended", [](void* inst, TfsClassVariable*, const std::string& n) {
      return Variant(ModelAs<TfrxComponent>(inst, n)->AbsLeft());
    });
    c->AddProperty("AbsTop", "Extended", [](void* inst, TfsClassVariable*, const std::string& n) {
      return Variant(ModelAs<TfrxComponent>(inst, n)->AbsTop());
    });
  } else if (&cls == &TfrxCustomMemoView::StaticClassInfo()) {
    // Lines: the memo's text as a string list, the same as Memo (which the
    // memo kinds publish themselves).
    auto memoProp = [](TfrxCustomMemoView* m) -> const PropInfo& {
      // Looked up on the object's actual class at each access, since each memo kind publishes Memo
      // itself; a class whose Memo is missing or not a wide-string list raises.
      const PropInfo* p = m->ClassType().FindProp("Memo");
      if (!p || p->Kind != PropKind::WideStrings) throw Exception("Object " + m->Name() + " has no lines");
      return *p;
    };
    c->AddProperty(
        "Lines", "TStrings",
        [memoProp](void* inst, TfsClassVariable*, const std::string& n) {
          auto* m = ModelAs<TfrxCustomMemoView>(inst, n);
          return LinesOf(m, memoProp(m));
        },
        [memoProp](void* inst, TfsClassVariable*, const std::string& n, const Variant& v) {
          auto* m = ModelAs<TfrxCustomMemoView>(inst, n);
          WriteProp(m, memoProp(m), v);
        });
    // Text and AnsiText: the whole text, lines joined with CR LF.
    for (const char* name : {"Text", "AnsiText"})
      c->AddProperty(
          name, "String",
          [](void* inst, TfsClassVariable*, const std::string& n) {
            // Text and AnsiText share one getter and one setter, converting between the memo's
            // wide text and UTF-8.
            return Variant(Utf16ToUtf8(ModelAs<TfrxCustomMemoView>(inst, n)->Text()));
          },
          [](void* inst, TfsClassVariable*, const std::string& n, const Variant& v) {
            ModelAs<TfrxCustomMemoView>(inst, n)->SetText(Utf8ToUtf16(v.ToString()));
          });
  } else if (&cls == &TfrxVariables::StaticClassInfo()) {
    // Report.Variables['Name']: the variable's value (its expression text);
    // assigning creates a missing variable at the end of the list.
    c->AddDefaultProperty("Variables", "String", "Variant", [](TfsMethodCall& m) {
      // One callback serves reads and writes: a write is recognised by the call name ending in
      // ".SET", and its value is the second argument.
      auto* vars = ModelAs<TfrxVariables>(m.instance, m.name);
      const std::string name = m[0].ToString();
      if (m.name.size() > 4 && m.name.compare(m.name.size() - 4, 4, ".SET") == 0) {
        vars->Set(name, m[1]);
        return Variant();
      }
      return vars->Get(name);
    });
    c->AddProperty("Count", "Integer", [](void* inst, TfsClassVariable*, const std::string& n) {
      return Variant(ModelAs<TfrxVariables>(inst, n)->Count());
    });
  } else if (&cls == &TfrxReport::StaticClassInfo()) {
    c->AddMethod("function Calc(const Expr: String): Variant", [](TfsMethodCall& m) {
      return ReportRuntimeOf(*ModelAs<TfrxReport>(m.instance, m.name)).ScriptCalc(m[0].ToString());
    });
    // An unknown alias gives a null object, not an error.
    c->AddMethod("function GetDataset(const Alias: String): TfrxDataSet", [](TfsMethodCall& m) {
      TfrxReport* r = ModelAs<TfrxReport>(m.instance, m.name);
      TfrxDataSetItem* item = r->DataSets()->Find(m[0].ToString());
      return fsReportObject(item ? item->DataSet() : nullptr);
    });
    c->AddProperty(
        "Terminated", "Boolean",
        [](void* inst, TfsClassVariable*, const std::string& n) {
          // Reads and writes the runtime's flag, not a property of the report model.
          return Variant(ReportRuntimeOf(*ModelAs<TfrxReport>(inst, n)).Terminated);
        },
        [](void* inst, TfsClassVariable*, const std::string& n, const Variant& v) {
          ReportRuntimeOf(*ModelAs<TfrxReport>(inst, n)).Terminated = v.ToBool();
        });
    // A batch run neither loads another template into the report it is
    // preparing (that would free the objects the script is using) nor shows
    // anything.
    c->AddMethod("function LoadFromFile(const FileName: String): Boolean", [](TfsMethodCall& m) {
      // Validates the instance so a stale reference still raises, then does nothing.
      ModelAs<TfrxReport>(m.instance, m.name);
      return Variant(false);
    });
    c->AddMethod("procedure ShowReport", [](TfsMethodCall& m) {
      ModelAs<TfrxReport>(m.instance, m.name);
      return Variant();
    });
    // Each read records the engine as live, so engine members called on the result pass EngineOf.
    c->AddProperty("Engine", "TfrxEngine", [](void* inst, TfsClassVariable*, const std::string& n) {
      return fsEngineObject(&ReportRuntimeOf(*ModelAs<TfrxReport>(inst, n)).Engine());
    });
  } else if (&cls == &TfrxDataSet::StaticClassInfo()) {
    using D = TfrxDataSet;
    // Wraps a no-argument dataset procedure; the captureless lambdas below convert to the plain
    // function pointer it takes.
    auto proc = [c](const char* decl, void (*fn)(D&)) {
      c->AddMethod(decl, [fn](TfsMethodCall& m) {
        fn(*ModelAs<D>(m.instance, m.name));
        return Variant();
      });
    };
    proc("procedure Open", [](D& d) { d.Open(); });
    proc("procedure Close", [](D& d) { d.Close(); });
    proc("procedure First", [](D& d) { d.First(); });
    proc("procedure Next", [](D& d) { d.Next(); });
    proc("procedure Prior", [](D& d) { d.Prior(); });
    c->AddMethod("function Eof: Boolean",
                 [](TfsMethodCall& m) { return Variant(ModelAs<D>(m.instance, m.name)->Eof()); });
    c->AddMethod("function FieldsCount: Integer",
                 [](TfsMethodCall& m) { return Variant(ModelAs<D>(m.instance, m.name)->FieldsCount()); });
    c->AddMethod("function RecordCount: Integer",
                 [](TfsMethodCall& m) { return Variant(ModelAs<D>(m.instance, m.name)->RecordCount()); });
    c->AddMethod("function HasField(const fName: String): Boolean", [](TfsMethodCall& m) {
      return Variant(ModelAs<D>(m.instance, m.name)->HasField(m[0].ToString()));
    });
    c->AddMethod("function IsBlobField(const fName: String): Boolean", [](TfsMethodCall& m) {
      return Variant(ModelAs<D>(m.instance, m.name)->IsBlobField(m[0].ToString()));
    });
    c->AddMethod("procedure GetFieldList(List: TStrings)", [](TfsMethodCall& m) {
      // The list's items are replaced by the field names; a list bound to a property then stores
      // them, so the property's lines become the names.
      auto* list = dynamic_cast<TfsStringsObj*>(fslib::Find(m[0].ToObject()));
      if (!list) throw Exception("GetFieldList needs a string list");
      std::vector<std::string> names;
      ModelAs<D>(m.instance, m.name)->GetFieldList(names);
      if (list->IsBound()) list->Load();
      list->items.clear();
      for (std::string& f : names) list->items.push_back(TfsStringsObj::Item{std::move(f)});
      if (list->IsBound()) list->Store();
      return Variant();
    });
    c->AddProperty("RecNo", "Integer", [](void* inst, TfsClassVariable*, const std::string& n) {
      return Variant(ModelAs<D>(inst, n)->RecNo());
    });
    c->AddIndexProperty("Value", "String", "Variant", [](TfsMethodCall& m) {
      return ModelAs<D>(m.instance, m.name)->Value(m[0].ToString());
    });
    c->AddIndexProperty("DisplayText", "String", "String", [](TfsMethodCall& m) {
      return Variant(ModelAs<D>(m.instance, m.name)->DisplayText(m[0].ToString()));
    });
    c->AddIndexProperty("DisplayWidth", "String", "Integer", [](TfsMethodCall& m) {
      return Variant(ModelAs<D>(m.instance, m.name)->DisplayWidth(m[0].ToString()));
    });
    c->AddIndexProperty("FieldType", "String", "Integer", [](TfsMethodCall& m) {
      // The field type is handed to scripts as its ordinal number.
      return Variant(static_cast<int>(ModelAs<D>(m.instance, m.name)->FieldType(m[0].ToString())));
    });
  }
}

}  // namespace

// Registers lazily and recursively: the parent is named (and so registered) before the class is
// added under it, and the name is recorded before the properties so that a property referring back
// to the class resolves without looping.
const std::string& fsReportClassName(const ClassInfo& cls) {
  Module& m = M();
  if (auto it = m.names.find(&cls); it != m.names.end()) return it->second;
  // The library's own TPersistent and TComponent stand for the model's
  // bases; their published properties are declared again on the first
  // model class below them.
  if (IsLibraryBase(cls)) return m.names.emplace(&cls, std::string(cls.Name)).first->second;
  TfsScript& g = TfsScript::Global();
  std::string name(cls.Name);
  const ClassInfo* parent = cls.Parent;
  std::string ancestor;
  // A library class of the same name (TFont, TPicture) serves library
  // objects; the model's class gets a name of its own and descends from the
  // library's, so that a model font is a TFont to declarations and casts.
  if (g.FindLocal(name) && !m.ours.count(UpperCase(name))) {
    ancestor = name;
    name = "Tfrx" + name.substr(1);
  }
  m.names.emplace(&cls, name);
  m.byName.emplace(UpperCase(name), &cls);
  m.ours.insert(UpperCase(name));
  if (ancestor.empty()) ancestor = parent ? fsReportClassName(*parent) : std::string("TObject");
  TfsClassVariable* c = g.AddClass(name, ancestor);
  // A class with no parent or directly below a library base declares all its published properties,
  // since the bases declared none; deeper classes declare only those their parent lacks and
  // inherit the rest.
  const bool allProps = !parent || IsLibraryBase(*parent);
  for (const PropInfo& p : cls.Props) {
    if (!p.Published) continue;
    if (!allProps && parent->FindProp(p.Name)) continue;
    AddPublished(c, p);
  }
  AddHandMadeMembers(cls, c);
  // Values of an unordered_map keep their address through rehashing, so the returned reference
  // stays valid while more classes are registered.
  return m.names[&cls];
}

// Null gives a null object and is not recorded; any other object is recorded again as a model
// object, replacing an older entry at the same address.
Variant fsReportObject(TPersistent* obj) {
  if (!obj) return Variant::FromObject(nullptr);
  const ClassInfo& cls = obj->ClassType();
  fsReportClassName(cls);
  M().live[obj] = LiveObject{LiveKind::Model, &cls};
  return Variant::FromObject(obj);
}

// Unlike Model, answers null rather than raising for a non-object, an unknown address or an engine
// or outline.
TPersistent* fsReportObjectOf(const Variant& v) {
  if (!v.IsObject()) return nullptr;
  auto it = M().live.find(v.RawObject());
  if (it == M().live.end() || it->second.kind != LiveKind::Model) return nullptr;
  return static_cast<TPersistent*>(v.RawObject());
}

// Drops every live reference and destroys all bound and child lists at once; class registrations
// stay, so later handouts reuse them.
void fsForgetReportObjects() {
  Module& m = M();
  m.live.clear();
  for (auto& [key, list] : m.lines) fslib::Destroy(list);
  m.lines.clear();
  for (auto& [key, list] : m.children) fslib::Destroy(list);
  m.children.clear();
}

// Ensures registration has run before the engine class pointer is read.
TfsClassVariable* fsEngineClass() {
  fsAddReportClasses();
  return M().engineClass;
}

TfrxEngine& fsEngineOf(const TfsMethodCall& call) {
  return *EngineOf(call.instance, call.name);
}

void fsAddReportClasses() {
  Module& m = M();
  // Class names answer for model objects too (ClassName, is, casts, late
  // binding); installed on every call, since registering the standard
  // library again puts back the library's own resolver.
  fsSetObjectClassResolver([](void* obj) -> std::string {
    // The library's own objects answer first; only addresses it does not know are looked up in
    // live.
    std::string n = fslib::ClassOf(obj);
    if (!n.empty()) return n;
    auto it = M().live.find(obj);
    if (it == M().live.end()) return {};
    switch (it->second.kind) {
      case LiveKind::Model:
        return fsReportClassName(*it->second.cls);
      case LiveKind::Engine:
        return "TfrxEngine";
      case LiveKind::Outline:
        return "TfrxCustomOutline";
    }
    return {};
  });
  if (m.fixedAdded) return;
  m.fixedAdded = true;
  TfsScript& g = TfsScript::Global();

  TfsClassVariable* e = g.AddClass("TfrxCustomEngine", "TObject");
  // Recorded as ours, so a model class with the same name would be registered under it instead of
  // being renamed.
  m.ours.insert("TFRXCUSTOMENGINE");
  m.engineClass = e;
  // Wraps an engine procedure that returns nothing; the instance is checked through EngineOf
  // before fn runs.
  auto engineProc = [e](const char* decl, void (*fn)(TfrxEngine&, TfsMethodCall&)) {
    e->AddMethod(decl, [fn](TfsMethodCall& call) {
      fn(*EngineOf(call.instance, call.name), call);
      return Variant();
    });
  };
  engineProc("procedure AddAnchor(const Text: String)",
             [](TfrxEngine& en, TfsMethodCall& c) { en.AddAnchor(c[0].ToString()); });
  engineProc("procedure NewPage", [](TfrxEngine& en, TfsMethodCall&) { en.NewPage(); });
  engineProc("procedure NewColumn", [](TfrxEngine& en, TfsMethodCall&) { en.NewColumn(); });
  engineProc("procedure StopReport", [](TfrxEngine& en, TfsMethodCall&) { en.StopReport(); });
  engineProc("procedure ShowBand(Band: TfrxBand)", [](TfrxEngine& en, TfsMethodCall& c) {
    TPersistent* b = fsReportObjectOf(c[0]);
    en.ShowBand(b ? As<TfrxComponent>(b) : nullptr);
  });
  e->AddMethod("function FreeSpace: Extended",
               [](TfsMethodCall& c) { return Variant(EngineOf(c.instance, c.name)->FreeSpace()); });
  e->AddMethod("function GetAnchorPage(const Text: String): Integer", [](TfsMethodCall& c) {
    return Variant(EngineOf(c.instance, c.name)->GetAnchorPage(c[0].ToString()));
  });
  // Engine counters and positions, read and written straight through.
  auto fieldProp = [e]<class T>(const char* name, const char* type, T TfrxEngine::*field) {
    e->AddProperty(
        name, type,
        [field](void* inst, TfsClassVariable*, const std::string& n) {
          return Variant(EngineOf(inst, n)->*field);
        },
        [field](void* inst, TfsClassVariable*, const std::string& n, const Variant& v) {
          if constexpr (std::is_same_v<T, int>)
            EngineOf(inst, n)->*field = v.ToInt();
          else
            EngineOf(inst, n)->*field = v.ToDouble();
        });
  };
  fieldProp("CurLine", "Integer", &TfrxEngine::CurLine);
  fieldProp("CurLineThrough", "Integer", &TfrxEngine::CurLineThrough);
  fieldProp("PageNo", "Integer", &TfrxEngine::PageNumber);
  fieldProp("TotalPages", "Integer", &TfrxEngine::TotalPages);
  fieldProp("CurX", "Extended", &TfrxEngine::CurX);
  fieldProp("CurY", "Extended", &TfrxEngine::CurY);
  // FinalPass and Running have no setters, so scripts can only read them.
  e->AddProperty("FinalPass", "Boolean", [](void* inst, TfsClassVariable*, const std::string& n) {
    return Variant(EngineOf(inst, n)->FinalPass);
  });
  e->AddProperty("Running", "Boolean", [](void* inst, TfsClassVariable*, const std::string& n) {
    return Variant(EngineOf(inst, n)->Running);
  });

  // Engine objects resolve to TfrxEngine through the class resolver, so they carry the members of
  // TfrxCustomEngine by inheritance.
  g.AddClass("TfrxEngine", "TfrxCustomEngine");
  m.ours.insert("TFRXENGINE");

  // The outline of the prepared pages, kept by the engine.
  TfsClassVariable* o = g.AddClass("TfrxCustomOutline", "TObject");
  m.ours.insert("TFRXCUSTOMOUTLINE");
  // Each outline method checks its instance through OutlineOf and acts on the engine behind the
  // outline.
  o->AddMethod("procedure AddItem(const Text: String)", [](TfsMethodCall& c) {
    OutlineOf(c.instance, c.name)->OutlineAddItem(c[0].ToString());
    return Variant();
  });
  o->AddMethod("procedure LevelRoot", [](TfsMethodCall& c) {
    OutlineOf(c.instance, c.name)->OutlineLevelRoot();
    return Variant();
  });
  o->AddMethod("procedure LevelUp", [](TfsMethodCall& c) {
    OutlineOf(c.instance, c.name)->OutlineLevelUp();
    return Variant();
  });

  g.AddConst("fr01cm", "Extended", Variant(fr01cm));
  g.AddConst("fr1cm", "Extended", Variant(fr1cm));
  g.AddConst("fr01in", "Extended", Variant(fr01in));
  // fr1in and fr1CharY are converted to double so the Variant matches the constant's declared
  // Extended type.
  g.AddConst("fr1in", "Extended", Variant(static_cast<double>(fr1in)));
  g.AddConst("fr1CharX", "Extended", Variant(fr1CharX));
  g.AddConst("fr1CharY", "Extended", Variant(static_cast<double>(fr1CharY)));
  g.AddConst("clTransparent", "Integer", Variant(0x1FFFFFFF));
  g.AddConst("crHand", "Integer", Variant(150));
  g.AddConst("crZoom", "Integer", Variant(151));
  g.AddConst("crFormat", "Integer", Variant(152));

  // Date parts.
  g.AddMethod(
      "function DayOf(Date: TDateTime): Integer",
      [](TfsMethodCall& c) {
        // Each of DayOf, MonthOf and YearOf decodes the date value with DecodeDate and returns one
        // of its parts.
        int y, mo, d;
        DecodeDate(c[0].ToDouble(), y, mo, d);
        return Variant(d);
      },
      "ctDate");
  g.AddMethod(
      "function MonthOf(Date: TDateTime): Integer",
      [](TfsMethodCall& c) {
        int y, mo, d;
        DecodeDate(c[0].ToDouble(), y, mo, d);
        return Variant(mo);
      },
      "ctDate");
  g.AddMethod(
      "function YearOf(Date: TDateTime): Integer",
      [](TfsMethodCall& c) {
        int y, mo, d;
        DecodeDate(c[0].ToDouble(), y, mo, d);
        return Variant(y);
      },
      "ctDate");

  // The enumerations and sets of the report object model, with their
  // identifiers numbered from 0; types the model's classes use but that are
  // not listed here are added with those classes.
  const struct {
    const char* type;
    const char* names;
    bool is_set;
  } kEnums[] = {
      {"TfrxStretchMode", "smDontStretch,smActualHeight,smMaxHeight", false},
      {"TfrxShiftMode", "smDontShift,smAlways,smWhenOverlapped", false},
      {"TfrxDuplexMode", "dmNone,dmVertical,dmHorizontal,dmSimplex", false},
      {"TfrxAlign", "baNone,baLeft,baRight,baCenter,baWidth,baBottom,baClient", false},
      {"TfrxFrameStyle", "fsSolid,fsDash,fsDot,fsDashDot,fsDashDotDot,fsDouble,fsAltDot,fsSquare", false},
      {"TfrxFrameTypes", "ftLeft,ftRight,ftTop,ftBottom", true},
      {"TfrxHAlign", "haLeft,haRight,haCenter,haBlock", false},
      {"TfrxVAlign", "vaTop,vaBottom,vaCenter", false},
      {"TfrxRestrictions", "rfDontModify,rfDontSize,rfDontMove,rfDontDelete,rfDontEdit", true},
      {"TfrxShapeKind", "skRectangle,skRoundRectangle,skEllipse,skTriangle,skDiamond,skDiagonal1,skDiagonal2",
       false},
      {"TfrxPreviewButtons",
       "pbPrint,pbLoad,pbSave,pbExport,pbZoom,pbFind,pbTree,pbPageSetup,pbRefresh,pbTools,pbEdit,pbNavigator,"
       "pbExportQuick",
       true},
      {"TfrxZoomMode", "zmDefault,zmWholePage,zmPageWidth,zmManyPages", false},
      {"TfrxPrintPages", "ppAll,ppOdd,ppEven", false},
      {"TfrxDMPFontStyles",
       "fsxBold,fsxItalic,fsxUnderline,fsxSuperScript,fsxSubScript,fsxCondensed,fsxWide,fsx12cpi,fsx15cpi",
       true},
      {"TfrxRangeBegin", "rbFirst,rbCurrent", false},
      {"TfrxRangeEnd", "reLast,reCurrent,reCount", false},
      {"TfrxFieldType", "fftNumeric,fftString,fftBoolean", false},
      {"TfrxFormatKind", "fkText,fkNumeric,fkDateTime,fkBoolean", false},
      {"TfrxFillType", "ftBrush,ftGradient,ftGlass", false},
      {"TfrxVisibilityTypes", "vsPreview,vsExport,vsPrint", true},
  };
  // A type already present in the global scope is kept as declared; set types register through
  // AddEnumSet, the rest through AddEnum.
  for (const auto& e : kEnums) {
    if (g.FindLocal(e.type)) continue;
    if (e.is_set)
      g.AddEnumSet(e.type, e.names);
    else
      g.AddEnum(e.type, e.names);
  }

  // Every class of the report object model, whatever a template holds: the
  // registered classes and the classes their properties refer to.
  std::vector<const ClassInfo*> work = RegisteredClasses();
  std::unordered_set<const ClassInfo*> seen;
  for (const ClassInfo* c :
       {&TfrxReport::StaticClassInfo(), &TfrxReportPage::StaticClassInfo(), &TfrxBand::StaticClassInfo(),
        &TfrxView::StaticClassInfo(), &TfrxCustomMemoView::StaticClassInfo(), &TfrxDataSet::StaticClassInfo(),
        &TfrxVariables::StaticClassInfo()})
    work.push_back(c);
  // Worklist walk: a class already seen, or a null referenced class, is skipped, which stops
  // repeats and cycles; each new class adds the classes its object, collection and component
  // properties refer to.
  while (!work.empty()) {
    const ClassInfo* c = work.back();
    work.pop_back();
    if (!c || !seen.insert(c).second) continue;
    fsReportClassName(*c);
    for (const PropInfo& p : c->Props)
      if (p.Kind == PropKind::Object || p.Kind == PropKind::Collection || p.Kind == PropKind::Component)
        work.push_back(p.RefClass());
  }
}

// The key is the outline's address inside the engine; OutlineOf casts that address back and reads
// the engine from it.
Variant fsOutlineObject(TfrxEngine* engine) {
  TfrxEngineOutline* outline = &engine->Outline();
  M().live[outline] = LiveObject{LiveKind::Outline, nullptr};
  return Variant::FromObject(outline);
}

// Recorded with the Engine kind, which only EngineOf accepts, so an engine reference cannot be
// used as a model object.
Variant fsEngineObject(TfrxEngine* engine) {
  M().live[engine] = LiveObject{LiveKind::Engine, nullptr};
  return Variant::FromObject(engine);
}

}  // namespace lapora
