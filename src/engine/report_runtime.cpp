#include "engine/report_runtime.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>

#include "base/error.h"
#include "base/strings.h"
#include "base/temp_file.h"
#include "engine/band_engine.h"
#include "engine/report_classes.h"
#include "model/component.h"
#include "model/views.h"
#include "prepared/memo_layout.h"
#include "script/lib_library.h"

namespace lapora {
namespace {

// Deepest nesting of Calc: a variable whose expression names itself, directly
// or through others, would otherwise recurse until the stack ends.
constexpr int kMaxCalcDepth = 64;

constexpr std::string_view kDivByZero = "Floating point division by zero";

std::unique_ptr<TfrxReportRuntime> MakeRuntime(TfrxReport& report) {
  return std::make_unique<ReportRuntime>(report);
}

bool IsAggregateCall(std::string_view text) {
  const std::size_t p = text.find('(');
  if (p == std::string_view::npos) return false;
  const std::string_view f = TrimView(text.substr(0, p));
  for (std::string_view a : {"SUM", "MIN", "MAX", "AVG", "COUNT"})
    if (SameText(f, a)) return true;
  return false;
}

bool ContainsCrLf(const Variant& v) {
  if (v.Type() == VarType::String) return v.RawString().find("\r\n") != std::string::npos;
  return v.ToString().find("\r\n") != std::string::npos;
}

}  // namespace

void RegisterReportEngine() {
  RegisterTextLayout();
  // "[COPYNAME#]" of a memo: the global variable CopyName<n>, empty when absent.
  SetCopyNameLookup([](int copyNo) {
    const Variant v = frxGlobalVariables().Get("CopyName" + std::to_string(copyNo));
    return v.IsNull() ? std::u16string() : v.ToWideString();
  });
  // The library installs its own class resolver each time it is asked to
  // register; the report classes install theirs over it once. Both stay
  // registered exactly once, so calling this again keeps report objects known.
  static std::once_flag once;
  std::call_once(once, [] {
    fsRegisterStandardLibrary();
    fsAddReportClasses();
  });
  RegisterReportRuntime(&MakeRuntime);
  RegisterLayoutEngine();
}

TfrxVariables& frxGlobalVariables() {
  static TfrxVariables v;
  return v;
}

ReportRuntime& ReportRuntimeOf(TfrxReport& report) {
  auto* rt = report.RuntimeAs<ReportRuntime>();
  if (!rt) throw Exception("The report engine is not registered");
  return *rt;
}

ReportRuntime::ReportRuntime(TfrxReport& report) : report_(report) {
  script_.AddRTTI();
  cache_.MainScript = &script_;
  engine_ = std::make_unique<TfrxEngine>(*this);
  previewPages_ = std::make_unique<TfrxPreviewPages>(&report);
}

ReportRuntime::~ReportRuntime() {
  // Compiled expressions refer to the report script: they go first.
  cache_.Clear();
}

void ReportRuntime::ReportCleared() {
  // Undoing script changes after a preparation reads the template back: the
  // pages just prepared stay (only their links to the old template go).
  if (report_.RestoringCopy())
    previewPages_->FinishPreparation();
  else
    previewPages_->ResetStore();
  // The objects the scripts referred to are gone.
  cache_.Clear();
  script_.ClearItems(this);
  fsForgetReportObjects();
  varIndex_.clear();
  varIndexCount_ = -1;
  CurObject = nullptr;
  valueVar_ = selfVar_ = nullptr;
}

void ReportRuntime::AddError(const std::string& message) {
  for (const std::string& e : errors_)
    if (e == message) return;
  errors_.push_back(message);
}

// ------------------------------------------------------------------ functions

void ReportRuntime::AddFunction(std::string_view declaration, std::string_view category,
                                std::string_view description) {
  // No owner mark: the function stays when the report's own items are
  // removed at each preparation and template load.
  const void* saved = script_.AddedBy;
  script_.AddedBy = nullptr;
  script_.AddMethod(
      declaration,
      [this](TfsMethodCall& call) -> Variant {
        if (!OnUserFunction) return Variant();
        return OnUserFunction(call.name,
                              std::span<const Variant>(call.args, static_cast<std::size_t>(call.count)));
      },
      category, description);
  script_.AddedBy = saved;
}

void ReportRuntime::AddReportItems() {
  std::vector<TfrxComponent*> all;
  report_.AllObjects(all);
  for (TfrxComponent* c : all) {
    if (c->Name().empty()) continue;
    fsReportObject(c);
    script_.AddObject(c->Name(), c, fsReportClassName(c->ClassType()));
  }
  fsReportObject(&report_);
  script_.AddObject("Report", &report_, fsReportClassName(report_.ClassType()));
  script_.AddObject("Engine", fsEngineObject(engine_.get()).RawObject(), "TfrxEngine");
  script_.AddObject("Outline", fsOutlineObject(engine_.get()).RawObject(), "TfrxCustomOutline");
  valueVar_ = script_.AddVariable("Value", "Variant", Variant::Null());
  selfVar_ = script_.AddVariable("Self", fsReportClassName(TfrxView::StaticClassInfo()),
                                 Variant::FromObject(nullptr));

  script_.AddMethod("function Get(Name: String): Variant",
                    [this](TfsMethodCall& c) { return FuncGet(c[0].ToString()); });
  script_.AddMethod("procedure Set(Name: String; Value: Variant)", [this](TfsMethodCall& c) {
    SetVariable(c[0].ToString(), c[1]);
    return Variant();
  });
  script_.AddMethod("macrofunction IIF(Expr: Boolean; TrueValue, FalseValue: Variant): Variant",
                    [this](TfsMethodCall& c) { return FuncIIF(c); });
  auto aggregate = [this](TfsMethodCall& c) { return FuncAggregate(c); };
  script_.AddMethod("macrofunction SUM(Expr: Variant; Band: Variant = 0; Flags: Integer = 0): Variant",
                    aggregate);
  script_.AddMethod("macrofunction AVG(Expr: Variant; Band: Variant = 0; Flags: Integer = 0): Variant",
                    aggregate);
  script_.AddMethod("macrofunction MIN(Expr: Variant; Band: Variant = 0; Flags: Integer = 0): Variant",
                    aggregate);
  script_.AddMethod("macrofunction MAX(Expr: Variant; Band: Variant = 0; Flags: Integer = 0): Variant",
                    aggregate);
  script_.AddMethod("macrofunction COUNT(Band: Variant = 0; Flags: Integer = 0): Variant", aggregate);
}

Variant ReportRuntime::FuncGet(const std::string& name) {
  Variant v;
  if (GetValue(name, v)) return v;
  if (IsAggregateCall(name)) return Calc(name);
  // Collected, not raised: the preparation goes on and fails at its end.
  AddError(std::string(clUnknownVar) + " " + name);
  return Variant();
}

Variant ReportRuntime::FuncIIF(TfsMethodCall& c) {
  // Evaluated as nested expressions: an error leaves no line in the list.
  ++valueDepth_;
  struct Depth {
    int& d;
    ~Depth() { --d; }
  } depth{valueDepth_};
  try {
    const Variant cond = Calc(c[0].ToString());
    return Calc((cond.ToBool() ? c[1] : c[2]).ToString());
  } catch (const Exception&) {
    return Variant();  // an error inside IIF leaves the result empty
  }
}

Variant ReportRuntime::FuncAggregate(TfsMethodCall& c) {
  const bool count = c.name == "COUNT";
  auto arg = [&](int i) -> Variant {
    if (i >= c.count) return Variant(0);
    const Variant& a = c[i];
    if (!a.IsString() || TrimView(a.ToString()).empty()) return Variant(0);
    return Calc(a.ToString());
  };
  const std::string expr = count ? std::string() : c[0].ToString();
  const Variant band = arg(count ? 0 : 1);
  const Variant flags = arg(count ? 1 : 2);
  TPersistent* b = fsReportObjectOf(band);
  return engine_->GetAggregateValue(c.name, expr, b ? As<TfrxComponent>(b) : nullptr, flags.ToInt());
}

void ReportRuntime::SetVariable(std::string_view name, const Variant& value) {
  if (TfrxVariable* v = FindVariable(name)) {
    v->Value = value;
    return;
  }
  report_.Variables()->Set(name, value);
}

void ReportRuntime::SetCurrentValue(const Variant& value) {
  if (valueVar_) valueVar_->SetValue(value);
}

void ReportRuntime::SetSelf(TfrxComponent* object) {
  if (selfVar_) selfVar_->SetValue(fsReportObject(object));
}

// ------------------------------------------------------------------ lookup

TfrxVariable* ReportRuntime::FindVariable(std::string_view name) {
  TfrxVariables& vars = *report_.Variables();
  const void* first = vars.Count() ? vars.Items(0) : nullptr;
  if (varIndexCount_ != vars.Count() || varIndexFirst_ != first) {
    varIndex_.clear();
    varIndex_.reserve(static_cast<std::size_t>(vars.Count()));
    for (int i = 0; i < vars.Count(); ++i) varIndex_.try_emplace(vars.Items(i)->Name, vars.Items(i));
    varIndexCount_ = vars.Count();
    varIndexFirst_ = first;
  }
  auto it = varIndex_.find(name);
  if (it == varIndex_.end()) return nullptr;
  if (SameText(it->second->Name, name)) return it->second;
  // Renamed since the index was built: look it up the slow way and rebuild next time.
  varIndexCount_ = -1;
  const int i = vars.IndexOf(name);
  return i < 0 ? nullptr : vars.Items(i);
}

TfrxDataSet* ReportRuntime::FindReportDataSet(std::string_view name) {
  TfrxReportDataSets& list = *report_.DataSets();
  for (const DataSetHit& h : dataSetHits_) {
    if (h.name != name || !list.Find(static_cast<const TfrxComponent*>(h.dataSet))) continue;
    // Still listed and still of that name (a script may rename it).
    const std::string& user = h.dataSet->UserName().empty() ? h.dataSet->Name() : h.dataSet->UserName();
    if (user == name || SameText(user, name)) return h.dataSet;
  }
  TfrxDataSetItem* item = list.Find(name);
  auto* ds = item ? As<TfrxDataSet>(item->DataSet()) : nullptr;
  if (ds) {
    if (dataSetHits_.size() >= 8) dataSetHits_.erase(dataSetHits_.begin());
    dataSetHits_.push_back(DataSetHit{std::string(name), ds});
  }
  return ds;
}

bool ReportRuntime::GetDataSetValue(std::string_view name, Variant& value) {
  const std::size_t p = name.find(".\"");
  if (p == std::string_view::npos || name.size() < p + 3 || name.back() != '"') return false;
  const std::string_view field = name.substr(p + 2, name.size() - p - 3);
  // Only a whole reference: Orders."Amount" * 2 is an expression.
  if (field.empty() || field.find('"') != std::string_view::npos) return false;
  TfrxDataSet* ds = FindReportDataSet(name.substr(0, p));
  if (!ds) return false;
  value = ds->Value(field);
  if (value.IsNull() && report_.EngineOptions()->ConvertNulls) {
    switch (ds->FieldType(field)) {
      case fftString:
        value = Variant(std::string());
        break;
      case fftBoolean:
        value = Variant(false);
        break;
      case fftNumeric:
        value = Variant(0);
        break;
      default:
        break;
    }
  }
  return true;
}

bool ReportRuntime::FieldValue(std::string_view expression, Variant& value) {
  if (expression.size() > 2 && expression.front() == '<' && expression.back() == '>') {
    expression = expression.substr(1, expression.size() - 2);
    for (char c : expression)
      if (c == '<' || c == '>') return false;
  }
  return GetDataSetValue(expression, value);
}

bool ReportRuntime::GetSystemValue(std::string_view name, Variant& value) {
  if (name.empty() || name.size() > 11) return false;
  bool known = false;
  for (const std::string& s : report_.SystemVariables)
    if (SameText(s, name)) {
      known = true;
      break;
    }
  if (!known) return false;
  const TfrxEngine& e = *engine_;
  if (SameText(name, "Date"))
    value = Variant::FromDate(e.StartDate);
  else if (SameText(name, "Time"))
    value = Variant::FromDate(e.StartTime);
  else if (SameText(name, "Page"))
    value = Variant(e.PageNumber);
  else if (SameText(name, "Page#"))
    value = Variant(e.AbsPageNumber);
  else if (SameText(name, "TotalPages"))
    value = Variant(e.TotalPagesInRun);
  else if (SameText(name, "TotalPages#"))
    value = Variant(e.TotalPages);
  else if (SameText(name, "Line"))
    value = Variant(e.CurLine);
  else if (SameText(name, "Line#"))
    value = Variant(e.CurLineThrough);
  else if (SameText(name, "CopyName#"))
    value = frxGlobalVariables().Get("CopyName0");
  else
    value = Variant();
  return true;
}

bool ReportRuntime::GetValue(std::string_view name, Variant& value) {
  if (name.find(".\"") != std::string_view::npos && GetDataSetValue(name, value)) return true;
  if (GetSystemValue(name, value)) return true;
  if (OnGetValue) {
    Variant v;
    if (OnGetValue(name, v) && !v.IsEmpty()) {
      value = std::move(v);
      return true;
    }
  }
  if (OnGetValueWithReport) {
    Variant v;
    if (OnGetValueWithReport(report_, name, v) && !v.IsEmpty()) {
      value = std::move(v);
      return true;
    }
  }
  if (TfrxVariable* var = FindVariable(name)) {
    // A one-line text is an expression; other values answer as they are.
    if (var->Value.IsString() && !ContainsCrLf(var->Value)) {
      // A copy shares the text and keeps it alive should the expression
      // change the variable.
      const Variant text = var->Value;
      value = text.Type() == VarType::String ? Calc(text.RawString()) : Calc(text.ToString());
    } else
      value = var->Value;
    return true;
  }
  if (TfrxVariables& g = frxGlobalVariables(); g.Count()) {
    if (const int i = g.IndexOf(name); i >= 0) {
      value = g.Items(i)->Value;
      return true;
    }
  }
  // Script variables have plain names: an expression such as "SUM(<a."b">)"
  // or "<a."b"> * 2" is not looked up (this runs for every expression).
  const bool plain = std::all_of(name.begin(), name.end(), [](char ch) {
    const auto u = static_cast<unsigned char>(ch);
    return u >= 0x80 || std::isalnum(u) || ch == '_' || ch == '.';
  });
  if (!plain) return false;
  if (TfsCustomVariable* v = script_.Find(name); v && v->Kind() == TfsItemKind::Variable) {
    value = v->Value();
    return true;
  }
  return false;
}

// ------------------------------------------------------------------ Calc

Variant ReportRuntime::Calc(std::string_view expression, TfsScript* script) {
  return CalcImpl(expression, script, false);
}

Variant ReportRuntime::ScriptCalc(std::string_view expression) {
  return CalcImpl(expression, nullptr, true);
}

Variant ReportRuntime::CalcParameter(const std::string& expression, TfrxComponent* current) {
  TfrxComponent* saved = CurObject;
  CurObject = current;
  struct Restore {
    ReportRuntime* r;
    TfrxComponent* c;
    ~Restore() { r->CurObject = c; }
  } restore{this, saved};
  return Calc(expression);
}

std::string ReportRuntime::CurrentObjectName() {
  return CurObject ? CurObject->Name() : std::string();
}

Variant ReportRuntime::CalcImpl(std::string_view expression, TfsScript* script, bool fromScript) {
  if (valueDepth_ >= kMaxCalcDepth)
    throw Exception("Expression nesting too deep in '" + std::string(expression) +
                    "' (a variable that refers to itself?)");
  ++valueDepth_;
  struct Depth {
    int& d;
    ~Depth() { --d; }
  } depth{valueDepth_};
  const bool outermost = valueDepth_ == 1;

  Variant v;
  // A lone value reference such as <Orders."Amount"> answers as the script
  // would (through Get), without running the script; a name that is not
  // found takes the script's way, which reports it. It is tried first: no
  // name holds the angle brackets, and looking the whole text up as a name
  // would cost every memo a failed search.
  if (expression.size() > 2 && expression.front() == '<' && expression.back() == '>') {
    const std::string_view inner = expression.substr(1, expression.size() - 2);
    if (std::none_of(inner.begin(), inner.end(), [](char c) { return c == '<' || c == '>'; }) &&
        GetValue(inner, v))
      return v;
  }
  if (GetValue(expression, v)) return v;
  std::string error;
  v = cache_.Calc(expression, script ? script : &script_, error);
  if (error.empty()) return v;
  if (error == kDivByZero && report_.EngineOptions()->IgnoreDevByZero) return v;
  if (fromScript) throw Exception(std::string(clErrorInExp) + error);
  // The outermost evaluation names the object and collects the line; nested
  // ones (a variable's expression, IIF's branches) pass the text up.
  if (!outermost) throw Exception(error);
  std::string message = error;
  if (CurObject && !CurObject->Name().empty()) message = CurObject->Name() + ": " + error;
  AddError(message);
  throw Exception(message);
}

// ------------------------------------------------------------------ events

void ReportRuntime::DoNotifyEvent(TPersistent* object, std::string_view handler, bool force) {
  if (handler.empty() || !(force || engine_->Running)) return;
  VariantArray args;
  args.push_back(fsReportObject(object));
  script_.CallFunction(handler, args, true);
}

void ReportRuntime::DoParamEvent(std::string_view handler, VariantArray& args, bool force) {
  if (handler.empty() || !(force || engine_->Running)) return;
  script_.CallFunction1(handler, args, true);
}

void ReportRuntime::DoBeforePrint(TfrxComponent* c) {
  if (OnBeforePrint) OnBeforePrint(c);
  DoNotifyEvent(c, GetPropText(c, "OnBeforePrint"));
}

void ReportRuntime::DoAfterPrint(TfrxComponent* c) {
  if (OnAfterPrint) OnAfterPrint(c);
  DoNotifyEvent(c, GetPropText(c, "OnAfterPrint"));
}

// ------------------------------------------------------------------ preparation

bool ReportRuntime::InitializeScript() {
  cache_.Clear();
  cache_.SetLanguage(report_.ScriptLanguage);
  cache_.MainScript = &script_;
  if (BandEngineFactory f = RegisteredBandEngine())
    engine_ = f(*this);
  else
    engine_ = std::make_unique<TfrxEngine>(*this);

  script_.ClearItems(this);
  script_.AddedBy = this;
  script_.AddRTTI();
  script_.Parent = ParentScript;
  struct Mark {
    TfsScript& s;
    ~Mark() { s.AddedBy = nullptr; }
  } mark{script_};
  AddReportItems();
  script_.Lines = report_.ScriptText;
  script_.SyntaxType = report_.ScriptLanguage;
  if (!script_.Compile()) {
    AddError("Script error at " + script_.ErrorPosition + ": " + script_.ErrorMessage);
    return false;
  }
  return true;
}

namespace {

// The report as it was before preparation, kept in memory or, with
// UseFileCache, in a temporary file that is removed with the copy.
class TemplateCopy {
 public:
  TemplateCopy(TfrxReport& report, const TfrxEngineOptions& options) : text_(report.SaveCopy()) {
    if (options.UseFileCache) MoveToFile(options.TempDir);
  }
  ~TemplateCopy() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemplateCopy(const TemplateCopy&) = delete;
  TemplateCopy& operator=(const TemplateCopy&) = delete;

  // The saved text (read back from the file when it went there).
  std::string Text() {
    if (path_.empty()) return std::move(text_);
    std::ifstream f(path_, std::ios::binary);
    std::string out((std::istreambuf_iterator<char>(f)), {});
    if (!f.good() && !f.eof()) throw EFileError("Cannot read the temporary copy \"" + path_ + "\"");
    return out;
  }

 private:
  void MoveToFile(const std::string& dir) {
    std::string path;
    try {
      path = CreateTempFile(dir);
    } catch (const EFileError&) {
      return;  // without a file the copy stays in memory: nothing is lost
    }
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    f.close();
    if (!f) {
      ::unlink(path.c_str());
      return;
    }
    path_ = std::move(path);
    std::string().swap(text_);
  }

  std::string text_;
  std::string path_;
};

}  // namespace

bool ReportRuntime::PrepareReport(bool clearLastReport) {
  errors_.clear();
  if (clearLastReport) previewPages_->ResetStore();
  previewPages_->PrepareStore();
  Terminated = false;
  bool result = false;
  TfrxReportDataSets& sets = *report_.DataSets();
  for (int i = 0; i < sets.Count(); ++i)
    if (!sets.Items(i)->DataSet())
      AddError("Dataset \"" + sets.Items(i)->DataSetName() + "\" does not exist");

  if (errors_.empty()) {
    // Scripts may change the report while it is prepared; with DestroyForms
    // those changes are undone from a copy once the pages are made.
    std::unique_ptr<TemplateCopy> copy;
    if (report_.EngineOptions()->DestroyForms) {
      try {
        copy = std::make_unique<TemplateCopy>(report_, *report_.EngineOptions());
      } catch (const Exception& e) {
        AddError(e.Message());
      }
    }
    if (errors_.empty()) {
      try {
        if (OnBeginDoc) OnBeginDoc();
        if (InitializeScript()) {
          if (OnAfterScriptCompile) OnAfterScriptCompile();
          if (!script_.Statements().empty()) script_.Execute();
          if (!Terminated && engine_->Run()) {
            if (OnEndDoc) OnEndDoc();
            result = true;
          }
        }
      } catch (const Exception& e) {
        AddError(e.Message());
      }
    }
    if (copy) {
      try {
        for (const std::string& e : report_.RestoreCopy(copy->Text())) AddError(e);
      } catch (const Exception& e) {
        AddError(e.Message());
      }
    }
  }

  if (!errors_.empty()) {
    std::string message(clErrors);
    for (const std::string& e : errors_) message += "\r\n" + e;
    report_.ReportError(message);
    return false;
  }
  return result;
}

}  // namespace lapora
