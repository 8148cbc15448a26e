/*
 * Turns the XML parse tree held by a TfsILParser into executable statement lists and expression
 * objects for a TfsScript, type-checking as it goes. Build starts at the root: DeclareProcs first
 * registers the procedures and functions reachable through compound statements so calls may come
 * before their bodies, then BuildChildren sends each element through BuildElement to the
 * declaration builders or to BuildStatement. Expressions are built in two passes:
 * ProcessExprChildren arranges operands and operators into a PNode precedence tree, and Finalize
 * checks operand types and turns that tree into TfsExpr nodes. The builders share scope_, proc_,
 * withs_ and unit_, which procedure bodies and used units save and restore around their work. At
 * records the latest source position, so a CompileError thrown by Fail reaches Build with a
 * located message.
 */
#include "script/program_builder.h"

#include <algorithm>

#include "base/strings.h"

namespace lapora {

namespace {

// Thrown by Fail and caught only in Build, so any builder can abandon compilation from any depth.
struct CompileError {
  std::string message;
};

// Reads "line:col" decimal text into line and col: "12:34" gives 12 and 34, "7" gives 7 and 0, and
// text that does not start with a digit gives 0 and 0. Each loop stops taking digits once the
// value reaches 100000000, so the result stays within int.
void ParsePos(const std::string& pos, int& line, int& col) {
  line = col = 0;
  std::size_t i = 0;
  while (i < pos.size() && pos[i] >= '0' && pos[i] <= '9' && line < 100000000)
    line = line * 10 + (pos[i++] - '0');
  if (i < pos.size() && pos[i] == ':') ++i;
  while (i < pos.size() && pos[i] >= '0' && pos[i] <= '9' && col < 100000000)
    col = col * 10 + (pos[i++] - '0');
}

// Int, Float and Int64 count as numeric; Finalize lets any two of them meet in one operator even
// where Compatible would refuse.
bool IsNumeric(TfsVarType t) {
  return t == fvtInt || t == fvtFloat || t == fvtInt64;
}

// Operator codes and priorities of the expression builder.
struct OpInfo {
  const char* text;
  int code;
  int prio;
};
// A lower prio binds tighter, because ProcessExprChildren lets a new binary operator take over
// every ancestor whose prio is not above its own. Codes 1 to 6 are the comparisons tested by
// IsCompare, and Finalize switches on these codes, so a code cannot change without changing it
// too.
const OpInfo kOps[] = {
    {">", 1, 4},  {"<", 2, 4},       {"<=", 3, 4},   {">=", 4, 4},       {"<>", 5, 4},   {"=", 6, 4},
    {"+", 7, 3},  {"strcat", 24, 3}, {"-", 8, 3},    {"or", 9, 3},       {"xor", 10, 3}, {"*", 11, 2},
    {"/", 12, 2}, {"div", 13, 2},    {"mod", 14, 2}, {"and", 15, 2},     {"shl", 16, 2}, {"shr", 17, 2},
    {"(", 18, 6}, {")", 19, 5},      {"not", 20, 1}, {"unminus", 21, 1}, {"in", 22, 4},  {"is", 23, 4},
};
// kOperand marks a PNode that holds a built operand rather than an operator, and kNone marks the
// sentinel root made by BuildExpr. The other constants repeat the kOps codes that the tree builder
// tests directly.
constexpr int kOperand = -1, kNone = 0, kLParen = 18, kRParen = 19, kNot = 20, kUnMinus = 21;

// A set constructor, or the result of set arithmetic.
bool IsSetOperand(const TfsExpr& e) {
  // Finalize uses this to turn +, strcat, - and * into union, difference and intersection when
  // either side is such an expression.
  return dynamic_cast<const TfsSetExpr*>(&e) || dynamic_cast<const TfsSetOpExpr*>(&e);
}

bool IsCompare(int code) {
  return code >= 1 && code <= 6;
}

// Appends s to list and returns it as a raw pointer, which stays valid because the list now owns
// the object.
template <typename T>
T* Push(TfsStmtList& list, std::unique_ptr<T> s) {
  T* raw = s.get();
  list.push_back(std::move(s));
  return raw;
}

}  // namespace

// A node of the precedence tree is either an operand (op == kOperand, with operand set) or an
// operator with its code, prio and source pos. Unary operators, open parentheses and the root use
// only left, while binary operators fill left and then right. parent is a non-owning back link,
// used to climb when a new operator arrives or a ")" closes.
struct TfsProgramBuilder::PNode {
  int op = kOperand;
  int prio = 0;
  std::string pos;
  TfsExprPtr operand;
  std::unique_ptr<PNode> left, right;
  PNode* parent = nullptr;
  // Long operator chains make deep trees: free them without recursion.
  ~PNode() {
    std::vector<std::unique_ptr<PNode>> work;
    if (left) work.push_back(std::move(left));
    if (right) work.push_back(std::move(right));
    while (!work.empty()) {
      std::unique_ptr<PNode> n = std::move(work.back());
      work.pop_back();
      if (n->left) work.push_back(std::move(n->left));
      if (n->right) work.push_back(std::move(n->right));
    }
  }
};

// text_ keeps the source text so SourceOf can cut argument text out of it for macro calls.
TfsProgramBuilder::TfsProgramBuilder(TfsScript* script, TfsILParser* parser, const std::string& text)
    : program_(script), scope_(script), parser_(parser) {
  text_.SetText(text);
}

// Every compile error goes through here, and its position is whatever the latest At call stored.
void TfsProgramBuilder::Fail(const std::string& message) {
  throw CompileError{message};
}

// Only a non-empty "pos" replaces error_pos, so an element without a position leaves the nearest
// earlier one in place; error_unit always follows the unit being built.
void TfsProgramBuilder::At(const TfsXMLItem* x) {
  std::string p = x->Prop("pos");
  if (!p.empty()) error_pos = std::move(p);
  error_unit = unit_;
}

// Returns true when the whole tree has been built. Otherwise it returns false with error_message
// set, from either a CompileError or an Exception raised while building or while evaluating
// constants.
bool TfsProgramBuilder::Build() {
  try {
    TfsXMLItem* root = parser_->Tree().Root();
    // The tree's own "types" element is searched by ResolveAlias before the grammar's type list.
    tree_types_ = root->Find("types");
    BuildProgramElement(root, program_->statements_);
    return true;
  } catch (const CompileError& e) {
    error_message = e.message;
  } catch (const Exception& e) {
    error_message = e.Message();
  }
  return false;
}

// Procedures are declared before any statement is built, so a call that appears earlier in the
// text than the procedure's own element still resolves.
void TfsProgramBuilder::BuildProgramElement(const TfsXMLItem* x, TfsStmtList& list) {
  DeclareProcs(x);
  BuildChildren(x, list);
}

// Builds children from index from up to but not including to; a negative to means all remaining
// children.
void TfsProgramBuilder::BuildChildren(const TfsXMLItem* x, TfsStmtList& list, int from, int to) {
  if (to < 0) to = x->Count();
  for (int i = from; i < to; ++i) BuildElement(x->Item(i), list);
}

// Descends only into compound statements, so a procedure nested in any other statement gets no
// TfsProcVariable, and BuildProcBody then skips it.
void TfsProgramBuilder::DeclareProcs(const TfsXMLItem* x) {
  for (int i = 0; i < x->Count(); ++i) {
    TfsXMLItem* c = x->Item(i);
    const std::string n = LowerCase(c->Name());
    if (n == "procedure" || n == "function")
      DeclareProc(c);
    else if (n == "compoundstmt")
      DeclareProcs(c);
  }
}

// Looks the name up first in the parse tree's types and then in the grammar's; the first match
// with a non-empty "type" property gives the replacement, and an unknown name comes back
// unchanged. Only one level of aliasing is followed.
std::string TfsProgramBuilder::ResolveAlias(const std::string& type_name) const {
  for (const TfsXMLItem* types : {tree_types_, parser_->Grammar() ? parser_->Grammar()->types : nullptr}) {
    if (!types) continue;
    if (const TfsXMLItem* a = types->Find(type_name)) {
      std::string t = a->Prop("type");
      if (!t.empty()) return t;
    }
  }
  return type_name;
}

// Starting value of a fresh variable or parameter: false for Bool, empty text for Char and String,
// Null for Array and Variant, and 0 for Class and every other type.
Variant TfsProgramBuilder::InitialValue(TfsVarType typ) const {
  switch (typ) {
    case fvtBool:
      return Variant(false);
    case fvtChar:
    case fvtString:
      return Variant("");
    case fvtArray:
    case fvtVariant:
      return Variant::Null();
    case fvtClass:
      return Variant(0);
    default:
      return Variant(0);
  }
}

// Variables in a procedure's local scope live in its call frame. Each one takes the next slot, and
// slot_init and slot_types grow together with frame_size, so index slot of both describes that
// variable. Other variables keep their value in the item itself and read it through the scope's
// OnGetVarValue.
TfsCustomVariable* TfsProgramBuilder::DeclareVariable(const std::string& name, TfsVarType typ,
                                                      const std::string& type_name, const Variant& init) {
  auto v = std::make_unique<TfsCustomVariable>(TfsItemKind::Variable, name, typ, type_name);
  if (proc_ && scope_ != program_) {
    v->slot = proc_->frame_size++;
    v->owner_proc = proc_;
    proc_->slot_init.push_back(init);
    proc_->slot_types.push_back(typ);
  } else {
    v->value = init;
    v->on_get_value = scope_->OnGetVarValue;
  }
  return scope_->AddItem(std::move(v));
}

// Frame variables get a TfsLocalVarExpr and everything else a TfsGlobalVarExpr; both carry the
// variable's declared type for later checks.
TfsExprPtr TfsProgramBuilder::VarExpr(TfsCustomVariable* item) {
  TfsExprPtr e;
  if (item->slot >= 0 && item->owner_proc)
    e = std::make_unique<TfsLocalVarExpr>(item);
  else
    e = std::make_unique<TfsGlobalVarExpr>(item);
  e->typ = item->Typ();
  e->type_name = item->TypeName();
  return e;
}

// Evaluates at compile time against the program's runtime; used for constants, parameter defaults,
// array bounds and initial values outside procedures.
Variant TfsProgramBuilder::ConstEval(TfsExpr* e) {
  return e->Eval(program_->Runtime());
}

// Answers whether a value of type s (named sname) may go where type t (named tname) is expected,
// and Variant on either side always passes. Float accepts Int and Int64, Int accepts Enum, an Enum
// accepts integers or the same enum, and a class accepts the same class or a descendant. For
// example, target 'TBase' accepts source 'TChild' when the class found for TChild InheritsFrom
// TBase. The default branch covers Char, String and Constructor targets.
bool TfsProgramBuilder::Compatible(TfsVarType t, const std::string& tname, TfsVarType s,
                                   const std::string& sname) const {
  if (s == fvtVariant || t == fvtVariant) return true;
  switch (t) {
    case fvtInt:
      return s == fvtInt || s == fvtEnum || s == fvtInt64;
    case fvtBool:
      return s == fvtBool;
    case fvtFloat:
      return s == fvtInt || s == fvtFloat || s == fvtInt64;
    case fvtClass: {
      if (s != fvtClass) return false;
      TfsClassVariable* c = scope_->FindClass(sname);
      return SameText(tname, sname) || (c && c->InheritsFrom(tname));
    }
    case fvtArray:
      return s == fvtArray;
    case fvtEnum:
      return s == fvtInt || s == fvtInt64 || (s == fvtEnum && SameText(tname, sname));
    case fvtInt64:
      // Integers are accepted as well as the text kinds.
      return s == fvtChar || s == fvtString || s == fvtInt || s == fvtInt64 || s == fvtEnum;
    default:  // Char, String, Constructor
      return s == fvtChar || s == fvtString;
  }
}

// Fails, naming both types, when the value's type is not Compatible with the target, and then also
// checks enum set members.
void TfsProgramBuilder::CheckAssign(TfsVarType t, const std::string& tname, const TfsExpr& e) {
  if (!Compatible(t, tname, e.typ, e.type_name))
    Fail("Incompatible types: '" + fsTypeName(t, tname) + "', '" + fsTypeName(e.typ, e.type_name) + "'");
  CheckSetMembers(t, tname, e);
}

// Applies only when the target is an enum and the value is a set constructor: every bound whose
// type is an enum must name the target's enum, while integer bounds pass.
void TfsProgramBuilder::CheckSetMembers(TfsVarType t, const std::string& tname, const TfsExpr& e) {
  // Members of a set constructor given to a set must be identifiers of that
  // set (or plain ordinals).
  const auto* set = dynamic_cast<const TfsSetExpr*>(&e);
  if (!set || t != fvtEnum) return;
  for (const auto& it : set->items)
    for (const TfsExpr* m : {it.lo.get(), it.hi.get()})
      if (m && m->typ == fvtEnum && !SameText(m->type_name, tname))
        Fail("Incompatible types: '" + tname + "', '" + m->type_name + "'");
}

// ---------------------------------------------------------------- declarations

void TfsProgramBuilder::DeclareProc(TfsXMLItem* x) {
  // Registers the procedure in the current scope and stores it in the XML item's data, so
  // BuildProcBody can find it when the body is reached. Parameters and Result are declared in the
  // procedure's local scope, so scope_ and proc_ are switched for the parameter list and restored
  // at the end.
  At(x);
  const bool is_func = LowerCase(x->Name()) == "function";
  if (x->Count() == 0) Fail("Identifier expected");
  const std::string name = x->Item(0)->Prop("text");
  if (name.empty()) Fail("Identifier expected");
  std::string type_name = "Variant";
  if (is_func)
    if (const TfsXMLItem* t = x->Find("type")) type_name = ResolveAlias(t->Prop("text"));
  // A function declared with type void is treated as a procedure, with no Result variable and a
  // Variant type.
  const bool returns = is_func && !SameText(type_name, "void");
  if (scope_->FindLocal(name)) Fail("Identifier redeclared: '" + name + "'");
  auto owned =
      std::make_unique<TfsProcVariable>(name, returns ? fsResolveType(scope_, type_name) : fvtVariant,
                                        returns ? type_name : std::string("Variant"), scope_);
  TfsProcVariable* proc = owned.get();
  proc->is_function = returns;
  proc->pos = x->Prop("pos");
  proc->unit = unit_;
  scope_->AddItem(std::move(owned));
  x->SetData(proc);

  TfsScript* saved_scope = scope_;
  TfsProcVariable* saved_proc = proc_;
  scope_ = proc->Local();
  proc_ = proc;
  // A "varparams" element marks only the next "var" group as passed by reference, and inside a
  // group a "varparam" element marks only the ident after it. Any other element in the parameter
  // list is skipped.
  if (const TfsXMLItem* params = x->Find("parameters")) {
    bool var_group = false;
    for (int i = 0; i < params->Count(); ++i) {
      const TfsXMLItem* g = params->Item(i);
      const std::string gn = LowerCase(g->Name());
      if (gn == "varparams") {
        var_group = true;
        continue;
      }
      if (gn != "var") continue;
      const bool is_var = var_group;
      var_group = false;
      bool next_var = false;
      std::string type_name_p = "Variant";
      if (const TfsXMLItem* t = g->Find("type")) type_name_p = ResolveAlias(t->Prop("text"));
      const TfsVarType typ = fsResolveType(scope_, type_name_p);
      bool has_default = false;
      Variant def;
      // A default is built and evaluated now, checked against the group's type, and makes every
      // parameter of the group optional.
      if (const TfsXMLItem* init = g->Find("init")) {
        if (const TfsXMLItem* e = init->Find("expr")) {
          TfsExprPtr ex = BuildExpr(e);
          At(init);
          CheckAssign(typ, type_name_p, *ex);
          def = ConstEval(ex.get());
          has_default = true;
        }
      }
      for (int k = 0; k < g->Count(); ++k) {
        const TfsXMLItem* c = g->Item(k);
        const std::string cn = LowerCase(c->Name());
        if (cn == "varparam") {
          next_var = true;
        } else if (cn == "ident") {
          At(c);
          const std::string pname = c->Prop("text");
          if (scope_->FindLocal(pname)) Fail("Identifier redeclared: '" + pname + "'");
          auto p = std::make_unique<TfsParamItem>();
          p->name = pname;
          p->typ = typ;
          p->type_name = type_name_p;
          p->is_var = is_var || next_var;
          p->is_optional = has_default;
          p->default_value = def;
          next_var = false;
          proc->params.push_back(std::move(p));
          // Each parameter is also a local variable, so the body reads it through the frame slot
          // that DeclareVariable gives it.
          DeclareVariable(pname, typ, type_name_p, InitialValue(typ));
        }
      }
    }
  }
  if (returns) {
    // Declared after the parameters, so it takes the next frame slot, which result_slot records.
    TfsCustomVariable* r = DeclareVariable("Result", proc->Typ(), proc->TypeName(), Variant::Null());
    proc->result_slot = r->slot;
  }
  scope_ = saved_scope;
  proc_ = saved_proc;
}

void TfsProgramBuilder::BuildProcBody(const TfsXMLItem* x) {
  // Data was set by DeclareProc during DeclareProcs. The body statements go into the procedure's
  // own local statement list, not into the caller's list.
  auto* proc = static_cast<TfsProcVariable*>(x->Data());
  if (!proc) return;  // declared inside a statement other than a compound one
  TfsScript* saved_scope = scope_;
  TfsProcVariable* saved_proc = proc_;
  // Active with-variables belong to the enclosing code, so they are cleared for the body and put
  // back afterwards.
  std::vector<With> saved_withs;
  saved_withs.swap(withs_);
  scope_ = proc->Local();
  proc_ = proc;
  // Nested procedures are declared before the body statements, for the same reason as at program
  // level.
  DeclareProcs(x);
  BuildChildren(x, proc->Local()->statements_);
  scope_ = saved_scope;
  proc_ = saved_proc;
  withs_.swap(saved_withs);
}

void TfsProgramBuilder::DeclareVar(const TfsXMLItem* x, TfsStmtList* list) {
  // Declares each ident child with one shared type and initial value. With a list and inside a
  // procedure, an initializer becomes an assignment statement that runs each time the code is
  // reached; otherwise it is evaluated once now and stored.
  At(x);
  std::string type_name = "Variant";
  const TfsXMLItem* type_el = x->Find("type");
  if (type_el) type_name = ResolveAlias(type_el->Prop("text"));
  const TfsXMLItem* array_el = x->Find("array");
  TfsVarType typ;
  Variant init;
  // Bounds come from constant expressions: one bound n gives indices 0 to n-1, two give lo to hi,
  // and no bound at all gives the single index 0. For example bounds {3} and {2,5} give dims (0,2)
  // and (2,5).
  if (array_el) {
    const TfsVarType elem = fsResolveType(scope_, type_name);
    std::vector<std::pair<std::int64_t, std::int64_t>> dims;
    for (int i = 0; i < array_el->Count(); ++i) {
      const TfsXMLItem* d = array_el->Item(i);
      if (LowerCase(d->Name()) != "dim") continue;
      At(d);
      std::vector<std::int64_t> b;
      for (int k = 0; k < d->Count(); ++k)
        if (LowerCase(d->Item(k)->Name()) == "expr")
          b.push_back(ConstEval(BuildExpr(d->Item(k)).get()).ToInt64());
      if (b.size() == 1)
        dims.emplace_back(0, b[0] - 1);
      else if (b.size() >= 2)
        dims.emplace_back(b[0], b[1]);
    }
    if (dims.empty()) dims.emplace_back(0, 0);
    // Counted in double so huge bounds cannot overflow, and a reversed range counts as zero. For
    // dims (0,2) and (2,5) the total is 3 * 4 = 12, well under the 16e6 limit.
    double total = 1;
    for (auto& [lo, hi] : dims) total *= static_cast<double>(hi >= lo ? hi - lo + 1 : 0);
    if (total > 16e6) Fail("Array too large");
    Variant v = InitialValue(elem == fvtClass ? fvtVariant : elem);
    // Built from the last dimension outwards: for (0,2),(2,5) the inner array holds 4 copies of
    // the element value with low bound 2, and the outer array holds 3 copies of that with low
    // bound 0. Class elements start as Variant Null rather than 0.
    for (auto it = dims.rbegin(); it != dims.rend(); ++it) {
      const std::int64_t n = it->second >= it->first ? it->second - it->first + 1 : 0;
      v = Variant(VariantArray(static_cast<std::size_t>(n), v), static_cast<int>(it->first));
    }
    typ = fvtArray;
    init = v;
    type_name = "Array";
  } else {
    typ = fsResolveType(scope_, type_name);
    // A name that resolves to a class type but has no registered class is reported as unknown.
    if (typ == fvtClass && !scope_->FindClass(type_name)) {
      if (type_el) At(type_el);
      Fail("Unknown type: '" + type_name + "'");
    }
    init = InitialValue(typ);
  }
  std::vector<TfsCustomVariable*> declared;
  for (int i = 0; i < x->Count(); ++i) {
    const TfsXMLItem* c = x->Item(i);
    if (LowerCase(c->Name()) != "ident") continue;
    At(c);
    const std::string name = c->Prop("text");
    if (scope_->FindLocal(name)) Fail("Identifier redeclared: '" + name + "'");
    declared.push_back(DeclareVariable(name, typ, type_name, init));
  }
  const TfsXMLItem* init_el = x->Find("init");
  const TfsXMLItem* e = init_el ? init_el->Find("expr") : nullptr;
  if (!e) return;
  At(init_el);
  // The initializer is rebuilt for each variable, because each statement or evaluation takes
  // ownership of its own expression.
  for (TfsCustomVariable* v : declared) {
    TfsExprPtr ex = BuildExpr(e);
    At(init_el);
    CheckAssign(typ, type_name, *ex);
    if (list && proc_) {
      auto s = std::make_unique<TfsAssignStmt>();
      ParsePos(init_el->Prop("pos"), s->line, s->col);
      s->unit = unit_;
      s->script = scope_;
      s->target = VarExpr(v);
      s->expr = std::move(ex);
      list->push_back(std::move(s));
    } else {
      fsStoreTyped(v->value, ConstEval(ex.get()), typ);
    }
  }
}

void TfsProgramBuilder::DeclareConst(const TfsXMLItem* x) {
  // The value is computed now and stored in a read-only item that takes the expression's type; no
  // statement is emitted.
  At(x);
  const TfsXMLItem* id = x->Find("ident");
  const TfsXMLItem* e = x->Find("expr");
  if (!id || !e) Fail("Expression expected");
  const std::string name = id->Prop("text");
  if (scope_->FindLocal(name)) Fail("Identifier redeclared: '" + name + "'");
  TfsExprPtr ex = BuildExpr(e);
  const Variant v = ConstEval(ex.get());
  auto item = std::make_unique<TfsCustomVariable>(TfsItemKind::Variable, name, ex->typ, ex->type_name);
  item->value = v;
  item->read_only = true;
  scope_->AddItem(std::move(item));
}

void TfsProgramBuilder::BuildUses(const TfsXMLItem* x, TfsStmtList& list) {
  // If OnGetILUnit supplies a non-empty tree for the unit, that tree replaces the embedded program
  // element, and ready must outlive BuildProgramElement because prog then points into it. The
  // unit's statements join the current list, and unit_ names the unit while they are built so
  // statements and errors carry it.
  const std::string unit = x->Prop("unit");
  const TfsXMLItem* prog = x->Find("program");
  TfsXMLDocument ready;
  if (program_->OnGetILUnit) {
    std::string tree;
    program_->OnGetILUnit(unit, tree);
    if (!tree.empty()) {
      ready.LoadFromString(tree);
      prog = ready.Root();
    }
  }
  if (!prog) return;
  const std::string saved = unit_;
  unit_ = unit;
  BuildProgramElement(prog, list);
  unit_ = saved;
}

// ---------------------------------------------------------------- statements

void TfsProgramBuilder::BuildElement(const TfsXMLItem* x, TfsStmtList& list) {
  // Element names are compared in lower case, and names not listed here are skipped without error.
  const std::string n = LowerCase(x->Name());
  if (n == "compoundstmt") {
    BuildChildren(x, list);
  } else if (n == "var") {
    DeclareVar(x, &list);
  } else if (n == "const") {
    DeclareConst(x);
  } else if (n == "procedure" || n == "function") {
    BuildProcBody(x);
  } else if (n == "uses") {
    BuildUses(x, list);
  } else if (n == "assignstmt" || n == "callstmt" || n == "ifstmt" || n == "casestmt" || n == "forstmt" ||
             n == "whilestmt" || n == "repeatstmt" || n == "trystmt" || n == "break" || n == "continue" ||
             n == "exit" || n == "return" || n == "with") {
    BuildStatement(x, n, list);
  }
}

void TfsProgramBuilder::BuildStatement(const TfsXMLItem* x, const std::string& kind, TfsStmtList& list) {
  At(x);
  // Every statement records its source line and column, its unit and the scope it runs in.
  auto stamp = [&](TfsStatement& s) {
    ParsePos(x->Prop("pos"), s.line, s.col);
    s.unit = unit_;
    s.script = scope_;
  };
  // child answers null for an index out of range, and named accepts null, so the shape checks
  // below need no separate bounds test.
  auto child = [&](int i) -> const TfsXMLItem* { return i >= 0 && i < x->Count() ? x->Item(i) : nullptr; };
  auto named = [](const TfsXMLItem* c, const char* n) { return c && LowerCase(c->Name()) == n; };

  if (kind == "assignstmt") {
    const TfsXMLItem* d = x->Find("dsgn");
    // The value is the last child, which must be an expr; the designator is found by name.
    const TfsXMLItem* e = x->Count() ? x->Item(x->Count() - 1) : nullptr;
    if (!d || !named(e, "expr")) Fail("Expression expected");
    TfsExprPtr target = BuildDesignator(d);
    At(x);
    if (!target->CanAssign()) Fail("Left side cannot be assigned to");
    TfsExprPtr value = BuildExpr(e);
    At(x);
    std::string mod;
    if (const TfsXMLItem* m = x->Find("modificator")) mod = m->Prop("text");
    auto op_stmt = [&](TfsOp op, TfsExprPtr v) {
      auto s = std::make_unique<TfsOpAssignStmt>();
      stamp(*s);
      s->op = op;
      s->target = std::move(target);
      s->expr = std::move(v);
      Push(list, std::move(s));
    };
    if (!mod.empty()) {
      // Only +, - and * are named, so any other modificator text becomes float division. The
      // combined form skips CheckAssign.
      const TfsOp op = mod == "+"   ? TfsOp::Add
                       : mod == "-" ? TfsOp::Sub
                       : mod == "*" ? TfsOp::Mul
                                    : TfsOp::DivFloat;
      op_stmt(op, std::move(value));
      return;
    }
    CheckAssign(target->typ, target->type_name, *value);
    // x := x op e and x := e op x become operate-and-assign statements.
    if (TfsCustomVariable* item = target->SingleItem()) {
      if (auto* b = dynamic_cast<TfsBinaryExpr*>(value.get())) {
        const bool plain_op =
            b->op == TfsOp::Add || b->op == TfsOp::Sub || b->op == TfsOp::Mul || b->op == TfsOp::DivFloat;
        if (plain_op && b->l->SingleItem() == item) {
          op_stmt(b->op, std::move(b->r));
          return;
        }
        if ((b->op == TfsOp::Add || b->op == TfsOp::Mul) && b->r->SingleItem() == item &&
            target->typ != fvtString && target->typ != fvtVariant) {
          op_stmt(b->op, std::move(b->l));
          return;
        }
      }
    }
    auto s = std::make_unique<TfsAssignStmt>();
    stamp(*s);
    s->target = std::move(target);
    s->expr = std::move(value);
    Push(list, std::move(s));
  } else if (kind == "callstmt") {
    const TfsXMLItem* d = x->Find("dsgn");
    if (!d) Fail("Statement expected");
    auto s = std::make_unique<TfsCallStmt>();
    stamp(*s);
    s->expr = BuildDesignator(d);
    // A modificator gives modifier -1 for "-" and 1 for anything else, and then the designator
    // must be assignable.
    if (const TfsXMLItem* m = x->Find("modificator")) {
      s->modifier = m->Prop("text") == "-" ? -1 : 1;
      At(x);
      if (!s->expr->CanAssign()) Fail("Left side cannot be assigned to");
    }
    Push(list, std::move(s));
  } else if (kind == "ifstmt") {
    const TfsXMLItem* e = x->Find("expr");
    if (!e) Fail("Expression expected");
    auto s = std::make_unique<TfsIfStmt>();
    stamp(*s);
    s->cond = BuildExpr(e);
    if (const TfsXMLItem* t = x->Find("thenstmt")) BuildChildren(t, s->then_list);
    if (const TfsXMLItem* el = x->Find("elsestmt")) BuildChildren(el, s->else_list);
    Push(list, std::move(s));
  } else if (kind == "casestmt") {
    // The selector is the first child. Each caseselector holds a set and its body statements, and
    // every other child belongs to the else branch.
    const TfsXMLItem* e = child(0);
    if (!named(e, "expr")) Fail("Expression expected");
    auto s = std::make_unique<TfsCaseStmt>();
    stamp(*s);
    s->selector = BuildExpr(e);
    for (int i = 1; i < x->Count(); ++i) {
      const TfsXMLItem* c = x->Item(i);
      if (named(c, "caseselector")) {
        TfsCaseStmt::Selector sel;
        const TfsXMLItem* set = c->Find("set");
        if (!set) Fail("Expression expected");
        sel.set = BuildSet(set);
        for (int k = 0; k < c->Count(); ++k)
          if (c->Item(k) != set) BuildElement(c->Item(k), sel.body);
        s->selectors.push_back(std::move(sel));
      } else {
        BuildElement(c, s->else_list);
      }
    }
    Push(list, std::move(s));
  } else if (kind == "forstmt") {
    const TfsXMLItem* id = x->Find("ident");
    if (!id) Fail("Identifier expected");
    const std::string name = id->Prop("text");
    // When DeclareVars() is false, an unknown loop variable is declared on the spot as Variant.
    TfsCustomVariable* v = scope_->Find(name);
    if (!v && !program_->DeclareVars()) v = DeclareVariable(name, fvtVariant, "Variant", Variant::Null());
    At(id);
    if (!v) Fail("Undeclared identifier: '" + name + "'");
    // The loop variable must be a writable Variable item of type Int, Float, Variant or Int64.
    if (v->Kind() != TfsItemKind::Variable || v->read_only ||
        !(v->Typ() == fvtInt || v->Typ() == fvtFloat || v->Typ() == fvtVariant || v->Typ() == fvtInt64))
      Fail("For loop variable must be numeric variable");
    auto s = std::make_unique<TfsForStmt>();
    stamp(*s);
    s->var = VarExpr(v);
    // Children expected after the ident: the start expr, an optional downto, the end expr, and
    // then the body statements.
    int i = x->FindIndex("ident") + 1;
    const TfsXMLItem* b = child(i);
    if (!named(b, "expr")) Fail("Expression expected");
    s->begin = BuildExpr(b);
    At(b);
    CheckAssign(v->Typ(), v->TypeName(), *s->begin);
    ++i;
    if (named(child(i), "downto")) {
      s->down = true;
      ++i;
    }
    const TfsXMLItem* e = child(i);
    if (!named(e, "expr")) Fail("Expression expected");
    s->end = BuildExpr(e);
    At(e);
    CheckAssign(v->Typ(), v->TypeName(), *s->end);
    BuildChildren(x, s->body, i + 1);
    Push(list, std::move(s));
  } else if (kind == "whilestmt") {
    const TfsXMLItem* e = child(0);
    if (!named(e, "expr")) Fail("Expression expected");
    auto s = std::make_unique<TfsWhileStmt>();
    stamp(*s);
    s->cond = BuildExpr(e);
    BuildChildren(x, s->body, 1);
    Push(list, std::move(s));
  } else if (kind == "repeatstmt") {
    // The condition is the last child, or the one before a trailing inverse marker, and the
    // children before it form the body.
    int last = x->Count() - 1;
    auto s = std::make_unique<TfsRepeatStmt>();
    stamp(*s);
    if (named(child(last), "inverse")) {
      s->inverse = true;
      --last;
    }
    const TfsXMLItem* e = child(last);
    if (!named(e, "expr")) Fail("Expression expected");
    BuildChildren(x, s->body, 0, last);
    s->cond = BuildExpr(e);
    Push(list, std::move(s));
  } else if (kind == "trystmt") {
    auto s = std::make_unique<TfsTryStmt>();
    stamp(*s);
    s->scope = scope_;
    for (int i = 0; i < x->Count(); ++i) {
      const TfsXMLItem* c = x->Item(i);
      // Any finally or except child feeds the handler list, and if both appear, is_except follows
      // the last one. Every other child goes into the protected body.
      if (named(c, "finallystmt") || named(c, "exceptstmt")) {
        s->is_except = named(c, "exceptstmt");
        BuildChildren(c, s->handler);
      } else {
        BuildElement(c, s->body);
      }
    }
    Push(list, std::move(s));
  } else if (kind == "break" || kind == "continue" || kind == "exit") {
    auto s = std::make_unique<TfsFlowStmt>(kind == "break"      ? kFlowBreak
                                           : kind == "continue" ? kFlowContinue
                                                                : kFlowExit);
    stamp(*s);
    Push(list, std::move(s));
  } else if (kind == "return") {
    // "return e" assigns e to the current scope's Result and then exits, while a bare return only
    // exits. Result is looked up with FindLocal, so a return with a value outside a function
    // fails.
    if (const TfsXMLItem* e = x->Find("expr")) {
      TfsCustomVariable* r = scope_->FindLocal("Result");
      if (!r) Fail("Undeclared identifier: 'Result'");
      auto a = std::make_unique<TfsAssignStmt>();
      stamp(*a);
      a->target = VarExpr(r);
      a->expr = BuildExpr(e);
      Push(list, std::move(a));
    }
    auto s = std::make_unique<TfsFlowStmt>(kFlowExit);
    stamp(*s);
    Push(list, std::move(s));
  } else if (kind == "with") {
    // Each leading designator is evaluated once into a hidden variable, and the body statements
    // follow in the same list. The name is _WithList_ plus the smallest number not used in the
    // scope or by an active with, so nested withs get _WithList_0, _WithList_1 and so on.
    const std::size_t depth = withs_.size();
    int i = 0;
    for (; i < x->Count() && named(x->Item(i), "dsgn"); ++i) {
      const TfsXMLItem* d = x->Item(i);
      TfsExprPtr e = BuildDesignator(d);
      At(d);
      if (e->typ != fvtClass && e->typ != fvtVariant) Fail("Class type required");
      std::string name;
      for (int n = 0;; ++n) {
        name = "_WithList_" + std::to_string(n);
        bool used = scope_->FindLocal(name) != nullptr;
        for (const auto& w : withs_) used = used || SameText(w.var->Name(), name);
        if (!used) break;
      }
      TfsCustomVariable* var = DeclareVariable(name, e->typ, e->type_name, Variant::Null());
      auto a = std::make_unique<TfsAssignStmt>();
      stamp(*a);
      a->target = VarExpr(var);
      a->expr = std::move(e);
      Push(list, std::move(a));
      // For a Variant with-variable cls is null, so BuildDesignator never resolves names through
      // it.
      withs_.push_back(With{var, var->Typ() == fvtClass ? scope_->FindClass(var->TypeName()) : nullptr});
    }
    BuildChildren(x, list, i);
    // Drops the with-variables pushed here, so they stop applying after the body.
    withs_.resize(depth);
  }
}

// ---------------------------------------------------------------- expressions

std::string TfsProgramBuilder::SourceOf(const TfsXMLItem* expr) const {
  // Cuts the expression's source text from its "pos" position up to its "pos1" position, with the
  // end excluded; an invalid position gives an empty string.
  int l1, c1, l2, c2;
  ParsePos(expr->Prop("pos"), l1, c1);
  ParsePos(expr->Prop("pos1"), l2, c2);
  const int a = text_.LineColToPos(c1, l1), b = text_.LineColToPos(c2, l2);
  if (a < 1 || b < a || b - 1 > text_.Size()) return {};
  return text_.Text().substr(static_cast<std::size_t>(a - 1), static_cast<std::size_t>(b - a));
}

TfsExprPtr TfsProgramBuilder::BuildExpr(const TfsXMLItem* x) {
  At(x);
  // The root sentinel has op kNone and a prio above every operator, so climbing always stops at
  // it, and the built expression hangs from its left.
  auto root = std::make_unique<PNode>();
  root->op = kNone;
  root->prio = 7;
  PNode* holder = root.get();
  PNode* cur = root.get();
  ProcessExprChildren(x, holder, cur);
  At(x);
  if (!root->left) Fail("Expression expected");
  // Depth of the tree, without recursion, before any recursive pass over it.
  int max_depth = 0;
  // Each node also adds the depth of its built operand, so nested calls and sets count toward the
  // limit. Checking here keeps the recursive Finalize within kMaxExprDepth levels.
  std::vector<std::pair<const PNode*, int>> stack{{root->left.get(), 1}};
  while (!stack.empty()) {
    auto [n, d] = stack.back();
    stack.pop_back();
    const int here = d + (n->operand ? n->operand->depth : 0);
    max_depth = std::max(max_depth, here);
    if (n->left) stack.emplace_back(n->left.get(), d + 1);
    if (n->right) stack.emplace_back(n->right.get(), d + 1);
  }
  if (max_depth > kMaxExprDepth) Fail("Expression too complex");
  TfsExprPtr e = Finalize(root->left.get());
  e->depth = max_depth;
  At(x);
  return e;
}

// Feeds the children in order into the tree under root, with cur being the node attached last.
// Nested expr children are spliced into the same tree, so grouping comes only from parenthesis
// operators.
void TfsProgramBuilder::ProcessExprChildren(const TfsXMLItem* x, PNode*& root, PNode*& cur) {
  // Hangs n under cur and makes it the new cur. Unary operators, open parentheses and the root
  // take one child, binary operators take two and operands none; any other case means two operands
  // met with no operator between them.
  auto attach = [&](std::unique_ptr<PNode> n) {
    n->parent = cur;
    PNode* raw = n.get();
    const bool unary = cur->op == kNone || cur->op == kLParen || cur->op == kNot || cur->op == kUnMinus;
    if (cur->op != kOperand && !cur->left)
      cur->left = std::move(n);
    else if (cur->op != kOperand && !unary && !cur->right)
      cur->right = std::move(n);
    else
      Fail("Expression expected");
    cur = raw;
  };
  for (int i = 0; i < x->Count(); ++i) {
    const TfsXMLItem* c = x->Item(i);
    const std::string n = LowerCase(c->Name());
    if (n == "number" || n == "string") {
      At(c);
      const Variant v = fsLiteralValue(c->Prop("text"));
      auto e = std::make_unique<TfsConstExpr>(v);
      // Boolean literals become Bool, floating or Currency values Float, strings String, and
      // everything else Int.
      e->typ = v.IsBoolean()                                  ? fvtBool
               : v.IsFloat() || v.Type() == VarType::Currency ? fvtFloat
               : v.IsString()                                 ? fvtString
                                                              : fvtInt;
      auto p = std::make_unique<PNode>();
      p->operand = std::move(e);
      attach(std::move(p));
    } else if (n == "dsgn" || n == "set") {
      auto p = std::make_unique<PNode>();
      if (n == "dsgn") {
        p->operand = BuildDesignator(c);
      } else {
        p->operand = BuildSet(c);
      }
      attach(std::move(p));
    } else if (n == "expr") {
      ProcessExprChildren(c, root, cur);
    } else if (n == "op") {
      const std::string text = LowerCase(c->Prop("text"));
      // An operator other than ")" is ignored when it is the last child of the expr.
      if (i == x->Count() - 1 && text != ")") continue;
      const OpInfo* info = nullptr;
      for (const auto& o : kOps)
        if (text == o.text) info = &o;
      At(c);
      // Operator text that is not in kOps is reported as "Incompatible types".
      if (!info) Fail("Incompatible types");
      auto node = std::make_unique<PNode>();
      node->op = info->code;
      node->prio = info->prio;
      node->pos = c->Prop("pos");
      if (info->code == kLParen || info->code == kNot || info->code == kUnMinus) {
        attach(std::move(node));
      } else if (info->code == kRParen) {
        // A ")" with no open parenthesis between cur and the root is ignored. Otherwise the
        // parenthesis node is replaced in its parent by its contents, and building continues from
        // that content, so a following operator binds to the whole group.
        PNode* p = cur;
        while (p && p->op != kLParen && p->op != kNone) p = p->parent;
        if (!p || p->op != kLParen) continue;
        PNode* parent = p->parent;
        std::unique_ptr<PNode>& slot = parent->left.get() == p ? parent->left : parent->right;
        std::unique_ptr<PNode> inner = std::move(p->left);
        if (inner) {
          inner->parent = parent;
          cur = inner.get();
        } else {
          cur = parent;
        }
        slot = std::move(inner);  // frees the parenthesis node
        if (!slot) cur = parent;
      } else {
        // A binary operator takes rem as its left operand and goes under at. Starting from cur it
        // climbs while its prio is at least the ancestor's, so equal priorities group to the left.
        // For "a - b + c" the "+" climbs past "-" and takes "a - b" as its left operand, while for
        // "a + b * c" the "*" stops under "+" and takes only b.
        PNode* rem;
        PNode* at;
        // Directly under the root the operator takes the whole expression built so far. Directly
        // after an open parenthesis it gets no left operand, which Finalize later rejects.
        if (cur->op == kNone) {
          rem = cur->left.get();
          at = cur;
        } else if (cur->op == kLParen) {
          rem = nullptr;
          at = cur;
        } else {
          rem = cur;
          at = cur->parent;
          while (at->op != kNone && at->op != kLParen && node->prio >= at->prio) {
            rem = at;
            at = at->parent;
          }
        }
        PNode* raw = node.get();
        node->parent = at;
        if (rem) {
          std::unique_ptr<PNode>& slot = at->left.get() == rem ? at->left : at->right;
          rem->parent = raw;
          node->left = std::move(slot);
          slot = std::move(node);
        } else if (!at->left) {
          at->left = std::move(node);
        } else if (at->op != kNone && at->op != kLParen && !at->right) {
          at->right = std::move(node);
        } else {
          Fail("Expression expected");
        }
        cur = raw;
      }
    }
  }
}

// Converts a PNode subtree bottom-up, checking each operator against its operand types. Its
// recursion depth is bounded by the check in BuildExpr.
TfsExprPtr TfsProgramBuilder::Finalize(PNode* n) {
  if (n->op == kOperand) return std::move(n->operand);
  if (n->op == kLParen) {
    if (!n->left) Fail("Expression expected");
    return Finalize(n->left.get());
  }
  TfsExprPtr l = n->left ? Finalize(n->left.get()) : nullptr;
  TfsExprPtr r = n->right ? Finalize(n->right.get()) : nullptr;
  if (!n->pos.empty()) error_pos = n->pos;
  if (!l) Fail("Expression expected");
  const bool unary = n->op == kNot || n->op == kUnMinus;
  if (!unary && !r) Fail("Expression expected");
  const TfsVarType L = l->typ;
  // The missing right side of a unary operator counts as Variant, which Compatible always accepts.
  const TfsVarType R = r ? r->typ : fvtVariant;
  const int op = n->op;
  const bool is_class_is = op == 23 && L == fvtClass && R == fvtClass;
  bool ok = is_class_is || Compatible(L, l->type_name, R, r ? r->type_name : std::string()) ||
            (IsNumeric(L) && IsNumeric(R));
  // After the general check, the left type limits the operators: Bool allows only =, <>, or, xor,
  // and and not; Char and String allow comparisons, +, strcat and in; Class and Array allow = and
  // <>, plus is for classes.
  if (ok && L == fvtBool) ok = op == 6 || op == 5 || op == 9 || op == 10 || op == 15 || op == kNot;
  if (ok && (L == fvtChar || L == fvtString)) ok = IsCompare(op) || op == 7 || op == 24 || op == 22;
  if (ok && (L == fvtClass || L == fvtArray)) ok = op == 6 || op == 5 || (op == 23 && L == fvtClass);
  if (!ok) Fail("Incompatible types");
  // The result type is the left type, widened to Float when Int meets Float in either order. It is
  // Float for / between numbers and Bool for comparisons, in and is. For example 1 + 2.5 and 3 / 2
  // are both Float.
  TfsVarType typ = L;
  if ((L == fvtInt && R == fvtFloat) || (L == fvtFloat && R == fvtInt)) typ = fvtFloat;
  if (op == 12 && IsNumeric(L) && IsNumeric(R)) typ = fvtFloat;
  if (IsCompare(op) || op == 22 || op == 23) typ = fvtBool;
  const int depth = 1 + std::max(l->depth, r ? r->depth : 0);
  TfsExprPtr e;
  switch (op) {
    case 1:
      e = std::make_unique<TfsCompareExpr>(TfsCmp::Gt, std::move(l), std::move(r));
      break;
    case 2:
      e = std::make_unique<TfsCompareExpr>(TfsCmp::Lt, std::move(l), std::move(r));
      break;
    case 3:
      e = std::make_unique<TfsCompareExpr>(TfsCmp::Le, std::move(l), std::move(r));
      break;
    case 4:
      e = std::make_unique<TfsCompareExpr>(TfsCmp::Ge, std::move(l), std::move(r));
      break;
    case 5:
      e = std::make_unique<TfsCompareExpr>(TfsCmp::Ne, std::move(l), std::move(r));
      break;
    case 6:
      e = std::make_unique<TfsCompareExpr>(TfsCmp::Eq, std::move(l), std::move(r));
      break;
    case 7:
    case 24:
      if (IsSetOperand(*l) || IsSetOperand(*r))
        e = std::make_unique<TfsSetOpExpr>(TfsSetOpExpr::Union, std::move(l), std::move(r));
      else
        e = std::make_unique<TfsBinaryExpr>(TfsOp::Add, std::move(l), std::move(r));
      break;
    case 8:
      if (IsSetOperand(*l) || IsSetOperand(*r))
        e = std::make_unique<TfsSetOpExpr>(TfsSetOpExpr::Difference, std::move(l), std::move(r));
      else
        e = std::make_unique<TfsBinaryExpr>(TfsOp::Sub, std::move(l), std::move(r));
      break;
    case 9:
    case 15:
      // Two Bool operands build a TfsShortCircuitExpr whose flag is true for and; any other types
      // build a TfsBinaryExpr And or Or.
      if (L == fvtBool && R == fvtBool)
        e = std::make_unique<TfsShortCircuitExpr>(op == 15, std::move(l), std::move(r));
      else
        e = std::make_unique<TfsBinaryExpr>(op == 15 ? TfsOp::And : TfsOp::Or, std::move(l), std::move(r));
      break;
    case 10:
      e = std::make_unique<TfsBinaryExpr>(TfsOp::Xor, std::move(l), std::move(r));
      break;
    case 11:
      if (IsSetOperand(*l) || IsSetOperand(*r))
        e = std::make_unique<TfsSetOpExpr>(TfsSetOpExpr::Intersection, std::move(l), std::move(r));
      else
        e = std::make_unique<TfsBinaryExpr>(TfsOp::Mul, std::move(l), std::move(r));
      break;
    case 12:
      e = std::make_unique<TfsBinaryExpr>(TfsOp::DivFloat, std::move(l), std::move(r));
      break;
    case 13:
      e = std::make_unique<TfsBinaryExpr>(TfsOp::DivInt, std::move(l), std::move(r));
      break;
    case 14:
      e = std::make_unique<TfsBinaryExpr>(TfsOp::Mod, std::move(l), std::move(r));
      break;
    case 16:
      e = std::make_unique<TfsBinaryExpr>(TfsOp::Shl, std::move(l), std::move(r));
      break;
    case 17:
      e = std::make_unique<TfsBinaryExpr>(TfsOp::Shr, std::move(l), std::move(r));
      break;
    case kNot:
    case kUnMinus:
      // The flag tells not (true) from unary minus (false).
      e = std::make_unique<TfsUnaryExpr>(op == kNot, std::move(l));
      break;
    case 22:
      e = std::make_unique<TfsInExpr>(std::move(l), std::move(r));
      break;
    case 23: {
      // is takes the class name from the right operand's type name, which a bare class reference
      // carries.
      const std::string cn = r->type_name;
      e = std::make_unique<TfsIsExpr>(std::move(l), cn, scope_);
      break;
    }
    default:
      Fail("Incompatible types");
  }
  // Set arithmetic answers a set of whatever type its operands name.
  e->typ = dynamic_cast<TfsSetOpExpr*>(e.get()) ? fvtVariant : typ;
  e->depth = depth;
  return e;
}

// Each expr becomes an item, except that an expr right after a range marker becomes the upper
// bound of the previous item. For example children 1, 3, range, 5 give items {1} and {3..5}. The
// set is typed Variant, and its depth is at least 1.
std::unique_ptr<TfsSetExpr> TfsProgramBuilder::BuildSet(const TfsXMLItem* x) {
  auto set = std::make_unique<TfsSetExpr>();
  bool range = false;
  int depth = 1;
  for (int i = 0; i < x->Count(); ++i) {
    const TfsXMLItem* c = x->Item(i);
    const std::string n = LowerCase(c->Name());
    if (n == "range") {
      range = true;
    } else if (n == "expr") {
      TfsExprPtr e = BuildExpr(c);
      depth = std::max(depth, e->depth + 1);
      if (range && !set->items.empty() && !set->items.back().hi)
        set->items.back().hi = std::move(e);
      else
        set->items.push_back(TfsSetExpr::Item{std::move(e), nullptr});
      range = false;
    }
  }
  set->typ = fvtVariant;
  set->depth = depth;
  return set;
}

// Checks the number of given arguments against RequiredCount and Count, builds one argument per
// expr, and appends a constant default for each parameter left out, so args gains Count entries.
// var_targets has one entry per parameter: for a var parameter it points at the argument
// expression owned by args, and otherwise it is null.
void TfsProgramBuilder::BuildArgs(TfsCustomVariable* callee, const std::vector<const TfsXMLItem*>& exprs,
                                  std::vector<TfsExprPtr>& args, std::vector<TfsExpr*>& var_targets,
                                  int& depth) {
  const int n = static_cast<int>(exprs.size());
  if (n < callee->RequiredCount()) Fail("Not enough actual parameters");
  if (n > callee->Count()) Fail("Too many actual parameters");
  var_targets.assign(static_cast<std::size_t>(callee->Count()), nullptr);
  for (int i = 0; i < n; ++i) {
    const TfsParamItem* p = callee->Param(i);
    TfsExprPtr a;
    // A macro receives each argument as its source text in a String constant, with no type check.
    if (callee->is_macro) {
      a = std::make_unique<TfsConstExpr>(Variant(SourceOf(exprs[static_cast<std::size_t>(i)])));
      a->typ = fvtString;
    } else {
      a = BuildExpr(exprs[static_cast<std::size_t>(i)]);
      if (!Compatible(p->typ, p->type_name, a->typ, a->type_name))
        Fail("Incompatible types: '" + fsTypeName(p->typ, p->type_name) + "', '" +
             fsTypeName(a->typ, a->type_name) + "'");
      CheckSetMembers(p->typ, p->type_name, *a);
      if (p->is_var) {
        if (!a->CanAssign()) Fail("Variable required");
        var_targets[static_cast<std::size_t>(i)] = a.get();
      }
    }
    depth = std::max(depth, a->depth + 1);
    args.push_back(std::move(a));
  }
  for (int i = n; i < callee->Count(); ++i) {
    auto d = std::make_unique<TfsConstExpr>(callee->Param(i)->default_value);
    d->typ = callee->Param(i)->typ;
    args.push_back(std::move(d));
  }
}

TfsExprPtr TfsProgramBuilder::BuildDesignator(const TfsXMLItem* x) {
  // Splits the designator into named segments and "[" index segments, each expr child becoming an
  // argument of the segment before it. It then resolves the first name and applies the remaining
  // segments left to right onto cur.
  At(x);
  struct Seg {
    std::string name;
    const TfsXMLItem* at;
    bool index = false;
    std::vector<const TfsXMLItem*> args;
  };
  std::vector<Seg> segs;
  // addr turns the designator into its first name as a String constant.
  bool addr = false;
  for (int i = 0; i < x->Count(); ++i) {
    const TfsXMLItem* c = x->Item(i);
    const std::string n = LowerCase(c->Name());
    if (n == "addr") {
      addr = true;
    } else if (n == "node") {
      const std::string t = c->Prop("text");
      if (t == "[")
        segs.push_back(Seg{std::string(), c, true, {}});
      else
        segs.push_back(Seg{t, c, false, {}});
    } else if (n == "expr") {
      if (segs.empty()) Fail("Identifier expected");
      segs.back().args.push_back(c);
    }
  }
  if (segs.empty() || segs[0].index) Fail("Identifier expected");

  TfsExprPtr cur;
  // class_ref is true while cur is a bare class reference, which only a constructor member may
  // follow; member clears it.
  bool class_ref = false;
  // first becomes 2 when resolving the first name has already used the next index segment.
  std::size_t first = 0;

  // Answers true when an index property took its arguments from the next segment.
  auto member = [&](const Seg& s, const Seg* next) -> bool {
    // Resolves s on the class named by cur's type. An unknown member becomes a late-bound lookup
    // when UseClassLateBinding is on, and an error otherwise.
    At(s.at);
    TfsClassVariable* cls = scope_->FindClass(cur->type_name);
    TfsCustomVariable* m = cls ? cls->FindMember(s.name) : nullptr;
    if (!m) {
      if (program_->UseClassLateBinding) {
        auto late = std::make_unique<TfsLateMemberExpr>();
        late->instance = std::move(cur);
        late->name = s.name;
        late->script = scope_;
        for (const auto* a : s.args) late->args.push_back(BuildExpr(a));
        cur = std::move(late);
        return false;
      }
      Fail("Undeclared identifier: '" + s.name + "'");
    }
    const int base_depth = cur->depth;
    bool consumed = false;
    if (m->Kind() == TfsItemKind::Method) {
      auto call = std::make_unique<TfsCallMethodExpr>();
      call->method = static_cast<TfsMethodHelper*>(m);
      call->script = scope_;
      call->get_name = call->method->upper_name + ".GET";
      call->set_name = call->method->upper_name + ".SET";
      int depth = base_depth + 1;
      const std::vector<const TfsXMLItem*>* args = &s.args;
      // An index-property method written without arguments takes them from a directly following
      // "[" segment.
      if (call->method->index_property && s.args.empty() && next && next->index) {
        args = &next->args;
        consumed = true;
      }
      BuildArgs(m, *args, call->args, call->var_targets, depth);
      At(s.at);
      // A constructor answers an object of the class it was called on, which
      // may be a descendant of the class that declares it.
      const std::string made = m->Typ() == fvtConstructor && class_ref ? cur->type_name : m->TypeName();
      // Called on a class reference, a constructor gets no instance, and made_class names the
      // class written before it; any other method on a class reference fails.
      if (!class_ref || m->Typ() != fvtConstructor) call->instance = std::move(cur);
      if (class_ref && m->Typ() != fvtConstructor) Fail("Undeclared identifier: '" + s.name + "'");
      if (class_ref) call->made_class = scope_->FindClass(made);
      call->typ = m->Typ() == fvtConstructor ? fvtClass : m->Typ();
      call->type_name = made;
      call->depth = depth;
      cur = std::move(call);
    } else if (m->Kind() == TfsItemKind::Property) {
      if (!s.args.empty()) Fail("Too many actual parameters");
      auto p = std::make_unique<TfsPropertyExpr>();
      p->prop = static_cast<TfsPropertyHelper*>(m);
      p->script = scope_;
      p->instance = std::move(cur);
      p->typ = m->Typ();
      p->type_name = m->TypeName();
      p->depth = base_depth + 1;
      cur = std::move(p);
    } else {
      Fail("Undeclared identifier: '" + s.name + "'");
    }
    class_ref = false;
    return consumed;
  };

  // The first name: members of active with-variables first, then the scopes.
  const Seg& s0 = segs[0];
  At(s0.at);
  if (addr) {
    auto e = std::make_unique<TfsConstExpr>(Variant(s0.name));
    e->typ = fvtString;
    return e;
  }
  // Searches from the innermost with outwards and stops at the first whose class has the member;
  // that with-variable becomes the instance.
  for (auto it = withs_.rbegin(); it != withs_.rend() && !cur; ++it) {
    if (it->cls && it->cls->FindMember(s0.name)) {
      cur = VarExpr(it->var);
      if (member(s0, segs.size() > 1 ? &segs[1] : nullptr)) first = 2;
    }
  }
  if (!cur) {
    TfsCustomVariable* item = scope_->Find(s0.name);
    // Undeclared names become Variant variables when DeclareVars() is false.
    if (!item && !program_->DeclareVars())
      item = DeclareVariable(s0.name, fvtVariant, "Variant", Variant::Null());
    At(s0.at);
    if (!item) Fail("Undeclared identifier: '" + s0.name + "'");
    switch (item->Kind()) {
      case TfsItemKind::Variable:
        cur = VarExpr(item);
        if (!s0.args.empty()) Fail("Too many actual parameters");
        break;
      case TfsItemKind::Proc: {
        auto call = std::make_unique<TfsCallProcExpr>();
        call->proc = static_cast<TfsProcVariable*>(item);
        int depth = 1;
        BuildArgs(item, s0.args, call->args, call->var_targets, depth);
        call->typ = item->Typ();
        call->type_name = item->TypeName();
        call->depth = depth;
        cur = std::move(call);
        break;
      }
      case TfsItemKind::Method: {
        auto call = std::make_unique<TfsCallMethodExpr>();
        call->method = static_cast<TfsMethodHelper*>(item);
        call->script = scope_;
        int depth = 1;
        BuildArgs(item, s0.args, call->args, call->var_targets, depth);
        call->typ = item->Typ();
        call->type_name = item->TypeName();
        call->depth = depth;
        cur = std::move(call);
        break;
      }
      case TfsItemKind::Class: {
        if (!s0.args.empty()) {
          // TClass(x): the object itself, checked against the class when running.
          if (s0.args.size() > 1) Fail("Too many actual parameters");
          auto cast = std::make_unique<TfsCastExpr>();
          cast->value = BuildExpr(s0.args[0]);
          At(s0.at);
          const TfsVarType t = cast->value->typ;
          // Only Class, Variant or Int values may be cast.
          if (t != fvtClass && t != fvtVariant && t != fvtInt)
            Fail("Incompatible types: '" + item->Name() + "', '" + fsTypeName(t, cast->value->type_name) +
                 "'");
          cast->cls = static_cast<TfsClassVariable*>(item);
          cast->script = scope_;
          cast->typ = fvtClass;
          cast->type_name = item->Name();
          cast->depth = cast->value->depth + 1;
          cur = std::move(cast);
          break;
        }
        // Without arguments the class name is a class reference: a Null constant typed with the
        // class, which the next segment may use to call a constructor.
        auto e = std::make_unique<TfsConstExpr>(Variant::Null());
        e->typ = fvtClass;
        e->type_name = item->Name();
        cur = std::move(e);
        class_ref = true;
        break;
      }
      default:
        Fail("Undeclared identifier: '" + s0.name + "'");
    }
  }
  if (first == 0) first = 1;

  for (std::size_t i = first; i < segs.size(); ++i) {
    const Seg& s = segs[i];
    At(s.at);
    // Strings take one index and answer String, arrays and Variants take any number of indices and
    // answer Variant, and a class routes the indices to its default property.
    if (s.index) {
      if (s.args.empty()) Fail("Expression expected");
      const int base_depth = cur->depth;
      if (cur->typ == fvtString || cur->typ == fvtChar) {
        if (s.args.size() != 1) Fail("Too many actual parameters");
        auto e = std::make_unique<TfsStringIndexExpr>();
        e->index = BuildExpr(s.args[0]);
        e->depth = std::max(base_depth, e->index->depth) + 1;
        e->base = std::move(cur);
        e->typ = fvtString;
        cur = std::move(e);
      } else if (cur->typ == fvtArray || cur->typ == fvtVariant) {
        auto e = std::make_unique<TfsArrayIndexExpr>();
        int depth = base_depth + 1;
        for (const auto* a : s.args) {
          e->indices.push_back(BuildExpr(a));
          depth = std::max(depth, e->indices.back()->depth + 1);
        }
        e->base = std::move(cur);
        e->typ = fvtVariant;
        e->depth = depth;
        cur = std::move(e);
      } else if (cur->typ == fvtClass) {
        TfsClassVariable* cls = scope_->FindClass(cur->type_name);
        TfsMethodHelper* dp = cls ? cls->DefaultProperty() : nullptr;
        if (!dp) Fail("Class " + cur->type_name + " does not have a default property");
        auto call = std::make_unique<TfsCallMethodExpr>();
        call->method = dp;
        call->script = scope_;
        call->get_name = dp->upper_name + ".GET";
        call->set_name = dp->upper_name + ".SET";
        int depth = base_depth + 1;
        BuildArgs(dp, s.args, call->args, call->var_targets, depth);
        call->instance = std::move(cur);
        call->typ = dp->Typ();
        call->type_name = dp->TypeName();
        call->depth = depth;
        cur = std::move(call);
      } else {
        Fail("Array type required");
      }
      continue;
    }
    if (cur->typ == fvtClass) {
      // member answers true when it used the next index segment, which is then skipped.
      if (member(s, i + 1 < segs.size() ? &segs[i + 1] : nullptr)) ++i;
    } else if (cur->typ == fvtVariant) {
      auto late = std::make_unique<TfsLateMemberExpr>();
      int depth = cur->depth + 1;
      late->instance = std::move(cur);
      late->name = s.name;
      late->script = scope_;
      for (const auto* a : s.args) {
        late->args.push_back(BuildExpr(a));
        depth = std::max(depth, late->args.back()->depth + 1);
      }
      late->depth = depth;
      cur = std::move(late);
    } else if (cur->typ == fvtString || cur->typ == fvtChar) {
      Fail("Strings doesn't have properties or methods");
    } else if (cur->typ == fvtArray) {
      Fail("Index required");
    } else {
      Fail("Class type required");
    }
  }
  // Checked again because the segments add depth here beyond BuildExpr's own check of each
  // argument.
  if (cur->depth > kMaxExprDepth) Fail("Expression too complex");
  return cur;
}

}  // namespace lapora
