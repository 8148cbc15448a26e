/*
 * Lays out text memos for measuring, splitting across pages and drawing, all through one
 * TfrxDrawText engine per report, or the shared engine for a memo without a report. Each entry
 * point takes the process-wide Guard and loads the memo's font, options and spacing into the
 * engine through PrepareMemoEngine. It then sets bounds, breaks the text and reads a height,
 * width, split or drawing from the engine. SplitPart, BrokenText and Draw all go through
 * PrepareLayout, and they read the engine's results before any other BreakText on the same engine.
 */
#include "prepared/memo_layout.h"

#include <string>

#include "base/strings.h"
#include "model/memo_layout.h"
#include "model/report.h"
#include "model/views.h"
#include "platform/view_painting.h"
#include "prepared/draw_text.h"

namespace lapora {

namespace {

// Set by SetCopyNameLookup; while it is null, [COPYNAME#] is replaced with empty text.
CopyNameLookup g_copyName = nullptr;

// Bounds for measuring without a rectangle (automatic width).
constexpr TRect kFreeBounds{0, 0, 10000, 10000};

// A memo holding one empty line counts as empty, so it measures 0 in height and width.
bool IsEmptyMemo(const TfrxCustomMemoView& m) {
  return m.Memo.empty() || (m.Memo.size() == 1 && m.Memo[0].empty());
}

const std::vector<std::u16string>& LinesOf(const TfrxCustomMemoView& m) {
  // kNone is static, so the returned reference stays valid after the call.
  static const std::vector<std::u16string> kNone;
  return IsEmptyMemo(m) ? kNone : m.Memo;
}

// Replaces every `marker` (matched without regard to case) in `line`.
void ReplaceMarker(std::u16string& line, std::u16string_view marker, const std::u16string& value) {
  // Matches are found in an upper-cased copy, but their offsets are used to copy from `line`, so
  // the markers passed in are upper case. For example, with value "3", "of [totalpages#]" becomes
  // "of 3".
  std::u16string upper = WideUpperCase(line);
  std::size_t at = upper.find(marker);
  // With no match the line is left as it is and nothing is copied.
  if (at == std::u16string::npos) return;
  std::u16string out;
  std::size_t from = 0;
  while (at != std::u16string::npos) {
    out.append(line, from, at - from);
    out += value;
    from = at + marker.size();
    at = upper.find(marker, from);
  }
  out.append(line, from);
  line = std::move(out);
}

class TextMemoLayout final : public TfrxMemoLayout {
 public:
  double CalcHeight(TfrxCustomMemoView& memo) override {
    if (IsEmptyMemo(memo)) return 0;
    auto guard = TfrxDrawText::Guard();
    TfrxDrawText& e = PrepareMemoEngine(memo);
    // An AutoWidth memo is measured in the 10000-wide free bounds instead of its own text
    // rectangle.
    const TRect r = memo.AutoWidth ? kFreeBounds : memo.CalcTextRect(1, 1, 0, 0);
    e.ApplyBounds(r, r, 1, 1, 1);
    e.BreakText(memo.Memo, false);
    return RoundEven(e.TextBlockHeight() + memo.VerticalExtra());
  }

  double CalcWidth(TfrxCustomMemoView& memo) override {
    if (IsEmptyMemo(memo)) return 0;
    auto guard = TfrxDrawText::Guard();
    TfrxDrawText& e = PrepareMemoEngine(memo);
    e.ApplyBounds(kFreeBounds, kFreeBounds, 1, 1, 1);
    e.BreakText(memo.Memo, false);
    return RoundEven(e.WidestLine() + memo.HorizontalExtra());
  }

  void PrepareLayout(TfrxCustomMemoView& memo, TCanvas*, double scaleX, double scaleY, double offsetX,
                     double offsetY) override {
    auto guard = TfrxDrawText::Guard();
    TfrxDrawText& e = PrepareMemoEngine(memo);
    // After the memo is resized to its widest line, a right-aligned memo keeps its right edge and
    // a centred one its centre. For example, a width of 100 shrinking to 80 moves a right-aligned
    // memo's Left by +20, or a centred one's by +10.
    if (memo.AutoWidth && !IsEmptyMemo(memo)) {
      e.ApplyBounds(kFreeBounds, kFreeBounds, 1, 1, 1);
      e.BreakText(memo.Memo, false);
      const double oldWidth = memo.Width();
      const double newWidth = e.WidestLine() + memo.HorizontalExtra();
      memo.SetWidth(newWidth);
      if (memo.HAlign == TfrxHAlign::haRight)
        memo.SetLeft(memo.Left() + oldWidth - newWidth);
      else if (memo.HAlign == TfrxHAlign::haCenter)
        memo.SetLeft(memo.Left() + (oldWidth - newWidth) / 2);
    }
    // The text is laid out at scale 1 and clipped at the device's scale; at
    // scale 1 the two are one rectangle.
    const TRect layout = memo.CalcTextRect(1, 1, 0, 0);
    const bool unscaled = scaleX == 1 && scaleY == 1 && offsetX == 0 && offsetY == 0;
    const TRect clip = unscaled ? layout : memo.CalcTextRect(scaleX, scaleY, offsetX, offsetY);
    e.ApplyBounds(layout, clip, 1, scaleX, scaleY);
    e.BreakText(LinesOf(memo), memo.FirstParaBreak);
    if (e.LineCount() > 0) {
      // A part that continues a paragraph loses its first-paragraph-line flag, and a part that the
      // split cut inside a paragraph loses its last-paragraph-line flag.
      if (memo.FirstParaBreak) e.SetLineFlags(0, e.LineFlags(0) & ~kFirstParaLine);
      const int last = e.LineCount() - 1;
      if (memo.LastParaBreak) e.SetLineFlags(last, e.LineFlags(last) & ~kLastParaLine);
    }
  }

  double SplitPart(TfrxCustomMemoView& memo) override {
    auto guard = TfrxDrawText::Guard();
    // The part text left by the previous split is laid out at scale 1. SplitAtBottom then keeps
    // what fits: the memo's text becomes the kept lines and PartText the rest, ready for the next
    // call.
    memo.SetText(memo.PartText);
    PrepareLayout(memo, nullptr, 1, 1, 0, 0);
    TfrxDrawText& e = DrawTextFor(memo.Report());
    TfrxSplitResult r = e.SplitAtBottom();
    if (r.Split) {
      memo.LastParaBreak = r.InsideParagraph;
      memo.PartText = std::move(r.Remaining);
      memo.SetText(e.KeptText());
    } else {
      memo.PartText.clear();
    }
    const double unused = e.UnusedHeight();
    // No unused height is reported as the memo's full height.
    return unused == 0 ? memo.Height() : unused;
  }

  std::u16string BrokenText(TfrxCustomMemoView& memo, bool wrapWords) override {
    // Without word wrapping, no layout is done; only the tags are removed, and only when tags are
    // allowed.
    if (!wrapWords) return memo.AllowHTMLTags ? StripHTMLTags(memo.Text()) : memo.Text();
    auto guard = TfrxDrawText::Guard();
    PrepareLayout(memo, nullptr, 1, 1, 0, 0);
    return DrawTextFor(memo.Report()).LaidOutText();
  }

  void Draw(TfrxCustomMemoView& memo, TCanvas& canvas, double scaleX, double scaleY, double offsetX,
            double offsetY) override {
    // The markers are replaced in memo.Memo itself, so the substituted text stays in the memo
    // after drawing.
    if (memo.AllowExpressions) {
      const std::u16string pages = Utf8ToUtf16(std::to_string(memo.TotalPages));
      std::u16string copy;
      bool copyAsked = false;
      for (std::u16string& line : memo.Memo) {
        ReplaceMarker(line, u"[TOTALPAGES#]", pages);
        // Once [TOTALPAGES#] is replaced, a line with no "[" cannot hold [COPYNAME#], so it skips
        // the lookup and the second scan. The lookup runs at most once per draw.
        if (line.find(u'[') == std::u16string::npos) continue;
        if (!copyAsked) {
          copy = g_copyName ? g_copyName(memo.CopyNo) : std::u16string();
          copyAsked = true;
        }
        ReplaceMarker(line, u"[COPYNAME#]", copy);
      }
    }
    auto guard = TfrxDrawText::Guard();
    // The layout comes first so the engine's results are ready. The fill, frame and underlines are
    // painted before RenderLines, so the text lands on top of them.
    PrepareLayout(memo, &canvas, scaleX, scaleY, offsetX, offsetY);
    memo.PrepareDrawing(canvas, scaleX, scaleY, offsetX, offsetY);
    memo.PaintFill();
    memo.PaintFrame();
    TfrxDrawText& e = DrawTextFor(memo.Report());
    // Ruled lines are drawn only for unrotated text.
    if (memo.Underlines && e.Rotation() == 0) DrawUnderlines(memo, canvas, e);
    e.DrawAsMask = memo.DrawAsMask;
    e.RenderLines(canvas, memo.HAlign, memo.VAlign);
  }

 private:
  // Ruled lines one line pitch apart from the top gap to the bottom edge.
  static void DrawUnderlines(TfrxCustomMemoView& memo, TCanvas& canvas, const TfrxDrawText& e) {
    // The pitch is converted to device pixels by the memo's scale. Testing !(pitch >= 1) also
    // rejects NaN, and since the loop below steps by pitch, a pitch under one pixel gets no rules.
    const double pitch = e.LinePitch() * memo.ScaleY;
    if (!(pitch >= 1)) return;
    const TfrxFrame& f = *memo.Frame();
    const TPen saved = canvas.Pen;
    canvas.Pen = TPen{};
    canvas.Pen.Color = f.Color() == clNone ? clBlack : f.Color();
    canvas.Pen.Width = std::max(1, memo.FrameWidth);
    // The first rule lies one pitch below the top gap. For example, with Y 100, GapY 2, ScaleY 1
    // and pitch 15, rules fall at 117, 132 and so on while they stay above Y1.
    for (double y = memo.Y + memo.GapY * memo.ScaleY + pitch; y < memo.Y1; y += pitch) {
      const int iy = RoundEven(y);
      canvas.MoveTo(memo.X, iy);
      canvas.LineTo(memo.X1, iy);
    }
    canvas.Pen = saved;
  }
};

}  // namespace

void RegisterTextLayout() {
  static TextMemoLayout layout;
  RegisterMemoLayout(&layout);
}

// The engine is created on the report the first time it is asked for and then reused. The cast
// takes for granted that TextLayoutEngine holds a TfrxDrawText.
TfrxDrawText& DrawTextFor(TfrxReport* report) {
  if (!report) return TfrxDrawText::Shared();
  if (!report->TextLayoutEngine) report->TextLayoutEngine = std::make_shared<TfrxDrawText>();
  return *static_cast<TfrxDrawText*>(report->TextLayoutEngine.get());
}

// Sets the font, options and spacing but no bounds, so callers still call ApplyBounds and then
// BreakText.
TfrxDrawText& PrepareMemoEngine(TfrxCustomMemoView& memo) {
  TfrxDrawText& e = DrawTextFor(memo.Report());
  e.UseDefaultCharset = memo.UseDefaultCharset;
  e.DrawAsMask = memo.DrawAsMask;
  e.ApplyFont(*memo.Font());
  e.ApplyOptions(memo.WordWrap, memo.AllowHTMLTags, memo.Rotation, memo.Wysiwyg, memo.Clipped, memo.WordBreak,
                 memo.RTLReading);
  e.ApplySpacing(memo.LineSpacing, memo.CharSpacing, memo.ParagraphGap);
  return e;
}

void SetCopyNameLookup(CopyNameLookup lookup) {
  g_copyName = lookup;
}

}  // namespace lapora
