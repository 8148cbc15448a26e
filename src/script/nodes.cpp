/*
 * Evaluates the script's parsed tree: expression nodes compute a Variant against a TfsRuntime, and
 * statement nodes execute and steer control through the bits of rt.flow. A call reserves slots on
 * the runtime's Variant stack through Block and fills the parameters. RunFrame then installs that
 * frame as the procedure's active_frame, runs the body and puts the caller's frame back. Object
 * members go through host callbacks (getter, setter, callback, event_setter). Class names come
 * from one shared resolver installed by fsSetObjectClassResolver. Assignment takes a direct slot
 * from Ref when a node offers one; otherwise it evaluates, modifies and assigns the whole value
 * back.
 */
#include "script/nodes.h"

#include <new>

#include "base/strings.h"
#include "script/utf8_chars.h"

namespace lapora {

namespace {

// A function-local static, so every runtime shares one resolver; it stays empty until
// fsSetObjectClassResolver stores one.
TfsObjectClassResolver& Resolver() {
  static TfsObjectClassResolver r;
  return r;
}

// A null instance expression yields nullptr without raising; a nil evaluated object raises only
// when allow_nil is false, naming the member in the message.
void* InstanceOf(TfsRuntime& rt, TfsExpr* instance, const std::string& member, bool allow_nil) {
  if (!instance) return nullptr;
  void* obj = instance->Eval(rt).ToObject();
  if (!obj && !allow_nil) throw Exception("Cannot access '" + member + "' of a nil object");
  return obj;
}

// Picks the narrowest integer Variant: 5 becomes an int, while 4294967296 exceeds INT32_MAX and
// becomes a long long.
Variant IntValue(std::int64_t v) {
  if (v >= INT32_MIN && v <= INT32_MAX) return Variant(static_cast<int>(v));
  return Variant(static_cast<long long>(v));
}

// Slots of a frame or an argument block that are released on every exit.
struct Block {
  TfsRuntime& rt;
  Variant* f;
  int n;
  // Counts the slots actually constructed so far; only these are handed to Release, even if
  // construction stopped early because an evaluation threw.
  int built = 0;
  Block(TfsRuntime& r, int count) : rt(r), f(r.Reserve(count)), n(count) {}
  // Placement-constructs into the next raw slot; callers add at most n values.
  void Add(Variant v) { new (&f[built++]) Variant(std::move(v)); }
  // For a frame of 5 with 3 slots built, Release receives 3 slots and rt.top is lowered by the 2
  // that were reserved but never constructed.
  ~Block() {
    rt.Release(f, built);
    rt.top -= n - built;
  }
};

}  // namespace

void fsSetObjectClassResolver(TfsObjectClassResolver resolver) {
  Resolver() = std::move(resolver);
}

// Returns an empty string for a null object or when no resolver is set; callers treat an empty
// name as an unknown class.
std::string fsObjectClassName(void* obj) {
  return obj && Resolver() ? Resolver()(obj) : std::string();
}

// Allocates raw storage for kCapacity Variants without constructing any; slots come alive only
// through placement new in Block::Add.
TfsRuntime::TfsRuntime() : base(static_cast<Variant*>(::operator new(sizeof(Variant) * kCapacity))) {}

TfsRuntime::~TfsRuntime() {
  ::operator delete(base);
}

// Moves the value when it already has the declared type and converts it otherwise: the string "12"
// stored as fvtInt goes through ToInt. fvtFloat also keeps dates unchanged, and any other type
// keeps the value as it is.
void fsStoreTyped(Variant& dst, Variant&& v, TfsVarType typ) {
  switch (typ) {
    case fvtInt:
      if (v.Type() == VarType::Integer)
        dst = std::move(v);
      else
        dst = Variant(v.ToInt());
      break;
    case fvtBool:
      dst = v.IsBoolean() ? std::move(v) : Variant(v.ToBool());
      break;
    case fvtFloat:
      if (v.Type() == VarType::Double || v.IsDate())
        dst = std::move(v);
      else
        dst = Variant(v.ToDouble());
      break;
    case fvtString:
      if (v.Type() == VarType::String)
        dst = std::move(v);
      else
        dst = Variant(v.ToString());
      break;
    default:
      dst = std::move(v);
  }
}

void TfsExpr::Assign(TfsRuntime&, Variant) {
  throw Exception("Left side cannot be assigned to");
}

// Honors read_only before storing through fsStoreFast with the item's declared type.
void TfsGlobalVarExpr::Assign(TfsRuntime&, Variant v) {
  if (item->read_only) throw Exception("Left side cannot be assigned to");
  fsStoreFast(item->value, std::move(v), item->Typ());
}

// Stops at the first match. For a range item, hi is evaluated only when v >= lo already holds,
// because of the short-circuit.
bool TfsSetExpr::Contains(TfsRuntime& rt, const Variant& v) {
  for (auto& it : items) {
    const Variant lo = it.lo->Eval(rt);
    if (it.hi) {
      if (VarCompare(TfsCmp::Ge, v, lo) && VarCompare(TfsCmp::Le, v, it.hi->Eval(rt))) return true;
    } else if (VarCompare(TfsCmp::Eq, v, lo)) {
      return true;
    }
  }
  return false;
}

// Flattens the set into an array where a range is encoded as lo, Null, hi: [1, 3..5] becomes [1,
// Null, 3, 5], the layout TfsInExpr decodes.
Variant TfsSetExpr::Eval(TfsRuntime& rt) {
  VariantArray out;
  for (auto& it : items) {
    out.push_back(it.lo->Eval(rt));
    if (it.hi) {
      out.push_back(Variant::Null());
      out.push_back(it.hi->Eval(rt));
    }
  }
  return Variant(std::move(out));
}

// Works on 64-bit bitmasks, and Intersection falls through to the final return. With a=0b0110 and
// b=0b0011: union gives 0b0111, difference 0b0100 and intersection 0b0010.
Variant TfsSetOpExpr::Eval(TfsRuntime& rt) {
  const std::int64_t a = fsSetToOrd(l->Eval(rt));
  const std::int64_t b = fsSetToOrd(r->Eval(rt));
  switch (kind) {
    case Union:
      return IntValue(a | b);
    case Difference:
      return IntValue(a & ~b);
    case Intersection:
      break;
  }
  return IntValue(a & b);
}

Variant TfsCastExpr::Eval(TfsRuntime& rt) {
  Variant v = value->Eval(rt);
  // A nil object passes through unchanged. Among non-objects, empty, null or a zero ordinal become
  // a nil object, and anything else raises.
  if (v.IsObject() && !v.RawObject()) return v;
  if (!v.IsObject()) {
    if (v.IsEmptyOrNull() || (v.IsOrdinal() && v.ToInt64() == 0)) return Variant::FromObject(nullptr);
    throw EInvalidCast("Invalid class typecast: " + std::string(Variant::TypeName(v.Type())) + " value to " +
                       cls->Name());
  }
  const std::string cn = fsObjectClassName(v.RawObject());
  // The object's runtime class must be registered in the script and must inherit from the target
  // class; an empty name counts as unknown.
  TfsClassVariable* c = cn.empty() ? nullptr : script->FindClass(cn);
  if (!c) throw EInvalidCast("Invalid class typecast: unknown or freed object to " + cls->Name());
  if (!c->InheritsFrom(cls->Name()))
    throw EInvalidCast("Invalid class typecast: " + c->Name() + " is not a " + cls->Name());
  return v;
}

Variant TfsInExpr::Eval(TfsRuntime& rt) {
  const Variant v = l->Eval(rt);
  // A literal set on the right is tested item by item, without building the flattened array.
  if (auto* set = dynamic_cast<TfsSetExpr*>(r.get())) return Variant(set->Contains(rt, v));
  const Variant arr = r->Eval(rt);
  // A set held as an integer of bits (a set-typed property): a bit test.
  if (arr.IsOrdinal() && !arr.IsBoolean()) {
    const std::int64_t bit = v.ToInt64();
    // A bit number outside 0..63 yields false instead of shifting out of range: v=3 with arr=8
    // gives true.
    return Variant(bit >= 0 && bit < 64 && ((arr.ToInt64() >> bit) & 1) != 0);
  }
  if (!arr.IsArray()) throw EVariantError("Invalid variant operation");
  const VariantArray& a = arr.Items();
  for (std::size_t i = 0; i < a.size(); ++i) {
    // A Null counts as a range marker only when an upper bound follows it. For [1, Null, 3, 5] and
    // v=4, the range 1..3 fails, i jumps to 3, and 4 != 5 gives false.
    if (i + 2 < a.size() && a[i + 1].IsNull()) {
      if (VarCompare(TfsCmp::Ge, v, a[i]) && VarCompare(TfsCmp::Le, v, a[i + 2])) return Variant(true);
      i += 2;
      continue;
    }
    if (VarCompare(TfsCmp::Eq, v, a[i])) return Variant(true);
  }
  return Variant(false);
}

Variant TfsIsExpr::Eval(TfsRuntime& rt) {
  const Variant v = l->Eval(rt);
  void* obj = v.IsObject() ? v.RawObject() : nullptr;
  // Non-objects, nil objects and objects with no resolvable class name are never instances of
  // anything.
  if (!obj) return Variant(false);
  const std::string cn = fsObjectClassName(obj);
  if (cn.empty()) return Variant(false);
  TfsClassVariable* c = script->FindClass(cn);
  // A class name the script does not know is compared directly with class_name through SameText,
  // without any inheritance check.
  return Variant(c ? c->InheritsFrom(class_name) : SameText(cn, class_name));
}

namespace {

void CheckDepth(TfsRuntime& rt, TfsProcVariable* p) {
  // The limit comes from the root's MaxCallDepth and is checked before any frame is reserved, then
  // the native stack is checked as well.
  const int max = p->Local()->Root()->MaxCallDepth;
  if (rt.depth >= max) throw Exception("Stack overflow: more than " + std::to_string(max) + " nested calls");
  rt.CheckStack();
}

// Runs the body with the frame in place; the frame's first slots hold the arguments.
// `after` runs once the caller's frame is active again, before the frame is freed.
template <typename After>
Variant RunFrame(TfsRuntime& rt, TfsProcVariable* p, Block& frame, After&& after) {
  // Slots after the parameters, such as locals and the result, start from slot_init copies.
  for (int i = frame.built; i < p->frame_size; ++i) frame.Add(p->slot_init[static_cast<std::size_t>(i)]);
  // The previous active_frame is saved so that a recursive call of the same procedure gets its
  // outer frame back.
  Variant* saved = p->active_frame;
  p->active_frame = frame.f;
  ++p->executing;
  ++rt.depth;
  struct Restore {
    TfsRuntime& rt;
    TfsProcVariable* p;
    Variant* saved;
    bool done = false;
    // Now is idempotent: it runs explicitly before after() so that var write-backs resolve against
    // the caller's frame, and the destructor runs it again only when the body threw.
    void Now() {
      if (done) return;
      done = true;
      p->active_frame = saved;
      --p->executing;
      --rt.depth;
    }
    ~Restore() { Now(); }
  } restore{rt, p, saved};
  fsExecList(rt, p->Local()->Statements());
  // Clears every flow bit except kFlowTerminated, so an exit or break inside the body does not
  // leak into the caller.
  rt.flow &= kFlowTerminated;
  // The result is moved out of its slot before the Block destructor releases the frame.
  Variant result = p->is_function ? std::move(frame.f[p->result_slot]) : Variant::Null();
  restore.Now();
  after();
  return result;
}

}  // namespace

Variant TfsCallProcExpr::Eval(TfsRuntime& rt) {
  TfsProcVariable* p = proc;
  CheckDepth(rt, p);
  const int nparams = p->Count();
  Block frame(rt, p->frame_size);
  // Each slot is added before its argument is evaluated, so if the evaluation throws, the slot is
  // already counted as built and gets released. A missing argument takes the parameter's default
  // value.
  for (int i = 0; i < nparams; ++i) {
    frame.Add(Variant());
    if (i < static_cast<int>(args.size()))
      fsStoreFast(frame.f[i], args[static_cast<std::size_t>(i)]->Eval(rt),
                  p->slot_types[static_cast<std::size_t>(i)]);
    else
      frame.f[i] = p->Param(i)->default_value;
  }
  // Var-parameter values are moved out of the callee's slots into the caller's targets once the
  // caller's frame is active again.
  return RunFrame(rt, p, frame, [&] {
    for (std::size_t i = 0; i < var_targets.size(); ++i)
      if (var_targets[i]) var_targets[i]->Assign(rt, std::move(frame.f[i]));
  });
}

// Entry point for host code. Arguments beyond the parameter count are ignored, each argument is
// copied rather than moved, and with write_back only var parameters are copied back into args.
Variant fsRunProc(TfsRuntime& rt, TfsProcVariable* p, Variant* args, int count, bool write_back) {
  CheckDepth(rt, p);
  const int nparams = p->Count();
  if (count < p->RequiredCount()) throw Exception("Not enough actual parameters");
  Block frame(rt, p->frame_size);
  for (int i = 0; i < nparams; ++i) {
    frame.Add(Variant());
    if (i < count)
      fsStoreTyped(frame.f[i], Variant(args[i]), p->slot_types[static_cast<std::size_t>(i)]);
    else
      frame.f[i] = p->Param(i)->default_value;
  }
  return RunFrame(rt, p, frame, [&] {
    if (write_back)
      for (int i = 0; i < count && i < nparams; ++i)
        if (p->Param(i)->is_var) args[i] = frame.f[i];
  });
}

Variant TfsCallMethodExpr::Call(TfsRuntime& rt, const std::string& name, const Variant* extra) {
  // Only constructors tolerate a nil instance.
  void* obj = InstanceOf(rt, instance.get(), method->Name(), method->Typ() == fvtConstructor);
  // extra is the trailing value of an indexed-property setter, so the block holds the call's
  // arguments plus one.
  const int n = static_cast<int>(args.size()) + (extra ? 1 : 0);
  Block block(rt, n);
  for (auto& a : args) block.Add(a->Eval(rt));
  if (extra) block.Add(*extra);
  TfsMethodCall call{obj, made_class ? made_class : method->cls, name, block.f, n, script};
  // A method without a callback yields an empty Variant; var targets are then copied back from the
  // block slots.
  Variant r = method->callback ? method->callback(call) : Variant();
  for (std::size_t i = 0; i < var_targets.size(); ++i)
    if (var_targets[i]) var_targets[i]->Assign(rt, block.f[i]);
  return r;
}

Variant TfsCallMethodExpr::Eval(TfsRuntime& rt) {
  // Index properties are read through get_name; plain methods are read through their upper_name.
  return Call(rt, method->index_property ? get_name : method->upper_name, nullptr);
}

void TfsCallMethodExpr::Assign(TfsRuntime& rt, Variant v) {
  // Only index properties are assignable; the new value is passed as the extra last argument under
  // set_name.
  if (!method->index_property) throw Exception("Left side cannot be assigned to");
  Call(rt, set_name, &v);
}

Variant TfsPropertyExpr::Eval(TfsRuntime& rt) {
  void* obj = InstanceOf(rt, instance.get(), prop->Name(), false);
  Variant r = prop->getter ? prop->getter(obj, prop->cls, prop->upper_name) : Variant();
  // Boolean properties are coerced, so a host getter returning 1 is read as true.
  if (prop->Typ() == fvtBool && !r.IsBoolean()) return Variant(r.ToBool());
  return r;
}

void TfsPropertyExpr::Assign(TfsRuntime& rt, Variant v) {
  void* obj = InstanceOf(rt, instance.get(), prop->Name(), false);
  if (prop->event_setter) {
    const std::string name = v.ToString();
    // For event properties, the value's string form names a script procedure; "0" or an empty
    // string clears the handler.
    if (name == "0" || name.empty()) {
      prop->event_setter(obj, prop->cls, prop->upper_name, nullptr);
      return;
    }
    TfsCustomVariable* p = script ? script->Find(name) : nullptr;
    if (!p || p->Kind() != TfsItemKind::Proc) throw Exception("Event handler must be a procedure");
    // The handler is registered with the root script, bound to this object, before the setter
    // receives it.
    TfsEventHandler* h = script->Root()->AddEventHandler(static_cast<TfsProcVariable*>(p), obj);
    prop->event_setter(obj, prop->cls, prop->upper_name, h);
    return;
  }
  if (!prop->setter) throw Exception("Left side cannot be assigned to");
  prop->setter(obj, prop->cls, prop->upper_name, v);
}

namespace {

// Byte range of the i-th character (1-based) of str; raises when out of bounds.
std::pair<std::size_t, std::size_t> CharAt(const std::string& str, std::int64_t i) {
  // Fast path when the indexed byte and every byte before it are ASCII, so the character index
  // equals the byte index: "abc" with i=2 gives {1, 1}. Otherwise the UTF-8 helpers locate the
  // character. An index below 1 or past the end raises.
  if (i >= 1) {
    if (static_cast<std::uint64_t>(i) <= str.size() &&
        !(static_cast<unsigned char>(str[static_cast<std::size_t>(i - 1)]) & 0x80) &&
        AllAscii(str.data(), static_cast<std::size_t>(i)))
      return {static_cast<std::size_t>(i - 1), 1};
    const std::size_t at = utf8::Offset(str, i - 1);
    if (at < str.size()) return {at, utf8::CharSize(str.data() + at, str.data() + str.size())};
  }
  throw ERangeError("String index out of bounds");
}

}  // namespace

Variant TfsStringIndexExpr::Eval(TfsRuntime& rt) {
  const Variant s = base->Eval(rt);
  const std::int64_t i = index->Eval(rt).ToInt64();
  // ASCII strings are indexed by byte; any other value is converted with ToString and indexed by
  // UTF-8 character.
  if (s.IsAsciiString()) {
    const std::string& str = s.RawString();
    if (i < 1 || static_cast<std::uint64_t>(i) > str.size()) throw ERangeError("String index out of bounds");
    return Variant::FromAscii(std::string_view(str).substr(static_cast<std::size_t>(i - 1), 1));
  }
  std::string converted;
  if (s.Type() != VarType::String) converted = s.ToString();
  const std::string& str = s.Type() == VarType::String ? s.RawString() : converted;
  const auto [at, n] = CharAt(str, i);
  return Variant(std::string_view(str).substr(at, n));
}

void TfsStringIndexExpr::Assign(TfsRuntime& rt, Variant v) {
  // The string is rebuilt and assigned back through base, so base must itself be assignable.
  std::string str = base->Eval(rt).ToString();
  const std::int64_t i = index->Eval(rt).ToInt64();
  const auto [at, n] = CharAt(str, i);
  const std::string c = v.ToString();
  // The new character replaces the old one whatever their sizes in bytes.
  if (c.empty())
    str.replace(at, n, 1, '\0');
  else
    str.replace(at, n, c, 0, utf8::CharSize(c.data(), c.data() + c.size()));
  base->Assign(rt, Variant(std::move(str)));
}

namespace {

std::size_t Offset(const Variant& arr, std::int64_t index) {
  if (!arr.IsArray()) throw EVariantError("Variant is not an array");
  // Converts the script index to zero-based using the array's low bound: low bound 1 and index 3
  // give offset 2.
  const std::int64_t off = index - arr.ArrayLowBound();
  if (off < 0 || off >= static_cast<std::int64_t>(arr.ArrayLength()))
    throw ERangeError("Variant array index out of bounds");
  return static_cast<std::size_t>(off);
}

}  // namespace

Variant TfsArrayIndexExpr::Eval(TfsRuntime& rt) {
  Variant v = base->Eval(rt);
  for (auto& ix : indices) {
    const std::int64_t i = ix->Eval(rt).ToInt64();
    // Each index descends one nesting level; the result is built first and then assigned, since v
    // is about to be overwritten.
    Variant next = v.At(Offset(v, i));
    v = std::move(next);
  }
  return v;
}

void TfsArrayIndexExpr::Assign(TfsRuntime& rt, Variant value) {
  // Indices first: evaluating them may run code that moves nothing we hold.
  std::int64_t idx[16];
  const std::size_t n = indices.size() < 16 ? indices.size() : 16;
  for (std::size_t k = 0; k < n; ++k) idx[k] = indices[k]->Eval(rt).ToInt64();
  // With a direct slot, the element is written in place; otherwise a copy of the whole value is
  // modified and assigned back through base.
  if (Variant* ref = base->Ref(rt)) {
    Variant* cur = ref;
    for (std::size_t k = 0; k < n; ++k) cur = &cur->MutableAt(Offset(*cur, idx[k]));
    *cur = std::move(value);
    return;
  }
  Variant whole = base->Eval(rt);
  Variant* cur = &whole;
  for (std::size_t k = 0; k < n; ++k) cur = &cur->MutableAt(Offset(*cur, idx[k]));
  *cur = std::move(value);
  base->Assign(rt, std::move(whole));
}

// Binds the member at run time from the object's actual class name, raising when the class or the
// member is not found.
TfsCustomVariable* TfsLateMemberExpr::Resolve(TfsRuntime& rt, void*& obj, TfsClassVariable*& cls) {
  obj = InstanceOf(rt, instance.get(), name, false);
  const std::string cn = fsObjectClassName(obj);
  cls = cn.empty() ? nullptr : script->FindClass(cn);
  TfsCustomVariable* m = cls ? cls->FindMember(name) : nullptr;
  if (!m) throw Exception("Unknown method or property: '" + name + "'");
  return m;
}

Variant TfsLateMemberExpr::Eval(TfsRuntime& rt) {
  void* obj;
  TfsClassVariable* cls;
  TfsCustomVariable* m = Resolve(rt, obj, cls);
  if (m->Kind() == TfsItemKind::Property) {
    auto* p = static_cast<TfsPropertyHelper*>(m);
    return p->getter ? p->getter(obj, p->cls, p->upper_name) : Variant();
  }
  if (m->Kind() == TfsItemKind::Method) {
    auto* mh = static_cast<TfsMethodHelper*>(m);
    const int n = static_cast<int>(args.size());
    // The argument count must lie between the required count and the full parameter count, and
    // missing trailing parameters take their defaults.
    if (n < mh->RequiredCount()) throw Exception("Not enough actual parameters");
    if (n > mh->Count()) throw Exception("Too many actual parameters");
    Block block(rt, mh->Count());
    for (auto& a : args) block.Add(a->Eval(rt));
    for (int i = n; i < mh->Count(); ++i) block.Add(mh->Param(i)->default_value);
    // Index properties are read under the ".GET" suffix of the method's upper name.
    const std::string nm = mh->index_property ? mh->upper_name + ".GET" : mh->upper_name;
    TfsMethodCall call{obj, mh->cls, nm, block.f, block.n, script};
    return mh->callback ? mh->callback(call) : Variant();
  }
  // Members that are neither properties nor methods yield their stored value.
  return m->Value();
}

void TfsLateMemberExpr::Assign(TfsRuntime& rt, Variant v) {
  void* obj;
  TfsClassVariable* cls;
  TfsCustomVariable* m = Resolve(rt, obj, cls);
  // Only properties with a setter are assignable through late binding.
  if (m->Kind() == TfsItemKind::Property) {
    auto* p = static_cast<TfsPropertyHelper*>(m);
    if (!p->setter) throw Exception("Left side cannot be assigned to");
    p->setter(obj, p->cls, p->upper_name, v);
    return;
  }
  throw Exception("Left side cannot be assigned to");
}

// ---------------------------------------------------------------- statements

void TfsStatement::ReportLine(TfsRuntime& rt) const {
  // Reports the statement's position to the OnRunLine hook of the runtime's line_script, when both
  // are set.
  if (rt.line_script && rt.line_script->OnRunLine) rt.line_script->OnRunLine(script, unit, Pos());
}

void TfsOpAssignStmt::Exec(TfsRuntime& rt) {
  Enter(rt);
  const Variant v = expr->Eval(rt);
  // Applies the operator in place. If the result's type no longer matches the declared type, for
  // example an fvtInt target no longer holding an Integer, it is moved out and stored back through
  // fsStoreFast.
  if (Variant* r = target->Ref(rt)) {
    VarOpAssign(op, *r, v);
    const TfsVarType t = target->typ;
    if (t != fvtVariant && !(t == fvtInt && r->Type() == VarType::Integer) &&
        !(t == fvtString && r->Type() == VarType::String) &&
        !(t == fvtFloat && r->Type() == VarType::Double)) {
      Variant tmp = std::move(*r);
      fsStoreFast(*r, std::move(tmp), target->typ);
    }
    return;
  }
  // Targets without a slot are read, combined with VarBinary and assigned back.
  target->Assign(rt, VarBinary(op, target->Eval(rt), v));
}

void TfsCallStmt::Exec(TfsRuntime& rt) {
  Enter(rt);
  // A nonzero modifier adds itself to the expression, which is then assigned back.
  if (modifier) {
    expr->Assign(rt, VarBinary(TfsOp::Add, expr->Eval(rt), Variant(modifier)));
    return;
  }
  expr->Eval(rt);
}

void TfsCaseStmt::Exec(TfsRuntime& rt) {
  Enter(rt);
  const Variant v = selector->Eval(rt);
  // The first selector whose set contains the value wins; else_list runs only when none matches.
  for (auto& s : selectors)
    if (s.set->Contains(rt, v)) {
      fsExecList(rt, s.body);
      return;
    }
  fsExecList(rt, else_list);
}

void TfsWhileStmt::Exec(TfsRuntime& rt) {
  Enter(rt);
  // Break, exit and termination end the loop, and continue is cleared after each pass. On leaving,
  // break and continue are cleared so that they do not affect an enclosing loop, while exit and
  // termination stay set.
  while (!(rt.flow & kFlowTerminated) && fsTruth(cond->Eval(rt))) {
    fsExecList(rt, body);
    if (rt.flow & (kFlowBreak | kFlowExit | kFlowTerminated)) break;
    rt.flow &= static_cast<std::uint8_t>(~kFlowContinue);
  }
  rt.flow &= static_cast<std::uint8_t>(~(kFlowBreak | kFlowContinue));
}

void TfsRepeatStmt::Exec(TfsRuntime& rt) {
  Enter(rt);
  for (;;) {
    fsExecList(rt, body);
    if (rt.flow & (kFlowBreak | kFlowExit | kFlowTerminated)) break;
    rt.flow &= static_cast<std::uint8_t>(~kFlowContinue);
    const bool c = fsTruth(cond->Eval(rt));
    // The body always runs once; inverse flips which truth value of the condition ends the loop.
    if (inverse ? !c : c) break;
  }
  rt.flow &= static_cast<std::uint8_t>(~(kFlowBreak | kFlowContinue));
}

void TfsForStmt::Exec(TfsRuntime& rt) {
  Enter(rt);
  const std::int64_t b = begin->Eval(rt).ToInt64();
  const std::int64_t e = end->Eval(rt).ToInt64();
  // The bounds are evaluated once, so changes made in the body do not alter the trip count. Upward
  // from 1 to 3 gives 3 passes, downward from 3 to 1 also gives 3, and upward from 3 to 1 gives
  // none.
  const std::int64_t count = down ? b - e + 1 : e - b + 1;
  // The loop variable is written straight into its slot when Ref offers one, and through Assign
  // otherwise.
  Variant* ref = var->Ref(rt);
  const TfsVarType t = var->typ;
  for (std::int64_t k = 0; k < count; ++k) {
    const std::int64_t cur = down ? b - k : b + k;
    if (ref)
      fsStoreFast(*ref, IntValue(cur), t);
    else
      var->Assign(rt, IntValue(cur));
    fsExecList(rt, body);
    if (rt.flow & (kFlowBreak | kFlowExit | kFlowTerminated)) break;
    rt.flow &= static_cast<std::uint8_t>(~kFlowContinue);
  }
  rt.flow &= static_cast<std::uint8_t>(~(kFlowBreak | kFlowContinue));
}

void TfsTryStmt::Exec(TfsRuntime& rt) {
  Enter(rt);
  const int top = rt.top;
  const int depth = rt.depth;
  // Only Exception and std::bad_alloc are caught; any other exception propagates without running
  // the handler.
  if (is_except) {
    std::string cls, msg;
    try {
      fsExecList(rt, body);
      return;
    } catch (const Exception& e) {
      cls = e.ClassName();
      msg = e.Message();
    } catch (const std::bad_alloc&) {
      cls = "EOutOfMemory";
      msg = "Out of memory";
    }
    (void)top;
    (void)depth;
    // The caught class name and message are stored in the scope's variables before the handler
    // runs.
    scope->SetVariable("ExceptionClassName", Variant(cls));
    scope->SetVariable("ExceptionMessage", Variant(msg));
    fsExecList(rt, handler);
    return;
  }
  // finally: the handler runs with the flow flags of the body saved and cleared.
  try {
    // The handler runs on both normal and exceptional exit, with break, continue and exit set
    // aside during it and restored afterwards; an exception is rethrown once the handler finishes.
    fsExecList(rt, body);
  } catch (...) {
    const std::uint8_t saved = rt.flow & (kFlowBreak | kFlowContinue | kFlowExit);
    rt.flow &= static_cast<std::uint8_t>(~saved);
    fsExecList(rt, handler);
    rt.flow |= saved;
    throw;
  }
  const std::uint8_t saved = rt.flow & (kFlowBreak | kFlowContinue | kFlowExit);
  rt.flow &= static_cast<std::uint8_t>(~saved);
  fsExecList(rt, handler);
  rt.flow |= saved;
}

}  // namespace lapora
