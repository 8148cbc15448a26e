// The PDF writer alone: 2,000 prepared pages of 50 rows × 5 memos written
// through the writer protocol, side by side with libharu writing the same
// texts at the same positions (base-14 font, compressed).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/strings.h"
#include "export/pdf/pdf_export.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"

#ifdef HAVE_HPDF
// The returned value is recorded as the PDF's size in bytes.
extern "C" long haru_listing(const char* path, int pages, int rows, int cols);
#endif

namespace {

using namespace lapora;

constexpr int kPages = 2000, kRows = 50, kCols = 5;

std::string TempPath(const char* name) {
  return (std::filesystem::temp_directory_path() / name).string();
}

// One page of 250 memos is built once and reused: each page rewrites their texts and writes them
// again, so one run passes 2,000 × 250 = 500,000 objects to the writer.
void BM_LaporaPdfWriter(benchmark::State& state) {
  TfrxReport report;
  auto* page = new TfrxReportPage(&report);
  page->UpdateDimensions();
  std::vector<TfrxMemoView*> memos;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) {
      auto* m = new TfrxMemoView(page);
      // Cells are 138 × 19 on a 140 × 20 pitch, so neighbours never overlap; row 1, column 2 sits
      // at (320, 60).
      m->SetBounds(40 + c * 140, 40 + r * 20, 138, 19);
      memos.push_back(m);
    }
  const std::string path = TempPath("lapora_bench.pdf");
  char text[64];
  for (auto _ : state) {
    TfrxPDFExport pdf;
    pdf.ShowDialog = false;
    pdf.ShowProgress = false;
    pdf.FileName = path;
    pdf.BeginDocument();
    for (int p = 0; p < kPages; ++p) {
      pdf.BeginPage(page, p);
      for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) {
          // Texts vary with the page; page 1, row 0, column 0 gives "Row 50 item 0 value 7".
          std::snprintf(text, sizeof text, "Row %d item %d value %d", p * kRows + r, c,
                        (p * 7 + r * 13 + c) % 1000);
          TfrxMemoView* m = memos[std::size_t(r * kCols + c)];
          m->Memo.assign(1, Utf8ToUtf16(text));
          pdf.WriteObject(m);
        }
      pdf.EndPage(page, p);
    }
    pdf.EndDocument();
    // The file is committed before its size is read below.
    pdf.CommitOutput();
  }
  // The size is the last iteration's file.
  state.counters["bytes"] = double(std::filesystem::file_size(path));
  std::filesystem::remove(path);
}
BENCHMARK(BM_LaporaPdfWriter)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef HAVE_HPDF
void BM_LibharuPeer(benchmark::State& state) {
  const std::string path = TempPath("haru_bench.pdf");
  long size = 0;
  // The last run's returned size is kept.
  for (auto _ : state) size = haru_listing(path.c_str(), kPages, kRows, kCols);
  state.counters["bytes"] = double(size);
  std::filesystem::remove(path);
}
BENCHMARK(BM_LibharuPeer)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

}  // namespace
