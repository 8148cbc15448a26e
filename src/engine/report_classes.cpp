#include "engine/report_classes.h"

#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "base/error.h"
#include "base/strings.h"
#include "engine/engine.h"
#include "engine/report_runtime.h"
#include "model/bands.h"
#include "model/datasets.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"
#include "script/lib_library.h"
#include "script/lib_objects.h"
#include "script/script.h"

namespace lapora {
namespace {

// Objects handed to scripts that are not model objects.
enum class LiveKind : std::uint8_t { Model, Engine, Outline };

struct LiveObject {
  LiveKind kind;
  const ClassInfo* cls;  // model objects
};

struct Module {
  std::unordered_map<const ClassInfo*, std::string> names;  // script class name per model class
  std::unordered_set<std::string> ours;                     // upper-cased script class names we registered
  std::unordered_map<void*, LiveObject> live;
  bool fixedAdded = false;
};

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

TPersistent* Model(void* instance, const std::string& member) {
  auto it = M().live.find(instance);
  if (!instance || it == M().live.end() || it->second.kind != LiveKind::Model) BadInstance(member);
  return static_cast<TPersistent*>(instance);
}

template <class T>
T* ModelAs(void* instance, const std::string& member) {
  T* t = As<T>(Model(instance, member));
  if (!t) BadInstance(member);
  return t;
}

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

std::string ScriptTypeOf(const PropInfo& p) {
  switch (p.Kind) {
    case PropKind::Integer:
    case PropKind::Color:
      return "Integer";
    case PropKind::Float:
      return "Extended";
    case PropKind::String:
    case PropKind::Event:
    case PropKind::Strings:
    case PropKind::WideString:
    case PropKind::WideStrings:
      return "String";
    case PropKind::Boolean:
      return "Boolean";
    case PropKind::Enum:
      if (p.Enum && !p.Enum->TypeName.empty()) {
        // The enumeration's identifiers become Integer constants of its type.
        TfsScript& g = TfsScript::Global();
        if (!g.FindLocal(p.Enum->TypeName)) {
          std::string names;
          for (std::string_view n : p.Enum->Names) {
            if (!names.empty()) names += ',';
            names += n;
          }
          g.AddEnum(p.Enum->TypeName, names);
        }
        return std::string(p.Enum->TypeName);
      }
      return "Integer";
    case PropKind::Set:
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

Variant ReadProp(TPersistent* o, const PropInfo& p) {
  if (p.Kind == PropKind::Object || p.Kind == PropKind::Collection || p.Kind == PropKind::Component)
    return fsReportObject(p.GetObj ? p.GetObj(o) : nullptr);
  if (p.Kind == PropKind::WideString || p.Kind == PropKind::WideStrings)
    return Variant(Utf16ToUtf8(p.GetWStr(o)));
  return GetPropValue(o, p);
}

void WriteProp(TPersistent* o, const PropInfo& p, const Variant& v) {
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
  if (p.Kind == PropKind::Object || p.Kind == PropKind::Collection)
    throw Exception("Cannot assign to a read-only property");
  if (p.Kind == PropKind::WideString || p.Kind == PropKind::WideStrings) {
    if (p.SetWStr) p.SetWStr(o, Utf8ToUtf16(v.ToString()));
    return;
  }
  SetPropValue(o, p, v);
}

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
void AddHandMadeMembers(const ClassInfo& cls, TfsClassVariable* c) {
  if (&cls == &TfrxComponent::StaticClassInfo()) {
    c->AddMethod("function FindObject(s: String): TfrxComponent", [](TfsMethodCall& m) {
      return fsReportObject(ModelAs<TfrxComponent>(m.instance, m.name)->FindObject(m[0].ToString()));
    });
    c->AddMethod("procedure SetBounds(ALeft, ATop, AWidth, AHeight: Extended)", [](TfsMethodCall& m) {
      ModelAs<TfrxComponent>(m.instance, m.name)
          ->SetBounds(m[0].ToDouble(), m[1].ToDouble(), m[2].ToDouble(), m[3].ToDouble());
      return Variant();
    });
    c->AddProperty("Parent", "TfrxComponent", [](void* inst, TfsClassVariable*, const std::string& n) {
      return fsReportObject(ModelAs<TfrxComponent>(inst, n)->Parent());
    });
    c->AddProperty("Page", "TfrxComponent", [](void* inst, TfsClassVariable*, const std::string& n) {
      return fsReportObject(ModelAs<TfrxComponent>(inst, n)->Page());
    });
    c->AddProperty("AbsLeft", "Extended", [](void* inst, TfsClassVariable*, const std::string& n) {
      return Variant(ModelAs<TfrxComponent>(inst, n)->AbsLeft());
    });
    c->AddProperty("AbsTop", "Extended", [](void* inst, TfsClassVariable*, const std::string& n) {
      return Variant(ModelAs<TfrxComponent>(inst, n)->AbsTop());
    });
  } else if (&cls == &TfrxCustomMemoView::StaticClassInfo()) {
    c->AddProperty(
        "Text", "String",
        [](void* inst, TfsClassVariable*, const std::string& n) {
          return Variant(Utf16ToUtf8(ModelAs<TfrxCustomMemoView>(inst, n)->Text()));
        },
        [](void* inst, TfsClassVariable*, const std::string& n, const Variant& v) {
          ModelAs<TfrxCustomMemoView>(inst, n)->SetText(Utf8ToUtf16(v.ToString()));
        });
  } else if (&cls == &TfrxVariables::StaticClassInfo()) {
    // Report.Variables['Name']: the variable's value (its expression text);
    // assigning creates a missing variable at the end of the list.
    c->AddDefaultProperty("Variables", "String", "Variant", [](TfsMethodCall& m) {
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
    c->AddMethod("function GetDataset(const Alias: String): TfrxDataSet", [](TfsMethodCall& m) {
      TfrxReport* r = ModelAs<TfrxReport>(m.instance, m.name);
      TfrxDataSetItem* item = r->DataSets()->Find(m[0].ToString());
      return fsReportObject(item ? item->DataSet() : nullptr);
    });
    c->AddProperty(
        "Terminated", "Boolean",
        [](void* inst, TfsClassVariable*, const std::string& n) {
          return Variant(ReportRuntimeOf(*ModelAs<TfrxReport>(inst, n)).Terminated);
        },
        [](void* inst, TfsClassVariable*, const std::string& n, const Variant& v) {
          ReportRuntimeOf(*ModelAs<TfrxReport>(inst, n)).Terminated = v.ToBool();
        });
    c->AddProperty("Engine", "TfrxEngine", [](void* inst, TfsClassVariable*, const std::string& n) {
      return fsEngineObject(&ReportRuntimeOf(*ModelAs<TfrxReport>(inst, n)).Engine());
    });
  } else if (&cls == &TfrxDataSet::StaticClassInfo()) {
    using D = TfrxDataSet;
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
      return Variant(static_cast<int>(ModelAs<D>(m.instance, m.name)->FieldType(m[0].ToString())));
    });
  }
}

}  // namespace

const std::string& fsReportClassName(const ClassInfo& cls) {
  Module& m = M();
  if (auto it = m.names.find(&cls); it != m.names.end()) return it->second;
  // The library's own TPersistent and TComponent stand for the model's
  // bases; their published properties are declared again on the first
  // model class below them.
  if (IsLibraryBase(cls)) return m.names.emplace(&cls, std::string(cls.Name)).first->second;
  TfsScript& g = TfsScript::Global();
  std::string name(cls.Name);
  // A library class of the same name (TFont, TPicture) serves library
  // objects; the model's class gets a name of its own.
  if (g.FindLocal(name) && !m.ours.count(UpperCase(name))) name = "Tfrx" + name.substr(1);
  m.names.emplace(&cls, name);
  m.ours.insert(UpperCase(name));
  const ClassInfo* parent = cls.Parent;
  const std::string ancestor = parent ? fsReportClassName(*parent) : std::string("TObject");
  TfsClassVariable* c = g.AddClass(name, ancestor);
  const bool allProps = !parent || IsLibraryBase(*parent);
  for (const PropInfo& p : cls.Props) {
    if (!p.Published) continue;
    if (!allProps && parent->FindProp(p.Name)) continue;
    AddPublished(c, p);
  }
  AddHandMadeMembers(cls, c);
  return m.names[&cls];
}

Variant fsReportObject(TPersistent* obj) {
  if (!obj) return Variant::FromObject(nullptr);
  const ClassInfo& cls = obj->ClassType();
  fsReportClassName(cls);
  M().live[obj] = LiveObject{LiveKind::Model, &cls};
  return Variant::FromObject(obj);
}

TPersistent* fsReportObjectOf(const Variant& v) {
  if (!v.IsObject()) return nullptr;
  auto it = M().live.find(v.RawObject());
  if (it == M().live.end() || it->second.kind != LiveKind::Model) return nullptr;
  return static_cast<TPersistent*>(v.RawObject());
}

void fsForgetReportObjects() {
  M().live.clear();
}

void fsAddReportClasses() {
  Module& m = M();
  if (m.fixedAdded) return;
  m.fixedAdded = true;
  TfsScript& g = TfsScript::Global();

  TfsClassVariable* e = g.AddClass("TfrxEngine", "TObject");
  m.ours.insert("TFRXENGINE");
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
  e->AddProperty("FinalPass", "Boolean", [](void* inst, TfsClassVariable*, const std::string& n) {
    return Variant(EngineOf(inst, n)->FinalPass);
  });
  e->AddProperty("Running", "Boolean", [](void* inst, TfsClassVariable*, const std::string& n) {
    return Variant(EngineOf(inst, n)->Running);
  });

  // The outline of the prepared pages, kept by the engine.
  TfsClassVariable* o = g.AddClass("TfrxCustomOutline", "TObject");
  m.ours.insert("TFRXCUSTOMOUTLINE");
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
  g.AddConst("fr1in", "Extended", Variant(static_cast<double>(fr1in)));
  g.AddConst("fr1CharX", "Extended", Variant(fr1CharX));
  g.AddConst("fr1CharY", "Extended", Variant(static_cast<double>(fr1CharY)));
  g.AddConst("clTransparent", "Integer", Variant(0x1FFFFFFF));
  g.AddConst("crHand", "Integer", Variant(150));
  g.AddConst("crZoom", "Integer", Variant(151));
  g.AddConst("crFormat", "Integer", Variant(152));

  // Class names answer for model objects too (ClassName, is, late binding).
  fsSetObjectClassResolver([](void* obj) -> std::string {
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

  // The classes of the report tree, so that declarations may name them.
  for (const ClassInfo* c :
       {&TfrxReport::StaticClassInfo(), &TfrxReportPage::StaticClassInfo(), &TfrxBand::StaticClassInfo(),
        &TfrxView::StaticClassInfo(), &TfrxCustomMemoView::StaticClassInfo(), &TfrxDataSet::StaticClassInfo(),
        &TfrxVariables::StaticClassInfo()})
    fsReportClassName(*c);
}

Variant fsOutlineObject(TfrxEngine* engine) {
  TfrxEngineOutline* outline = &engine->Outline();
  M().live[outline] = LiveObject{LiveKind::Outline, nullptr};
  return Variant::FromObject(outline);
}

Variant fsEngineObject(TfrxEngine* engine) {
  M().live[engine] = LiveObject{LiveKind::Engine, nullptr};
  return Variant::FromObject(engine);
}

}  // namespace lapora
