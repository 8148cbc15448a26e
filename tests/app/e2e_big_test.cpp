// The lapora binary on very large job files: the outcome the job file calls
// for, in time proportional to its size. The limits are generous (the
// machine may be busy); work that grows with the square of the lines would
// take hours.
#include <gtest/gtest.h>

#include <string>

#include "app/job_report.h"
#include "e2e_harness.h"

namespace lapora::e2e {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr double kSecondsLimit = 300;  // sanitizer builds run several times slower
#else
constexpr double kSecondsLimit = 60;
#endif
struct BigCase {
  const char* name;
  std::string (*make)();
};

// 10^6 distinct report variables after the keys.
std::string MillionLines() {
  std::string s = "ReportName=a.fr3\nOutputType=PDF\n";
  s.reserve(20'000'000);
  for (int i = 0; i < 1'000'000; ++i)
    s += "Var" + std::to_string(i) + "=value '" + std::to_string(i) + "'\r\n";
  return s;
}

// About 100 MB of bytes of every value, line ends included, after the keys.
std::string HundredMegabytesOfGarbage() {
  std::string s = "ReportName=a.fr3\nOutputType=PDF\n";
  const std::size_t n = 100u << 20;
  s.reserve(n + s.size());
  unsigned seed = 7;
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s += static_cast<char>(seed >> 16);
  }
  return s;
}

// One 100 MB line without a line end: a single report variable.
std::string HundredMegabyteLine() {
  std::string s = "ReportName=a.fr3\nOutputType=PDF\nBig=";
  s.append(100u << 20, 'q');
  return s;
}

// 100 MB of line ends only: 10^8 lines, each setting the same variable with
// an empty name.
std::string HundredMegabytesOfLineEnds() {
  std::string s = "ReportName=a.fr3\nOutputType=PDF\n";
  s.append(100u << 20, '\n');
  return s;
}

const BigCase kBigCases[] = {
    {"MillionLines", MillionLines},
    {"HundredMegabytesOfGarbage", HundredMegabytesOfGarbage},
    {"HundredMegabyteLine", HundredMegabyteLine},
    {"HundredMegabytesOfLineEnds", HundredMegabytesOfLineEnds},
};

void PrintTo(const BigCase& c, std::ostream* os) {
  *os << c.name;
}

class BigJobFiles : public testing::TestWithParam<BigCase> {};

TEST_P(BigJobFiles, ReachTheOutcomeInTime) {
  const BigCase& c = GetParam();
  ProgramFolder prog;
  WriteFile(prog.Root() / "fr3" / "a.fr3", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<TfrxReport/>");
  WriteFile(prog.Root() / "job.txt", c.make());
  const RunResult r = prog.Run({"job.txt", "res.pdf"}, static_cast<int>(kSecondsLimit) * 2);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // The job ends as any job does: its document and the ok marker.
  const auto outputs = prog.Outputs();
  EXPECT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs.count("res.ok"), 1u);
  EXPECT_EQ(outputs.count("res.pdf") ? outputs.at("res.pdf").rfind("%PDF-", 0) : 1u, 0u);
  EXPECT_LT(r.seconds, kSecondsLimit);
  RecordProperty("seconds", std::to_string(r.seconds));
}

INSTANTIATE_TEST_SUITE_P(Jobs, BigJobFiles, testing::ValuesIn(kBigCases),
                         [](const testing::TestParamInfo<BigCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace lapora::e2e
