// Reading a query of 10^6 rows x 10 columns through the dataset interface
// (First, Next, Value of every field) beside a plain loop over the same query
// with the client library itself. Each benchmark reports the process's peak
// resident memory; run one at a time (--benchmark_filter) to read it per
// benchmark. PostgreSQL cases need scripts/test_servers.sh start.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "platform/db/db.h"

namespace lapora {
namespace {

// Reads 10^6 rows of 10 columns in two ways: with the client library directly (sqlite3, libpq) and
// through DbQuery and DbField, the way the report engine walks a dataset. SqlitePath builds the
// SQLite table once per process. PgSettings reads the PostgreSQL server details from servers.env;
// without them both PostgreSQL benchmarks skip. Every iteration checks its row count against
// kRows. After its loop, each benchmark reports peak_rss_MB from PeakRssMb, which is the process's
// high-water mark, so it also covers any benchmark that ran before it in the same process.
constexpr int kRows = 1000000;

// VmHWM is given in kB. For example, "VmHWM:  204800 kB" gives 200.0, because atof skips the
// spaces and stops at " kB". Answers 0 when the file or the line is missing.
double PeakRssMb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

const std::string& SqlitePath() {
  // A function-local static, so the table is built on the first call only, however many benchmarks
  // ask for the path. The pid in the name keeps processes apart.
  static const std::string path = [] {
    std::string p = "/tmp/lapora-db-bench-" + std::to_string(getpid()) + ".db";
    // Removes a file left over from an earlier run with the same pid, so that create table starts
    // from nothing.
    std::remove(p.c_str());
    sqlite3* db = nullptr;
    sqlite3_open(p.c_str(), &db);
    // One script creates the table and fills it with a recursive CTE that counts x from 1 to
    // 1000000, the same number as kRows.
    sqlite3_exec(db,
                 "create table t(a integer, b bigint, c double, d numeric(12,2), e varchar(20), "
                 "f text, g date, h timestamp, i boolean, j integer);"
                 "with recursive n(x) as (select 1 union all select x + 1 from n where x < 1000000) "
                 "insert into t select x, x * 1000003, x * 0.5, x % 100000 + 0.25, 'name ' || x, "
                 "'some longer text for row ' || x, '2024-01-02', '2024-01-02 03:04:05', x % 2, "
                 "-x from n;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // One file per process (benchmarks of several build trees may run at
    // once), removed at exit; the handler runs after static strings are
    // gone, so it keeps a copy of the name.
    static char name[256];
    std::snprintf(name, sizeof name, "%s", p.c_str());
    // A captureless lambda converts to the plain function pointer that atexit takes.
    std::atexit([] { std::remove(name); });
    return p;
  }();
  return path;
}

const char kSql[] = "select a, b, c, d, e, f, g, h, i, j from t";

void RawSqlite(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(SqlitePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    // The statement is prepared inside the loop, so every iteration pays for the whole query, as
    // Walk does with Open.
    sqlite3_prepare_v2(db, kSql, -1, &st, nullptr);
    std::int64_t sum = 0;
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < 10; ++i) {
        switch (sqlite3_column_type(st, i)) {
          case SQLITE_INTEGER:
            sum += sqlite3_column_int64(st, i);
            break;
          case SQLITE_FLOAT:
            sum += static_cast<std::int64_t>(sqlite3_column_double(st, i));
            break;
          case SQLITE_TEXT:
            // For text, the first byte plus the byte count. column_text comes before column_bytes,
            // so the count is that of the text form.
            sum += sqlite3_column_text(st, i)[0];
            sum += sqlite3_column_bytes(st, i);
            break;
          // NULL and BLOB values add nothing.
          default:
            break;
        }
      }
      ++rows;
    }
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(sum);
    // Marks the run as failed but does not leave the loop.
    if (rows != kRows) state.SkipWithError("wrong row count");
  }
  sqlite3_close(db);
  state.counters["peak_rss_MB"] = PeakRssMb();
}
BENCHMARK(RawSqlite)->Unit(benchmark::kMillisecond)->Iterations(3);

// Walks the dataset as the report engine does: First, then Value of every
// field and Next until Eof.
void Walk(benchmark::State& state, DbQuery& q, int expect) {
  for (auto _ : state) {
    q.Open();
    std::vector<DbField*> fields;
    // The field pointers are taken once per Open, so the row loop does no lookup by position.
    for (std::size_t i = 0; i < q.FieldCount(); ++i) fields.push_back(&q.Fields(i));
    std::int64_t sum = 0;
    int rows = 0;
    for (q.First(); !q.Eof(); q.Next()) {
      for (DbField* f : fields) {
        const Variant& v = f->Value();
        // Summing type codes and string lengths keeps the Value calls from being optimised away.
        sum += static_cast<int>(v.Type());
        if (v.IsString()) sum += static_cast<std::int64_t>(v.RawString().size());
      }
      ++rows;
    }
    q.Close();
    benchmark::DoNotOptimize(sum);
    if (rows != expect) state.SkipWithError("wrong row count");
  }
  state.counters["peak_rss_MB"] = PeakRssMb();
}

void DatasetSqlite(benchmark::State& state) {
  DbConnection c;
  c.Settings().protocol = "sqlite-3";
  c.Settings().database = SqlitePath();
  DbQuery q;
  // Arg(1) sets Unidirectional and Arg(0) leaves it off; both are reported under the name
  // "unidirectional".
  q.Unidirectional = state.range(0) != 0;
  q.SetConnection(&c);
  q.SetSQL(kSql);
  Walk(state, q, kRows);
}
BENCHMARK(DatasetSqlite)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("unidirectional")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

bool PgSettings(DbConnectionSettings& s) {
  const char* dir = std::getenv("LAPORA_TEST_SERVERS_DIR");
  // Uses LAPORA_TEST_SERVERS_DIR when it is set and not empty, and /tmp/lapora-test-servers
  // otherwise.
  std::ifstream in(std::string(dir && *dir ? dir : "/tmp/lapora-test-servers") + "/servers.env");
  std::map<std::string, std::string> m;
  std::string line;
  while (std::getline(in, line))
    if (auto eq = line.find('='); eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
  // operator[] inserts an empty entry for a missing key. An empty PG_HOST means no server, and a
  // missing PG_PORT gives atoi("") = 0.
  if (m["PG_HOST"].empty()) return false;
  s.protocol = "postgresql-8";
  s.host = m["PG_HOST"];
  s.port = std::atoi(m["PG_PORT"].c_str());
  s.database = m["PG_DATABASE"];
  s.user = m["PG_USER"];
  s.password = m["PG_PASSWORD"];
  return true;
}

// Generates the same ten values as the SQLite table from generate_series, with casts to matching
// types, so the server needs no table.
const char kPgSql[] =
    "select x::int4 a, x::int8 * 1000003 b, x * 0.5::float8 c, (x % 100000 + 0.25)::numeric(12,2) d, "
    "('name ' || x)::varchar(20) e, 'some longer text for row ' || x f, date '2024-01-02' g, "
    "timestamp '2024-01-02 03:04:05' h, x % 2 = 1 i, -x j from generate_series(1, 1000000) x";

void RawLibpq(benchmark::State& state) {
  DbConnectionSettings s;
  if (!PgSettings(s)) return state.SkipWithError("no PostgreSQL test server");
  std::string conninfo = "host=" + s.host + " port=" + std::to_string(s.port) + " dbname=" + s.database +
                         " user=" + s.user + " password=" + s.password;
  PGconn* c = PQconnectdb(conninfo.c_str());
  // Arg(1) fetches in single-row mode, one PGresult per row. Arg(0) uses PQexec, which holds the
  // whole result at once.
  const bool single_row = state.range(0) != 0;
  for (auto _ : state) {
    std::int64_t sum = 0;
    int rows = 0;
    auto visit = [&](PGresult* r, int row) {
      for (int i = 0; i < 10; ++i) {
        if (PQgetisnull(r, row, i)) continue;
        // The text form of each non-null value: first character plus length.
        sum += PQgetvalue(r, row, i)[0] + PQgetlength(r, row, i);
      }
      ++rows;
    };
    if (single_row) {
      PQsendQuery(c, kPgSql);
      // Must come right after PQsendQuery and before any PQgetResult.
      PQsetSingleRowMode(c);
      // Loops until PQgetResult answers null. The closing result has status PGRES_TUPLES_OK and no
      // rows, so it is only cleared.
      while (PGresult* r = PQgetResult(c)) {
        if (PQresultStatus(r) == PGRES_SINGLE_TUPLE) visit(r, 0);
        PQclear(r);
      }
    } else {
      PGresult* r = PQexec(c, kPgSql);
      for (int row = 0; row < PQntuples(r); ++row) visit(r, row);
      PQclear(r);
    }
    benchmark::DoNotOptimize(sum);
    if (rows != kRows) state.SkipWithError("wrong row count");
  }
  PQfinish(c);
  state.counters["peak_rss_MB"] = PeakRssMb();
}
BENCHMARK(RawLibpq)->Arg(0)->Arg(1)->ArgName("single_row")->Unit(benchmark::kMillisecond)->Iterations(3);

void DatasetPostgres(benchmark::State& state) {
  DbConnection c;
  if (!PgSettings(c.Settings())) return state.SkipWithError("no PostgreSQL test server");
  DbQuery q;
  // Only the unidirectional mode is measured here.
  q.Unidirectional = true;
  q.SetConnection(&c);
  q.SetSQL(kPgSql);
  Walk(state, q, kRows);
}
BENCHMARK(DatasetPostgres)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace lapora

BENCHMARK_MAIN();
