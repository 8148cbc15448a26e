// The running side of a report: its script, the evaluation of expressions and
// names in the report's context (Calc, GetValue), the functions the host adds
// to every report, preparation up to the band engine, and the error list of
// the last preparation.
//
// The document model's TfrxReport carries no engine; a ReportRuntime attaches
// to it through the model's runtime hook (RegisterReportEngine at start-up)
// and lives as long as the report.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/strings.h"
#include "base/variant.h"
#include "engine/engine.h"
#include "engine/expression_cache.h"
#include "model/datasets.h"
#include "model/report.h"
#include "prepared/preview_pages.h"
#include "script/script.h"

namespace lapora {

class TfrxComponent;
class TfrxVariable;

// Installs the report runtime factory into the document model and the
// script library into the global scope. Call once at start-up.
void RegisterReportEngine();

// The process-wide variables every report sees after its own.
TfrxVariables& frxGlobalVariables();

// Resource texts.
inline constexpr std::string_view clErrors = "The following error(s) have occured:";
inline constexpr std::string_view clScrError = "Script error at %s: %s";
inline constexpr std::string_view clUnknownVar = "Unknown variable or datafield:";
inline constexpr std::string_view clErrorInExp = "Error in Calc expression:";
inline constexpr std::string_view clDSNotExist = "Dataset \"%s\" does not exist";

class ReportRuntime : public TfrxReportRuntime, public TfrxDataSetRunContext {
 public:
  explicit ReportRuntime(TfrxReport& report);
  ~ReportRuntime() override;

  TfrxReport& Report() const { return report_; }
  TfsScript& Script() { return script_; }
  TfrxEngine& Engine() { return *engine_; }
  TfrxExpressionCache& ExpressionCache() { return cache_; }
  // The prepared pages of the last preparation (emptied when the report is cleared).
  TfrxPreviewPages& PreviewPages() { return *previewPages_; }

  // Prepares the report. Collected errors end as one message
  // "The following error(s) have occured:" CR LF lines, handled by
  // EngineOptions.NewSilentMode (raised under simReThrow). Answers whether
  // pages were prepared.
  bool PrepareReport(bool clearLastReport = true);
  // Compiles the report script with the report classes; false (and an error
  // line) when it does not compile.
  bool InitializeScript();

  // Value of an expression in the report's context; `script` is the parent
  // for compiled expressions (the report script when null). Raises on errors.
  Variant Calc(std::string_view expression, TfsScript* script = nullptr);
  // The name lookup: data set fields, system variables, host handlers,
  // report variables, global variables, script variables.
  bool GetValue(std::string_view name, Variant& value);
  // The value of a field reference such as Orders."Amount" (the first thing
  // GetValue tries); false when the text is not one or names no data set of
  // the report.
  bool GetDataSetValue(std::string_view name, Variant& value);
  // The same for an expression that is a lone field reference, bare or in
  // angle brackets (<Orders."Amount">), answering what Calc would; false
  // for any other expression (Calc then evaluates it).
  bool FieldValue(std::string_view expression, Variant& value);

  // A host function that survives every template load and preparation; its
  // calls reach OnUserFunction with the upper-cased name and the arguments.
  void AddFunction(std::string_view declaration, std::string_view category = {},
                   std::string_view description = {});
  std::function<Variant(std::string_view name, std::span<const Variant> args)> OnUserFunction;
  // Host value supply: answers true with a non-empty value to take part.
  std::function<bool(std::string_view name, Variant& value)> OnGetValue;
  // The same, asked after OnGetValue, for hosts that serve several reports.
  std::function<bool(TfrxReport& report, std::string_view name, Variant& value)> OnGetValueWithReport;
  // Preparation milestones: before the script is compiled, after it compiled,
  // and after the band engine produced the pages.
  std::function<void()> OnBeginDoc;
  std::function<void()> OnAfterScriptCompile;
  std::function<void()> OnEndDoc;
  // Fired for each object the engine prints, before its script handler
  // (OnBeforePrint) and after it (OnAfterPrint).
  std::function<void(TfrxComponent* object)> OnBeforePrint;
  std::function<void(TfrxComponent* object)> OnAfterPrint;

  // Calls the script procedure `handler` with the object as its argument
  // when the engine runs (or when forced).
  void DoNotifyEvent(TPersistent* object, std::string_view handler, bool force = false);
  // Calls `handler` with the arguments; values of var parameters are written back.
  void DoParamEvent(std::string_view handler, VariantArray& args, bool force = false);
  void DoBeforePrint(TfrxComponent* c);
  void DoAfterPrint(TfrxComponent* c);

  // Errors of the last preparation, in the order met.
  const std::vector<std::string>& Errors() const { return errors_; }
  void AddError(const std::string& message);

  bool Terminated = false;
  // The object whose expressions are evaluated (names it in error messages).
  TfrxComponent* CurObject = nullptr;
  // Parent of the report script (for a report with a parent report).
  TfsScript* ParentScript = nullptr;

  // The script variables Value and Self, set by the engine before it runs
  // an object's handlers and expressions.
  void SetCurrentValue(const Variant& value);
  void SetSelf(TfrxComponent* object);

  // Sets the report variable `name` (creates it at the end of the list).
  void SetVariable(std::string_view name, const Variant& value);

  // TfrxReportRuntime.
  void ReportCleared() override;
  // TfrxDataSetRunContext.
  Variant CalcParameter(const std::string& expression, TfrxComponent* current) override;
  std::string CurrentObjectName() override;
  void AddRunError(const std::string& line) override { AddError(line); }

  // Raised by Calc for a call made through Report.Calc from a script.
  Variant ScriptCalc(std::string_view expression);

 private:
  friend class TfrxEngine;

  Variant CalcImpl(std::string_view expression, TfsScript* script, bool fromScript);
  // The report's dataset of that name (as the report's list finds it), with
  // the last answers kept: every field reference asks.
  TfrxDataSet* FindReportDataSet(std::string_view name);
  struct DataSetHit {
    std::string name;
    TfrxDataSet* dataSet;
  };
  std::vector<DataSetHit> dataSetHits_;
  bool GetSystemValue(std::string_view name, Variant& value);
  TfrxVariable* FindVariable(std::string_view name);
  void AddReportItems();
  Variant FuncGet(const std::string& name);
  Variant FuncIIF(TfsMethodCall& call);
  Variant FuncAggregate(TfsMethodCall& call);

  TfrxReport& report_;
  TfsScript script_;
  TfrxExpressionCache cache_;
  std::unique_ptr<TfrxEngine> engine_;
  std::unique_ptr<TfrxPreviewPages> previewPages_;
  std::vector<std::string> errors_;
  // Report variables by name (first of each name); rebuilt when the list's
  // size changed since it was built.
  std::unordered_map<std::string, TfrxVariable*, TextHasher, TextEqual> varIndex_;
  int varIndexCount_ = -1;
  const void* varIndexFirst_ = nullptr;
  int valueDepth_ = 0;  // nesting of variable expressions being evaluated
  TfsCustomVariable* valueVar_ = nullptr;
  TfsCustomVariable* selfVar_ = nullptr;
};

// The runtime of a report (created on first use).
ReportRuntime& ReportRuntimeOf(TfrxReport& report);

}  // namespace lapora
