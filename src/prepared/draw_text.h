// The memo text layout engine. Text is measured and broken into lines once,
// at a 600-dpi reference resolution, whatever the output device, so that a
// memo breaks into the same lines on every output. Every client uses it in
// the same order under the process-wide lock (Guard): ApplyFont,
// ApplyOptions, ApplyBounds, ApplySpacing, BreakText, then the queries or
// RenderLines / PlaceLines.
//
// Units: report units are pixels at 96 dpi; the reference resolution is 6.25
// dots per report unit; font sizes are points.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "model/views.h"
#include "platform/canvas.h"
#include "platform/font_service.h"
#include "prepared/html_tags.h"

namespace lapora {

class TFont;

// Paragraph bits of a laid-out line.
enum : std::uint8_t { kFirstParaLine = 1, kLastParaLine = 2 };

// One run of equally formatted characters placed on the output device.
struct TfrxTextRun {
  int Line = 0;               // laid-out line
  int Start = 0, Length = 0;  // characters of that line (0-based)
  int X = 0, Y = 0;           // top-left of the first character cell; rotation is about this point
  TCanvasFont Font;           // output font: pixel height, style, colour, escapement
  int AdvanceStart = 0;       // index of the first character's advance in the placement's Advances
  int Width = 0;              // sum of the run's advances (device pixels)
};

// Where RenderLines puts every run of the laid-out text.
struct TfrxTextPlacement {
  std::vector<TfrxTextRun> Runs;
  // Per-character advances in device pixels, all runs one after the other.
  std::vector<int> Advances;
  bool UseAdvances = true;  // WYSIWYG: the advances keep the reference widths
  unsigned Options = 0;     // ETO_RTLREADING, ETO_CLIPPED
  TRect ClipRect;
  void Clear() {
    Runs.clear();
    Advances.clear();
  }
};

// Outcome of SplitAtBottom.
struct TfrxSplitResult {
  std::u16string Remaining;  // text that did not fit, with restoring tags
  bool InsideParagraph = false;
  bool Split = false;  // false: every line fits
};

class TfrxDrawText {
 public:
  static constexpr int kRefDpi = 600;
  static constexpr int kScreenDpi = 96;
  static constexpr double kRefScale = 6.25;  // reference dots per report unit

  TfrxDrawText();
  ~TfrxDrawText();
  TfrxDrawText(const TfrxDrawText&) = delete;
  TfrxDrawText& operator=(const TfrxDrawText&) = delete;

  // The engine of memos that belong to no report.
  static TfrxDrawText& Shared();
  // The process-wide lock around every use of any engine.
  static std::unique_lock<std::recursive_mutex> Guard();

  // ---- settings
  void ApplyFont(const TFont& font);
  void ApplyFont(const std::string& name, int size, std::uint8_t style, int charset, TColor color);
  void ApplyOptions(bool wordWrap, bool allowTags, int rotation, bool wysiwyg, bool clipped, bool wordBreak,
                    bool rightToLeft);
  void ApplyBounds(const TRect& textRect, const TRect& clipRect, double printScale, double scaleX,
                   double scaleY);
  void ApplySpacing(double lineSpacing, double charSpacing, double paragraphGap);
  bool UseDefaultCharset = false;
  bool DrawAsMask = false;  // all text black

  // ---- layout
  void BreakText(const std::vector<std::u16string>& lines, bool continuesParagraph);
  void BreakText(std::u16string_view text, bool continuesParagraph);  // lines split at CR LF / LF

  // ---- queries (report units)
  double TextBlockHeight() const;
  double LinePitch() const;
  double WidestLine();
  // Lines of the current pitch that fit a height of `height` report units.
  int LinesThatFit(double height) const;
  // Keeps the lines that fit the layout rectangle's height and answers the text that does not.
  TfrxSplitResult SplitAtBottom();
  std::u16string KeptText() const { return plain_; }
  double UnusedHeight() const;
  std::u16string LaidOutText() const;
  std::u16string StripTags(std::u16string_view text) const { return StripHTMLTags(text); }

  int LineCount() const { return static_cast<int>(lines_.size()); }
  std::u16string_view Line(int i) const;
  std::uint8_t LineFlags(int i) const { return lines_[i].Flags; }
  void SetLineFlags(int i, std::uint8_t f) { lines_[i].Flags = f; }
  // One tag per character of line i (empty when the text has no tags: every
  // character then has the font's attributes, see DefaultTag).
  TfrxHTMLTags LineTags(int i) const;
  TfrxHTMLTag DefaultTag() const;
  std::vector<std::u16string> Lines() const;
  const std::u16string& PlainText() const { return plain_; }

  int FontSize() const { return fontSize_; }
  const TCanvasFont& RefFont() const { return refFont_; }
  int Rotation() const { return rotation_; }
  bool RightToLeft() const { return rtl_; }
  bool Wysiwyg() const { return wysiwyg_; }
  double LineSpacing() const { return lineSpacing_; }
  double CharSpacing() const { return charSpacing_; }
  double ParagraphGap() const { return paragraphGap_; }
  const TRect& TextRect() const { return textRect_; }
  const TRect& ClipRect() const { return clipRect_; }

  // ---- output
  // Places the laid-out lines in the text rectangle at the scales given to
  // ApplyBounds (device pixels, 96 dpi times the scale).
  void PlaceLines(TfrxHAlign hAlign, TfrxVAlign vAlign, TfrxTextPlacement& out);
  // Draws them (transparent background).
  void RenderLines(TCanvas& canvas, TfrxHAlign hAlign, TfrxVAlign vAlign);

 private:
  struct LineRec {
    std::int32_t TextStart = 0, TextLength = 0;  // in lineText_
    std::int32_t TagStart = 0;                   // index of the line in the tag list, or -1
    std::int32_t Position = 0;                   // position of the first character in the memo text
    // Index in keptWidths_ of the running width before the line's first
    // character (the line's widths follow it), or -1 when none were kept.
    std::int32_t WidthStart = -1;
    std::uint8_t Flags = 0;
  };
  const TFontInstance& RefFontFor(std::uint8_t style);
  // Widths (reference dots) of the characters 0 to 255 in a style.
  const int* LatinWidths(std::uint8_t style);
  // Running widths (reference dots, character spacing included) of `text`
  // with per-character tags (or none).
  std::int64_t RunningWidths(std::u16string_view text, const TfrxHTMLTag* tags, std::int64_t* out);
  void BreakParagraph(std::u16string_view para, std::int64_t fullWidth, std::int64_t firstWidth);
  void AddLine(std::u16string_view para, int from, int to, const TfrxHTMLTag* tags, int position,
               bool hyphen, std::int32_t widthStart);
  // The running widths of line i kept from breaking its paragraph, with
  // the width before its first character in `base`; null when it has none.
  const std::int64_t* KeptWidths(int i, std::int64_t& base) const;
  int RefEm() const;

  // settings
  TCanvasFont refFont_;
  std::string fontName_;
  int fontSize_ = 10;
  int charset_ = DEFAULT_CHARSET;
  TColor fontColor_ = clBlack;
  std::uint8_t fontStyle_ = 0;
  bool wordWrap_ = true, allowTags_ = false, wysiwyg_ = true, clipped_ = true, wordBreak_ = false,
       rtl_ = false;
  int rotation_ = 0;
  unsigned options_ = 0;
  TRect textRect_, clipRect_;
  double printScale_ = 1, scaleX_ = 1, scaleY_ = 1;
  double lineSpacing_ = 2, charSpacing_ = 0, paragraphGap_ = 0;

  // results of the last BreakText
  std::u16string plain_;     // memo text with tags, lines joined with CR LF
  std::u16string lineText_;  // laid-out lines one after the other
  std::vector<LineRec> lines_;
  TfrxHTMLTagsList tags_;
  bool hasTags_ = false;

  // scratch, reused
  std::u16string para_;
  std::vector<TfrxHTMLTag> paraTags_;
  std::vector<std::int64_t> widths_;
  // The running widths of every untagged paragraph the last BreakText
  // measured, each after a 0 of its own, so that placing or measuring a laid-
  // out line measures nothing again. Valid while the font and spacing stay.
  std::vector<std::int64_t> keptWidths_;
  bool widthsKept_ = false;
  std::vector<int> extents_;
  std::vector<int> advances_;
  TfrxTextPlacement placement_;

  // Reference font instances by style bits.
  std::shared_ptr<const TFontInstance> refInstances_[16];
  std::array<int, 256> latin_[16];
  std::uint16_t latinReady_ = 0;  // bit per style: latin_ holds its widths
  TFontDesc refDesc_;
};

// Adds `units` (positive or negative) one at a time over values[0 .. count-1]:
// a single unit goes to the middle element, more are split half and half,
// recursively; when there are at least as many units as elements each first
// gets an equal share.
void SpreadUnits(int* values, int count, int units);

}  // namespace lapora
