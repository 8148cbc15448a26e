// The runner's two connections: what each family receives for each driver
// kind and in which order, that only the named family is touched, and that
// template queries without a database object run on the connection opened
// here against the real servers.
#include "app/job_connections.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/conversions.h"
#include "db_tables.h"
#include "model/dbx_components.h"
#include "model/report.h"
#include "model/zeos_components.h"

namespace lapora {
namespace {

using testing::JobSettings;
using testing::KnownTable;
using testing::kServerKinds;
using testing::ServerKind;

// Opening fails at once: nothing listens on port 1 (or the default port).
std::string ConnectAndFail(JobConnections& jc, const ConnectionSettings& s) {
  // The 12-second bound checks that opening fails right away, with nothing listening, rather than
  // after a connect timeout.
  auto t0 = std::chrono::steady_clock::now();
  try {
    jc.Connect(s);
  } catch (const Exception& e) {
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(12));
    return e.Message();
  }
  // Reached only when Connect returned normally. The empty result also fails the callers' checks
  // that a message came back.
  ADD_FAILURE() << "connected";
  return {};
}

// Driver 0 gets a database file path and the others the name "shop". The tests read connection 0
// through dbxConn and connection 1 through zdbConn.
ConnectionSettings Job(int connection, int driver, int port, std::string password = "p") {
  ConnectionSettings s;
  s.connection_kind = connection;
  s.driver_kind = driver;
  s.server = "127.0.0.1";
  s.port = port;
  s.database = driver == 0 ? "/db/x.fdb" : "shop";
  s.user = "u";
  s.password = std::move(password);
  return s;
}

TEST(JobConnections, DbExpressSettingsPerDriverInOrder) {
  struct Case {
    ConnectionSettings job;
    const char *driver, *func, *library, *vendor;
    std::vector<std::string> params;
  } cases[] = {
      {Job(0, 0, 0),
       "Interbase",
       "getSQLDriverINTERBASE",
       "dbexpint.dll",
       "fbclient.dll",
       {"SQLDialect=3", "Database=127.0.0.1:/db/x.fdb", "User_Name=u", "Password=p"}},
      {Job(0, 0, 1),
       "Interbase",
       "getSQLDriverINTERBASE",
       "dbexpint.dll",
       "fbclient.dll",
       {"SQLDialect=3", "Database=127.0.0.1/1:/db/x.fdb", "User_Name=u", "Password=p"}},
      {Job(0, 1, 1),
       "MySQL",
       "getSQLDriverMYSQL50",
       "dbxopenmysql50.dll",
       "libmysql.dll",
       {"HostName=127.0.0.1:1", "Database=shop", "User_Name=u", "Password=p"}},
      {Job(0, 2, 1, ""),
       "MSSQL",
       "getSQLDriverMSSQL",
       "dbexpmss.dll",
       "oledb",
       {"HostName=127.0.0.1:1", "Database=shop", "User_Name=u"}},
      {Job(0, 3, -5),
       "PostgreSQL",
       "getSQLDriverPostgreSQL",
       "dbexppgsql.dll",
       "not used",
       {"HostName=127.0.0.1", "Database=shop", "User_Name=u", "Password=p"}},
      // Outside 0 to 3: the driver settings stay as they were, only the login is written.
      {Job(0, 9, 1),
       "PostgreSQL",
       "getSQLDriverPostgreSQL",
       "dbexppgsql.dll",
       "not used",
       {"User_Name=u", "Password=p"}},
  };
  // One object serves every case, so each case must overwrite what the one before left. Params is
  // reset to "Stale=1" first, so a list that was appended to rather than replaced would fail.
  JobConnections jc("/prog/");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job.driver_kind);
    jc.dbxConn().Params = {"Stale=1"};
    EXPECT_FALSE(ConnectAndFail(jc, c.job).empty());
    const TDBXConnection& x = jc.dbxConn();
    EXPECT_EQ(x.DriverName, c.driver);
    EXPECT_EQ(x.GetDriverFunc, c.func);
    // The driver library is looked up in the program folder given to the constructor; the vendor
    // library name is passed on unchanged.
    EXPECT_EQ(x.LibraryName, std::string("/prog/") + c.library);
    EXPECT_EQ(x.VendorLib, c.vendor);
    EXPECT_EQ(x.Params, c.params);
    EXPECT_FALSE(x.LoginPrompt);
    EXPECT_FALSE(x.Connected());
  }
  // The Zeos connection was not touched.
  EXPECT_EQ(jc.zdbConn().HostName, "");
  // The Zeos side keeps its starting state: an empty host and the protocol "sqlite-3".
  EXPECT_EQ(jc.zdbConn().Protocol, "sqlite-3");
}

TEST(JobConnections, ZeosSettingsPerDriver) {
  struct Case {
    ConnectionSettings job;
    const char* protocol;
    std::vector<std::string> properties;
  } cases[] = {
      {Job(1, 0, 1), "firebird-2.1", {"Dialect=3"}},
      {Job(1, 1, 0), "mysql-5", {}},
      {Job(1, 2, 1), "mssql", {}},
      {Job(1, 3, -1, ""), "postgresql-8", {}},
      {Job(1, 7, 1), "postgresql-8", {}},  // outside 0 to 3: Protocol stays
  };
  JobConnections jc("/prog/");
  // A marker value that would change if a Zeos job wrote to the dbExpress connection.
  jc.dbxConn().DriverName = "Untouched";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job.driver_kind);
    // As above, reset before each case to prove the list is replaced.
    jc.zdbConn().Properties = {"Stale=1"};
    EXPECT_FALSE(ConnectAndFail(jc, c.job).empty());
    const TZConnection& z = jc.zdbConn();
    EXPECT_EQ(z.Protocol, c.protocol);
    EXPECT_EQ(z.Properties, c.properties);
    EXPECT_EQ(z.HostName, "127.0.0.1");
    EXPECT_EQ(z.Port, c.job.port);  // as given, also 0 or negative
    EXPECT_EQ(z.Database, c.job.database);
    EXPECT_EQ(z.User, "u");
    EXPECT_EQ(z.Password, c.job.password);  // an empty one too
    EXPECT_FALSE(z.LoginPrompt);
  }
  EXPECT_EQ(jc.dbxConn().DriverName, "Untouched");
  // A fresh object starts with no dbExpress parameters, and Zeos jobs add none.
  EXPECT_TRUE(jc.dbxConn().Params.empty());

  // Another connection kind touches nothing.
  ConnectionSettings other = Job(2, 3, 1);
  // Kind 2 belongs to neither family, so ConnectDatabase reports false without opening anything.
  EXPECT_FALSE(jc.ConnectDatabase(other));
}

TEST(JobConnections, SqlServerThroughFreeTdsSaysWhyItCannotConnect) {
  JobConnections jc("/prog/");
  for (int kind : {0, 1}) {
    // Driver 2 gives the same message start for both families, naming the database, host and port.
    std::string m = ConnectAndFail(jc, Job(kind, 2, 1));
    EXPECT_EQ(m.rfind("SQL Server: cannot connect to \"shop\" on 127.0.0.1:1", 0), 0u) << m;
  }
}

// A query of the template's family without a database object, on the
// connection that the runner opened.
class OnServer : public ::testing::TestWithParam<std::tuple<ServerKind, int>> {};

TEST_P(OnServer, TemplateQueryRunsOnTheJobsConnection) {
  const auto& [kind, family] = GetParam();
  // The macro supplies the connection named direct, which KnownTable uses for the table the query
  // reads.
  LAPORA_REQUIRE_SERVER(kind.prefix, direct);
  KnownTable table(direct, testing::TableName("jc"));
  JobConnections jc("/prog/");
  jc.Connect(JobSettings(kind, family));
  EXPECT_TRUE(family == 1 ? jc.zdbConn().Connected() : jc.dbxConn().Connected());

  TfrxReport report;
  auto* page = new TfrxDataPage(&report);
  // The casts give both branches of the conditional one type.
  TfrxCustomQuery* q = family == 1 ? static_cast<TfrxCustomQuery*>(new TfrxZeosQuery(page))
                                   : static_cast<TfrxCustomQuery*>(new TfrxDBXQuery(page));
  q->SetName("Q");
  q->SetSQLText("select id, name, amount, big, d from " + table.Name() + " where id >= :first order by id");
  q->ParamByName("first")->DataType = ftInteger;
  // The value is the text "2" while the parameter is typed as an integer, so the query must
  // convert it to select the rows with id 2 and above.
  q->ParamByName("first")->Value = Variant("2");  // text form, as job variables are
  q->Loaded();
  q->Initialize();
  double sum = 0;
  std::string names;
  // Null amounts are left out of the sum, and a Null name adds an empty entry, giving the doubled
  // ";" at the end.
  for (q->First(); !q->Eof(); q->Next()) {
    if (!q->Value("amount").IsNull()) sum += q->Value("amount").ToDouble();
    names += q->DisplayText("name") + ";";
  }
  EXPECT_DOUBLE_EQ(sum, 102.55);
  EXPECT_EQ(names, "Budi;Citra;Dewi;;");

  // Kinds and types of the report's view; row 4 holds Null in every column.
  q->First();
  // BCDToCurrency is switched after the query is open, and the next Value call already reports the
  // other type.
  EXPECT_EQ(q->Value("amount").Type(), VarType::Double);  // BCDToCurrency off
  q->BCDToCurrency = true;
  EXPECT_EQ(q->Value("amount").Type(), VarType::Currency);
  EXPECT_EQ(q->DisplayText("amount"), CurrToStr(Currency{25000}));
  EXPECT_EQ(q->Value("big").Type(), VarType::Int64);
  EXPECT_EQ(q->Value("d").Type(), VarType::Date);
  EXPECT_EQ(q->DisplayText("d"), DateToStr(EncodeDate(2024, 3, 1)));
  EXPECT_EQ(q->FieldType("name"), fftString);
  EXPECT_EQ(q->FieldType("amount"), fftNumeric);
  EXPECT_EQ(q->FieldType("d"), fftDateTime);
  q->Next();
  q->Next();
  // Two steps from the first selected row (id 2) reach id 4.
  EXPECT_EQ(q->Value("id").ToInt(), 4);
  for (const char* f : {"amount", "big", "d"}) {
    EXPECT_TRUE(q->Value(f).IsNull()) << f;
    EXPECT_EQ(q->DisplayText(f), "") << f;
  }
  q->Finalize();
}

// One wrong value at a time, with a connection string that is otherwise valid. The second message
// must also name the missing database.
TEST_P(OnServer, WrongPasswordAndUnknownDatabaseReachTheCaller) {
  const auto& [kind, family] = GetParam();
  LAPORA_REQUIRE_SERVER(kind.prefix, direct);
  (void)direct;
  JobConnections jc("/prog/");
  ConnectionSettings bad = JobSettings(kind, family);
  // The password is made wrong by appending "x"; the database name in the next case is made
  // unknown the same way.
  bad.password += "x";
  std::string m = ConnectAndFail(jc, bad);
  EXPECT_NE(m.find("cannot connect"), std::string::npos) << m;
  bad = JobSettings(kind, family);
  bad.database += "_missing";
  m = ConnectAndFail(jc, bad);
  EXPECT_NE(m.find("cannot connect"), std::string::npos) << m;
  EXPECT_NE(m.find(bad.database), std::string::npos) << m;
}

// Every server kind runs with both families, and each instance is named by the kind's prefix plus
// "_Zeos" or "_dbExpress".
INSTANTIATE_TEST_SUITE_P(Servers, OnServer,
                         ::testing::Combine(::testing::ValuesIn(kServerKinds), ::testing::Values(0, 1)),
                         [](const auto& i) {
                           return std::string(std::get<0>(i.param).prefix) +
                                  (std::get<1>(i.param) == 1 ? "_Zeos" : "_dbExpress");
                         });

}  // namespace
}  // namespace lapora
