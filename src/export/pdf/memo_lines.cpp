#include "export/pdf/memo_lines.h"

#include <cmath>
#include <memory>

#include "model/views.h"
#include "platform/font_service.h"

namespace lapora {

namespace {

constexpr double kRef = 6.25;  // reference dots per report unit

// The reference face of the last font asked for; memos of a report mostly
// share a few fonts, so the service is asked only when the font changes.
struct RefFontCache {
  std::string name;
  std::uint8_t style = 0xFF;
  int height = 0;
  std::shared_ptr<const TFontInstance> inst;
};

}  // namespace

void BreakMemoLines(const TfrxCustomMemoView& memo, const TFont& f, double width, TMemoLines& r) {
  thread_local RefFontCache cache;
  thread_local std::vector<int> ext;
  const int height = -int(std::lround(f.Size() * 600.0 / 72));
  if (!cache.inst || cache.height != height || cache.style != f.Style() || cache.name != f.Name()) {
    TFontDesc d;
    d.Name = f.Name();
    d.Style = f.Style();
    d.Height = height;
    cache.inst = TFontService::Instance().Get(d);
    cache.name = f.Name();
    cache.style = f.Style();
    cache.height = height;
  }
  const TFontInstance& inst = *cache.inst;
  r.Count = 0;
  r.LinePitch = -height / kRef + memo.LineSpacing;
  const int cs = int(std::lround(memo.CharSpacing * kRef));
  const int full = int(std::lround(width * kRef));
  const int first = int(std::lround((width - memo.ParagraphGap) * kRef));
  // Line [s, e) of a paragraph whose running widths are in ext.
  auto emit = [&](std::u16string_view para, int s, int e, bool firstLine) {
    if (r.Count == int(r.Lines.size())) r.Lines.emplace_back();
    TMemoLine& l = r.Lines[std::size_t(r.Count++)];
    l.Text.assign(para.substr(std::size_t(s), std::size_t(e - s)));
    l.FirstOfParagraph = firstLine;
    const int before = s > 0 ? ext[std::size_t(s - 1)] : 0;
    l.Width = e > s ? (ext[std::size_t(e - 1)] - before) / kRef : 0;
  };
  for (const std::u16string& para0 : memo.Memo) {
    std::u16string_view para = para0;
    if (para.empty()) para = u" ";
    const int n = int(para.size());
    if (ext.size() < std::size_t(n)) ext.resize(std::size_t(n));
    inst.GetCharExtents(para, ext.data());
    if (cs)
      for (int i = 0; i < n; ++i) ext[std::size_t(i)] += cs * (i + 1);
    if (!memo.WordWrap || n <= 1 || ext[std::size_t(n - 1)] < first) {
      emit(para, 0, n, true);
      continue;
    }
    int s = 0, c = -1, o = 0, limit = first;
    bool firstLine = true;
    for (int i = 0; i < n; ++i) {
      if (para[std::size_t(i)] == u' ' && i > s) c = i;
      if (ext[std::size_t(i)] - o <= limit) continue;
      int end, next;  // the line is [s, end); the next one starts at next
      if (c > s) {
        end = c;
        next = c + 1;
      } else if (i == s) {
        end = next = i + 1;
      } else {
        end = next = i;
      }
      emit(para, s, end, firstLine);
      firstLine = false;
      o = ext[std::size_t(next - 1)];
      s = next;
      c = -1;
      i = next - 1;
      limit = full;
    }
    if (s < n) emit(para, s, n, firstLine);
  }
}

}  // namespace lapora
