/*
 * Checks TerbilangId and TerbilangEn, which spell an amount in Indonesian or English words,
 * against a table of expected text. It then checks that absurd doubles give text without throwing,
 * and finally tests the two helpers that spell a count below a thousand. Each row names its
 * language, so one loop covers both functions.
 */
#include "spelling/terbilang.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lapora {
namespace {

struct SpellCase {
  bool english;
  // Negative amounts spell their absolute value; hundredths are rounded, so 1.999 gives 100/100
  // without carrying into the whole part, and 0.004 rounds to nothing and gives empty text.
  double n;
  // When true the fraction is dropped: 1500.75 gives Seribu lima ratus, while false appends koma
  // 75/100; an amount with no whole part, such as 0.5, then gives empty text.
  bool with_curr;
  const char* expected;
};

// Runs of blanks inside the results are part of the text and are checked as such.
const SpellCase kSpellCases[] = {
    {false, 0, true, "Nol"},
    {false, 0, false, "Nol"},
    {true, 0, false, "Zero"},
    {false, -0.0, false, "Nol"},
    {false, 11, true, "Sebelas"},
    {false, 21, true, "Dua puluh satu"},
    {true, 21, true, "Twenty-one"},
    {false, 1000, true, "Seribu"},
    {false, 2000, true, "Dua ribu"},
    {false, 11000, true, "Sebelas ribu"},
    {false, 2500000, true, "Dua juta lima ratus ribu"},
    {true, 1234, true, "One thousand two hundred thirty-four"},
    {false, 1500.75, true, "Seribu lima ratus"},
    {false, 1500.75, false, "Seribu lima ratus koma 75/100"},
    {true, 19.99, false, "Nineteen point 99/100"},
    {false, 3000000.1, false, "Tiga juta koma 10/100"},
    {true, 0.5, false, "Point 50/100"},
    {true, 0.5, true, ""},
    {false, 1.999, false, "Satu koma 100/100"},
    {false, 0.004, false, ""},
    {false, 101, true, "Seratus  satu"},
    {false, 1001, true, "Seribu   satu"},
    {true, 1005, true, "One thousand  five"},
    {false, 1001000, true, "Satu juta  seribu"},
    {true, 115, true, "One hundred fifteen"},
    {true, 105, true, "One hundred five"},
    {false, 10, true, "Sepuluh"},
    {false, 1000000, true, "Satu juta"},
    {true, 1000000000, true, "One billion"},
    {false, 1000000000000, true, "Satu triliun"},
    {true, 999999999999999, true,
     "Nine hundred ninety-nine trillion nine hundred ninety-nine billion nine hundred ninety-nine million "
     "nine hundred ninety-nine thousand nine hundred ninety-nine"},
    {false, 123456789, true,
     "Seratus dua puluh tiga juta empat ratus lima puluh enam ribu tujuh ratus delapan puluh sembilan"},
    {true, 20, true, "Twenty"},
    {true, 2000001, false, "Two million  one"},
    // Negative amounts: the words and the hundredths of the absolute value.
    {false, -1500.75, false, "Seribu lima ratus koma 75/100"},
    {true, -19.99, false, "Nineteen point 99/100"},
    {true, -21, true, "Twenty-one"},
    // From 10^15 on the count of trillions is 1000 or more: no words for it, only the suffix.
    {false, 1e15, true, "Triliun"},
    {true, 2e15 + 5, true, "Trillion  five"},
};

TEST(Terbilang, Table) {
  for (const auto& c : kSpellCases) {
    // The failure message repeats the call so a bad row can be found in the table.
    const std::string got = c.english ? TerbilangEn(c.n, c.with_curr) : TerbilangId(c.n, c.with_curr);
    EXPECT_EQ(got, c.expected) << (c.english ? "TerbilangEn(" : "TerbilangId(") << c.n << ", " << c.with_curr
                               << ")";
  }
}

TEST(Terbilang, AbsurdValuesGiveTextWithoutFailing) {
  // Infinities, NaN, values far past the trillions and the smallest denormal must not throw in
  // either language or mode.
  const double kValues[] = {std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(),
                            1e300,
                            -1e300,
                            9.3e30,
                            std::numeric_limits<double>::denorm_min()};
  for (double v : kValues) {
    for (bool with_curr : {false, true}) {
      EXPECT_NO_THROW((void)TerbilangId(v, with_curr)) << v;
      EXPECT_NO_THROW((void)TerbilangEn(v, with_curr)) << v;
    }
  }
  // For NaN the English text with the fraction is pinned to empty.
  EXPECT_EQ(TerbilangEn(std::numeric_limits<double>::quiet_NaN(), false), "");
}

struct HundredsCase {
  // A count passed straight to both helpers; rows of zero and below expect empty text.
  int n;
  // Counts under 100 keep leading blanks, two in Indonesian and one in English, where the hundreds
  // word would stand.
  const char* id;
  const char* en;
};

const HundredsCase kHundredsCases[] = {
    {105, "seratus  lima", "one hundred five"},
    {5, "  lima", " five"},
    {25, " dua puluh lima", " twenty-five"},
    {115, "seratus  lima belas", "one hundred fifteen"},
    {100, "seratus", "one hundred"},
    {120, "seratus dua puluh", "one hundred twenty"},
    {999, "sembilan ratus sembilan puluh sembilan", "nine hundred ninety-nine"},
    {19, "  sembilan belas", " nineteen"},
    {0, "", ""},
    {-5, "", ""},
    // Counts of 1000 and more: no hundreds word, the tens step sees t >= 10 and appends nothing.
    {1000, "  ", " "},
    {1234, "  ", " "},
};

TEST(Hundreds, Table) {
  // Both helpers run on every row, and the count is reported on a mismatch.
  for (const auto& c : kHundredsCases) {
    EXPECT_EQ(HundredsId(c.n), c.id) << c.n;
    EXPECT_EQ(HundredsEn(c.n), c.en) << c.n;
  }
}

}  // namespace
}  // namespace lapora
