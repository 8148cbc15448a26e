#include "prepared/draw_text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "model/component.h"
#include "platform/view_painting.h"  // RoundEven
#include "prepared/word_break.h"

namespace lapora {

namespace {

// Font sizes outside this range (points) are taken as its nearest end: a
// size of 0 would give lines without height, a huge one glyphs no font
// library renders.
constexpr int kMinFontSize = 1;
constexpr int kMaxFontSize = 1600;
// Extents are asked for in chunks so that sums of long lines stay exact.
constexpr int kExtentChunk = 4096;
// Running widths kept per BreakText (8 bytes each): memos of more characters
// measure their further lines again when they are placed.
constexpr std::size_t kMaxKeptWidths = std::size_t(1) << 20;

int ClampToInt(double v) {
  if (!(v == v)) return 0;  // NaN
  if (v > INT_MAX / 4) return INT_MAX / 4;
  if (v < -INT_MAX / 4) return -INT_MAX / 4;
  // Rounded as RoundEven does (to the nearest, halves to even, in the current
  // rounding mode) without a library call: adding and taking away 1.5 × 2^52
  // leaves no fraction bits for values this small.
  constexpr double kShift = 6755399441055744.0;
  return static_cast<int>((v + kShift) - kShift);
}

bool IsLowSurrogate(char16_t c) {
  return c >= 0xDC00 && c < 0xE000;
}

bool IsHighSurrogate(char16_t c) {
  return c >= 0xD800 && c < 0xDC00;
}

}  // namespace

void SpreadUnits(int* values, int count, int units) {
  if (count <= 0 || units == 0) return;
  if (std::abs(units) >= count) {
    const int each = units / count;
    for (int i = 0; i < count; ++i) values[i] += each;
    units -= each * count;
    if (units == 0) return;
  }
  // |units| < count from here on: the recursion halves both.
  if (std::abs(units) == 1) {
    values[std::max(1, count / 2) - 1] += units;
    return;
  }
  const int half = count / 2;
  const int first = units / 2;
  SpreadUnits(values, half, first);
  SpreadUnits(values + half, count - half, units - first);
}

TfrxDrawText::TfrxDrawText() {
  refFont_.Name = "Arial";
  refFont_.Height = -RoundEven(10 * 600.0 / 72);
  fontName_ = "Arial";
  refDesc_ = refFont_;
}

TfrxDrawText::~TfrxDrawText() = default;

TfrxDrawText& TfrxDrawText::Shared() {
  static TfrxDrawText shared;
  return shared;
}

std::unique_lock<std::recursive_mutex> TfrxDrawText::Guard() {
  static std::recursive_mutex lock;
  return std::unique_lock<std::recursive_mutex>(lock);
}

// ---- settings ------------------------------------------------------------------------------------

void TfrxDrawText::ApplyFont(const TFont& font) {
  ApplyFont(font.Name(), font.Size(), font.Style(), font.Charset(), font.Color());
}

void TfrxDrawText::ApplyFont(const std::string& name, int size, std::uint8_t style, int charset,
                             TColor color) {
  widthsKept_ = false;
  size = std::clamp(size, kMinFontSize, kMaxFontSize);
  const int height = -RoundEven(size * 600.0 / 72);
  if (name != refDesc_.Name || height != refDesc_.Height || charset != refDesc_.Charset) {
    for (auto& f : refInstances_) f.reset();
    latinReady_ = 0;
    refDesc_.Name = name;
    refDesc_.Height = height;
    refDesc_.Charset = charset;
  }
  fontName_ = name;
  fontSize_ = size;
  fontStyle_ = style & 15;
  charset_ = charset;
  fontColor_ = DrawAsMask ? clBlack : color;
  refFont_.Name = name;
  refFont_.Height = height;
  refFont_.Style = fontStyle_;
  refFont_.Charset = charset;
  refFont_.Color = fontColor_;
}

void TfrxDrawText::ApplyOptions(bool wordWrap, bool allowTags, int rotation, bool wysiwyg, bool clipped,
                                bool wordBreak, bool rightToLeft) {
  widthsKept_ = false;
  wordWrap_ = wordWrap;
  allowTags_ = allowTags;
  rotation_ = ((rotation % 360) + 360) % 360;
  wysiwyg_ = wysiwyg;
  clipped_ = clipped;
  wordBreak_ = wordBreak;
  rtl_ = rightToLeft;
  options_ = (rightToLeft ? ETO_RTLREADING : 0u) | (clipped ? ETO_CLIPPED : 0u);
}

void TfrxDrawText::ApplyBounds(const TRect& textRect, const TRect& clipRect, double printScale, double scaleX,
                               double scaleY) {
  textRect_ = textRect;
  clipRect_ = clipRect;
  printScale_ = printScale;
  scaleX_ = scaleX;
  scaleY_ = scaleY;
}

void TfrxDrawText::ApplySpacing(double lineSpacing, double charSpacing, double paragraphGap) {
  // Values beyond any page are cut down so that the integer arithmetic of
  // the layout stays in range.
  widthsKept_ = false;
  auto sane = [](double v) { return v == v ? std::clamp(v, -1e6, 1e6) : 0.0; };
  lineSpacing_ = sane(lineSpacing);
  charSpacing_ = sane(charSpacing);
  paragraphGap_ = sane(paragraphGap);
}

const TFontInstance& TfrxDrawText::RefFontFor(std::uint8_t style) {
  std::shared_ptr<const TFontInstance>& f = refInstances_[style & 15];
  if (!f) {
    TFontDesc d = refDesc_;
    d.Style = style & 15;
    f = TFontService::Instance().Get(d);
  }
  return *f;
}

const int* TfrxDrawText::LatinWidths(std::uint8_t style) {
  style &= 15;
  if (!(latinReady_ & (1u << style))) {
    const TFontInstance& f = RefFontFor(style);
    for (char16_t c = 0; c < 256; ++c) latin_[style][c] = f.CharWidth(c);
    latinReady_ |= 1u << style;
  }
  return latin_[style].data();
}

int TfrxDrawText::RefEm() const {
  return -refFont_.Height;
}

// ---- measuring -----------------------------------------------------------------------------------

std::int64_t TfrxDrawText::RunningWidths(std::u16string_view text, const TfrxHTMLTag* tags,
                                         std::int64_t* out) {
  const int n = static_cast<int>(text.size());
  const int cs = ClampToInt(charSpacing_ * kRefScale);
  if (extents_.size() < static_cast<std::size_t>(kExtentChunk)) extents_.resize(kExtentChunk);
  std::int64_t sum = 0;
  int i = 0;
  while (i < n) {
    // A piece of one style, at most one chunk long.
    const std::uint8_t style = tags ? tags[i].Style : fontStyle_;
    int j = i + 1;
    const int limit = std::min(n, i + kExtentChunk);
    if (tags)
      while (j < limit && tags[j].Style == style) ++j;
    else
      j = limit;
    // Keep a surrogate pair in one piece.
    if (j < n && j - i > 1 && IsLowSurrogate(text[j])) --j;
    // Characters below 256 from the style's table, the rest of the piece
    // (from the first other one) from the font.
    const int* latin = LatinWidths(style);
    int k = i;
    for (; k < j && text[k] < 0x100; ++k) {
      int w = latin[text[k]] + cs;
      if (tags && tags[k].Small) w = RoundEven(w / 1.5);
      sum += w;
      out[k] = sum;
    }
    if (k < j) {
      RefFontFor(style).GetCharExtents(text.substr(k, j - k), extents_.data());
      int prev = 0;
      for (int m = k; m < j; ++m) {
        int w = extents_[m - k] - prev + cs;
        prev = extents_[m - k];
        if (tags && tags[m].Small) w = RoundEven(w / 1.5);
        sum += w;
        out[m] = sum;
      }
    }
    i = j;
  }
  return sum;
}

// ---- line breaking ---------------------------------------------------------------------------------

void TfrxDrawText::BreakText(std::u16string_view text, bool continuesParagraph) {
  std::vector<std::u16string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(u'\n', start);
    std::size_t stop = end == std::u16string_view::npos ? text.size() : end;
    if (stop > start && text[stop - 1] == u'\r') --stop;
    lines.emplace_back(text.substr(start, stop - start));
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  BreakText(lines, continuesParagraph);
}

void TfrxDrawText::BreakText(const std::vector<std::u16string>& lines, bool continuesParagraph) {
  keptWidths_.clear();
  widthsKept_ = true;
  plain_.clear();
  lineText_.clear();
  lines_.clear();
  tags_.Clear();
  tags_.SetDefaults(fontColor_, fontSize_, fontStyle_);
  tags_.AllowTags = allowTags_;
  // Text without "<" has no tags: every character keeps the font's
  // attributes and no tag records are made.
  hasTags_ = false;
  if (allowTags_)
    for (const std::u16string& l : lines)
      if (l.find(u'<') != std::u16string::npos) {
        hasTags_ = true;
        break;
      }
  const bool across = (rotation_ >= 90 && rotation_ < 180) || rotation_ >= 270;
  const double L = across ? textRect_.Height() : textRect_.Width();
  const std::int64_t full = ClampToInt(L * kRefScale);
  const std::int64_t first = continuesParagraph ? full : ClampToInt((L - paragraphGap_) * kRefScale);
  for (const std::u16string& line : lines) {
    plain_.append(line);
    plain_.append(u"\r\n");
    BreakParagraph(line, full, first);
  }
}

void TfrxDrawText::AddLine(std::u16string_view text, int from, int to, const TfrxHTMLTag* tags, int position,
                           bool hyphen, std::int32_t widthStart) {
  LineRec r;
  r.TextStart = static_cast<std::int32_t>(lineText_.size());
  r.TextLength = to - from + (hyphen ? 1 : 0);
  r.Position = tags ? tags[from].Position : position + from;
  r.TagStart = -1;
  // The hyphen was not measured with the paragraph.
  r.WidthStart = widthStart >= 0 && !hyphen ? widthStart + from : -1;
  lineText_.append(text.substr(from, to - from));
  if (hyphen) lineText_.push_back(u'-');
  if (tags) {
    tags_.AddLine(std::span<const TfrxHTMLTag>(tags + from, to - from));
    if (hyphen) tags_.AppendToLast(tags[to - 1]);
    r.TagStart = tags_.Count() - 1;
  }
  lines_.push_back(r);
}

void TfrxDrawText::BreakParagraph(std::u16string_view para, std::int64_t fullWidth, std::int64_t firstWidth) {
  const int position = tags_.Position;
  std::u16string_view text = para;
  const TfrxHTMLTag* tags = nullptr;
  if (hasTags_) {
    tags_.ExpandHTMLTags(para, para_, paraTags_);
    text = para_;
    tags = paraTags_.data();
  } else {
    tags_.Position += static_cast<std::int32_t>(para.size());
    // An empty paragraph is laid out as one space standing at its line end.
    if (para.empty()) text = u" ";
  }
  tags_.Position += 2;  // the line ending
  const int n = static_cast<int>(text.size());
  const std::size_t firstLine = lines_.size();

  bool single = !wordWrap_ || n <= 1;
  std::int64_t* w = nullptr;
  std::int32_t kept = -1;  // where the paragraph's widths are kept
  if (!single) {
    // Untagged paragraphs keep their widths for placing the lines, up to a
    // bound on the memory that takes; the rest measure into scratch.
    if (!tags && keptWidths_.size() + n < kMaxKeptWidths) {
      kept = static_cast<std::int32_t>(keptWidths_.size());
      keptWidths_.resize(keptWidths_.size() + n + 1);
      keptWidths_[kept] = 0;
      w = keptWidths_.data() + kept + 1;
    } else {
      if (widths_.size() < static_cast<std::size_t>(n)) widths_.resize(n);
      w = widths_.data();
    }
    single = RunningWidths(text, tags, w) < firstWidth;
  }
  if (single) {
    AddLine(text, 0, n, tags, position, false, kept);
  } else {
    int s = 0, c = 0, i = 0;
    std::int64_t o = 0, limit = firstWidth;
    while (i < n) {
      if (text[i] == u' ' && !(tags && tags[i].DontWRAP)) c = i;
      if (w[i] - o <= limit) {
        ++i;
        continue;
      }
      int next;  // first character of the next line
      if (c > s) {
        int f = wordBreak_ ? BreakWord(text.substr(c + 1), i - (c + 1)) : 0;
        if (f > 0) {
          AddLine(text, s, c + 1 + f, tags, position, true, kept);
          next = c + 1 + f;
        } else {
          AddLine(text, s, c, tags, position, false, kept);
          next = c + 1;
        }
      } else if (i == s) {
        // One character wider than the line still makes a line (with the
        // second half of a surrogate pair).
        next = s + 1 < n && IsLowSurrogate(text[s + 1]) ? s + 2 : s + 1;
        AddLine(text, s, next, tags, position, false, kept);
      } else {
        int f = wordBreak_ ? BreakWord(text.substr(s), i - s) : 0;
        if (f > 0) {
          AddLine(text, s, s + f, tags, position, true, kept);
          next = s + f;
        } else {
          next = i;
          if (IsLowSurrogate(text[next]) && next - 1 > s) --next;
          AddLine(text, s, next, tags, position, false, kept);
        }
      }
      o = w[next - 1];
      s = c = i = next;
      limit = fullWidth;
    }
    if (s < n) AddLine(text, s, n, tags, position, false, kept);
  }
  lines_[firstLine].Flags |= kFirstParaLine;
  lines_.back().Flags |= kLastParaLine;
}

// ---- queries ----------------------------------------------------------------------------------------

std::u16string_view TfrxDrawText::Line(int i) const {
  return std::u16string_view(lineText_).substr(lines_[i].TextStart, lines_[i].TextLength);
}

const std::int64_t* TfrxDrawText::KeptWidths(int i, std::int64_t& base) const {
  const LineRec& r = lines_[i];
  if (!widthsKept_ || r.WidthStart < 0 || r.TextLength == 0) return nullptr;
  // A surrogate pair cut by the line's ends was measured as one character
  // with the paragraph, but is two unpaired halves on the line alone.
  const std::u16string_view text = Line(i);
  if (IsLowSurrogate(text.front()) || IsHighSurrogate(text.back())) return nullptr;
  base = keptWidths_[r.WidthStart];
  return keptWidths_.data() + r.WidthStart + 1;
}

TfrxHTMLTags TfrxDrawText::LineTags(int i) const {
  return lines_[i].TagStart < 0 ? TfrxHTMLTags() : tags_.Items(lines_[i].TagStart);
}

TfrxHTMLTag TfrxDrawText::DefaultTag() const {
  TfrxHTMLTag t;
  t.Size = fontSize_;
  t.Style = fontStyle_;
  t.Color = fontColor_;
  return t;
}

std::vector<std::u16string> TfrxDrawText::Lines() const {
  std::vector<std::u16string> out;
  out.reserve(lines_.size());
  for (int i = 0; i < LineCount(); ++i) out.emplace_back(Line(i));
  return out;
}

std::u16string TfrxDrawText::LaidOutText() const {
  std::u16string out;
  for (int i = 0; i < LineCount(); ++i) {
    if (i) out += u"\r\n";
    out += Line(i);
  }
  return out;
}

double TfrxDrawText::LinePitch() const {
  return RefEm() / kRefScale + lineSpacing_;
}

double TfrxDrawText::TextBlockHeight() const {
  if (lines_.empty()) return 0;
  double h = lines_.size() * LinePitch();
  if (lineSpacing_ < 0) h -= lineSpacing_;
  return h;
}

double TfrxDrawText::WidestLine() {
  std::int64_t widest = 0;
  const std::int64_t gap = ClampToInt(paragraphGap_ * kRefScale);
  for (int i = 0; i < LineCount(); ++i) {
    const std::u16string_view text = Line(i);
    if (text.empty()) continue;
    std::int64_t w = 0, base = 0;
    if (const std::int64_t* kept = KeptWidths(i, base)) {
      w = kept[text.size() - 1] - base;
    } else {
      if (widths_.size() < text.size()) widths_.resize(text.size());
      const TfrxHTMLTags tags = LineTags(i);
      w = RunningWidths(text, tags.empty() ? nullptr : tags.data(), widths_.data());
    }
    if (lines_[i].Flags & kFirstParaLine) w += gap;
    widest = std::max(widest, w);
  }
  return widest / kRefScale;
}

int TfrxDrawText::LinesThatFit(double height) const {
  const double pitch = LinePitch();
  if (pitch <= 0) return INT_MAX;
  const double n = std::trunc((height + 1) / pitch);
  if (n <= 0) return 0;
  return n >= INT_MAX ? INT_MAX : static_cast<int>(n);
}

double TfrxDrawText::UnusedHeight() const {
  const double H = textRect_.Height();
  const int n = LinesThatFit(H);
  if (n == 0 || n == INT_MAX) return 0;
  const double r = H + 1 - n * LinePitch();
  return r == 0 ? 0.0001 : r;
}

TfrxSplitResult TfrxDrawText::SplitAtBottom() {
  TfrxSplitResult res;
  const int d = std::min(LinesThatFit(textRect_.Height()), LineCount());
  if (d >= LineCount()) return res;
  res.Split = true;
  res.InsideParagraph = d > 0 && !(lines_[d - 1].Flags & kLastParaLine);
  const std::size_t cut = std::min<std::size_t>(plain_.size(), std::max(1, lines_[d].Position) - 1);
  res.Remaining = plain_.substr(cut);
  // Every paragraph was stored with its line ending; the last one's is no text.
  if (res.Remaining.ends_with(u"\r\n")) res.Remaining.resize(res.Remaining.size() - 2);
  if (res.InsideParagraph && !res.Remaining.empty() && res.Remaining[0] == u' ') res.Remaining.erase(0, 1);
  const bool hyphen = d > 0 && wordBreak_ && Line(d - 1).ends_with(u'-');
  if (allowTags_) {
    const TfrxHTMLTags t = LineTags(d);
    const TfrxHTMLTag a = t.empty() ? DefaultTag() : t[0];
    // Attributes of the first character carried over as tags. Strike-out,
    // no-wrap and the script position are carried too, so that nothing of
    // the formatting is lost at the split.
    std::u16string prefix;
    const TColor c = ColorToRGB(a.Color);
    static const char16_t kHex[] = u"0123456789ABCDEF";
    prefix += u"<font color=\"#";
    for (int v : {int(GetRValue(c)), int(GetGValue(c)), int(GetBValue(c))}) {
      prefix += kHex[v >> 4];
      prefix += kHex[v & 15];
    }
    prefix += u"\">";
    if (a.Style & kFontUnderline) prefix += u"<u>";
    if (a.Style & kFontItalic) prefix += u"<i>";
    if (a.Style & kFontBold) prefix += u"<b>";
    if (a.Style & kFontStrikeOut) prefix += u"<strike>";
    if (a.DontWRAP) prefix += u"<nowrap>";
    if (a.SubType == TfrxScriptPosition::spSubscript) prefix += u"<sub>";
    if (a.SubType == TfrxScriptPosition::spSuperscript) prefix += u"<sup>";
    res.Remaining.insert(0, prefix);
  }
  plain_.resize(cut);
  if (hyphen) plain_ += u'-';
  lines_.resize(d);
  tags_.Truncate(d > 0 && lines_[d - 1].TagStart >= 0 ? lines_[d - 1].TagStart + 1 : 0);
  return res;
}

// ---- drawing --------------------------------------------------------------------------------------

void TfrxDrawText::PlaceLines(TfrxHAlign hAlign, TfrxVAlign vAlign, TfrxTextPlacement& out) {
  out.Clear();
  out.UseAdvances = wysiwyg_;
  out.Options = options_;
  out.ClipRect = clipRect_;
  const int n = LineCount();
  if (n == 0) return;

  const double sx = scaleX_, sy = scaleY_;
  const int outEm = ClampToInt(fontSize_ * sy * 96 / 72);
  const int lsDev = ClampToInt(lineSpacing_ * sy);
  const int href = RefEm();
  const int csRef = ClampToInt(charSpacing_ * kRefScale);
  const int csDev = ClampToInt(charSpacing_ * sx);

  // Line advances across the lines, with the WYSIWYG drift spread over them.
  const std::int64_t target = ClampToInt((lineSpacing_ * kRefScale * n + double(href) * n) / kRefScale * sy);
  const std::int64_t natural = std::int64_t(n) * (outEm + lsDev);
  advances_.assign(std::max(0, n - 1), outEm + lsDev);
  if (wysiwyg_ && n > 1)
    SpreadUnits(advances_.data(), n - 1,
                static_cast<int>(std::clamp<std::int64_t>(target - natural, -INT_MAX / 4, INT_MAX / 4)));
  std::int64_t block = wysiwyg_ ? target : natural;
  if (lineSpacing_ < 0) block += std::abs(ClampToInt(2 * lineSpacing_));

  // Directions: u along the baseline, v across the lines (screen y down).
  double ux = 1, uy = -0.0, vx = 0, vy = 1;  // cos, -sin, sin, cos of 0
  if (rotation_ != 0) {
    const double a = rotation_ * M_PI / 180;
    ux = std::cos(a), uy = -std::sin(a), vx = std::sin(a), vy = std::cos(a);
    if (rotation_ % 90 == 0) {  // exact for the right angles
      ux = std::round(ux), uy = std::round(uy), vx = std::round(vx), vy = std::round(vy);
    }
  }
  const TRect& r = clipRect_;
  const bool across = (rotation_ >= 90 && rotation_ < 180) || rotation_ >= 270;
  const int W = across ? r.Height() : r.Width();
  const int E = across ? r.Width() : r.Height();
  // The start point puts the rotated block's bounding box at the top-left.
  const double bx[4] = {0, W * ux, block * vx, W * ux + block * vx};
  const double by[4] = {0, W * uy, block * vy, W * uy + block * vy};
  double px = r.Left - *std::min_element(bx, bx + 4);
  double py = r.Top - *std::min_element(by, by + 4);
  // Upside down the first line starts at the bottom-right corner, turned
  // down at the top-right one: the block then lies inside the rectangle and
  // moves into it by the free height.
  if (rotation_ == 180) px = r.Right, py = r.Bottom;
  if (rotation_ == 270) px = r.Right, py = r.Top;
  std::int64_t freeH = E - block;
  if (vAlign == TfrxVAlign::vaBottom) {
    px += freeH * vx;
    py += freeH * vy;
  } else if (vAlign == TfrxVAlign::vaCenter) {
    px += (freeH / 2) * vx;
    py += (freeH / 2) * vy;
  }

  const int gapDev = ClampToInt(paragraphGap_ * sx);
  TfrxHTMLTag defTag = DefaultTag();
  // Placed at the reference resolution, plain text is drawn with the very
  // font it was measured with.
  const bool sameAsReference =
      !hasTags_ && sx == kRefScale && sy == kRefScale && outEm == href && csDev == csRef;
  std::int64_t acrossPos = 0;
  for (int li = 0; li < n; ++li) {
    const std::u16string_view text = Line(li);
    const int len = static_cast<int>(text.size());
    const TfrxHTMLTags tags = LineTags(li);
    const TfrxHTMLTag* tg = tags.empty() ? nullptr : tags.data();
    const std::uint8_t flags = lines_[li].Flags;
    TfrxHAlign align = hAlign;
    int indent = 0;
    if ((flags & kFirstParaLine) && (hAlign == TfrxHAlign::haLeft || hAlign == TfrxHAlign::haBlock))
      indent = gapDev;
    if (hAlign == TfrxHAlign::haBlock && (flags & kLastParaLine))
      align = rtl_ ? TfrxHAlign::haRight : TfrxHAlign::haLeft;
    const int avail = W - indent;

    // Reference widths (running, from `base`) and output widths of every
    // character; the reference widths kept from breaking when there are.
    std::int64_t g = 0, base = 0;
    const std::int64_t* rw = len ? KeptWidths(li, base) : nullptr;
    if (rw) {
      g = rw[len - 1] - base;
    } else if (len) {
      if (widths_.size() < static_cast<std::size_t>(len)) widths_.resize(len);
      g = RunningWidths(text, tg, widths_.data());
      rw = widths_.data();
    }
    const int adv0 = static_cast<int>(out.Advances.size());
    out.Advances.resize(adv0 + len);
    int* dev = out.Advances.data() + adv0;
    std::int64_t m = 0;
    if (sameAsReference) {
      // The output font is the reference font: its advances are the
      // reference widths just measured.
      std::int64_t prev = base;
      for (int z = 0; z < len; ++z) {
        dev[z] = static_cast<int>(rw[z] - prev);
        prev = rw[z];
      }
      m = g;
    }
    for (int k = sameAsReference ? len : 0; k < len;) {
      const TfrxHTMLTag& t = tg ? tg[k] : defTag;
      int e = k + 1;
      if (tg)
        while (e < len && tg[e].SameAttributes(t)) ++e;
      else
        e = len;
      TFontDesc d = refDesc_;
      d.Height = -ClampToInt(std::clamp(t.Size, kMinFontSize, kMaxFontSize) * sy * 96 / 72);
      d.Style = t.Style & 15;
      if (d.Height == 0) d.Height = -1;
      auto f = TFontService::Instance().Get(d);
      for (int p = k; p < e;) {
        const int q = std::min(e, p + kExtentChunk);
        if (extents_.size() < static_cast<std::size_t>(kExtentChunk)) extents_.resize(kExtentChunk);
        f->GetCharExtents(text.substr(p, q - p), extents_.data());
        int prev = 0;
        for (int z = p; z < q; ++z) {
          dev[z] = extents_[z - p] - prev + csDev;
          prev = extents_[z - p];
          m += dev[z];
        }
        p = q;
      }
      k = e;
    }
    std::int64_t t = wysiwyg_ ? ClampToInt((g - csRef) / kRefScale * sx) : m - csDev;
    if (len == 0) t = 0;
    const std::int64_t freeW = avail - t;
    const std::uint8_t style0 = tg && len ? tg[0].Style : fontStyle_;
    int spaces = 0;
    if (align == TfrxHAlign::haBlock)
      for (char16_t ch : text) spaces += ch == u' ' || ch == 0xA0;
    std::int64_t shift = 0;
    if (spaces > 0) {
      // Justified: the spaces take the whole difference to the line's width,
      // the first ones one unit more (or less) for the remainder.
      const std::int64_t diff = std::abs(avail) + csDev - m;
      const std::int64_t each = diff / spaces, rest = diff % spaces;
      int seen = 0;
      for (int k = 0; k < len; ++k)
        if (text[k] == u' ' || text[k] == 0xA0) {
          dev[k] += static_cast<int>(each + (seen < std::abs(rest) ? (rest > 0 ? 1 : -1) : 0));
          ++seen;
        }
    } else {
      // The output line keeps the reference width.
      if (wysiwyg_ && len > 0)
        SpreadUnits(dev, len,
                    static_cast<int>(std::clamp<std::int64_t>(t + csDev - m, -INT_MAX / 4, INT_MAX / 4)));
      if (align == TfrxHAlign::haRight)
        shift = freeW + 1 - ((style0 & (kFontBold | kFontItalic)) && rotation_ == 0 ? 2 : 1);
      else if (align == TfrxHAlign::haCenter)
        shift = freeW / 2;
    }
    // Runs of equal attributes.
    const double ox = px + (indent + shift) * ux + acrossPos * vx;
    const double oy = py + (indent + shift) * uy + acrossPos * vy;
    std::int64_t along = 0;
    for (int k = 0; k < len;) {
      const TfrxHTMLTag& tt = tg ? tg[k] : defTag;
      int e = k + 1;
      if (tg)
        while (e < len && tg[e].SameAttributes(tt)) ++e;
      else
        e = len;
      TfrxTextRun run;
      run.Line = li;
      run.Start = k;
      run.Length = e - k;
      run.AdvanceStart = adv0 + k;
      run.Font.Name = fontName_;
      run.Font.Charset = charset_;
      run.Font.Height = -ClampToInt(std::clamp(tt.Size, kMinFontSize, kMaxFontSize) * sy * 96 / 72);
      if (run.Font.Height == 0) run.Font.Height = -1;
      run.Font.Style = tt.Style & 15;
      run.Font.Color = DrawAsMask ? clBlack : ColorToRGB(tt.Color);
      run.Font.Escapement = rotation_ * 10;
      const int down = tt.AddY ? ClampToInt(tt.AddY * tt.Size * sy) : 0;
      run.X = ClampToInt(ox + along * ux + down * vx);
      run.Y = ClampToInt(oy + along * uy + down * vy);
      std::int64_t wsum = 0;
      for (int z = k; z < e; ++z) wsum += dev[z];
      run.Width = static_cast<int>(std::clamp<std::int64_t>(wsum, INT_MIN / 4, INT_MAX / 4));
      along += wsum;
      out.Runs.push_back(std::move(run));
      k = e;
    }
    if (li < n - 1) acrossPos += advances_[li];
  }
}

void TfrxDrawText::RenderLines(TCanvas& canvas, TfrxHAlign hAlign, TfrxVAlign vAlign) {
  PlaceLines(hAlign, vAlign, placement_);
  const bool opaque = canvas.OpaqueBackground;
  canvas.OpaqueBackground = false;
  for (const TfrxTextRun& run : placement_.Runs) {
    static_cast<TFontDesc&>(canvas.Font) = run.Font;
    canvas.Font.Color = run.Font.Color;
    const std::u16string_view text = Line(run.Line).substr(run.Start, run.Length);
    canvas.ExtTextOut(run.X, run.Y, placement_.Options, &placement_.ClipRect, text,
                      placement_.UseAdvances ? placement_.Advances.data() + run.AdvanceStart : nullptr);
  }
  canvas.OpaqueBackground = opaque;
}

}  // namespace lapora
