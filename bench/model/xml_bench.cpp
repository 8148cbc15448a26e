// XML reader and writer on a 50 MB document shaped like prepared pages, side
// by side with pugixml parsing the same bytes; and the peak resident memory
// of loading that file with and without partial loading.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <string>

#include "model/xml_document.h"

namespace {

// Pages of small object elements with difference attributes, each page
// marked unloadable as the prepared pages store writes them.
const std::string& PreparedPagesXml() {
  static const std::string doc = [] {
    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?><preparedreport><previewpages>";
    int page = 0;
    char buf[512];
    while (s.size() < (50u << 20)) {
      std::snprintf(buf, sizeof buf, "<page%d  ld=\"0\">", page);
      s += buf;
      for (int i = 0; i < 60; ++i) {
        std::snprintf(buf, sizeof buf,
                      "<b%d l=\"%d,5\" t=\"%d,25\" w=\"120,94488\" h=\"18,89765\" u=\"Customer &#38; Co "
                      "%d&#13;&#10;Line %d\" "
                      "Font.Style=\"1\"/>",
                      i % 7, i * 3, i * 19, page, i);
        s += buf;
      }
      std::snprintf(buf, sizeof buf, "</page%d>", page++);
      s += buf;
    }
    s += "</previewpages></preparedreport>";
    return s;
  }();
  return doc;
}

void BM_LaporaRead(benchmark::State& state) {
  const std::string& xml = PreparedPagesXml();
  lapora::TfrxXMLDocument doc;
  for (auto _ : state) {
    doc.LoadFromString(xml);
    benchmark::DoNotOptimize(doc.Root()->Count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_LaporaRead)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_PugixmlParse(benchmark::State& state) {
  const std::string& xml = PreparedPagesXml();
  pugi::xml_document doc;
  for (auto _ : state) {
    auto r = doc.load_buffer(xml.data(), xml.size());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_PugixmlParse)->Unit(benchmark::kMillisecond)->MinTime(2);

// Writing into memory kept from the previous save (warm) and into fresh
// memory each time (cold); first touches of fresh pages dominate the latter.
void BM_LaporaWrite(benchmark::State& state) {
  const std::string& xml = PreparedPagesXml();
  lapora::TfrxXMLDocument doc;
  doc.LoadFromString(xml);
  const bool warm = state.range(0) != 0;
  std::string out;
  for (auto _ : state) {
    if (warm) {
      out.clear();
    } else {
      std::string().swap(out);
    }
    doc.SaveToString(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
  state.SetLabel(warm ? "warm" : "cold");
}
BENCHMARK(BM_LaporaWrite)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_PugixmlWrite(benchmark::State& state) {
  const std::string& xml = PreparedPagesXml();
  pugi::xml_document doc;
  doc.load_buffer(xml.data(), xml.size());
  struct Sink : pugi::xml_writer {
    std::string s;
    void write(const void* data, size_t size) override { s.append(static_cast<const char*>(data), size); }
  };
  const bool warm = state.range(0) != 0;
  Sink sink;
  for (auto _ : state) {
    if (warm) {
      sink.s.clear();
    } else {
      std::string().swap(sink.s);
    }
    sink.s.reserve(xml.size() + 1024);
    doc.save(sink, "", pugi::format_raw);
    benchmark::DoNotOptimize(sink.s.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
  state.SetLabel(warm ? "warm" : "cold");
}
BENCHMARK(BM_PugixmlWrite)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2);

// Peak resident memory. The load runs in a freshly executed copy of this
// program (selected by an environment variable before the benchmark library
// starts), so the parent's 50 MB document does not count; the child prints
// its own high-water mark in kB.
long HighWaterKb() {
  std::ifstream st("/proc/self/status");
  std::string line;
  while (std::getline(st, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

[[maybe_unused]] const bool kPeakChild = [] {
  const char* mode = std::getenv("LAPORA_XML_PEAK_MODE");
  const char* file = std::getenv("LAPORA_XML_PEAK_FILE");
  if (!mode || !file) return false;
  const long before = HighWaterKb();
  int count = 0;
  {
    lapora::TfrxXMLDocument doc;
    if (std::string(mode) == "partial") {
      doc.LoadFromFile(file);
    } else {
      std::ifstream f(file, std::ios::binary);
      doc.LoadFromStream(f);
    }
    count = doc.Root()->Count();
    std::printf("%ld %ld\n", before, HighWaterKb());
    std::fflush(stdout);
  }
  _exit(count > 0 ? 0 : 1);
}();

// Peak resident memory (MB) of a fresh process that loads the file, and the
// same process's high-water mark before loading.
double ChildPeakMb(const std::string& file, bool partial, double& baseMb) {
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string cmd = std::string("LAPORA_XML_PEAK_MODE=") + (partial ? "partial" : "full") +
                    " LAPORA_XML_PEAK_FILE='" + file + "' '" + exe + "'";
  FILE* p = popen(cmd.c_str(), "r");
  long before = 0, after = 0;
  if (!p || std::fscanf(p, "%ld %ld", &before, &after) != 2) after = -1024;
  if (p) pclose(p);
  baseMb = before / 1024.0;
  return after / 1024.0;
}

void BM_PeakMemory(benchmark::State& state) {
  const std::string file = (std::filesystem::temp_directory_path() / "lapora_bench_pages.xml").string();
  {
    std::ofstream f(file, std::ios::binary);
    f << PreparedPagesXml();
  }
  double full = 0, partial = 0, base = 0;
  for (auto _ : state) {
    full = ChildPeakMb(file, false, base);
    partial = ChildPeakMb(file, true, base);
  }
  state.counters["peak_MB_full"] = full;
  state.counters["peak_MB_partial"] = partial;
  state.counters["peak_MB_before_load"] = base;
  std::filesystem::remove(file);
}
BENCHMARK(BM_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
