// Dataset behaviour on SQLite files made by the tests: navigation in both row
// storage modes, bookmarks, record counts, filters, master-detail, field
// kinds, big values, bad text and errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/conversions.h"
#include "platform/db/db.h"
#include "test_servers.h"

namespace lapora {
namespace {

// Fixture: each test gets a fresh SQLite file holding five customers, where Dewi's city is Null,
// and six orders: two for customer 1, one for customer 3, three for customer 5 and none for
// customers 2 and 4.
class SQLiteData : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file name joins the process id and the test name, so tests in parallel processes, or one
    // test after another, never share a database file.
    path_ = testing::TempDir() + "/" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db";
    // Removing any leftover file before opening with CreateNewDatabase=true makes each test start
    // from exactly the rows inserted below.
    std::remove(path_.c_str());
    conn_.Settings().protocol = "sqlite-3";
    conn_.Settings().database = path_;
    conn_.Settings().params = {"CreateNewDatabase=true"};
    conn_.Open();
    // One ExecSQL call runs the whole semicolon-separated script, so it needs the connection
    // opened just above.
    conn_.ExecSQL(
        "create table cust(id integer primary key, name varchar(30), city text);"
        "insert into cust values(1,'Ani','Bandung'),(2,'Budi','Jakarta'),(3,'Citra','Bandung'),"
        "(4,'Dewi',null),(5,'Eko','Medan');"
        "create table ord(id integer primary key, cust_id integer, amount numeric(12,2));"
        "insert into ord values(10,1,100.5),(11,1,20),(12,3,7.25),(13,5,1),(14,5,2),(15,5,3);");
  }

  std::string path_;
  DbConnection conn_;
};

// Walks from First to Eof collecting one field's display text; it leaves the dataset at Eof, which
// the caller may then check.
std::vector<std::string> Column(DbDataSet& ds, const char* field) {
  std::vector<std::string> out;
  for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName(field).DisplayText());
  return out;
}

// The same walk runs buffered and unidirectional; the test expects First, bookmarks, RecNo and
// RecordCount to work in both modes, and only Prior to throw in unidirectional mode.
TEST_F(SQLiteData, NavigationInBothStorageModes) {
  for (bool uni : {false, true}) {
    SCOPED_TRACE(uni ? "unidirectional" : "buffered");
    DbQuery q;
    q.SetConnection(&conn_);
    q.Unidirectional = uni;
    q.SetSQL("select id, name from cust order by id");
    q.Open();
    EXPECT_TRUE(q.Bof());
    EXPECT_FALSE(q.Eof());
    EXPECT_EQ(Column(q, "name"), (std::vector<std::string>{"Ani", "Budi", "Citra", "Dewi", "Eko"}));
    EXPECT_TRUE(q.Eof());
    // Field names match regardless of case: "ID" finds the id column.
    EXPECT_EQ(q.FieldByName("ID").Value().ToInt(), 5);  // Eof stays on the last row
    EXPECT_EQ(q.RecordCount(), 5);
    q.First();
    EXPECT_EQ(q.FieldByName("name").AsString(), "Ani");
    q.Next();
    q.Next();
    // Bookmark taken on the third row; after one more Next, GotoBookmark returns there and RecNo
    // reports 3, so RecNo counts from 1.
    DbBookmark b = q.GetBookmark();
    EXPECT_EQ(q.RecordCount(), 5);  // counting does not move
    EXPECT_EQ(q.FieldByName("name").AsString(), "Citra");
    q.Next();
    q.GotoBookmark(b);
    EXPECT_EQ(q.FieldByName("name").AsString(), "Citra");
    EXPECT_EQ(q.RecNo(), 3);
    if (uni) {
      EXPECT_THROW(q.Prior(), EDatabaseError);
    } else {
      q.Prior();
      EXPECT_EQ(q.FieldByName("name").AsString(), "Budi");
      q.Prior();
      q.Prior();
      // From Budi, one Prior reaches Ani and the next tries to go before it: Bof turns true while
      // the current row stays Ani.
      EXPECT_TRUE(q.Bof());
      EXPECT_EQ(q.FieldByName("name").AsString(), "Ani");
    }
    q.Last();
    EXPECT_EQ(q.FieldByName("name").AsString(), "Eko");
    q.Close();
    // After Close, fields still resolve by name but read as Null, while moving throws.
    EXPECT_TRUE(q.FieldByName("name").IsNull());
    EXPECT_THROW(q.Next(), EDatabaseError);
  }
}

// With no rows the dataset is both Bof and Eof, still lists both columns, lets First and Next run
// without throwing, and gives -1 as the bookmark.
TEST_F(SQLiteData, EmptyResultIsEofAndBofWithNullValues) {
  for (bool uni : {false, true}) {
    DbQuery q;
    q.SetConnection(&conn_);
    q.Unidirectional = uni;
    q.SetSQL("select id, name from cust where id < 0");
    q.Open();
    EXPECT_TRUE(q.Eof());
    EXPECT_TRUE(q.Bof());
    EXPECT_EQ(q.RecordCount(), 0);
    EXPECT_EQ(q.FieldCount(), 2u);
    EXPECT_TRUE(q.FieldByName("name").IsNull());
    EXPECT_EQ(q.FieldByName("name").DisplayText(), "");
    q.First();
    q.Next();
    EXPECT_TRUE(q.Eof());
    EXPECT_EQ(q.GetBookmark(), -1);
  }
}

// Names are expected in id order. 'Band*' matches as a prefix; Dewi's Null city is matched by both
// 'is null' and '= NULL'; 'and' binds tighter than 'or', so ids 2 and 3 plus Eko; "id > '3'"
// compares as numbers, giving ids 4 and 5; an empty filter keeps all rows; RecordCount counts only
// the rows that pass.
TEST_F(SQLiteData, FiltersSelectRows) {
  struct Case {
    const char* filter;
    std::vector<std::string> names;
  } cases[] = {
      {"city = 'Bandung'", {"Ani", "Citra"}},
      {"city = 'Band*'", {"Ani", "Citra"}},
      {"city <> 'Bandung'", {"Budi", "Eko"}},  // Null is neither equal nor unequal
      {"city is null", {"Dewi"}},
      {"city = NULL", {"Dewi"}},
      {"id >= 2 and id < 4 or name = 'Eko'", {"Budi", "Citra", "Eko"}},
      {"not (id > 1)", {"Ani"}},
      {"[name] like '%i'", {"Ani", "Budi", "Dewi"}},
      {"name not like '_k%'", {"Ani", "Budi", "Citra", "Dewi"}},
      {"id > '3'", {"Dewi", "Eko"}},
      {"", {"Ani", "Budi", "Citra", "Dewi", "Eko"}},
  };
  for (bool uni : {false, true}) {
    for (const auto& c : cases) {
      DbQuery q;
      q.SetConnection(&conn_);
      q.Unidirectional = uni;
      q.SetSQL("select * from cust order by id");
      q.SetFilter(c.filter);
      q.SetFiltered(true);
      q.Open();
      EXPECT_EQ(Column(q, "name"), c.names) << c.filter;
      EXPECT_EQ(q.RecordCount(), static_cast<std::int64_t>(c.names.size())) << c.filter;
    }
  }
  DbQuery q;
  q.SetConnection(&conn_);
  q.SetSQL("select * from cust order by id");
  q.Open();
  // Setting the filter text alone changes nothing; SetFiltered(true) on an already open dataset
  // applies it without reopening.
  q.SetFilter("city = 'Medan'");
  EXPECT_EQ(Column(q, "name").size(), 5u);  // not filtered yet
  q.SetFiltered(true);
  EXPECT_EQ(Column(q, "name"), std::vector<std::string>{"Eko"});
  // A dangling operator, an unknown field, an unbalanced parenthesis or an unterminated string
  // must make SetFilter or Open throw EDatabaseError while filtering is still on.
  for (const char* bad : {"city = ", "nofield = 1", "(id = 1", "id = 'x"}) {
    EXPECT_THROW(
        {
          q.SetFilter(bad);
          q.Open();
        },
        EDatabaseError)
        << bad;
  }
}

TEST_F(SQLiteData, ParametersAreBoundNeverSpliced) {
  DbQuery q;
  q.SetConnection(&conn_);
  q.SetSQL("select name from cust where name = :N or id = :Id order by id");
  // Parameters are found by name regardless of case (:N as "n", :Id as "id"), and the two distinct
  // names give a count of 2.
  ASSERT_EQ(q.Params().Count(), 2u);
  // The quote-laden text is compared as a literal name, so it matches no row and only id 4 (Dewi)
  // comes back.
  q.ParamByName("n").SetAsString("x' or '1'='1");
  q.ParamByName("id").DataType = ftInteger;
  q.ParamByName("id").SetAsString("4");
  q.Open();
  EXPECT_EQ(Column(q, "name"), std::vector<std::string>{"Dewi"});
  q.Close();
  q.ParamByName("id").Clear();  // Null matches nothing
  q.ParamByName("n").SetAsString("Budi");
  q.Open();
  EXPECT_EQ(Column(q, "name"), std::vector<std::string>{"Budi"});

  DbQuery ins;
  ins.SetConnection(&conn_);
  ins.SetSQL("insert into cust(id, name, city) values(:id, :name, :city)");
  ins.ParamByName("id").SetValue(Variant(6));
  ins.ParamByName("name").SetAsString("Fa'i; drop table cust; --");
  ins.ParamByName("city").Clear();
  // ExecSQL returns the affected row count; the name with a quote, a semicolon and a comment
  // marker is stored verbatim, as the read after Refresh shows.
  EXPECT_EQ(ins.ExecSQL(), 1);
  q.ParamByName("id").SetValue(Variant(6));
  // Refresh reruns the query with the current parameters: name Budi or id 6, giving two rows in id
  // order.
  q.Refresh();
  EXPECT_EQ(Column(q, "name"), (std::vector<std::string>{"Budi", "Fa'i; drop table cust; --"}));
}

// The detail's :cust_id parameter is filled from the master field of the same name, made by the
// alias "as cust_id"; each master move re-runs the detail, so Budi and Dewi get no order ids.
TEST_F(SQLiteData, DetailQueryFollowsMasterRow) {
  DbQuery master, detail;
  master.SetConnection(&conn_);
  detail.SetConnection(&conn_);
  master.SetSQL("select id as cust_id, name from cust order by id");
  detail.SetSQL("select id, amount from ord where cust_id = :cust_id order by id");
  detail.SetMasterSource(&master);
  master.Open();
  detail.Open();
  std::vector<std::string> seen;
  for (master.First(); !master.Eof(); master.Next()) {
    std::string line = master.FieldByName("name").AsString() + ":";
    for (detail.First(); !detail.Eof(); detail.Next()) line += " " + detail.FieldByName("id").AsString();
    seen.push_back(line);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Ani: 10 11", "Budi:", "Citra: 12", "Dewi:", "Eko: 13 14 15"}));
  // A parameter the caller binds wins over the master's field.
  detail.ParamByName("cust_id").SetValue(Variant(3));
  master.First();
  EXPECT_EQ(Column(detail, "id"), std::vector<std::string>{"12"});
  // The master already feeds the detail, so making the detail the master's source would close a
  // loop and throws.
  EXPECT_THROW(master.SetMasterSource(&detail), EDatabaseError);  // no circles
}

TEST_F(SQLiteData, DetailTableFollowsMasterFields) {
  DbQuery master;
  master.SetConnection(&conn_);
  master.SetSQL("select id, name from cust order by id");
  DbTable t;
  t.SetConnection(&conn_);
  t.SetTableName("ord");
  // In "cust_id=id" the left name is the detail table's field and the right one the master's: Eko
  // (last) gets three orders, Ani two.
  t.SetMasterFields("cust_id=id");
  t.SetMasterSource(&master);
  master.Open();
  t.Open();
  master.Last();
  EXPECT_EQ(Column(t, "amount").size(), 3u);
  master.First();
  EXPECT_EQ(Column(t, "id"), (std::vector<std::string>{"10", "11"}));
  DbTable plain;
  plain.SetConnection(&conn_);
  plain.SetTableName("cust");
  // Semicolon-separated index fields order by city, then name; Dewi's Null city sorts first.
  plain.SetIndexFieldNames("city;name");
  plain.Open();
  EXPECT_EQ(Column(plain, "name"), (std::vector<std::string>{"Dewi", "Ani", "Citra", "Budi", "Eko"}));
}

// Each case gives, for one column, the declared field type, the Variant kind of its value, its
// display text and its display width; the second row is all Null. 9007199254740993 is 2^53 + 1, so
// it survives only as an exact 64-bit integer, not as a double. Currency{123400} stands for 12.34,
// so Currency values are scaled by 10000. The expression column i + 1 comes back as ftLargeint.
TEST_F(SQLiteData, FieldKindsNullsAndDisplayTexts) {
  conn_.ExecSQL(
      "create table k(i integer, s smallint, b bigint, f double, n numeric(10,2), "
      "d date, t time, ts timestamp, bo boolean, v varchar(12), m text, bl blob);"
      "insert into k values(7, -3, 9007199254740993, 2.5, 12.34, '2024-02-29', '13:45:30', "
      "'2024-02-29 13:45:30', 1, 'caf\xc3\xa9', 'memo', x'00ff');"
      "insert into k values(null,null,null,null,null,null,null,null,null,null,null,null);");
  DbQuery q;
  q.SetConnection(&conn_);
  q.SetSQL("select k.*, i + 1 as expr from k");
  q.Open();
  struct Case {
    const char* field;
    TFieldType type;
    VarType kind;
    std::string display;
    int width;
  } cases[] = {
      {"i", ftInteger, VarType::Integer, "7", 10},
      {"s", ftSmallint, VarType::Integer, "-3", 10},
      {"b", ftLargeint, VarType::Int64, "9007199254740993", 15},
      {"f", ftFloat, VarType::Double, FloatToStr(2.5), 10},
      {"n", ftBCD, VarType::Currency, CurrToStr(Currency{123400}), 10},
      {"d", ftDate, VarType::Date, DateToStr(EncodeDate(2024, 2, 29)), 10},
      {"t", ftTime, VarType::Date, TimeToStr(EncodeTime(13, 45, 30, 0)), 10},
      {"ts", ftDateTime, VarType::Date, DateTimeToStr(EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 30, 0)),
       20},
      {"bo", ftBoolean, VarType::Boolean, "True", 10},
      {"v", ftString, VarType::String, "caf\xc3\xa9", 12},
      {"m", ftMemo, VarType::String, "memo", 10},
      {"bl", ftBlob, VarType::String, "(BLOB)", 10},
      {"expr", ftLargeint, VarType::Int64, "8", 15},
  };
  for (const auto& c : cases) {
    DbField& f = q.FieldByName(c.field);
    EXPECT_EQ(f.DataType(), c.type) << c.field;
    EXPECT_EQ(f.Value().Type(), c.kind) << c.field;
    EXPECT_EQ(f.DisplayText(), c.display) << c.field;
    EXPECT_EQ(f.DisplayWidth(), c.width) << c.field;
  }
  EXPECT_DOUBLE_EQ(q.FieldByName("ts").AsDateTime(), EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 30, 0));
  EXPECT_EQ(q.FieldByName("b").AsLargeInt(), 9007199254740993LL);
  std::string bytes;
  q.FieldByName("bl").SaveToString(bytes);
  EXPECT_EQ(bytes, std::string("\0\xff", 2));
  // Memo and blob columns both count as blobs; the blob's bytes, including the zero byte, come
  // back whole through SaveToString.
  EXPECT_TRUE(q.FieldByName("bl").IsBlob());
  EXPECT_TRUE(q.FieldByName("m").IsBlob());
  q.Next();
  for (const auto& c : cases) {
    if (std::string(c.field) == "expr") continue;
    EXPECT_TRUE(q.FieldByName(c.field).IsNull()) << c.field;
    EXPECT_EQ(q.FieldByName(c.field).DisplayText(), "") << c.field;
  }
  // An unknown name gives nullptr from FindField but an exception from FieldByName.
  EXPECT_EQ(q.FindField("nope"), nullptr);
  EXPECT_THROW(q.FieldByName("nope"), EDatabaseError);
}

TEST_F(SQLiteData, BigValuesAndInvalidText) {
  // 10 MB of text and 10 MB of bytes go in through parameters; since 7 is odd, i * 7 cut to a char
  // takes every byte value.
  const std::string big(10 * 1024 * 1024, 'x');
  std::string blob(10 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 7);
  conn_.ExecSQL("create table big(t text, b blob)");
  DbQuery ins;
  ins.SetConnection(&conn_);
  ins.SetSQL("insert into big values(:t, :b)");
  ins.ParamByName("t").SetAsString(big);
  // The blob parameter is typed ftBlob before its value is set.
  ins.ParamByName("b").DataType = ftBlob;
  ins.ParamByName("b").SetValue(Variant(blob));
  ins.ExecSQL();
  // Invalid UTF-8 stored as text by another writer.
  conn_.ExecSQL("insert into big values(cast(x'41ff42c3' as text), null)");
  DbQuery q;
  q.SetConnection(&conn_);
  q.SetSQL("select t, b from big");
  q.Open();
  EXPECT_EQ(q.FieldByName("t").AsString(), big);
  EXPECT_EQ(q.FieldByName("b").AsString(), blob);
  q.Next();
  // The stray 0xff and the truncated lead byte 0xc3 each read back as one U+FFFD replacement
  // character (EF BF BD), and the letters around them stay intact.
  EXPECT_EQ(q.FieldByName("t").AsString(),
            "A\xef\xbf\xbd"
            "B\xef\xbf\xbd");
}

TEST_F(SQLiteData, ErrorsAreClear) {
  // Turns a thrown EDatabaseError into its message, or "no error" when the call succeeds.
  auto message = [](auto&& f) {
    try {
      f();
    } catch (const EDatabaseError& e) {
      return e.Message();
    }
    return std::string("no error");
  };
  DbConnection missing;
  missing.Settings().protocol = "sqlite-3";
  // The folder "none" does not exist and CreateNewDatabase is not set; the message quotes the path
  // and adds SQLite's own reason.
  missing.Settings().database = testing::TempDir() + "/none/there.db";
  EXPECT_EQ(
      message([&] { missing.Open(); }),
      "SQLite: cannot open database \"" + missing.Settings().database + "\": unable to open database file");
  DbQuery q;
  EXPECT_EQ(message([&] { q.Open(); }), "No database connection is assigned to the dataset");
  q.SetConnection(&conn_);
  q.SetSQL("select x from nowhere");
  EXPECT_EQ(message([&] { q.Open(); }), "SQLite: cannot prepare the statement: no such table: nowhere");
  // A statement that fails to prepare leaves the dataset closed.
  EXPECT_FALSE(q.Active());
  // SQL made only of spaces counts as empty.
  q.SetSQL("   ");
  EXPECT_EQ(message([&] { q.Open(); }), "SQL statement is empty");
  DbConnection unknown;
  unknown.Settings().protocol = "oracle-9";
  EXPECT_EQ(message([&] { unknown.Open(); }), "Unknown database protocol \"oracle-9\"");
}

// Rows past the memory budget go to a file in TempDir (or the system's
// temporary folder when TempDir is empty or missing) that has no name there
// and is gone once the dataset closes or goes, also after a failure.
TEST_F(SQLiteData, RowCacheFileInTempDirNeverOutlivesTheDataset) {
  namespace fs = std::filesystem;
  // The test expects the cache file in mine while TempDir is usable; with an empty or missing
  // TempDir it expects the system temporary folder.
  const std::string mine = testing::TempDir() + "/cache";
  fs::create_directories(mine);
  const std::string system = fs::temp_directory_path().string();
  // 100,000 rows of about 400 bytes: past the 16 MB kept in memory. Row
  // 90,000 fails (integer overflow) when fail is set.
  auto sql = [](bool fail) {
    // A recursive query counts 1 to 100000; hex of 200 zero bytes gives 400 '0' characters, so row
    // 1's text is 400 zeros then "1". With fail set, abs of the smallest 64-bit integer overflows
    // at row 90000.
    return std::string(
               "with recursive c(x) as (select 1 union all select x + 1 from c where x < 100000) "
               "select x, case when x = 90000 and ") +
           (fail ? "1" : "0") +
           " then abs(-9223372036854775807 - 1) else substr(hex(zeroblob(200)), 1, 400) || x end as t from c";
  };
  struct Case {
    const char* what;
    std::string temp_dir;
    std::string folder;  // where the file must be
    bool fail;
  };
  const Case cases[] = {{"TempDir", mine, mine, false},
                        {"TempDir, failing", mine, mine, true},
                        {"no TempDir", "", system, false},
                        {"missing TempDir", mine + "/missing", system, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Comparing against this count makes files already open in the folder irrelevant.
    const int before = testing::FilesOpenIn(c.folder);
    {
      DbQuery q;
      q.SetConnection(&conn_);
      q.TempDir = c.temp_dir;
      q.SetSQL(sql(c.fail));
      q.Open();
      if (c.fail) {
        // Last reads every row, so the overflow at row 90000 surfaces there.
        EXPECT_THROW(q.Last(), EDatabaseError);
      } else {
        q.Last();
        EXPECT_EQ(q.FieldByName("x").AsLargeInt(), 100000);
        q.First();
        EXPECT_EQ(q.FieldByName("t").AsString(), std::string(400, '0') + "1");
      }
      // One extra open file while the query is open, in the failing case too; after a failure it
      // must go only when q is destroyed, checked after the block.
      EXPECT_EQ(testing::FilesOpenIn(c.folder), before + 1);
      if (!c.fail) {
        q.Close();
        EXPECT_EQ(testing::FilesOpenIn(c.folder), before);
      }
    }
    EXPECT_EQ(testing::FilesOpenIn(c.folder), before);
    // mine must stay empty after every case, including those that use the system folder.
    EXPECT_TRUE(fs::is_empty(mine));
  }
}

// Closing the connection must close each open dataset through its BeforeClose exactly once, and
// Open afterwards must reconnect.
TEST_F(SQLiteData, ClosingTheConnectionClosesItsDatasets) {
  DbQuery q;
  q.SetConnection(&conn_);
  q.SetSQL("select * from cust");
  int before_close = 0, after_open = 0;
  q.AfterOpen = [&](DbDataSet&) { ++after_open; };
  q.BeforeClose = [&](DbDataSet&) { ++before_close; };
  q.Open();
  conn_.Close();
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(after_open, 1);
  EXPECT_EQ(before_close, 1);
  q.Open();  // connects again on demand
  EXPECT_TRUE(q.Active());
}

}  // namespace
}  // namespace lapora
