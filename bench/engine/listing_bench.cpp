// A listing of N records from SQLite prepared into pages (page header,
// column header, a master band of six memos, a group per city with header
// and footer total, a page footer "Page [Page#] of [TotalPages#]" and a
// summary with the grand total), next to walking the same query through the
// dataset interface reading every field. Time per record and the process's
// peak resident memory are reported as counters.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/report_runtime.h"
#include "model/datasets.h"
#include "model/report.h"
#include "model/zeos_components.h"
#include "platform/db/db.h"

namespace lapora {
namespace {

// Builds an SQLite file of n records for each Arg, then times one of two things. BM_PrepareListing
// prepares a grouped listing report over the file; BM_WalkDataSet walks the same query through a
// TfrxZeosQuery. Template writes the report XML with the file's path inside it, so the report
// opens the database that MakeDatabase made. Both benchmarks sum wall time over their iterations,
// report it as microseconds per record, and remove the file at the end. kCities holds the seven
// city names, chosen by id % 7.
const char* const kCities[] = {"Bandung", "Jakarta", "Medan", "Surabaya", "Makassar", "Denpasar", "Padang"};

std::string MakeDatabase(int n) {
  // The pid and n in the name give every process and every Arg its own file; std::remove clears a
  // stale one first.
  const std::string path =
      "/tmp/lapora_listing_bench_" + std::to_string(getpid()) + "_" + std::to_string(n) + ".db";
  std::remove(path.c_str());
  DbConnection c;
  c.Settings().protocol = "sqlite-3";
  c.Settings().database = path;
  c.Settings().params = {"CreateNewDatabase=true"};
  c.Open();
  std::string sql =
      "create table rec(id integer primary key, code varchar(10), name varchar(40), city varchar(20), "
      "qty integer, price numeric(12,2));"
      "with recursive c(n) as (select 1 union all select n + 1 from c where n < " +
      std::to_string(n) + ") insert into rec select n, 'C' || n, 'Customer number ' || n, case n % 7 ";
  // case n % 7 maps 0..6 to kCities. For example, n = 7 gives Bandung and n = 1 gives Jakarta.
  for (int i = 0; i < 7; ++i) sql += "when " + std::to_string(i) + " then '" + kCities[i] + "' ";
  // For n = 1234, qty is 34 and price is 234 * 1.25 = 292.5.
  sql += "end, n % 50, (n % 1000) * 1.25 from c;";
  c.ExecSQL(sql);
  return path;
}

// Ordering by city keeps each city's records together, which the group header's condition on city
// needs to form one group per city.
const char* const kQuery = "select * from rec order by city, id";

std::string Template(const std::string& db) {
  // std::to_string of a double writes six decimals, for example Left="60.000000".
  auto memo = [](const std::string& name, double left, double width, const std::string& text) {
    return "<TfrxMemoView Name=\"" + name + "\" Left=\"" + std::to_string(left) + "\" Top=\"0\" Width=\"" +
           std::to_string(width) + "\" Height=\"18\" Text=\"" + text + "\"/>";
  };
  // XML character references for <R." and ">, so after parsing a memo text reads [<R."id">].
  const std::string f = "&#60;R.&#34;";
  const std::string e = "&#34;&#62;";
  // The leading std::string makes every following + a string concatenation rather than pointer
  // arithmetic on literals.
  return std::string(
             "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport ScriptLanguage=\"PascalScript\" ") +
         "ScriptText.Text=\"begin&#13;&#10;end.\"><Datasets><item DataSet=\"Q\" "
         "DataSetName=\"R\"/></Datasets>"
         "<TfrxDataPage Name=\"Data\"><TfrxZeosDatabase Name=\"DB\" Protocol=\"sqlite-3\" DatabaseName=\"" +
         db +
         "\" LoginPrompt=\"False\"/><TfrxZeosQuery Name=\"Q\" UserName=\"R\" Database=\"DB\" SQL.Text=\"" +
         kQuery +
         "\"/></TfrxDataPage>"
         "<TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\" LeftMargin=\"10\" "
         "RightMargin=\"10\" "
         "TopMargin=\"10\" BottomMargin=\"10\">"
         "<TfrxPageHeader Name=\"PH\" Top=\"0\" Width=\"718\" Height=\"20\">" +
         memo("PHT", 0, 400, "Customer listing") +
         "</TfrxPageHeader>"
         "<TfrxColumnHeader Name=\"CH\" Top=\"30\" Width=\"718\" Height=\"20\">" +
         memo("CH1", 0, 200, "Name") + memo("CH2", 200, 100, "City") +
         "</TfrxColumnHeader>"
         "<TfrxGroupHeader Name=\"GH\" Top=\"60\" Width=\"718\" Height=\"20\" "
         "Condition=\"R.&#34;city&#34;\">" +
         memo("GHT", 0, 300, "City: [" + f + "city" + e + "]") +
         "</TfrxGroupHeader>"
         "<TfrxMasterData Name=\"MD\" Top=\"90\" Width=\"718\" Height=\"18\" DataSet=\"Q\" "
         "DataSetName=\"R\">" +
         memo("M1", 0, 60, "[" + f + "id" + e + "]") + memo("M2", 60, 60, "[" + f + "code" + e + "]") +
         memo("M3", 120, 220, "[" + f + "name" + e + "]") + memo("M4", 340, 100, "[" + f + "city" + e + "]") +
         memo("M5", 440, 60, "[" + f + "qty" + e + "]") + memo("M6", 500, 100, "[" + f + "price" + e + "]") +
         "</TfrxMasterData>"
         "<TfrxGroupFooter Name=\"GF\" Top=\"120\" Width=\"718\" Height=\"20\">" +
         memo("GFT", 400, 200, "[SUM(" + f + "price" + e + ", MD)]") +
         "</TfrxGroupFooter>"
         "<TfrxReportSummary Name=\"RS\" Top=\"150\" Width=\"718\" Height=\"20\">" +
         memo("RST", 400, 200, "[SUM(" + f + "price" + e + ", MD)]") +
         "</TfrxReportSummary>"
         "<TfrxPageFooter Name=\"PF\" Top=\"180\" Width=\"718\" Height=\"20\">" +
         memo("PFT", 400, 300, "Page [Page#] of [TotalPages#]") +
         "</TfrxPageFooter></TfrxReportPage></TfrxReport>";
}

double PeakRssMb() {
  rusage u{};
  // On Linux ru_maxrss is in kilobytes, hence the division by 1024 for MB.
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_PrepareListing(benchmark::State& state) {
  RegisterReportEngine();
  const int n = static_cast<int>(state.range(0));
  const std::string db = MakeDatabase(n);
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // The report is built and loaded inside the timed span, so parsing the template counts toward
    // each record's cost.
    TfrxReport report;
    report.LoadFromString(Template(db));
    // These options are set on the loaded report, after LoadFromString.
    report.EngineOptions()->UseFileCache = true;
    report.EngineOptions()->NewSilentMode = TfrxSilentMode::simReThrow;
    if (!ReportRuntimeOf(report).PrepareReport()) state.SkipWithError("not prepared");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  // For example, 2.5 s in total for n = 100000 over one iteration gives 2.5e6 / 1e5 = 25 us per
  // record.
  state.counters["us_per_record"] =
      seconds * 1e6 / (static_cast<double>(n) * static_cast<double>(state.iterations()));
  state.counters["peak_rss_mb"] = PeakRssMb();
  std::remove(db.c_str());
}
// Iterations(1): each Arg is prepared exactly once.
BENCHMARK(BM_PrepareListing)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_WalkDataSet(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string db = MakeDatabase(n);
  const char* const fields[] = {"id", "code", "name", "city", "qty", "price"};
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    TfrxReport report;
    // Built in code rather than from XML: a data page with a database and a query of the same
    // protocol, file and SQL as the template's.
    auto* page = new TfrxDataPage(&report);
    auto* zdb = new TfrxZeosDatabase(page);
    zdb->SetName("DB");
    zdb->SetProtocol("sqlite-3");
    zdb->SetDatabaseName(db);
    auto* q = new TfrxZeosQuery(page);
    q->SetName("Q");
    q->SetDatabase(zdb);
    q->SetSQLText(kQuery);
    // Initialize before First and Finalize after the walk bracket the query's use.
    q->Initialize();
    std::size_t total = 0;
    for (q->First(); !q->Eof(); q->Next())
      for (const char* f : fields) total += q->Value(f).ToString().size();
    q->Finalize();
    benchmark::DoNotOptimize(total);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["us_per_record"] =
      seconds * 1e6 / (static_cast<double>(n) * static_cast<double>(state.iterations()));
  std::remove(db.c_str());
}
BENCHMARK(BM_WalkDataSet)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace lapora
