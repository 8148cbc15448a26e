// Calc of a cached report expression that reads one job variable and calls
// one built-in function, as a memo's [UpperCase(<Customer>)] does for every
// row; the same expression run by the script engine's own Evaluate (a fresh
// compile each time) gives the cost the cache saves.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "engine/report_runtime.h"
#include "model/report.h"

namespace lapora {
namespace {

const char* const kTemplate = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport>
  <Variables>
    <item Name=" Const"/>
    <item Name="Title" Value="'Faktur'"/>
    <item Name="Customer" Value="'PT Maju Jaya'"/>
  </Variables>
  <TfrxReportPage Name="Page1"/>
</TfrxReport>)";

struct Fixture {
  TfrxReport report;
  ReportRuntime* rt;
  Fixture(int extraVariables) {
    RegisterReportEngine();
    report.LoadFromString(kTemplate);
    // As many job variables as a big job file brings, before the one read.
    for (int i = 0; i < extraVariables; ++i) {
      auto v = std::make_unique<TfrxVariable>();
      v->SetInheritedName("TfrxVariable" + std::to_string(i + 10));
      v->Name = "Var" + std::to_string(i);
      v->Value = Variant(std::string("'x'"));
      report.Variables()->AddItem(std::move(v), 1);
    }
    rt = &ReportRuntimeOf(report);
    rt->InitializeScript();
  }
};

void BM_CalcCachedExpression(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(f.rt->Calc("UpperCase(<Customer>)"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CalcCachedExpression)->Arg(0)->Arg(100000);

void BM_CalcName(benchmark::State& state) {
  Fixture f(0);
  for (auto _ : state) benchmark::DoNotOptimize(f.rt->Calc("Customer"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CalcName);

void BM_EvaluateUncached(benchmark::State& state) {
  Fixture f(0);
  for (auto _ : state) benchmark::DoNotOptimize(f.rt->Script().Evaluate("UpperCase(<Customer>)"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateUncached);

}  // namespace
}  // namespace lapora
