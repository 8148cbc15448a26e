// Picture formats against the C library on the same values: FormatFloat
// beside snprintf, FormatDateTime beside gmtime_r + strftime. The C library
// runs in the "C" locale, so it neither groups thousands nor names months in
// Indonesian; the ratio shows the price of doing both.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "base/conversions.h"
#include "base/format_settings.h"

namespace {

using namespace lapora;

std::vector<double> Amounts() {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> dist(-1e7, 1e7);
  std::vector<double> v(1024);
  for (double& x : v) x = dist(rng);
  return v;
}

// Date-times between 1990 and 2030 as day serials and as Unix seconds.
struct Moments {
  std::vector<double> serial;
  std::vector<std::time_t> unix_seconds;
};

Moments MakeMoments() {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::int64_t> dist(631152000, 1893456000);
  Moments m;
  for (int i = 0; i < 1024; ++i) {
    const std::int64_t t = dist(rng);
    m.unix_seconds.push_back(static_cast<std::time_t>(t));
    m.serial.push_back(25569.0 + static_cast<double>(t) / 86400.0);
  }
  return m;
}

// Our picture formats over the amounts; the C library's snprintf with a
// printf format over the same amounts.
void FloatWith(benchmark::State& state, const char* picture) {
  ApplyRegionalSettings();
  const auto values = Amounts();
  std::size_t i = 0;
  for (auto _ : state) {
    std::string s = picture ? FormatFloat(picture, values[i++ & 1023]) : FloatToStr(values[i++ & 1023]);
    benchmark::DoNotOptimize(s);
  }
}
void SnprintfWith(benchmark::State& state, const char* format) {
  const auto values = Amounts();
  std::size_t i = 0;
  char buf[64];
  for (auto _ : state) {
    std::snprintf(buf, sizeof buf, format, values[i++ & 1023]);
    benchmark::DoNotOptimize(buf);
  }
}
// Our date-time picture over the moments; gmtime_r and strftime with the
// C library's format over the same moments.
void DateTimeWith(benchmark::State& state, const char* picture) {
  ApplyRegionalSettings();
  const auto m = MakeMoments();
  std::size_t i = 0;
  for (auto _ : state) {
    std::string s = FormatDateTime(picture, m.serial[i++ & 1023]);
    benchmark::DoNotOptimize(s);
  }
}
void StrftimeWith(benchmark::State& state, const char* format) {
  const auto m = MakeMoments();
  std::size_t i = 0;
  char buf[64];
  for (auto _ : state) {
    std::tm tm;
    gmtime_r(&m.unix_seconds[i++ & 1023], &tm);
    std::strftime(buf, sizeof buf, format, &tm);
    benchmark::DoNotOptimize(buf);
  }
}

// Each of ours beside the C library's nearest equivalent.
void BM_FormatFloat_Grouped(benchmark::State& state) {
  FloatWith(state, "#,##0.00");
}
BENCHMARK(BM_FormatFloat_Grouped);
void BM_snprintf_Fixed2(benchmark::State& state) {
  SnprintfWith(state, "%.2f");
}
BENCHMARK(BM_snprintf_Fixed2);
void BM_FloatToStr(benchmark::State& state) {
  FloatWith(state, nullptr);
}
BENCHMARK(BM_FloatToStr);
void BM_snprintf_G15(benchmark::State& state) {
  SnprintfWith(state, "%.15G");
}
BENCHMARK(BM_snprintf_G15);
void BM_FormatDateTime_Numeric(benchmark::State& state) {
  DateTimeWith(state, "dd/mm/yyyy hh:nn:ss");
}
BENCHMARK(BM_FormatDateTime_Numeric);
void BM_strftime_Numeric(benchmark::State& state) {
  StrftimeWith(state, "%d/%m/%Y %H:%M:%S");
}
BENCHMARK(BM_strftime_Numeric);
void BM_FormatDateTime_LongDate(benchmark::State& state) {
  DateTimeWith(state, "dddd, dd mmmm yyyy");
}
BENCHMARK(BM_FormatDateTime_LongDate);
void BM_strftime_LongDate(benchmark::State& state) {
  StrftimeWith(state, "%A, %d %B %Y");
}
BENCHMARK(BM_strftime_LongDate);

}  // namespace
