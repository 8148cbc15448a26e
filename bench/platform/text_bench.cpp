// Per-character extents of 1 MB of mixed Latin text (Arial 10 pt on the
// 600-dpi measuring surface), side by side with HarfBuzz shaping the same
// lines directly with the same font file.
#include <benchmark/benchmark.h>
#include <hb.h>

#include <random>
#include <string>
#include <vector>

#include "platform/font_service.h"

namespace {

using namespace lapora;

// About 1 MB of UTF-16 text in lines of 40..100 characters: words of ASCII
// letters with some accented Latin letters, digits and punctuation.
const std::vector<std::u16string>& Lines() {
  static const std::vector<std::u16string> lines = [] {
    std::mt19937 rng(42);
    const std::u16string letters = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::u16string accents =
        u"\u00E9\u00E8\u00E0\u00FC\u00F6\u00E4\u00DF\u00E7\u00F1\u00C9\u0153\u0142";
    const std::u16string punct = u".,;:!?-()0123456789";
    std::vector<std::u16string> out;
    std::size_t bytes = 0;
    while (bytes < (1u << 20)) {
      std::u16string line;
      const std::size_t len = 40 + rng() % 61;
      while (line.size() < len) {
        const int word = 2 + rng() % 9;
        for (int i = 0; i < word; ++i) {
          unsigned r = rng() % 100;
          if (r < 90)
            line.push_back(letters[rng() % letters.size()]);
          else if (r < 96)
            line.push_back(accents[rng() % accents.size()]);
          else
            line.push_back(punct[rng() % punct.size()]);
        }
        line.push_back(u' ');
      }
      bytes += line.size();  // one byte per Latin character in the 1 MB
      out.push_back(std::move(line));
    }
    return out;
  }();
  return lines;
}

TFontDesc Arial10At600() {
  TFontDesc d;
  d.Name = "Arial";
  d.Height = -83;  // -round(10 * 600 / 72)
  return d;
}

void BM_CharExtents(benchmark::State& state) {
  auto font = TFontService::Instance().Get(Arial10At600());
  const auto& lines = Lines();
  std::vector<int> ext(256);
  std::size_t chars = 0;
  for (auto _ : state) {
    long long sum = 0;
    for (const auto& l : lines) sum += font->GetCharExtents(l, ext.data());
    benchmark::DoNotOptimize(sum);
    chars = 0;
    for (const auto& l : lines) chars += l.size();
  }
  state.counters["MB/s"] =
      benchmark::Counter(double(chars) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CharExtents)->Unit(benchmark::kMillisecond);

void BM_HarfBuzzShaping(benchmark::State& state) {
  TFontFileData file = TFontService::Instance().FontFile(Arial10At600());
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(file.Bytes.data()),
                                   unsigned(file.Bytes.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, unsigned(file.FaceIndex));
  hb_font_t* font = hb_font_create(face);
  const unsigned upem = hb_face_get_upem(face);
  hb_font_set_scale(font, int(upem), int(upem));
  hb_buffer_t* buf = hb_buffer_create();
  const auto& lines = Lines();
  std::vector<int> ext(256);
  std::size_t chars = 0;
  for (auto _ : state) {
    long long sum = 0;
    for (const auto& l : lines) {
      hb_buffer_clear_contents(buf);
      hb_buffer_add_utf16(buf, reinterpret_cast<const std::uint16_t*>(l.data()), int(l.size()), 0,
                          int(l.size()));
      hb_buffer_guess_segment_properties(buf);
      hb_shape(font, buf, nullptr, 0);
      unsigned n = 0;
      hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
      // Running extents in pixels at the same size, as the measuring call gives.
      long long run = 0;
      for (unsigned i = 0; i < n; ++i) {
        run += (pos[i].x_advance * 83 + int(upem) / 2) / int(upem);
        ext[i] = int(run);
      }
      sum += run;
    }
    benchmark::DoNotOptimize(sum);
    chars = 0;
    for (const auto& l : lines) chars += l.size();
  }
  state.counters["MB/s"] =
      benchmark::Counter(double(chars) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
  hb_buffer_destroy(buf);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
}
BENCHMARK(BM_HarfBuzzShaping)->Unit(benchmark::kMillisecond);

// The faces the font configuration chooses for common names that have no
// metric-compatible family installed, printed with the run's context.
const bool kFallbacksListed = [] {
  for (const char* name : {"Arial", "Tahoma", "Verdana", "Segoe UI", "MS Sans Serif", "Calibri", "Wingdings"})
    benchmark::AddCustomContext(std::string("face ") + name, TFontService::Instance().ResolveFamily(name));
  return true;
}();

}  // namespace
