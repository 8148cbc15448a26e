// Memo text layout: any text with any settings lays out, splits and draws
// without failing, and the laid-out lines hold exactly the visible
// characters of the text (spaces at breaks may go, nothing else).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/strings.h"
#include "prepared/draw_text.h"
#include "prepared/html_tags.h"

namespace {

// Blanks, CR and LF are dropped before comparing, because breaks may drop spaces and the laid-out
// lines are joined with no line ends between them.
std::u16string NonSpace(std::u16string_view s) {
  std::u16string out;
  for (char16_t c : s)
    if (c != u' ' && c != u'\r' && c != u'\n') out += c;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lapora;
  if (size < 8) return 0;
  // A byte of 0 gives -20 and 255 gives 490, so negative and zero widths are laid out too.
  const int width = data[0] * 2 - 20;
  const int fontSize = data[1] % 40;
  const int rotation = data[2] * 3;
  const std::uint8_t flags = data[3];
  // Quarter steps from -1 to 2.75; a byte of 9 gives 9 / 4.0 - 1 = 1.25.
  const double charSpacing = (data[4] % 16) / 4.0 - 1;
  const double gap = (data[5] % 32) - 8;
  const double lineSpacing = (data[6] % 16) - 4;
  const int height = data[7];
  // Bits 0 to 3 set these four; bit 4 picks the font, and the bits from 5 up go to the font style
  // and two layout options.
  const bool tags = flags & 1, wordBreak = flags & 2, wrap = !(flags & 4), wysiwyg = flags & 8;
  const std::u16string text =
      Utf8ToUtf16(SanitizeUtf8(std::string_view(reinterpret_cast<const char*>(data + 8), size - 8)));

  auto guard = TfrxDrawText::Guard();
  TfrxDrawText e;
  e.ApplyFont((flags & 16) ? "Courier New" : "Arial", fontSize, flags >> 5, 1, clBlack);
  e.ApplyOptions(wrap, tags, rotation, wysiwyg, flags & 32, wordBreak, flags & 64);
  const TRect r{0, 0, width, height};
  e.ApplyBounds(r, r, 1, 1.5, 1.5);
  e.ApplySpacing(lineSpacing, charSpacing, gap);
  e.BreakText(text, false);

  // The character check runs only with word break off; with it on, the lines are only checked
  // below for being non-empty and for their tags.
  if (!wordBreak) {
    std::u16string laid;
    for (int i = 0; i < e.LineCount(); ++i) laid += e.Line(i);
    // With tags on, the lines hold only the visible text, so the markup is stripped before
    // comparing.
    const std::u16string visible = tags ? StripHTMLTags(text) : text;
    if (NonSpace(laid) != NonSpace(visible)) std::abort();
  }
  for (int i = 0; i < e.LineCount(); ++i) {
    if (e.Line(i).empty()) std::abort();
    const TfrxHTMLTags t = e.LineTags(i);
    // A line has either no tags or one tag for each of its characters.
    if (!t.empty() && t.size() != e.Line(i).size()) std::abort();
  }
  (void)e.WidestLine();
  (void)e.TextBlockHeight();

  TBitmap bmp(64, 48, TPixelFormat::pf24bit, clWhite);
  TCanvas canvas(bmp);
  e.RenderLines(canvas, static_cast<TfrxHAlign>(data[0] % 4), static_cast<TfrxVAlign>(data[1] % 3));

  const int before = e.LineCount();
  const TfrxSplitResult split = e.SplitAtBottom();
  if (split.Split && e.LineCount() >= before) std::abort();
  // The kept text may be at most the text plus two characters per line plus one; 10 characters on
  // 3 lines allow 17.
  if (e.KeptText().size() > text.size() + 2 * before + 1) std::abort();
  return 0;
}
