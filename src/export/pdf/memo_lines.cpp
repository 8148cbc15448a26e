#include "export/pdf/memo_lines.h"

#include <cmath>

#include "model/views.h"
#include "platform/font_service.h"

namespace lapora {

namespace {
constexpr double kRef = 6.25;  // reference dots per report unit
}

TMemoLines BreakMemoLines(const TfrxCustomMemoView& memo, double width) {
  TMemoLines r;
  const TFont& f = *memo.Font();
  TFontDesc d;
  d.Name = f.Name();
  d.Style = f.Style();
  d.Height = -int(std::lround(f.Size() * 600.0 / 72));
  auto inst = TFontService::Instance().Get(d);
  const double h = -d.Height / kRef;
  r.LinePitch = h + memo.LineSpacing;
  const int cs = int(std::lround(memo.CharSpacing * kRef));
  const int full = int(std::lround(width * kRef));
  const int first = int(std::lround((width - memo.ParagraphGap) * kRef));
  std::vector<int> ext;
  auto emit = [&](std::u16string_view t, bool firstLine) {
    TMemoLine l;
    l.Text.assign(t);
    l.FirstOfParagraph = firstLine;
    l.Width = (inst->TextWidth(t) + double(cs) * double(t.size())) / kRef;
    r.Lines.push_back(std::move(l));
  };
  for (const std::u16string& para0 : memo.Memo) {
    std::u16string_view para = para0;
    if (para.empty()) para = u" ";
    const int n = int(para.size());
    if (!memo.WordWrap || n <= 1) {
      emit(para, true);
      continue;
    }
    ext.resize(std::size_t(n));
    inst->GetCharExtents(para, ext.data());
    for (int i = 0; i < n; ++i) ext[std::size_t(i)] += cs * (i + 1);
    if (ext[std::size_t(n - 1)] < first) {
      emit(para, true);
      continue;
    }
    int s = 0, c = -1, o = 0, limit = first;
    bool firstLine = true;
    for (int i = 0; i < n; ++i) {
      if (para[std::size_t(i)] == u' ' && i > s) c = i;
      if (ext[std::size_t(i)] - o <= limit) continue;
      int end;  // exclusive end of the line; the next line starts at `next`
      int next;
      if (c > s) {
        end = c;
        next = c + 1;
      } else if (i == s) {
        end = next = i + 1;
      } else {
        end = next = i;
      }
      emit(para.substr(std::size_t(s), std::size_t(end - s)), firstLine);
      firstLine = false;
      o = ext[std::size_t(next - 1)];
      s = next;
      c = -1;
      i = next - 1;
      limit = full;
    }
    if (s < n) emit(para.substr(std::size_t(s)), firstLine);
  }
  return r;
}

}  // namespace lapora
