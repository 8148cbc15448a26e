/*
 * Keeps the one installed band-engine factory and implements the base engine that preparation
 * falls back to without one. BeginRun records the start date and time, binds every TfrxDataSet of
 * the report to it and initializes it, then fires OnStartReport; EndRun finalizes those data sets
 * and clears Running. Run does only these two steps and answers false. Aggregate queries go to the
 * aggregate list with the current band and vertical column.
 */
#include "engine/engine.h"

#include "base/conversions.h"
#include "base/error.h"
#include "engine/report_classes.h"
#include "engine/report_runtime.h"
#include "model/datasets.h"
#include "model/report.h"

namespace lapora {
namespace {
// Null until RegisterBandEngine is called; a later call replaces the earlier factory.
BandEngineFactory g_factory = nullptr;
}  // namespace

void RegisterBandEngine(BandEngineFactory factory) {
  g_factory = factory;
}

BandEngineFactory RegisteredBandEngine() {
  return g_factory;
}

TfrxEngine::TfrxEngine(ReportRuntime& runtime) : Aggregates(runtime), Memos(runtime), runtime_(runtime) {}
TfrxEngine::~TfrxEngine() = default;

TfrxReport& TfrxEngine::Report() const {
  return runtime_.Report();
}

void TfrxEngine::StopReport() {
  runtime_.Terminated = true;
}

Variant TfrxEngine::GetAggregateValue(const std::string& name, const std::string& expression,
                                      TfrxComponent* band, int flags) {
  return Aggregates.GetValue(CurBand, CurVColumn, band, flags, expression, name);
}

void TfrxEngine::BeginRun() {
  StartDate = Date();
  StartTime = Now();
  Running = true;
  TfrxReport& r = Report();
  for (int i = 0; i < r.DataSets()->Count(); ++i)
    if (auto* ds = As<TfrxDataSet>(r.DataSets()->Items(i)->DataSet())) {
      ds->SetReportRef(&r);
      ds->Initialize();
    }
  runtime_.DoNotifyEvent(&r, r.OnStartReport);
}

void TfrxEngine::EndRun() {
  TfrxReport& r = Report();
  for (int i = 0; i < r.DataSets()->Count(); ++i)
    if (auto* ds = As<TfrxDataSet>(r.DataSets()->Items(i)->DataSet())) ds->Finalize();
  Running = false;
}

bool TfrxEngine::Run() {
  // No band engine: the opening steps run, then the run ends without pages.
  try {
    BeginRun();
  } catch (...) {
    EndRun();
    throw;
  }
  EndRun();
  return false;
}

}  // namespace lapora
