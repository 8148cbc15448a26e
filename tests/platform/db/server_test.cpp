// The same checks against each database server the test command starts:
// field kinds and display texts, Null in every type, parameters,
// master-detail, 10 MB values, text that is not UTF-8, and clear errors.
// A server that is not running makes its cases skip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "base/conversions.h"
#include "platform/db/db.h"
#include "test_servers.h"

namespace lapora {
namespace {

// One expected column of table k: the field type and Variant kind the driver must report, plus the
// display text, which is compared unless check_display is false.
struct KindCase {
  const char* field;
  TFieldType type;
  VarType kind;
  std::string display;  // "" with check_display false: not compared
  bool check_display = true;
};

// Everything that differs between servers for one run of the shared tests; Cases builds one per
// server, and the suite names each instance by its prefix.
struct ServerCase {
  const char* prefix;
  // Creates table k (one row of values, one of Nulls) and tables cust / ord;
  // names are unique per test program run so parallel runs do not collide.
  std::vector<std::string> setup;
  std::vector<KindCase> kinds;
  const char* big_table;      // (t <text type>, b <binary type>)
  const char* invalid_utf8;   // a query whose single column is text that is not UTF-8
  const char* bad_sql_error;  // a fragment of the message for "select * from no_such_table"
};

const double kDate = 45351;  // 2024-02-29
// Time of day as a fraction of a day: 13:45:30 is 49530 seconds, and 49530 / 86400 ≈ 0.5733, so
// kDate + kTime is the timestamp inserted into ts.
const double kTime = (13 * 3600 + 45 * 60 + 30) / 86400.0;

// Builds the three server cases; cust_ord goes after each server's own statements, so k is created
// before the master-detail tables.
std::vector<ServerCase> Cases() {
  const std::string cust_ord[] = {
      "create table cust(id integer primary key, name varchar(30))",
      "insert into cust values(1,'Ani')",
      "insert into cust values(2,'Budi')",
      "insert into cust values(3,'Citra')",
      "create table ord(id integer primary key, cust_id integer, amount numeric(12,2))",
      "insert into ord values(10,1,100.5)",
      "insert into ord values(11,1,20)",
      "insert into ord values(12,3,7.25)"};
  std::vector<ServerCase> cases;
  {
    // Starts with empty lists and blank strings; every member is filled in below before the case
    // is pushed.
    ServerCase pg{"PG", {}, {}, "", "", ""};
    pg.setup = {
        "create table k(i integer, s smallint, b bigint, f double precision, r real, "
        "n numeric(10,2), nw numeric(30,6), m money, d date, t time, ts timestamp, "
        "tz timestamptz, bo boolean, v varchar(12), c char(3), tx text, bl bytea, u uuid)",
        "insert into k values(7, -3, 9007199254740993, 2.5, 0.5, 12.34, 1.123456, 5.25, "
        "'2024-02-29', '13:45:30', '2024-02-29 13:45:30', '2024-02-29 13:45:30+00', true, "
        "'caf\xc3\xa9', 'ab', 'memo', '\\x00ff', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11')",
        "insert into k default values"};
    // Currency values are scaled by 10000, so 12.34 is Currency{123400} and money 5.25 is
    // Currency{52500}; nw with six decimals comes back as Double because Currency keeps only four.
    pg.kinds = {
        {"i", ftInteger, VarType::Integer, "7"},
        {"s", ftSmallint, VarType::Integer, "-3"},
        {"b", ftLargeint, VarType::Int64, "9007199254740993"},
        {"f", ftFloat, VarType::Double, FloatToStr(2.5)},
        {"r", ftFloat, VarType::Double, FloatToStr(0.5)},
        {"n", ftBCD, VarType::Currency, CurrToStr(Currency{123400})},
        {"nw", ftBCD, VarType::Double, FloatToStr(1.123456)},
        {"m", ftCurrency, VarType::Currency, CurrToStr(Currency{52500})},
        {"d", ftDate, VarType::Date, DateToStr(kDate)},
        {"t", ftTime, VarType::Date, TimeToStr(kTime)},
        {"ts", ftDateTime, VarType::Date, DateTimeToStr(kDate + kTime)},
        {"tz", ftDateTime, VarType::Date, "", false},  // shown in the session's zone
        {"bo", ftBoolean, VarType::Boolean, "True"},
        {"v", ftString, VarType::String, "caf\xc3\xa9"},
        {"c", ftString, VarType::String, "ab "},
        {"tx", ftMemo, VarType::String, "memo"},
        {"bl", ftBlob, VarType::String, "(BLOB)"},
        {"u", ftGuid, VarType::String, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
    };
    pg.big_table = "create table big(t text, b bytea)";
    pg.invalid_utf8 = "";  // set up per test on the SQL_ASCII database
    pg.bad_sql_error = "relation \"no_such_table\" does not exist";
    cases.push_back(pg);
  }
  {
    ServerCase my{"MY", {}, {}, "", "", ""};
    my.setup = {
        "create temporary table k(i integer, s smallint, b bigint, f double, r float, "
        "n numeric(10,2), nw numeric(30,6), d date, t time, ts datetime, tsp timestamp null, "
        "bo boolean, v varchar(12), c char(3), tx text, bl blob, vb varbinary(4), y year, "
        "iu int unsigned, e enum('x','y'))",
        "insert into k values(7, -3, 9007199254740993, 2.5, 0.5, 12.34, 1.123456, '2024-02-29', "
        "'13:45:30', '2024-02-29 13:45:30', '2024-02-29 13:45:30', true, 'caf\xc3\xa9', 'ab', "
        "'memo', x'00ff', x'0102', 2024, 4294967295, 'y')",
        "insert into k values(null,null,null,null,null,null,null,null,null,null,null,null,null,"
        "null,null,null,null,null,null,null)"};
    // The MySQL list adds year, unsigned and enum columns; the unsigned maximum 4294967295 must
    // arrive as a LongWord.
    my.kinds = {
        {"i", ftInteger, VarType::Integer, "7"},
        {"s", ftSmallint, VarType::Integer, "-3"},
        {"b", ftLargeint, VarType::Int64, "9007199254740993"},
        {"f", ftFloat, VarType::Double, FloatToStr(2.5)},
        {"r", ftFloat, VarType::Double, FloatToStr(0.5)},
        {"n", ftBCD, VarType::Currency, CurrToStr(Currency{123400})},
        {"nw", ftBCD, VarType::Double, FloatToStr(1.123456)},
        {"d", ftDate, VarType::Date, DateToStr(kDate)},
        {"t", ftTime, VarType::Date, TimeToStr(kTime)},
        {"ts", ftDateTime, VarType::Date, DateTimeToStr(kDate + kTime)},
        {"tsp", ftDateTime, VarType::Date, DateTimeToStr(kDate + kTime)},
        {"bo", ftBoolean, VarType::Boolean, "True"},
        {"v", ftString, VarType::String, "caf\xc3\xa9"},
        {"c", ftString, VarType::String, "ab"},
        {"tx", ftMemo, VarType::String, "memo"},
        {"bl", ftBlob, VarType::String, "(BLOB)"},
        {"vb", ftVarBytes, VarType::String, "", false},
        {"y", ftSmallint, VarType::Integer, "2024"},
        {"iu", ftLongWord, VarType::LongWord, "4294967295"},
        {"e", ftString, VarType::String, "y"},
    };
    my.big_table = "create temporary table big(t longtext, b longblob)";
    my.invalid_utf8 = "select convert(x'41ff42' using latin1) as t";
    my.bad_sql_error = "no_such_table' doesn't exist";
    cases.push_back(my);
  }
  {
    ServerCase fb{"FB", {}, {}, "", "", ""};
    fb.setup = {
        "create table k(i integer, s smallint, b bigint, f double precision, r float, "
        "n numeric(10,2), nw numeric(18,6), d date, t time, ts timestamp, bo boolean, "
        "v varchar(12), c char(3), tx blob sub_type text, bl blob sub_type binary, "
        "oc char(2) character set octets)",
        "insert into k values(7, -3, 9007199254740993, 2.5, 0.5, 12.34, 1.123456, '2024-02-29', "
        "'13:45:30', '2024-02-29 13:45:30', true, 'caf\xc3\xa9', 'ab', 'memo', x'00ff', x'0102')",
        "insert into k(i) values(null)"};
    // Firebird reports unquoted column names in upper case, so these field names are upper case
    // while the values match the other servers.
    fb.kinds = {
        {"I", ftInteger, VarType::Integer, "7"},
        {"S", ftSmallint, VarType::Integer, "-3"},
        {"B", ftLargeint, VarType::Int64, "9007199254740993"},
        {"F", ftFloat, VarType::Double, FloatToStr(2.5)},
        {"R", ftFloat, VarType::Double, FloatToStr(0.5)},
        {"N", ftBCD, VarType::Currency, CurrToStr(Currency{123400})},
        {"NW", ftBCD, VarType::Double, FloatToStr(1.123456)},
        {"D", ftDate, VarType::Date, DateToStr(kDate)},
        {"T", ftTime, VarType::Date, TimeToStr(kTime)},
        {"TS", ftDateTime, VarType::Date, DateTimeToStr(kDate + kTime)},
        {"BO", ftBoolean, VarType::Boolean, "True"},
        {"V", ftString, VarType::String, "caf\xc3\xa9"},
        {"C", ftString, VarType::String, "ab "},
        {"TX", ftMemo, VarType::String, "memo"},
        {"BL", ftBlob, VarType::String, "(BLOB)"},
        {"OC", ftBytes, VarType::String, "", false},
    };
    fb.big_table = "create table big(t blob sub_type text, b blob sub_type binary)";
    fb.invalid_utf8 = "select cast(x'41ff42' as varchar(3) character set none) as t from rdb$database";
    fb.bad_sql_error = "NO_SUCH_TABLE";
    cases.push_back(fb);
  }
  // Only the PG and MY setups are rewritten: for PG every create table becomes a session table,
  // and MY's k is already temporary, so only cust and ord change there.
  for (auto& c : cases) {
    c.setup.insert(c.setup.end(), std::begin(cust_ord), std::end(cust_ord));
    if (std::string(c.prefix) == "FB") continue;
    // Session tables: parallel test processes never see each other's.
    for (auto& sql : c.setup)
      if (sql.starts_with("create table")) sql.replace(0, 12, "create temporary table");
    // Only PG's big_table starts with "create table", because MY's is already temporary and FB
    // left the loop; the ternary's other branch keeps the text as it is.
    if (std::string_view(c.big_table).starts_with("create table"))
      c.big_table = c.prefix[0] == 'P' ? "create temporary table big(t text, b bytea)" : c.big_table;
  }
  return cases;
}

class Server : public ::testing::TestWithParam<ServerCase> {
 protected:
  // Connects and creates fresh tables. Firebird has no session tables: its
  // tests take turns (a lock file) and drop what an earlier run left.
  bool Connect(DbConnectionSettings s) {
    conn_.Settings() = s;
    conn_.Open();
    if (std::string(GetParam().prefix) == "FB") {
      // flock with LOCK_EX blocks while another Firebird run holds the file, and the lock lasts
      // until TearDown closes the descriptor; if open fails, the test goes on without the lock.
      lock_fd_ = ::open("/tmp/lapora-db-tests-fb.lock", O_CREAT | O_RDWR, 0666);
      if (lock_fd_ >= 0) ::flock(lock_fd_, LOCK_EX);
      // Tables left by an earlier run are dropped first; dropping a table that does not exist
      // raises EDatabaseError, which is ignored here.
      for (const char* t : {"k", "cust", "ord", "big"}) {
        try {
          conn_.ExecSQL(std::string("drop table ") + t);
        } catch (const EDatabaseError&) {
        }
      }
    }
    // Setup runs in list order, so each insert follows its create; a failing statement throws out
    // of the test.
    for (const auto& sql : GetParam().setup) conn_.ExecSQL(sql);
    return true;
  }
  void TearDown() override {
    conn_.Close();
    if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock
  }
  DbConnection conn_;
  int lock_fd_ = -1;
};

// The parameter's prefix becomes the instance's name suffix, so results read as .../PG, .../MY and
// .../FB.
std::string Name(const ::testing::TestParamInfo<ServerCase>& i) {
  return i.param.prefix;
}
// Lets gtest print a case as its prefix in messages instead of dumping the struct's bytes.
void PrintTo(const ServerCase& c, std::ostream* os) {
  *os << c.prefix;
}

TEST_P(Server, FieldKindsNullsAndDisplayTexts) {
  // Declares s and skips the test with the reason when this server is not listed in the env file.
  LAPORA_REQUIRE_SERVER(GetParam().prefix, s);
  Connect(s);
  // Each check runs once with a scrollable query and once with a forward-only one; both passes
  // also call First below.
  for (bool uni : {false, true}) {
    DbQuery q;
    q.Unidirectional = uni;
    q.SetConnection(&conn_);
    q.SetSQL("select * from k order by i");
    q.Open();
    // Nulls sort first on some servers and last on others: find the full row.
    if (q.FieldByName(GetParam().kinds[0].field).IsNull()) q.Next();
    for (const auto& c : GetParam().kinds) {
      DbField* f = q.FindField(c.field);
      ASSERT_NE(f, nullptr) << c.field;
      EXPECT_EQ(f->DataType(), c.type) << c.field << " is " << FieldTypeName(f->DataType());
      EXPECT_EQ(f->Value().Type(), c.kind) << c.field;
      if (c.check_display) {
        EXPECT_EQ(f->DisplayText(), c.display) << c.field;
      }
    }
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so this passes only if the
    // value never goes through a double.
    EXPECT_EQ(q.FieldByName("b").AsLargeInt(), 9007199254740993LL);
    // 12.34 at Currency's four decimals is 123400.
    EXPECT_EQ(q.FieldByName("n").AsCurrency().scaled, 123400);
    EXPECT_DOUBLE_EQ(q.FieldByName("ts").AsDateTime(), kDate + kTime);
    std::string bytes;
    for (const auto& c : GetParam().kinds) {
      // Only blob columns are read as bytes. Every setup inserts the two bytes 0x00 and 0xFF, and
      // the explicit length 2 keeps the leading NUL in the expected string.
      if (c.type == ftBlob) {
        q.FieldByName(c.field).SaveToString(bytes);
        EXPECT_EQ(bytes, std::string("\0\xff", 2));
      }
    }
    // Goes back to the first row and then onto whichever row is the Null one, the opposite of the
    // choice made at the top.
    q.First();
    if (!q.FieldByName(GetParam().kinds[0].field).IsNull()) q.Next();
    for (const auto& c : GetParam().kinds) {
      EXPECT_TRUE(q.FieldByName(c.field).IsNull()) << c.field;
      // A Null field shows an empty display text, whatever its type.
      EXPECT_EQ(q.FieldByName(c.field).DisplayText(), "") << c.field;
    }
  }
}

TEST_P(Server, ParametersAndMasterDetail) {
  LAPORA_REQUIRE_SERVER(GetParam().prefix, s);
  Connect(s);
  DbQuery q;
  q.SetConnection(&conn_);
  q.SetSQL("select name from cust where name = :n or id = :id order by id");
  // The quote-laden text is bound as a value, not spliced into the SQL, so it matches no name and
  // only id 2 selects a row.
  q.ParamByName("n").SetAsString("x' or '1'='1");
  // Setting DataType first makes the text "2" go out as an integer for the id comparison.
  q.ParamByName("id").DataType = ftInteger;
  q.ParamByName("id").SetAsString("2");
  q.Open();
  ASSERT_FALSE(q.Eof());
  EXPECT_EQ(q.Fields(0).AsString(), "Budi");
  q.Next();
  EXPECT_TRUE(q.Eof());

  for (bool uni : {false, true}) {
    DbQuery master, detail;
    master.Unidirectional = uni;
    detail.Unidirectional = uni;
    master.SetConnection(&conn_);
    detail.SetConnection(&conn_);
    master.SetSQL("select id as cust_id, name from cust order by id");
    detail.SetSQL("select id, amount from ord where cust_id = :cust_id order by id");
    // The detail's :cust_id is filled from the master's cust_id column, which is why the master
    // aliases id; each master row limits the detail to that customer's orders.
    detail.SetMasterSource(&master);
    master.Open();
    detail.Open();
    std::vector<std::string> seen;
    for (master.First(); !master.Eof(); master.Next()) {
      std::string line = master.FieldByName("name").AsString() + ":";
      for (detail.First(); !detail.Eof(); detail.Next())
        line += " " + detail.FieldByName("id").AsString() + "=" + detail.FieldByName("amount").DisplayText();
      seen.push_back(line);
    }
    // Ani has orders 10 and 11, Budi has none and Citra has 12; numeric(12,2) amounts display as
    // Currency, 100.5 being Currency{1005000}.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "Ani: 10=" + CurrToStr(Currency{1005000}) + " 11=" + CurrToStr(Currency{200000}),
                        "Budi:", "Citra: 12=" + CurrToStr(Currency{72500})}));
    // RecordCount must be 3 in both passes, the forward-only one included.
    EXPECT_EQ(master.RecordCount(), 3);
  }
  // Dates and Null as parameters.
  DbQuery d;
  d.SetConnection(&conn_);
  // Firebird compares v with the parameter by Null-safe equality. In the other text :v2 is bound
  // Null, so coalesce makes its second alternative '' = '' and the row is matched by d and ts
  // alone.
  d.SetSQL(GetParam().prefix == std::string("FB")
               ? "select count(*) from k where d = :d and ts = :ts and v is not distinct from :v"
               : "select count(*) from k where d = :d and ts = :ts and (v = :v or coalesce(:v2, '') = '')");
  d.ParamByName("d").DataType = ftDate;
  d.ParamByName("d").SetValue(Variant::FromDate(kDate));
  d.ParamByName("ts").DataType = ftDateTime;
  d.ParamByName("ts").SetValue(Variant::FromDate(kDate + kTime));
  d.ParamByName("v").SetAsString("caf\xc3\xa9");
  // FindParam is used rather than ParamByName, which throws for an unknown name, because the
  // Firebird text has no :v2.
  if (DbParam* v2 = d.Params().FindParam("v2")) v2->SetValue(Variant::Null());
  d.Open();
  // Only the full row matches: in the Null row d is Null, so d = :d is not true.
  EXPECT_EQ(d.Fields(0).AsLargeInt(), 1);
}

TEST_P(Server, TenMegabyteValues) {
  LAPORA_REQUIRE_SERVER(GetParam().prefix, s);
  Connect(s);
  conn_.ExecSQL(GetParam().big_table);
  // One 'y' at offset 12345 makes a truncated or shifted copy of the text differ.
  std::string text(10 * 1024 * 1024, 'x');
  text[12345] = 'y';
  std::string blob(10 * 1024 * 1024, '\0');
  // Because 7 is odd, i * 7 + 1 cycles through all 256 byte values, NUL included; for example, i =
  // 0 gives 1 and i = 1 gives 8.
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 7 + 1);
  DbQuery ins;
  ins.SetConnection(&conn_);
  ins.SetSQL("insert into big(t, b) values(:t, :b)");
  // ftMemo and ftBlob send the two 10 MB values as text and as bytes.
  ins.ParamByName("t").DataType = ftMemo;
  ins.ParamByName("t").SetAsString(text);
  ins.ParamByName("b").DataType = ftBlob;
  ins.ParamByName("b").SetValue(Variant(blob));
  ins.ExecSQL();
  for (bool uni : {false, true}) {
    DbQuery q;
    q.Unidirectional = uni;
    q.SetConnection(&conn_);
    q.SetSQL("select t, b from big");
    q.Open();
    ASSERT_FALSE(q.Eof());
    // EXPECT_TRUE on the comparison keeps a failure from printing both 10 MB strings.
    EXPECT_TRUE(q.Fields(0).AsString() == text);
    EXPECT_TRUE(q.Fields(1).AsString() == blob);
  }
}

TEST_P(Server, TextThatIsNotUtf8BecomesReplacementCharacters) {
  LAPORA_REQUIRE_SERVER(GetParam().prefix, s);
  // Empty for PG, which gets its query just below.
  std::string sql = GetParam().invalid_utf8;
  if (std::string(GetParam().prefix) == "PG") {
    // A SQL_ASCII database hands out its bytes unchecked.
    s.database = testing::ServerFact("PG_ASCII_DATABASE");
    s.params = {"codepage=SQL_ASCII"};
    // The E'' string's octal escape \377 is the byte 0xFF, giving the same A, 0xFF, B as the other
    // servers' hex literals.
    sql = "select E'A\\377B' as t";
  }
  conn_.Settings() = s;
  conn_.Open();
  // Raw bytes of a latin1 value, without the server's conversion.
  if (std::string(GetParam().prefix) == "MY") conn_.ExecSQL("set character_set_results = NULL");
  DbQuery q;
  q.SetConnection(&conn_);
  q.SetSQL(sql);
  q.Open();
  // 0xFF is not valid UTF-8 and must become U+FFFD (EF BF BD); the literal is split because the
  // hex escape would otherwise run on into the B.
  EXPECT_EQ(q.Fields(0).AsString(),
            "A\xef\xbf\xbd"
            "B");
}

TEST_P(Server, ErrorsAreClear) {
  LAPORA_REQUIRE_SERVER(GetParam().prefix, s);
  // Returns the EDatabaseError's message, or "no error" when the call returns normally; other
  // exceptions pass through.
  auto message = [](auto&& f) {
    try {
      f();
    } catch (const EDatabaseError& e) {
      return e.Message();
    }
    return std::string("no error");
  };
  struct Bad {
    const char* what;
    DbConnectionSettings settings;
    const char* fragment;
  };
  // Each copy differs from the working settings in one item only.
  DbConnectionSettings wrong_pw = s, unknown_db = s, refused = s;
  wrong_pw.password = "not-the-password";
  unknown_db.database += "_missing";
  refused.port = 1;  // nothing listens there
  for (const auto& b :
       {Bad{"password", wrong_pw, ""}, Bad{"database", unknown_db, ""}, Bad{"refused", refused, ""}}) {
    DbConnection c;
    c.Settings() = b.settings;
    auto t0 = std::chrono::steady_clock::now();
    std::string m = message([&] { c.Open(); });
    // Each failure must arrive within 12 seconds instead of hanging on a long timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(12)) << b.what;
    EXPECT_NE(m, "no error") << b.what;
    // Each message must contain "cannot connect", whatever the server itself said.
    EXPECT_NE(m.find("cannot connect"), std::string::npos) << b.what << ": " << m;
    EXPECT_FALSE(c.Connected());
  }
  // A fresh connection for the bad query; c is not opened here before the query's Open.
  DbConnection c;
  c.Settings() = s;
  DbQuery q;
  q.SetConnection(&c);
  q.SetSQL("select * from no_such_table");
  std::string m = message([&] { q.Open(); });
  // The fragment is each server's own wording, such as PG's relation "no_such_table" does not
  // exist.
  EXPECT_NE(m.find(GetParam().bad_sql_error), std::string::npos) << m;
  // The connection stays usable after an error.
  q.SetSQL(std::string(GetParam().prefix) == "FB" ? "select 1 from rdb$database" : "select 1");
  q.Open();
  EXPECT_EQ(q.Fields(0).AsLargeInt(), 1);
}

// Cases() runs once when the suite is registered, and Name gives each instance its server prefix.
INSTANTIATE_TEST_SUITE_P(Drivers, Server, ::testing::ValuesIn(Cases()), Name);

}  // namespace
}  // namespace lapora
