// Amounts in words, in Indonesian and in English, as printed on receipts and
// invoices. Pure functions; the results are ASCII.
#pragma once

#include <cstdint>
#include <string>

namespace lapora {

// Spells N: trillions, billions, millions, thousands and the rest below one
// thousand, each group's count spelled by the hundreds routine. Without
// WithCurr the hundredths follow as " koma 75/100" (" point 75/100"). Runs of
// blanks between groups are kept; only the two ends are trimmed, and the
// first letter is upper-cased. Zero is "Nol" ("Zero"). A negative N is
// spelled as its absolute value, hundredths included. The supported range is
// an absolute value below 10^15.
std::string TerbilangId(double N, bool WithCurr);
std::string TerbilangEn(double N, bool WithCurr);

// Words for 1 to 999; they may begin with blanks (a blank stands where the
// tens word would be). Other values give only what the steps allow (see the
// definitions); 0 and negative values give the empty text.
std::string HundredsId(std::int32_t n);
std::string HundredsEn(std::int32_t n);

}  // namespace lapora
