// TfsScript: a scope of named items (variables, constants, types, host classes,
// procedures and functions) plus a main statement list. The same class is the
// global program, the local scope of each script procedure and the temporary
// program of an expression evaluation.
//
// Names are resolved when compiling: statements and expressions hold item
// pointers or frame slots, never names. Values are Variants; the locals of a
// running procedure live in a frame on the program's value stack.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/variant.h"
#include "script/il_parser.h"

namespace lapora {

// Type codes of items.
enum TfsVarType : std::uint8_t {
  fvtInt = 0,
  fvtBool = 1,
  fvtFloat = 2,
  fvtChar = 3,
  fvtString = 4,
  fvtClass = 5,
  fvtArray = 6,
  fvtVariant = 7,
  fvtEnum = 8,
  fvtConstructor = 9,
  fvtInt64 = 10,
};

// Name of a type code as messages show it ("Integer", "Extended", ...).
std::string fsTypeName(TfsVarType t, std::string_view type_name);

class TfsScript;
class TfsClassVariable;
class TfsProcVariable;
class TfsStatement;
struct TfsRuntime;

// What a host callback receives for a call of a registered function, method
// or index property. Arguments are in declaration order with defaults filled
// in; a callback may change arguments of var parameters.
struct TfsMethodCall {
  void* instance;           // the owning object (nullptr for global functions)
  TfsClassVariable* cls;    // the class item (nullptr for global functions)
  const std::string& name;  // upper-cased; index properties add ".GET" or ".SET"
  Variant* args;
  int count;
  TfsScript* script;
  Variant& operator[](int i) const { return args[i]; }
};

using TfsCallMethodEvent = std::function<Variant(TfsMethodCall& call)>;
using TfsGetValueEvent =
    std::function<Variant(void* instance, TfsClassVariable* cls, const std::string& name)>;
using TfsSetValueEvent =
    std::function<void(void* instance, TfsClassVariable* cls, const std::string& name, const Variant& value)>;
// Answers a variable's value; an empty answer means "use the stored value".
using TfsGetVarValueEvent =
    std::function<Variant(const std::string& name, TfsVarType type, const Variant& stored)>;
using TfsRunLineEvent =
    std::function<void(TfsScript* script, const std::string& unit, const std::string& pos)>;
// Supplies a ready intermediate tree (XML text) for a unit, or leaves it empty.
using TfsGetILUnitEvent = std::function<void(const std::string& unit_name, std::string& tree)>;
// Answers the registered class name of a host object (for `is` and late binding).
using TfsObjectClassResolver = std::function<std::string(void* instance)>;
void fsSetObjectClassResolver(TfsObjectClassResolver resolver);

enum class TfsItemKind : std::uint8_t { Variable, Type, Param, Proc, Class, Method, Property };

class TfsParamItem {
 public:
  std::string name;
  TfsVarType typ = fvtVariant;
  std::string type_name;
  bool is_var = false;
  bool is_optional = false;
  Variant default_value;
};

// The item base: a named, typed value holder with an ordered parameter list.
class TfsCustomVariable {
 public:
  TfsCustomVariable(TfsItemKind kind, std::string name, TfsVarType typ, std::string type_name);
  virtual ~TfsCustomVariable();

  TfsItemKind Kind() const { return kind_; }
  const std::string& Name() const { return name_; }
  TfsVarType Typ() const { return typ_; }
  const std::string& TypeName() const { return type_name_; }
  // The value a script reads (variables answer through OnGetVarValue when set).
  Variant Value() const;
  void SetValue(const Variant& v);

  std::vector<std::unique_ptr<TfsParamItem>> params;
  int Count() const { return static_cast<int>(params.size()); }
  TfsParamItem* Param(int i) const { return params[static_cast<std::size_t>(i)].get(); }
  int RequiredCount() const;

  Variant value;  // storage of global variables and constants
  bool read_only = false;
  bool is_macro = false;
  std::string pos, unit;
  const void* added_by = nullptr;
  bool from_module = false;
  // Locals and parameters of a procedure live in its frame at this slot.
  int slot = -1;
  TfsProcVariable* owner_proc = nullptr;
  TfsGetVarValueEvent on_get_value;
  // Enumeration constant: the type it belongs to.
  std::string enum_type;

 protected:
  TfsItemKind kind_;
  std::string name_;
  TfsVarType typ_;
  std::string type_name_;
  friend class TfsProgramBuilder;
  friend class TfsScript;
  friend class TfsClassVariable;
};

// A script procedure or function. Its parameters and locals are declared in
// its local script, each at a frame slot.
class TfsProcVariable : public TfsCustomVariable {
 public:
  TfsProcVariable(std::string name, TfsVarType typ, std::string type_name, TfsScript* parent);
  ~TfsProcVariable() override;
  TfsScript* Local() const { return local_.get(); }
  bool IsFunction() const { return is_function; }

  bool is_function = false;
  int result_slot = -1;
  int frame_size = 0;
  std::vector<Variant> slot_init;  // initial value per slot (index = slot)
  std::vector<TfsVarType> slot_types;
  Variant* active_frame = nullptr;  // frame of the innermost running call
  int executing = 0;

 private:
  std::unique_ptr<TfsScript> local_;
};

// A host function or method, served by a callback.
class TfsMethodHelper : public TfsCustomVariable {
 public:
  using TfsCustomVariable::TfsCustomVariable;
  TfsCallMethodEvent callback;
  TfsClassVariable* cls = nullptr;
  std::string upper_name;
  std::string category, description, declaration;
  bool index_property = false;
};

// A script procedure bound to an event of a host object. The host keeps the
// pointer it was given and calls Fire when the event happens; the handler is
// owned by the script that made it and lives as long as that script.
class TfsEventHandler {
 public:
  TfsEventHandler(TfsScript* script, TfsProcVariable* proc, void* instance)
      : script_(script), proc_(proc), instance_(instance) {}
  // Stores the arguments into the procedure's parameters in order, runs it and
  // copies the values of var parameters back into args.
  Variant Fire(VariantArray& args);
  TfsProcVariable* Proc() const { return proc_; }
  void* Instance() const { return instance_; }

 private:
  TfsScript* script_;
  TfsProcVariable* proc_;
  void* instance_;
};

// Receives the handler for an event property (nullptr clears it).
using TfsSetEventEvent = std::function<void(void* instance, TfsClassVariable* cls, const std::string& name,
                                            TfsEventHandler* handler)>;

class TfsPropertyHelper : public TfsCustomVariable {
 public:
  using TfsCustomVariable::TfsCustomVariable;
  TfsGetValueEvent getter;
  TfsSetValueEvent setter;
  TfsSetEventEvent event_setter;  // set for event properties
  TfsClassVariable* cls = nullptr;
  std::string upper_name;
};

// A host class: members served by callbacks, an ancestor and a default property.
class TfsClassVariable : public TfsCustomVariable {
 public:
  TfsClassVariable(std::string name, std::string ancestor);
  const std::string& AncestorName() const { return ancestor_; }
  TfsClassVariable* Ancestor() const { return ancestor_item; }

  TfsMethodHelper* AddMethod(std::string_view declaration, TfsCallMethodEvent callback);
  TfsMethodHelper* AddConstructor(std::string_view declaration, TfsCallMethodEvent callback);
  TfsPropertyHelper* AddProperty(std::string_view name, std::string_view type_name, TfsGetValueEvent getter,
                                 TfsSetValueEvent setter = nullptr);
  // An event property: assigning a procedure name ("0" clears) hands the host a handler.
  TfsPropertyHelper* AddEvent(std::string_view name, TfsSetEventEvent setter);
  TfsMethodHelper* AddIndexProperty(std::string_view name, std::string_view param_types,
                                    std::string_view type_name, TfsCallMethodEvent callback,
                                    bool is_default = false);
  TfsMethodHelper* AddDefaultProperty(std::string_view name, std::string_view param_types,
                                      std::string_view type_name, TfsCallMethodEvent callback) {
    return AddIndexProperty(name, param_types, type_name, std::move(callback), true);
  }
  // A member of this class or of an ancestor.
  TfsCustomVariable* FindMember(std::string_view name) const;
  bool InheritsFrom(std::string_view class_name) const;
  TfsMethodHelper* DefaultProperty() const;

  // Members declared by this class itself, in registration order.
  const std::vector<std::unique_ptr<TfsCustomVariable>>& Members() const { return members_; }

  TfsClassVariable* ancestor_item = nullptr;
  TfsMethodHelper* default_property = nullptr;
  TfsScript* script = nullptr;

 private:
  std::string ancestor_;
  std::vector<std::unique_ptr<TfsCustomVariable>> members_;
  std::unordered_map<std::string, TfsCustomVariable*> by_name_;  // upper-cased
};

// Reads a Pascal-style declaration ("function Name(a: Integer; var b: String = ''): Boolean")
// into name, parameters and result type. Raises on a malformed declaration.
struct TfsDeclaration {
  bool is_function = false;
  bool is_macro = false;
  std::string name;
  std::string result_type;
  std::vector<TfsParamItem> params;
};
// Type code of a type name: type items of the scope, then the standard names; others are classes.
TfsVarType fsResolveType(const TfsScript* scope, std::string_view type_name);
// Literal conversion of number and string tokens ('text', 12, $1F, 1.5).
Variant fsLiteralValue(std::string_view token);
// A set value as an integer of bits, the form set-typed properties hold: a
// set constructor's value (a Variant array of member ordinals, Null between
// the two bounds of a range) sets bit n for each member n, an empty array is
// the empty set 0, and an ordinal answers itself. Members outside 0..63 raise.
std::int64_t fsSetToOrd(const Variant& v);
// Registered class name of a host object, through the resolver (empty without one).
std::string fsObjectClassName(void* instance);

TfsDeclaration fsReadDeclaration(std::string_view text, const TfsScript* scope,
                                 bool extended_charset = false);

class TfsScript {
 public:
  explicit TfsScript(TfsScript* parent = nullptr);
  ~TfsScript();
  TfsScript(const TfsScript&) = delete;
  TfsScript& operator=(const TfsScript&) = delete;

  // The process-wide scope of the global modules (types, constants and
  // functions every script sees after AddRTTI). Modules are registered once.
  static TfsScript& Global();
  using TfsModule = std::function<void(TfsScript& global)>;
  static void RegisterModule(TfsModule module);

  // --- Registration (host side) ---
  TfsCustomVariable* AddType(std::string_view name, TfsVarType typ);
  TfsClassVariable* AddClass(std::string_view name, std::string_view ancestor);
  TfsCustomVariable* AddConst(std::string_view name, std::string_view type_name, const Variant& value);
  TfsCustomVariable* AddVariable(std::string_view name, std::string_view type_name, const Variant& value);
  TfsCustomVariable* AddObject(std::string_view name, void* instance, std::string_view class_name);
  void AddEnum(std::string_view type_name, std::string_view names);
  void AddEnumSet(std::string_view type_name, std::string_view names) { AddEnum(type_name, names); }
  TfsMethodHelper* AddMethod(std::string_view declaration, TfsCallMethodEvent callback,
                             std::string_view category = {}, std::string_view description = {});

  // --- Compiling and running ---
  std::vector<std::string> Lines;
  void SetText(std::string_view text);  // splits into Lines
  std::string SyntaxType = "PascalScript";
  bool Compile();
  void Execute();
  Variant CallFunction(std::string_view name, const VariantArray& args, bool search_parents = false);
  // Same, writing the values of var parameters back into args.
  Variant CallFunction1(std::string_view name, VariantArray& args, bool search_parents = false);
  Variant CallProc(TfsProcVariable* proc, Variant* args, int count, bool write_back = false);
  Variant Evaluate(std::string_view expression);
  void SetVariable(std::string_view name, const Variant& value);
  Variant GetVariable(std::string_view name);
  TfsCustomVariable* Find(std::string_view name) const;
  TfsCustomVariable* FindLocal(std::string_view name) const;
  TfsClassVariable* FindClass(std::string_view name) const;
  void Terminate();
  void Clear();
  void ClearItems(const void* owner);
  void AddRTTI() { rtti_added_ = true; }
  void ClearRTTI() { rtti_added_ = false; }

  TfsScript* Parent = nullptr;
  TfsScript* ProgRunning = nullptr;
  std::string ErrorMessage, ErrorPosition, ErrorUnit;
  bool ExtendedCharset = false;
  bool UseClassLateBinding = false;
  bool EvaluationRaisedError = false;
  bool IsRunning() const { return is_running_; }
  bool IsMainProgram = false;
  std::vector<std::string> IncludePath{std::string()};
  std::vector<std::string> Macros;
  // Items registered from now on carry this owner mark (see ClearItems).
  const void* AddedBy = nullptr;

  TfsGetUnitEvent OnGetUnit;
  TfsGetILUnitEvent OnGetILUnit;
  TfsRunLineEvent OnRunLine;
  TfsGetVarValueEvent OnGetVarValue;

  // Deepest nesting of script procedure calls; deeper recursion raises.
  int MaxCallDepth = 1000;

  // Items in registration order.
  const std::vector<std::unique_ptr<TfsCustomVariable>>& Items() const { return items_; }
  std::vector<std::unique_ptr<TfsStatement>>& Statements() { return statements_; }
  // Makes a handler owned by this script.
  TfsEventHandler* AddEventHandler(TfsProcVariable* proc, void* instance);
  TfsScript* Root();
  TfsRuntime& Runtime();
  bool DeclareVars() const { return declare_vars_; }

 private:
  friend class TfsProgramBuilder;
  friend class TfsProcVariable;
  TfsCustomVariable* AddItem(std::unique_ptr<TfsCustomVariable> item);
  void RebuildIndex();
  void RunMain();

  std::vector<std::unique_ptr<TfsCustomVariable>> items_;
  std::unordered_map<std::string, TfsCustomVariable*> by_name_;  // upper-cased name -> first item
  std::vector<std::unique_ptr<TfsStatement>> statements_;
  std::unique_ptr<TfsRuntime> runtime_;
  std::vector<std::unique_ptr<TfsEventHandler>> event_handlers_;
  TfsProcVariable* proc_ = nullptr;  // set for the local script of a procedure
  bool rtti_added_ = false;
  bool is_running_ = false;
  bool declare_vars_ = true;
  bool is_global_ = false;
  int with_counter_ = 0;
};

}  // namespace lapora
