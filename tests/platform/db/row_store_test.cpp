// The compact row store behind buffered datasets: every kind of value comes
// back exactly, in memory and after the rows moved to the temporary file, in
// any order of reading; memory stays within the budget.
#include "platform/db/row_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>

#include "platform/db/db.h"
#include "test_servers.h"

namespace lapora {
namespace {

std::vector<Variant> RowOf(int i) {
  std::string text = "name " + std::to_string(i);
  if (i % 97 == 0) text.assign(70000, static_cast<char>('a' + i % 26));  // longer than a chunk
  return {Variant(i),
          Variant(static_cast<long long>(i) * -3000000000LL),
          i % 5 == 0 ? Variant::Null() : Variant(text),
          Variant(i * 0.25),
          Variant::FromDate(45000.5 + i),
          Variant(Currency{i * 12345LL}),
          Variant(i % 2 == 0),
          Variant(std::u16string(u"\u00e9t\u00e9 ") + static_cast<char16_t>(u'A' + i % 26)),
          Variant(static_cast<std::int16_t>(-i % 30000)),
          Variant(std::string("\0bin\xff", 5))};
}

void ExpectRow(const std::vector<Variant>& got, int i) {
  const std::vector<Variant> want = RowOf(i);
  ASSERT_EQ(got.size(), want.size()) << "row " << i;
  for (std::size_t c = 0; c < want.size(); ++c)
    EXPECT_TRUE(VarSameValue(got[c], want[c])) << "row " << i << " column " << c;
}

TEST(DbRowStore, ValuesComeBackExactlyInMemoryAndFromTheFile) {
  for (std::size_t budget : {DbRowStore::kDefaultBudget, std::size_t{200000}}) {
    SCOPED_TRACE(budget);
    DbRowStore store(budget);
    const int n = 5000;
    for (int i = 0; i < n; ++i) store.Append(RowOf(i));
    ASSERT_EQ(store.Size(), static_cast<std::size_t>(n));
    EXPECT_EQ(store.UsesFile(), budget < DbRowStore::kDefaultBudget);
    // Resident data stays near the budget (one open chunk and a long row over it).
    EXPECT_LE(store.ResidentBytes(), budget + 3 * 70000);
    std::vector<Variant> row;
    for (int i = n - 1; i >= 0; --i) {  // backwards across every chunk
      store.Read(static_cast<std::size_t>(i), row);
      ExpectRow(row, i);
    }
    std::mt19937 rng(7);
    for (int k = 0; k < 2000; ++k) {
      const int i = static_cast<int>(rng() % n);
      store.Read(static_cast<std::size_t>(i), row);
      ExpectRow(row, i);
    }
  }
}

// The budget bounds the heap, not only the store's own count: rows moved to
// the file give their memory back.
TEST(DbRowStore, HeapStaysNearTheBudget) {
  const std::size_t base = testing::HeapInUse();
  std::size_t peak = base;
  {
    DbRowStore store;
    std::vector<Variant> row{Variant(0), Variant(std::string(400, 'r'))};
    for (int i = 0; i < 200000; ++i) {  // about 80 MB encoded
      row[0] = Variant(i);
      store.Append(row);
      if (i % 1000 == 0) peak = std::max(peak, testing::HeapInUse());
    }
    EXPECT_TRUE(store.UsesFile());
    store.Read(123456, row);
    EXPECT_EQ(row[0].ToInt(), 123456);
  }
  if (base > 0) {
    EXPECT_LT(peak - base, DbRowStore::kDefaultBudget + (std::size_t{4} << 20));
  }
}

TEST(DbRowStore, ExtremesAndClearing) {
  DbRowStore store(1);  // every sealed chunk goes to the file
  const std::vector<Variant> extremes = {Variant(std::numeric_limits<long long>::min()),
                                         Variant(std::numeric_limits<long long>::max()),
                                         Variant(std::numeric_limits<double>::quiet_NaN()),
                                         Variant(-0.0),
                                         Variant(),
                                         Variant(std::string()),
                                         Variant(static_cast<unsigned long long>(~0ULL)),
                                         Variant(1.5f)};
  for (int i = 0; i < 40; ++i) store.Append(i % 2 ? extremes : std::vector<Variant>{});
  std::vector<Variant> row{Variant(1)};
  store.Read(0, row);
  EXPECT_TRUE(row.empty());
  store.Read(39, row);
  ASSERT_EQ(row.size(), extremes.size());
  for (std::size_t c = 0; c < row.size(); ++c) {
    if (c == 2) {
      EXPECT_TRUE(row[c].IsFloat() && row[c].RawDouble() != row[c].RawDouble());
      continue;
    }
    EXPECT_TRUE(VarSameValue(row[c], extremes[c])) << c;
  }
  EXPECT_THROW(store.Read(40, row), std::exception);
  store.Clear();
  EXPECT_EQ(store.Size(), 0u);
  EXPECT_FALSE(store.UsesFile());
  store.Append(RowOf(3));
  store.Read(0, row);
  ExpectRow(row, 3);
}

}  // namespace
}  // namespace lapora
