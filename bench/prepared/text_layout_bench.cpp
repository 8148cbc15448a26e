// CalcHeight of memos (Arial 9 pt) side by side with HarfBuzz shaping the
// same text once with the same font file, and the heap allocations a
// measuring call makes once the engine is warm (counted by replacing the
// global allocation functions of this program).
#include <benchmark/benchmark.h>
#include <hb.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "base/strings.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"
#include "platform/font_service.h"
#include "prepared/memo_layout.h"

namespace {
std::atomic<long long> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The replacements pair malloc with free; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using namespace lapora;

// A typical report memo: three wrapped lines of mixed text.
const char16_t kTypical[] =
    u"Invoice 2024/117 for PT Sumber Makmur Abadi: 3 items delivered on 15 Januari 2025, "
    u"total Rp. 1.234.567,00 (ppn 11%); due within 30 days.";

std::u16string LongText() {
  std::u16string t;
  while (t.size() < 10000) t += kTypical, t += u' ';
  t.resize(10000);
  return t;
}

struct MemoScene {
  MemoScene(const std::u16string& text, double width) {
    RegisterTextLayout();
    memo = new TfrxMemoView(page);
    memo->SetBounds(0, 0, width, 40);
    memo->Font()->Set("Arial", 9, clBlack, 0);
    memo->SetParentFont(false);
    memo->SetText(text);
  }
  TfrxReport report;
  TfrxReportPage* page = new TfrxReportPage(&report);
  TfrxMemoView* memo = nullptr;
};

void CalcHeight(benchmark::State& state, const std::u16string& text) {
  MemoScene s(text, 260);
  double h = s.memo->CalcHeight();  // warm: fonts and buffers
  const long long before = g_allocations.load();
  for (auto _ : state) {
    h = s.memo->CalcHeight();
    benchmark::DoNotOptimize(h);
  }
  state.counters["allocs/call"] = double(g_allocations.load() - before) / double(state.iterations());
  state.counters["height"] = h;
  state.counters["chars"] = double(text.size());
}

void HarfBuzz(benchmark::State& state, const std::u16string& text) {
  TFontDesc d;
  d.Name = "Arial";
  d.Height = -75;  // -round(9 * 600 / 72)
  TFontFileData file = TFontService::Instance().FontFile(d);
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(file.Bytes.data()),
                                   unsigned(file.Bytes.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, unsigned(file.FaceIndex));
  hb_font_t* font = hb_font_create(face);
  hb_buffer_t* buf = hb_buffer_create();
  for (auto _ : state) {
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf16(buf, reinterpret_cast<const std::uint16_t*>(text.data()), int(text.size()), 0,
                        int(text.size()));
    hb_buffer_guess_segment_properties(buf);
    hb_shape(font, buf, nullptr, 0);
    unsigned n = 0;
    benchmark::DoNotOptimize(hb_buffer_get_glyph_positions(buf, &n));
  }
  state.counters["chars"] = double(text.size());
  hb_buffer_destroy(buf);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
}

void BM_CalcHeight_Typical(benchmark::State& s) {
  CalcHeight(s, kTypical);
}
void BM_HarfBuzz_Typical(benchmark::State& s) {
  HarfBuzz(s, kTypical);
}
void BM_CalcHeight_10k(benchmark::State& s) {
  static const std::u16string t = LongText();
  CalcHeight(s, t);
}
void BM_HarfBuzz_10k(benchmark::State& s) {
  static const std::u16string t = LongText();
  HarfBuzz(s, t);
}
BENCHMARK(BM_CalcHeight_Typical);
BENCHMARK(BM_HarfBuzz_Typical);
BENCHMARK(BM_CalcHeight_10k);
BENCHMARK(BM_HarfBuzz_10k);

}  // namespace
