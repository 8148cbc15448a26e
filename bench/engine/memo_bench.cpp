// Filling a memo with three bracketed expressions per record (a text field,
// a number with an inline format, a date with an inline format), as a data
// band does for every row; side by side with formatting the same three
// values straight with snprintf and strftime.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "base/conversions.h"
#include "engine/report_runtime.h"
#include "model/bands.h"
#include "model/datasets.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"

namespace lapora {
namespace {

constexpr int kRecords = 1000;  // values cycle through this many rows

struct Rows {
  std::vector<std::string> names;
  std::vector<double> amounts;
  std::vector<double> days;  // date-times
  std::vector<std::tm> tms;
  Rows() {
    for (int i = 0; i < kRecords; ++i) {
      names.push_back("Customer " + std::to_string(i));
      amounts.push_back(1000.0 + i * 13.37);
      const int day = 1 + i % 28, month = 1 + i % 12, year = 2020 + i % 5;
      days.push_back(EncodeDate(year, month, day));
      std::tm t{};
      t.tm_mday = day;
      t.tm_mon = month - 1;
      t.tm_year = year - 1900;
      tms.push_back(t);
    }
  }
};

void BM_MemoExpand(benchmark::State& state) {
  RegisterReportEngine();
  static Rows rows;
  TfrxReport report;
  auto* page = new TfrxReportPage(&report);
  page->SetName("Page1");
  auto* band = new TfrxMasterData(page);
  band->SetName("MasterData1");
  auto* memo = new TfrxMemoView(band);
  memo->SetName("Memo1");
  memo->SetText(u"[T.\"Name\"]: [T.\"Amount\" #n%.2f] on [T.\"Day\" #ddd.mm.yyyy]");
  auto* ds = new TfrxUserDataSet(&report);
  ds->SetName("TData");
  ds->SetUserName("T");
  ds->Fields = {"Name", "Amount", "Day"};
  int rec = 0;
  ds->OnGetValue = [&](TfrxUserDataSet&, std::string_view field) -> Variant {
    if (field == "Name") return Variant(rows.names[rec]);
    if (field == "Amount") return Variant(rows.amounts[rec]);
    return Variant::FromDate(rows.days[rec]);
  };
  report.DataSets()->Add(ds);
  ReportRuntime& rt = ReportRuntimeOf(report);
  rt.InitializeScript();
  TfrxMemoContent& content = rt.Engine().Memos;
  for (auto _ : state) {
    content.BeforePrint(*memo);
    content.GetData(*memo);
    benchmark::DoNotOptimize(memo->Memo.data());
    content.AfterPrint(*memo);
    if (++rec == kRecords) rec = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemoExpand)->Iterations(1000000);

void BM_SnprintfStrftime(benchmark::State& state) {
  static Rows rows;
  int rec = 0;
  char date[32];
  char out[256];
  for (auto _ : state) {
    std::strftime(date, sizeof date, "%d.%m.%Y", &rows.tms[static_cast<std::size_t>(rec)]);
    std::snprintf(out, sizeof out, "%s: %.2f on %s", rows.names[static_cast<std::size_t>(rec)].c_str(),
                  rows.amounts[static_cast<std::size_t>(rec)], date);
    benchmark::DoNotOptimize(out);
    if (++rec == kRecords) rec = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SnprintfStrftime)->Iterations(1000000);

}  // namespace
}  // namespace lapora
