// Servers that serve one result per connection: a query opened while a
// master result is still being read makes the master read its remaining rows
// ahead. Those rows must come back exactly and in order, bookmarks must keep
// working, memory must stay bounded when the rest is large, and a failure
// while reading ahead belongs to the master, not to the query that caused it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/db/db.h"
#include "test_servers.h"

namespace lapora {
namespace {

struct ReadAheadCase {
  const char* prefix;
  // Rows 1..n: id, a text that holds the id (Null every seventh row).
  std::string (*master)(int n);
  const char* detail;  // one row, one column: twice the parameter :id
  // Rows 1..n: id, until row fail_at makes the server raise.
  std::string (*failing)(int n, int fail_at);
  const char* failure_fragment;
};

const int kTextLength = 400;

std::string TextOf(int id) {
  return std::string(kTextLength, static_cast<char>('a' + id % 26)) + std::to_string(id);
}

std::vector<ReadAheadCase> Cases() {
  const std::string pad = std::to_string(kTextLength);
  static const std::string pg_text =
      "case when g % 7 = 0 then null else repeat(chr(97 + g % 26), " + pad + ") || g end";
  static const std::string my_text =
      "case when seq % 7 = 0 then null else concat(repeat(char(97 + seq % 26), " + pad + "), seq) end";
  return {
      {"PG",
       [](int n) {
         return "select g as id, " + pg_text + " as t from generate_series(1, " + std::to_string(n) +
                ") g order by g";
       },
       "select cast(:id as integer) * 2 as twice",
       [](int n, int fail_at) {
         return "select g as id, 1 / (g - " + std::to_string(fail_at) + ") as x from generate_series(1, " +
                std::to_string(n) + ") g";
       },
       "division by zero"},
      {"MY",
       [](int n) {
         return "select seq as id, " + my_text + " as t from seq_1_to_" + std::to_string(n) + " order by seq";
       },
       "select cast(:id as signed) * 2 as twice",
       [](int n, int fail_at) {
         return "select seq as id, if(seq = " + std::to_string(fail_at) +
                ", (select 1 union select 2), 0) as x from seq_1_to_" + std::to_string(n);
       },
       "more than 1 row"},
  };
}

class ReadAhead : public ::testing::TestWithParam<ReadAheadCase> {};

std::string Name(const ::testing::TestParamInfo<ReadAheadCase>& i) {
  return i.param.prefix;
}
void PrintTo(const ReadAheadCase& c, std::ostream* os) {
  *os << c.prefix;
}

void ExpectRow(DbDataSet& q, int id) {
  ASSERT_EQ(q.FieldByName("id").AsLargeInt(), id);
  const DbField& t = q.FieldByName("t");
  if (id % 7 == 0) {
    EXPECT_TRUE(t.IsNull()) << id;
  } else {
    EXPECT_TRUE(t.AsString() == TextOf(id)) << id;
  }
}

int Twice(DbConnection& conn, const ReadAheadCase& c, int id) {
  DbQuery d;
  d.SetConnection(&conn);
  d.SetSQL(c.detail);
  d.ParamByName("id").DataType = ftInteger;
  d.ParamByName("id").SetValue(Variant(id));
  d.Open();
  return static_cast<int>(d.Fields(0).AsLargeInt());
}

// A master of about 80 MB of encoded rows: far past what the row stores keep
// in memory, so the rows read ahead and the rows kept for moving back both go
// to their temporary files.
TEST_P(ReadAhead, DetailMidWalkKeepsEveryMasterRowWithBoundedMemory) {
  LAPORA_REQUIRE_SERVER(GetParam().prefix, s);
  const int n = 200000;
  DbConnection conn;
  conn.Settings() = s;
  conn.Open();
  const std::size_t base = testing::HeapInUse();
  std::size_t peak = base;
  auto sample = [&] { peak = std::max(peak, testing::HeapInUse()); };

  const std::string folder = testing::TempDir() + "/ahead_" + GetParam().prefix;
  std::filesystem::create_directories(folder);
  DbQuery master;
  master.SetConnection(&conn);
  master.TempDir = folder;
  master.SetSQL(GetParam().master(n));
  master.Open();
  DbBookmark early = -1, late = -1;
  int id = 1;
  for (; !master.Eof(); master.Next(), ++id) {
    ExpectRow(master, id);
    if (::testing::Test::HasFailure()) return;
    if (id == 500) early = master.GetBookmark();
    if (id == 1000 || id == 120000 || id == n) {
      // The first one makes the master read the rest ahead.
      EXPECT_EQ(Twice(conn, GetParam(), id), 2 * id);
      sample();
      // The rows read ahead wait in a file of the master's TempDir.
      if (id == 1000) {
        EXPECT_EQ(testing::FilesOpenIn(folder), 1);
      }
    }
    if (id == 150000) late = master.GetBookmark();
    if (id % 1000 == 0) sample();
  }
  EXPECT_EQ(id - 1, n);
  EXPECT_EQ(master.RecordCount(), n);

  // Moving back reads the dataset's own store.
  master.GotoBookmark(early);
  ExpectRow(master, 500);
  master.GotoBookmark(late);
  ExpectRow(master, 150000);
  master.Prior();
  ExpectRow(master, 149999);
  master.First();
  ExpectRow(master, 1);
  sample();
  // The read-ahead file went with its last row; the dataset's own stays open.
  EXPECT_EQ(testing::FilesOpenIn(folder), 1);
  master.Close();
  EXPECT_EQ(testing::FilesOpenIn(folder), 0);

  // Two stores of at most 16 MB in memory each, their row indexes and
  // caches; the whole rest of the result would be about 85 MB.
  if (base > 0) {
    EXPECT_LT(peak - base, std::size_t{48} << 20) << "peak heap growth " << ((peak - base) >> 20) << " MB";
  }
}

// The server fails part way through the rest of the master's rows while a
// detail query makes the master read ahead: the detail runs, and the master
// raises the server's error once it reaches the failing row, not earlier and
// not silently ending.
TEST_P(ReadAhead, FailureWhileReadingAheadIsTheMastersError) {
  LAPORA_REQUIRE_SERVER(GetParam().prefix, s);
  DbConnection conn;
  conn.Settings() = s;
  conn.Open();
  const int fail_at = 5000;
  DbQuery master;
  master.SetConnection(&conn);
  master.Unidirectional = true;
  master.SetSQL(GetParam().failing(8000, fail_at));
  master.Open();
  for (int i = 0; i < 9; ++i) master.Next();
  ASSERT_EQ(master.FieldByName("id").AsLargeInt(), 10);
  EXPECT_EQ(Twice(conn, GetParam(), 21), 42);
  int last = 10;
  std::string error;
  try {
    for (master.Next(); !master.Eof(); master.Next()) {
      ASSERT_EQ(master.FieldByName("id").AsLargeInt(), last + 1);
      last = static_cast<int>(master.FieldByName("id").AsLargeInt());
    }
  } catch (const EDatabaseError& e) {
    error = e.Message();
  }
  EXPECT_NE(error.find(GetParam().failure_fragment), std::string::npos) << "'" << error << "'";
  EXPECT_EQ(last, fail_at - 1);  // every row the server sent before failing
  // The connection serves the next statement.
  EXPECT_EQ(Twice(conn, GetParam(), 4), 8);
}

INSTANTIATE_TEST_SUITE_P(Drivers, ReadAhead, ::testing::ValuesIn(Cases()), Name);

}  // namespace
}  // namespace lapora
