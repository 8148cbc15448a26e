// Executable form of a compiled script: expression nodes answer Variants,
// statements run against the program's runtime (value stack and flow flags).
// Every name is already resolved to an item pointer or a frame slot.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "script/script.h"
#include "script/variant_ops.h"

namespace lapora {

// Flow flags of a running program.
enum : std::uint8_t { kFlowBreak = 1, kFlowContinue = 2, kFlowExit = 4, kFlowTerminated = 8 };

struct TfsRuntime {
  TfsRuntime();
  ~TfsRuntime();
  TfsRuntime(const TfsRuntime&) = delete;
  TfsRuntime& operator=(const TfsRuntime&) = delete;

  // Reserves n value slots on the stack (constructed by the caller).
  Variant* Reserve(int n) {
    if (top + n > capacity) throw Exception("Stack overflow");
    Variant* f = base + top;
    top += n;
    return f;
  }
  void Release(Variant* f, int n) {
    for (int i = 0; i < n; ++i) f[i].~Variant();
    top -= n;
  }

  static constexpr int kCapacity = 1 << 16;  // values (1 MB), touched only as used
  Variant* base;
  int capacity = kCapacity;
  int top = 0;
  int depth = 0;
  std::uint8_t flow = 0;
  const TfsStatement* current = nullptr;
  TfsScript* line_script = nullptr;  // receives OnRunLine, when any
  const char* stack_base = nullptr;  // native stack at the outermost entry
  // Native stack that nested script calls may use before they are refused.
  static constexpr std::ptrdiff_t kStackLimit = 4 << 20;
  void CheckStack() const {
    char probe;
    if (stack_base && stack_base - &probe > kStackLimit) throw Exception("Stack overflow");
  }
};

// Runs a script procedure with argument values (missing ones take their
// defaults); with write_back, var parameters are copied back into args.
Variant fsRunProc(TfsRuntime& rt, TfsProcVariable* proc, Variant* args, int count, bool write_back);

// Stores v into a slot of a typed variable, converting as the type requires.
void fsStoreTyped(Variant& dst, Variant&& v, TfsVarType typ);
inline void fsStoreFast(Variant& dst, Variant&& v, TfsVarType typ) {
  if (typ == fvtVariant || (typ == fvtInt && v.Type() == VarType::Integer) ||
      (typ == fvtFloat && v.Type() == VarType::Double))
    dst = std::move(v);
  else
    fsStoreTyped(dst, std::move(v), typ);
}
inline bool fsTruth(const Variant& v) {
  return v.IsBoolean() ? v.RawBool() : v.ToBool();
}

class TfsExpr {
 public:
  virtual ~TfsExpr() = default;
  virtual Variant Eval(TfsRuntime& rt) = 0;
  virtual bool CanAssign() const { return false; }
  virtual void Assign(TfsRuntime& rt, Variant v);
  // Address of the value storage, for in-place updates (variables only).
  virtual Variant* Ref(TfsRuntime&) { return nullptr; }
  // The item a one-item expression consists of (constant or plain variable).
  virtual TfsCustomVariable* SingleItem() const { return nullptr; }
  TfsVarType typ = fvtVariant;
  std::string type_name;
  int depth = 1;  // nesting of nodes below and including this one
};
using TfsExprPtr = std::unique_ptr<TfsExpr>;

class TfsConstExpr : public TfsExpr {
 public:
  explicit TfsConstExpr(Variant v) : value(std::move(v)) {}
  Variant Eval(TfsRuntime&) override { return value; }
  Variant value;
};

class TfsGlobalVarExpr : public TfsExpr {
 public:
  explicit TfsGlobalVarExpr(TfsCustomVariable* v) : item(v) {}
  Variant Eval(TfsRuntime&) override { return item->on_get_value ? item->Value() : item->value; }
  bool CanAssign() const override { return !item->read_only; }
  void Assign(TfsRuntime&, Variant v) override;
  Variant* Ref(TfsRuntime&) override { return &item->value; }
  TfsCustomVariable* SingleItem() const override { return item; }
  TfsCustomVariable* item;
};

class TfsLocalVarExpr : public TfsExpr {
 public:
  TfsLocalVarExpr(TfsCustomVariable* v) : item(v), owner(v->owner_proc), slot(v->slot) {}
  Variant& Slot() {
    if (!owner->active_frame) throw Exception("Variable '" + item->Name() + "' is not accessible here");
    return owner->active_frame[slot];
  }
  Variant Eval(TfsRuntime&) override { return Slot(); }
  bool CanAssign() const override { return !item->read_only; }
  void Assign(TfsRuntime&, Variant v) override { fsStoreFast(Slot(), std::move(v), typ); }
  Variant* Ref(TfsRuntime&) override { return &Slot(); }
  TfsCustomVariable* SingleItem() const override { return item; }
  TfsCustomVariable* item;
  TfsProcVariable* owner;
  int slot;
};

class TfsBinaryExpr : public TfsExpr {
 public:
  TfsBinaryExpr(TfsOp o, TfsExprPtr a, TfsExprPtr b) : op(o), l(std::move(a)), r(std::move(b)) {}
  Variant Eval(TfsRuntime& rt) override {
    const Variant a = l->Eval(rt);
    return VarBinary(op, a, r->Eval(rt));
  }
  TfsOp op;
  TfsExprPtr l, r;
};

class TfsCompareExpr : public TfsExpr {
 public:
  TfsCompareExpr(TfsCmp c, TfsExprPtr a, TfsExprPtr b) : cmp(c), l(std::move(a)), r(std::move(b)) {}
  Variant Eval(TfsRuntime& rt) override {
    const Variant a = l->Eval(rt);
    return Variant(VarCompare(cmp, a, r->Eval(rt)));
  }
  TfsCmp cmp;
  TfsExprPtr l, r;
};

// `and` / `or` between two Booleans: the right side runs only when needed.
class TfsShortCircuitExpr : public TfsExpr {
 public:
  TfsShortCircuitExpr(bool is_and, TfsExprPtr a, TfsExprPtr b)
      : and_(is_and), l(std::move(a)), r(std::move(b)) {}
  Variant Eval(TfsRuntime& rt) override {
    Variant a = l->Eval(rt);
    const bool t = fsTruth(a);
    if (and_ ? !t : t) return a;
    return r->Eval(rt);
  }
  bool and_;
  TfsExprPtr l, r;
};

class TfsUnaryExpr : public TfsExpr {
 public:
  TfsUnaryExpr(bool is_not, TfsExprPtr a) : not_(is_not), l(std::move(a)) {}
  Variant Eval(TfsRuntime& rt) override { return not_ ? VarNot(l->Eval(rt)) : VarNeg(l->Eval(rt)); }
  bool not_;
  TfsExprPtr l;
};

// A set constructor: items in order, a range item holds its upper bound too.
class TfsSetExpr : public TfsExpr {
 public:
  struct Item {
    TfsExprPtr lo, hi;  // hi set for a range
  };
  std::vector<Item> items;
  bool Contains(TfsRuntime& rt, const Variant& v);
  Variant Eval(TfsRuntime& rt) override;  // Variant array, Null between range bounds
};

// Set arithmetic (+ union, - difference, * intersection) on set values: set
// constructors and the integers of bits that set-typed properties hold.
class TfsSetOpExpr : public TfsExpr {
 public:
  enum Kind : std::uint8_t { Union, Difference, Intersection };
  TfsSetOpExpr(Kind k, TfsExprPtr a, TfsExprPtr b) : kind(k), l(std::move(a)), r(std::move(b)) {}
  Variant Eval(TfsRuntime& rt) override;
  Kind kind;
  TfsExprPtr l, r;
};

// TClass(x): x itself when it is nil or an object of the class or of a
// descendant; any other value raises naming both classes.
class TfsCastExpr : public TfsExpr {
 public:
  Variant Eval(TfsRuntime& rt) override;
  TfsExprPtr value;
  TfsClassVariable* cls = nullptr;
  TfsScript* script = nullptr;
};

class TfsInExpr : public TfsExpr {
 public:
  TfsInExpr(TfsExprPtr a, TfsExprPtr b) : l(std::move(a)), r(std::move(b)) {}
  Variant Eval(TfsRuntime& rt) override;
  TfsExprPtr l, r;
};

class TfsIsExpr : public TfsExpr {
 public:
  TfsIsExpr(TfsExprPtr a, std::string cls, TfsScript* s)
      : l(std::move(a)), class_name(std::move(cls)), script(s) {}
  Variant Eval(TfsRuntime& rt) override;
  TfsExprPtr l;
  std::string class_name;
  TfsScript* script;
};

// Call of a script procedure or function.
class TfsCallProcExpr : public TfsExpr {
 public:
  Variant Eval(TfsRuntime& rt) override;
  TfsProcVariable* proc = nullptr;
  std::vector<TfsExprPtr> args;
  std::vector<TfsExpr*> var_targets;  // per parameter: the designator written back, or nullptr
};

// Call of a host function or method; `instance` answers the owning object.
class TfsCallMethodExpr : public TfsExpr {
 public:
  Variant Eval(TfsRuntime& rt) override;
  bool CanAssign() const override { return method->index_property; }
  void Assign(TfsRuntime& rt, Variant v) override;
  Variant Call(TfsRuntime& rt, const std::string& name, const Variant* extra);
  TfsMethodHelper* method = nullptr;
  TfsExprPtr instance;
  std::vector<TfsExprPtr> args;
  std::vector<TfsExpr*> var_targets;
  TfsScript* script = nullptr;
  std::string get_name, set_name;
  // A constructor called on a class: that class (handed to the callback as
  // TfsMethodCall::cls, so that an inherited constructor makes the right kind).
  TfsClassVariable* made_class = nullptr;
};

class TfsPropertyExpr : public TfsExpr {
 public:
  Variant Eval(TfsRuntime& rt) override;
  bool CanAssign() const override { return prop->setter || prop->event_setter; }
  void Assign(TfsRuntime& rt, Variant v) override;
  TfsPropertyHelper* prop = nullptr;
  TfsExprPtr instance;
  TfsScript* script = nullptr;
};

class TfsStringIndexExpr : public TfsExpr {
 public:
  Variant Eval(TfsRuntime& rt) override;
  bool CanAssign() const override { return base->CanAssign(); }
  void Assign(TfsRuntime& rt, Variant v) override;
  TfsExprPtr base, index;
};

class TfsArrayIndexExpr : public TfsExpr {
 public:
  Variant Eval(TfsRuntime& rt) override;
  bool CanAssign() const override { return base->CanAssign(); }
  void Assign(TfsRuntime& rt, Variant v) override;
  TfsExprPtr base;
  std::vector<TfsExprPtr> indices;
};

// A member of a value whose class is known only when running.
class TfsLateMemberExpr : public TfsExpr {
 public:
  Variant Eval(TfsRuntime& rt) override;
  bool CanAssign() const override { return true; }
  void Assign(TfsRuntime& rt, Variant v) override;
  TfsCustomVariable* Resolve(TfsRuntime& rt, void*& obj, TfsClassVariable*& cls);
  TfsExprPtr instance;
  std::string name, upper_name;
  std::vector<TfsExprPtr> args;
  TfsScript* script = nullptr;
};

// ---------------------------------------------------------------- statements

class TfsStatement {
 public:
  virtual ~TfsStatement() = default;
  virtual void Exec(TfsRuntime& rt) = 0;
  void Enter(TfsRuntime& rt) const {
    rt.current = this;
    if (rt.line_script) ReportLine(rt);
  }
  void ReportLine(TfsRuntime& rt) const;
  std::string Pos() const { return std::to_string(line) + ":" + std::to_string(col); }
  int line = 0, col = 0;
  std::string unit;
  TfsScript* script = nullptr;
};
using TfsStmtList = std::vector<std::unique_ptr<TfsStatement>>;

inline void fsExecList(TfsRuntime& rt, const TfsStmtList& list) {
  for (const auto& s : list) {
    if (rt.flow & kFlowTerminated) return;
    s->Exec(rt);
    if (rt.flow) return;
  }
}

class TfsAssignStmt : public TfsStatement {
 public:
  void Exec(TfsRuntime& rt) override {
    Enter(rt);
    target->Assign(rt, expr->Eval(rt));
  }
  TfsExprPtr target, expr;
};

class TfsOpAssignStmt : public TfsStatement {
 public:
  void Exec(TfsRuntime& rt) override;
  TfsOp op;
  TfsExprPtr target, expr;
};

class TfsCallStmt : public TfsStatement {
 public:
  void Exec(TfsRuntime& rt) override;
  TfsExprPtr expr;
  int modifier = 0;  // +1 / -1 for x++ / x--
};

class TfsIfStmt : public TfsStatement {
 public:
  void Exec(TfsRuntime& rt) override {
    Enter(rt);
    fsExecList(rt, fsTruth(cond->Eval(rt)) ? then_list : else_list);
  }
  TfsExprPtr cond;
  TfsStmtList then_list, else_list;
};

class TfsCaseStmt : public TfsStatement {
 public:
  void Exec(TfsRuntime& rt) override;
  TfsExprPtr selector;
  struct Selector {
    std::unique_ptr<TfsSetExpr> set;
    TfsStmtList body;
  };
  std::vector<Selector> selectors;
  TfsStmtList else_list;
};

class TfsWhileStmt : public TfsStatement {
 public:
  void Exec(TfsRuntime& rt) override;
  TfsExprPtr cond;
  TfsStmtList body;
};

class TfsRepeatStmt : public TfsStatement {
 public:
  void Exec(TfsRuntime& rt) override;
  TfsExprPtr cond;
  bool inverse = false;
  TfsStmtList body;
};

class TfsForStmt : public TfsStatement {
 public:
  void Exec(TfsRuntime& rt) override;
  TfsExprPtr var, begin, end;
  bool down = false;
  TfsStmtList body;
};

class TfsTryStmt : public TfsStatement {
 public:
  void Exec(TfsRuntime& rt) override;
  bool is_except = false;
  TfsStmtList body, handler;
  TfsScript* scope = nullptr;  // where ExceptionMessage lives
};

class TfsFlowStmt : public TfsStatement {
 public:
  explicit TfsFlowStmt(std::uint8_t f) : flag(f) {}
  void Exec(TfsRuntime& rt) override {
    Enter(rt);
    rt.flow |= flag;
  }
  std::uint8_t flag;
};

}  // namespace lapora
