// XML reader and writer on a 50 MB document shaped like prepared pages, side
// by side with pugixml parsing the same bytes; and the peak resident memory
// of loading that file with and without partial loading.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

void BM_LaporaWrite(benchmark::State& state) {
  const std::string& xml = PreparedPagesXml();
  lapora::TfrxXMLDocument doc;
  doc.LoadFromString(xml);
  for (auto _ : state) {
    std::string out = doc.SaveToString();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_LaporaWrite)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_PugixmlWrite(benchmark::State& state) {
  const std::string& xml = PreparedPagesXml();
  pugi::xml_document doc;
  doc.load_buffer(xml.data(), xml.size());
  struct Sink : pugi::xml_writer {
    std::string s;
    void write(const void* data, size_t size) override { s.append(static_cast<const char*>(data), size); }
  };
  for (auto _ : state) {
    Sink sink;
    sink.s.reserve(xml.size() + 1024);
    doc.save(sink, "", pugi::format_raw);
    benchmark::DoNotOptimize(sink.s.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_PugixmlWrite)->Unit(benchmark::kMillisecond)->MinTime(2);

// Peak resident memory (MB) of a fresh process that loads the file.
double ChildPeakMb(const std::string& file, bool partial) {
  pid_t pid = fork();
  if (pid == 0) {
    lapora::TfrxXMLDocument doc;
    if (partial) {
      doc.LoadFromFile(file);
    } else {
      std::ifstream f(file, std::ios::binary);
      doc.LoadFromStream(f);
    }
    _exit(doc.Root()->Count() > 0 ? 0 : 1);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  return ru.ru_maxrss / 1024.0;
}

void BM_PeakMemory(benchmark::State& state) {
  const std::string file = (std::filesystem::temp_directory_path() / "lapora_bench_pages.xml").string();
  {
    std::ofstream f(file, std::ios::binary);
    f << PreparedPagesXml();
  }
  double full = 0, partial = 0;
  for (auto _ : state) {
    full = ChildPeakMb(file, false);
    partial = ChildPeakMb(file, true);
  }
  state.counters["peak_MB_full"] = full;
  state.counters["peak_MB_partial"] = partial;
  std::filesystem::remove(file);
}
BENCHMARK(BM_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
