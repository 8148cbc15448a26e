/*
 * Builds one worksheet of a binary workbook from a rectangular range of the layout matrix. Convert
 * clamps the range to the grid and the sheet limits, then walks the rows top to bottom: it sets
 * each row's height, writes the row's cells and flushes the finished rows. After that it sets
 * column widths and anchors pictures. Each cell goes through MakeCell, which takes a format from
 * TfrxBiffStyles::CellFormat and writes a formula, rich text, number, date or plain text. An
 * object spanning several grid cells gets its content only at its first visit, as counted by its
 * Counter, and is then recorded as a merged range.
 */
#include "export/excel/biff_converter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/conversions.h"
#include "base/format_settings.h"
#include "base/strings.h"
#include "export/excel/biff_formula.h"
#include "export/export_matrix.h"
#include "export/picture_file.h"
#include "platform/font_service.h"
#include "prepared/html_tags.h"

namespace lapora {

namespace {

// Solid lines below width 1.5 are thin, below 2.5 medium and thick otherwise, so width 2 gives
// kBorderMedium; dashed and dash-dot kinds only split at 1.5, and a width of 0.000001 or less is
// no border.
std::uint8_t BorderStyle(const TfrxIEMFrameLine& l) {
  const double w = l.Width;
  if (w <= 0.000001) return kBorderNone;
  switch (l.Style) {
    case TfrxFrameStyle::fsSolid:
      return w < 1.5 ? kBorderThin : w < 2.5 ? kBorderMedium : kBorderThick;
    case TfrxFrameStyle::fsDash:
      return w < 1.5 ? kBorderDashed : kBorderMediumDashed;
    case TfrxFrameStyle::fsDot:
      return kBorderDotted;
    case TfrxFrameStyle::fsDashDot:
      return w < 1.5 ? kBorderDashDot : kBorderMediumDashDot;
    case TfrxFrameStyle::fsDashDotDot:
      return w < 1.5 ? kBorderDashDotDot : kBorderMediumDashDotDot;
    case TfrxFrameStyle::fsDouble:
      return kBorderDouble;
    case TfrxFrameStyle::fsAltDot:
      return kBorderHair;
    case TfrxFrameStyle::fsSquare:
      return kBorderThin;
  }
  // Reached only for a style value outside the cases above.
  return kBorderThin;
}

// Font uses this to give the font family 3 instead of 0 when the uppercased name contains COURIER,
// MONO or CONSOLAS.
bool FixedPitch(const std::string& name) {
  const std::string n = UpperCase(name);
  return n.find("COURIER") != std::string::npos || n.find("MONO") != std::string::npos ||
         n.find("CONSOLAS") != std::string::npos;
}

std::u16string Ascii16(std::string_view s) {
  return Utf8ToUtf16(s);
}

}  // namespace

// ---- values -------------------------------------------------------------------------------------------

bool BiffParseNumber(std::u16string_view text, char16_t sep, double& out) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  // Only the first non-blank character decides the sign, so "-12" and "(12)" are negative while
  // "12-" stays positive; the sign itself is later skipped as a non-digit.
  const bool negative = i < text.size() && (text[i] == u'-' || text[i] == u'(');
  // "whole.fraction" of the digits, for strtod (its rounding is exact). Short
  // texts, nearly all of them, are put together on the stack.
  std::size_t wholeDigits = 0, fractionDigits = 0;
  bool inFraction = false;
  // The first pass only counts digits on each side of the separator to size the buffer; separators
  // after the first change nothing, so "1.2.3" with '.' reads as 1.23.
  for (std::size_t k = i; k < text.size(); ++k) {
    const char16_t c = text[k];
    if (c >= u'0' && c <= u'9')
      ++(inFraction ? fractionDigits : wholeDigits);
    else if (c == sep)
      inFraction = true;
  }
  // A text with no digit at all, such as "", "-" or "n/a", fails.
  if (wholeDigits == 0 && fractionDigits == 0) return false;
  char small[128];
  std::string large;
  // Room for the whole digits (at least a "0"), the point, the fraction digits (at least a "0")
  // and the terminating null: "1 234,5" with ',' needs 4 + 1 + 1 + 1 = 7 bytes and becomes
  // "1234.5".
  const std::size_t need =
      std::max<std::size_t>(wholeDigits, 1) + 1 + std::max<std::size_t>(fractionDigits, 1) + 1;
  char* buf = small;
  // Only long digit runs need the heap; the 128-byte array covers the rest.
  if (need > sizeof small) {
    large.resize(need);
    buf = large.data();
  }
  char* w = buf;
  // w fills the whole part from the start and f the fraction right after the point, so one scan of
  // the text writes both halves.
  char* f = buf + std::max<std::size_t>(wholeDigits, 1) + 1;
  if (wholeDigits == 0) *w++ = '0';
  if (fractionDigits == 0) *f++ = '0';
  buf[std::max<std::size_t>(wholeDigits, 1)] = '.';
  inFraction = false;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= u'0' && c <= u'9')
      *(inFraction ? f : w)++ = char(c);
    else if (c == sep)
      inFraction = true;
  }
  *f = '\0';
  // A value too large for a double, such as hundreds of whole digits, comes back infinite and
  // fails the parse.
  out = std::strtod(buf, nullptr);
  if (!std::isfinite(out)) return false;
  // The sign is applied last, so "(12)" gives -12.
  if (negative) out = -out;
  return true;
}

bool BiffParseDateTime(std::u16string_view text, double& out) {
  std::size_t i = 0;
  auto skipSpaces = [&] {
    while (i < text.size() && text[i] == u' ') ++i;
  };
  // Reads up to maxDigits digits at i into v and returns how many it read, 0 when none, so callers
  // use the result both as a test and as the value.
  auto number = [&](int maxDigits, int& v) {
    int n = 0;
    v = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && n < maxDigits) {
      v = v * 10 + (text[i] - u'0');
      ++i;
      ++n;
    }
    return n;
  };
  skipSpaces();
  double date = 0, time = 0;
  bool any = false;
  const std::size_t start = i;
  int a = 0, b = 0, c = 0;
  // The date part is tried only when one or two digits are followed by '.'; otherwise i goes back
  // and the whole text must be a time.
  if (number(2, a) && i < text.size() && text[i] == u'.') {
    ++i;
    if (!number(2, b) || i >= text.size() || text[i] != u'.') return false;
    ++i;
    const std::size_t y0 = i;
    if (!number(4, c)) return false;
    // A one- or two-digit year is windowed: 49 becomes 2049 and 75 becomes 1975.
    if (i - y0 <= 2) c += c < 50 ? 2000 : 1900;
    // The text is read day first: a is the day and b the month. A false return from TryEncodeDate
    // fails the whole parse.
    if (!TryEncodeDate(c, b, a, date)) return false;
    any = true;
    skipSpaces();
  } else {
    i = start;
  }
  // Anything left after the date must be a full "h:nn" or "h:nn:ss" time, so a date followed by
  // other words fails rather than yielding the date alone.
  if (i < text.size()) {
    int h = 0, n = 0, s = 0;
    if (!number(2, h) || i >= text.size() || text[i] != u':') return false;
    ++i;
    if (!number(2, n)) return false;
    if (i < text.size() && text[i] == u':') {
      ++i;
      if (!number(2, s)) return false;
    }
    skipSpaces();
    // Trailing text after the time fails, and so does a time that TryEncodeTime rejects.
    if (i != text.size() || !TryEncodeTime(h, n, s, 0, time)) return false;
    any = true;
  }
  // A blank or empty text has neither part and fails.
  if (!any) return false;
  out = date + time;
  return true;
}

std::u16string BiffPrintfFormat(std::string_view f) {
  // Texts that do not start with '%', and one-character texts, are used unchanged as the workbook
  // format.
  if (f.size() < 2 || f[0] != '%') return Ascii16(f);
  // The last character is the conversion letter, in either case. Without a precision, 'd' gets 0
  // decimals and every other letter gets 2.
  const char kind = char(std::tolower(static_cast<unsigned char>(f.back())));
  int decimals = kind == 'd' ? 0 : 2;
  // Any width before the point is ignored, and the precision must be all digits up to the letter,
  // capped at 30. "%2.3f" gives 3 decimals and "0.000", while "%2.f" and "%.x3f" are passed
  // through as they are.
  if (const std::size_t dot = f.find('.'); dot != std::string_view::npos) {
    decimals = 0;
    std::size_t k = dot + 1;
    if (k >= f.size() - 1 || !std::isdigit(static_cast<unsigned char>(f[k]))) return Ascii16(f);
    for (; k < f.size() - 1; ++k) {
      if (!std::isdigit(static_cast<unsigned char>(f[k]))) return Ascii16(f);
      decimals = std::min(decimals * 10 + (f[k] - '0'), 30);
    }
  }
  const std::string fixed = decimals > 0 ? "0." + std::string(std::size_t(decimals), '0') : "0";
  switch (kind) {
    case 'd':
      // With no precision this is "#." alone.
      return Ascii16("#." + std::string(std::size_t(decimals), '#'));
    case 'f':
      return Ascii16(fixed);
    case 'g':
      // An empty text, which NumberFormat turns into format 0.
      return {};
    case 'n':
      // Adds thousands grouping: "%2.2n" becomes "#,##0.00".
      return Ascii16("#,##" + fixed);
    case 'm': {
      // The currency symbol in quotes: "Rp." would otherwise read as a decimal point.
      const FormatSettings& fs = Fmt();
      std::string sym = "\"";
      // A double quote inside the symbol becomes a single quote, so it cannot end the quoted text
      // early.
      for (char ch : fs.CurrencyString) sym += ch == '"' ? '\'' : ch;
      sym += '"';
      const std::string n = "#,##" + fixed;
      // Places the symbol: after the number for 1, before it with a space for 2, after it with a
      // space for 3, and before it without a space otherwise. A symbol "$" with 3 gives #,##0.00
      // "$".
      switch (fs.CurrencyFormat) {
        case 1:
          return Utf8ToUtf16(n + sym);
        case 2:
          return Utf8ToUtf16(sym + " " + n);
        case 3:
          return Utf8ToUtf16(n + " " + sym);
        default:
          return Utf8ToUtf16(sym + n);
      }
    }
    default:
      return Ascii16(f);
  }
}

// ---- styles -------------------------------------------------------------------------------------------

std::uint16_t TfrxBiffStyles::Font(const TfrxIEMStyle& s, std::uint32_t color, std::uint8_t style) {
  TBiffFont f;
  // The name is cut to 31 UTF-16 units. The size is clamped to 0..409 and multiplied by 20, so 10
  // becomes 200.
  f.Name = Utf8ToUtf16(s.Font.Name).substr(0, 31);
  const int twips = std::clamp(s.Font.Size, 0, 409) * 20;
  f.Height = std::uint16_t(twips);
  f.Italic = style & kFontItalic;
  f.StrikeOut = style & kFontStrikeOut;
  f.Color = wb_.AddColor(color);
  // Bold gives weight 700 and everything else 400.
  f.Weight = (style & kFontBold) ? 700 : 400;
  f.Underline = (style & kFontUnderline) ? 1 : 0;
  f.Family = FixedPitch(s.Font.Name) ? 3 : 0;
  f.Charset = std::uint8_t(s.Font.Charset);
  return wb_.AddFont(f);
}

std::uint16_t TfrxBiffStyles::NumberFormat(const TfrxIEMStyle& s) {
  const TfrxIEMFormat& d = s.DisplayFormat;
  if (d.FormatStr.empty()) {
    if (d.Kind == TfrxFormatKind::fkNumeric) return 2;
    // A date-time without its own format shows date and time (a plain
    // number would read as a serial day count).
    if (d.Kind == TfrxFormatKind::fkDateTime) return 22;
    return 0;
  }
  // Texts that do not start with '%' are used as they are; only date-time ones get the minute
  // letter changed.
  if (d.FormatStr[0] != '%') {
    std::u16string f = Utf8ToUtf16(d.FormatStr);
    if (d.Kind == TfrxFormatKind::fkDateTime) {
      // Minutes are "n" in report formats and "m" in workbooks.
      bool quoted = false;
      // Letters inside double quotes are literal and left alone, so "Mon" hh:nn keeps Mon and
      // turns nn into mm.
      for (char16_t& c : f) {
        if (c == u'"') quoted = !quoted;
        if (!quoted && (c == u'n' || c == u'N')) c = u'm';
      }
    }
    return wb_.AddFormat(f);
  }
  // A printf-like format is translated; an empty translation, from 'g', falls back to format 0.
  const std::u16string f = BiffPrintfFormat(d.FormatStr);
  return f.empty() ? 0 : wb_.AddFormat(f);
}

TBiffXF TfrxBiffStyles::MakeXF(const TfrxIEMStyle& s, bool background, bool rtl) {
  TBiffXF x;
  x.Parent = 0;
  x.Used = 0x3F;
  switch (s.HAlign) {
    case TfrxHAlign::haLeft:
      x.HAlign = 1;
      break;
    case TfrxHAlign::haRight:
      x.HAlign = 3;
      break;
    case TfrxHAlign::haCenter:
      x.HAlign = 2;
      break;
    case TfrxHAlign::haBlock:
      x.HAlign = 5;
      break;
  }
  switch (s.VAlign) {
    case TfrxVAlign::vaTop:
      x.VAlign = 0;
      break;
    case TfrxVAlign::vaBottom:
      x.VAlign = 2;
      break;
    case TfrxVAlign::vaCenter:
      x.VAlign = 1;
      break;
  }
  x.Wrap = s.WordWrap;
  // Reading order 2 for right-to-left objects and 1 otherwise.
  x.ReadingOrder = rtl ? 2 : 1;
  if (s.Rotation != 0) {
    // The angle is brought into (-180, 180]. Then 1..90 is stored as is, -1..-90 as 90 minus the
    // angle (91..180), and anything steeper as 0: 270 becomes -90 and then 180, while 120 becomes
    // 0.
    int a = s.Rotation % 360;
    if (a > 180) a -= 360;
    if (a <= -180) a += 360;
    x.Rotation = a >= 1 && a <= 90 ? std::uint8_t(a) : a >= -90 && a <= -1 ? std::uint8_t(90 - a) : 0;
  }
  // Only left-aligned text with GapX over 1 is indented. GapX is scaled by 96/25.4 into pixels,
  // counted in widths of three spaces and masked to three bits. GapX 5 with threeSpaces_ 9 gives
  // round(18.9 / 9) = 2.
  if (s.HAlign == TfrxHAlign::haLeft && s.GapX > 1 && threeSpaces_ > 0)
    x.Indent = std::uint8_t(int(std::lround(s.GapX / 25.4 * 96 / threeSpaces_)) & 7);
  struct Side {
    std::uint8_t flag;
    const TfrxIEMFrameLine* line;
    std::uint8_t* style;
    std::uint8_t* color;
  } sides[] = {{ftLeft, &s.LeftLine, &x.LeftStyle, &x.LeftColor},
               {ftTop, &s.TopLine, &x.TopStyle, &x.TopColor},
               {ftRight, &s.RightLine, &x.RightStyle, &x.RightColor},
               {ftBottom, &s.BottomLine, &x.BottomStyle, &x.BottomColor}};
  for (const Side& side : sides) {
    // A side is drawn only when FrameTyp has its flag. A colour is added only for a visible
    // border, so hidden lines add no palette entry.
    if (!(s.FrameTyp & side.flag)) continue;
    *side.style = BorderStyle(*side.line);
    if (*side.style != kBorderNone) *side.color = wb_.AddColor(side.line->Color);
  }
  // A fill only when the caller allows it (MakeCell passes false for pictures) and the style has a
  // colour. Solid and clear brushes fill with the colour in front; the six brushes from
  // bsHorizontal on map in order onto kHatch with the colour behind, and other brushes get pattern
  // 0.
  if (background && s.Color != clNone) {
    const std::uint8_t c = wb_.AddColor(s.Color);
    switch (s.BrushStyle) {
      case TBrushStyle::bsSolid:
      case TBrushStyle::bsClear:
        x.Pattern = 1;
        x.PatternFore = c;
        x.PatternBack = 65;
        break;
      default: {
        static const std::uint8_t kHatch[] = {11, 12, 13, 14, 15, 16};
        const int i = int(s.BrushStyle) - int(TBrushStyle::bsHorizontal);
        x.Pattern = i >= 0 && i < 6 ? kHatch[i] : 0;
        x.PatternFore = 0;
        x.PatternBack = c;
      }
    }
  }
  x.Format = NumberFormat(s);
  x.Font = Font(s, s.Font.Color, s.Font.Style);
  return x;
}

std::uint16_t TfrxBiffStyles::CellFormat(const TfrxIEMatrix& m, int styleIndex, bool background, bool rtl) {
  // An index outside the matrix's styles gets format 15 and is not cached.
  if (styleIndex < 0 || styleIndex >= m.StylesCount()) return 15;
  // Style 3 with background and right-to-left gives key 3 * 4 + 2 + 1 = 15. The cache keeps the
  // format plus 1, so that 0 can mean not made yet.
  const std::size_t key = std::size_t(styleIndex) * 4 + (background ? 2 : 0) + (rtl ? 1 : 0);
  // The lock covers both the lookup and the creation, so converters sharing these styles on
  // several threads add each combination to the workbook once.
  std::lock_guard<std::mutex> g(lock_);
  if (key < cache_.size() && cache_[key]) return std::uint16_t(cache_[key] - 1);
  const std::uint16_t xf = wb_.AddXF(MakeXF(*m.GetStyleById(styleIndex), background, rtl));
  if (key >= cache_.size()) cache_.resize(key + 1, 0);
  cache_[key] = std::uint32_t(xf) + 1;
  return xf;
}

// ---- sheets -------------------------------------------------------------------------------------------

void TfrxBiffConverter::AddText(TBiffSheet& sheet, int row, int col, std::uint16_t xf,
                                std::u16string_view text) {
  // One trailing CR LF is dropped. An empty text still becomes a blank cell carrying the format,
  // so borders and fill show.
  if (text.ends_with(u"\r\n")) text.remove_suffix(2);
  if (text.empty()) {
    sheet.AddBlank(row, col, xf);
    return;
  }
  // Text without CR goes in unchanged; otherwise every CR is removed, leaving LF as the line
  // break, and a text made only of CRs becomes blank.
  if (text.find(u'\r') == std::u16string_view::npos) {
    sheet.AddText(row, col, xf, o_.Workbook->AddString(text));
    return;
  }
  std::u16string t(text);
  std::erase(t, u'\r');
  if (t.empty())
    sheet.AddBlank(row, col, xf);
  else
    sheet.AddText(row, col, xf, o_.Workbook->AddString(t));
}

void TfrxBiffConverter::AddRichText(TBiffSheet& sheet, int row, int col, std::uint16_t xf,
                                    const TfrxIEMObject& obj) {
  const TfrxIEMStyle& style = *obj.Style;
  TfrxHTMLTagsList parser;
  parser.SetDefaults(style.Font.Color, style.Font.Size, style.Font.Style);
  TBiffUCS ucs;
  std::u16string plain;
  std::vector<TfrxHTMLTag> tags;
  TColor lastColor = 0;
  // -1 matches no real style, so the first character always opens a run.
  int lastStyle = -1;
  const std::vector<std::u16string>& lines = obj.Memo();
  // Each memo line has its HTML tags expanded into plain text with one tag per character, and
  // lines are joined by LF.
  for (std::size_t li = 0; li < lines.size(); ++li) {
    std::u16string line = lines[li];
    std::erase(line, u'\r');
    if (li > 0) ucs.Text += u'\n';
    // An empty line still contributed its LF before being skipped.
    if (line.empty()) continue;
    parser.ExpandHTMLTags(line, plain, tags);
    for (std::size_t k = 0; k < plain.size(); ++k) {
      // Characters past the end of the tag list use a default tag.
      const TfrxHTMLTag& t = k < tags.size() ? tags[k] : TfrxHTMLTag{};
      const int st = t.Style & (kFontBold | kFontItalic | kFontUnderline | kFontStrikeOut);
      // A run starts where bold, italic, underline, strike-out or the colour changes, but none
      // starts once the text is past kMaxCellText, so later text keeps the last run's font.
      if (ucs.Text.size() <= TBiffUCS::kMaxCellText && (st != lastStyle || t.Color != lastColor)) {
        ucs.Runs.push_back({std::uint16_t(ucs.Text.size()), styles_.Font(style, t.Color, std::uint8_t(st))});
        lastStyle = st;
        lastColor = t.Color;
      }
      ucs.Text += plain[k];
    }
  }
  while (!ucs.Text.empty() && ucs.Text.back() == u'\n') ucs.Text.pop_back();
  // After the trailing LFs are trimmed, runs that would start at or past the new end are dropped.
  std::erase_if(ucs.Runs, [&](const TBiffRun& r) { return r.Pos >= ucs.Text.size(); });
  // A memo with no visible text becomes a blank formatted cell.
  if (ucs.Text.empty()) {
    sheet.AddBlank(row, col, xf);
    return;
  }
  sheet.AddText(row, col, xf, o_.Workbook->AddString(ucs));
}

void TfrxBiffConverter::MakeCell(TBiffSheet& sheet, int row, int col, TfrxIEMObject* obj, bool firstVisit) {
  const bool picture = !obj->IsText;
  // The format is taken first, so blanks also carry borders and fill; pictures get a format
  // without background.
  const std::uint16_t xf = styles_.CellFormat(*o_.Matrix, obj->StyleIndex, !picture, obj->RTL);
  // Later visits of a spanning object, and every picture cell, get only a formatted blank; the
  // content goes into the object's first cell.
  if (!firstVisit || picture) {
    sheet.AddBlank(row, col, xf);
    return;
  }
  // One line (the usual case) is used where it is; more are joined with CR LF.
  const std::vector<std::u16string>& lines = obj->Memo();
  std::u16string joined;
  if (lines.size() > 1) joined = obj->Text();
  const std::u16string_view text =
      lines.size() == 1 ? std::u16string_view(lines[0]) : std::u16string_view(joined);
  // Text starting with '=' is compiled without the '=' into formula tokens. If compiling throws,
  // the text, '=' included, is written as plain text.
  if (o_.ExportFormulas && !text.empty() && text[0] == u'=') {
    try {
      TBiffFormulaCompiler compiler(&o_.Workbook->Links());
      std::vector<std::uint8_t> tokens = compiler.Compile(std::u16string_view(text).substr(1));
      sheet.AddFormula(row, col, xf, std::move(tokens));
      return;
    } catch (const Exception&) {
      AddText(sheet, row, col, xf, text);
      return;
    }
  }
  // Rich text is built from the memo lines rather than the joined text.
  if (obj->HTMLTags && obj->Style) {
    AddRichText(sheet, row, col, xf, *obj);
    return;
  }
  if (obj->Style) {
    const TfrxIEMFormat& f = obj->Style->DisplayFormat;
    double v = 0;
    if (f.Kind == TfrxFormatKind::fkNumeric) {
      const std::string& d = f.DecimalSeparator;
      // The separator is the format's own first byte when that is ASCII, the first UTF-16 unit of
      // its UTF-8 text otherwise, and the default settings' separator when it is empty.
      const char16_t sep = d.empty()                                 ? char16_t(Fmt().DecimalSeparator)
                           : static_cast<unsigned char>(d[0]) < 0x80 ? char16_t(d[0])
                                                                     : Utf8ToUtf16(d).front();
      // A numeric cell whose text has no digit, such as "n/a", falls through and stays text.
      if (BiffParseNumber(text, sep, v)) {
        sheet.AddNumber(row, col, xf, v);
        return;
      }
    } else if (f.Kind == TfrxFormatKind::fkDateTime) {
      // CR and LF are removed, so a date and a time on two memo lines still parse.
      std::u16string t(text);
      std::erase(t, u'\r');
      std::erase(t, u'\n');
      if (BiffParseDateTime(t, v)) {
        sheet.AddNumber(row, col, xf, v);
        return;
      }
    }
  }
  AddText(sheet, row, col, xf, text);
}

std::unique_ptr<TBiffSheet> TfrxBiffConverter::Convert() {
  TfrxIEMatrix& m = *o_.Matrix;
  auto sheet = std::make_unique<TBiffSheet>();
  if (!o_.SheetName.empty()) {
    sheet->Name = o_.SheetName;
  } else {
    sheet->Name = u"Page " + Utf8ToUtf16(std::to_string(o_.SheetNumber));
  }
  if (!o_.GridLines) sheet->Window2.Options &= std::uint16_t(~TBiffWindow2::kGridLines);
  const TfrxPageInfo& pi = o_.PageInfo;
  // The page sizes are in millimetres; dividing by 25.4 stores the margins in inches.
  sheet->LeftMargin = pi.LeftMargin / 25.4;
  sheet->TopMargin = pi.TopMargin / 25.4;
  sheet->RightMargin = pi.RightMargin / 25.4;
  sheet->BottomMargin = pi.BottomMargin / 25.4;
  sheet->PageSetup.Portrait = pi.Orientation != TPrinterOrientation::poLandscape;
  // Paper sizes of 0 or less, or 118 and above, become 9, which is also TfrxPageInfo's default.
  sheet->PageSetup.PaperSize = pi.PaperSize <= 0 || (pi.PaperSize >= 118) ? 9 : std::uint16_t(pi.PaperSize);
  sheet->PageSetup.Copies = std::uint16_t(std::clamp(pi.Copies, 1, 32767));

  // A negative start counts as 0.
  const int fc = std::max(0, o_.FirstCol), fr = std::max(0, o_.FirstRow);
  // 0 means as many as the sheet takes, 255 columns or 65535 rows. The count is then cut to the
  // grid left after the start and to the room after the offset: Cols 0, Width 11, FirstCol 2 and
  // ColOffset 250 give min(255, 8, 5) = 5.
  int cols = o_.Cols == 0 ? 255 : o_.Cols, rows = o_.Rows == 0 ? 65535 : o_.Rows;
  cols = std::min(cols, m.Width() - 1 - fc);
  rows = std::min(rows, m.Height() - 1 - fr);
  cols = std::min(cols, 255 - o_.ColOffset);
  rows = std::min(rows, 65535 - o_.RowOffset);
  // A range wholly outside leaves 0, and the sheet gets only its settings.
  if (cols < 0) cols = 0;
  if (rows < 0) rows = 0;

  // Streaming is switched on before any row is written.
  if (o_.StreamCells) sheet->StreamCells(o_.Workbook->CellStream());
  const double px = 96 / 25.4;  // pixels per millimetre
  double rowFit = 1;
  // On a multi-sheet fit, rows shrink so that their pixel height, plus 2 and plus one per row,
  // fits the printable height in millimetres. Rows are never enlarged: 2000 px over 10 rows is
  // 532.3 mm, so a 277 mm page gives 0.52.
  if (o_.FitPages && !o_.SingleSheet) {
    const double total = rows > 0 ? m.GetYPosById(fr + rows) - m.GetYPosById(fr) : 0;
    rowFit =
        total > 0 ? (pi.PaperHeight - pi.TopMargin - pi.BottomMargin) / ((total + 2 + rows) * 25.4 / 96) : 0;
    if (rowFit > 1) rowFit = 1;
  }

  // Rows: the height, then the cells.
  int page = o_.FirstPage;
  for (int r = 0; r < rows; ++r) {
    const int y = fr + r, sheetRow = o_.RowOffset + r;
    // The height runs to the next grid line; the last grid row runs to the printable height in
    // pixels.
    const double h = y + 1 < m.Height()
                         ? m.GetYPosById(y + 1) - m.GetYPosById(y)
                         : (pi.PaperHeight - pi.TopMargin - pi.BottomMargin) * px - m.GetYPosById(y);
    // Pixels are rounded and multiplied by 15, so 20 px becomes 300 before scaling and the clamp
    // to 0..8192.
    const double twips = std::round(h) * 15 * o_.RowHeightScale * rowFit;
    sheet->SetRowHeight(sheetRow, std::uint16_t(std::clamp(std::lround(twips), 0L, 8192L)));
    // When a row's top passes the current page's bottom, a break goes before it, except on the
    // first row. The loop then skips every page whose bottom is above the row, so crossing several
    // short pages gives one break.
    if (o_.SingleSheet && page < m.PagesCount() && m.GetYPosById(y) > m.GetPage(page).Value) {
      if (r > 0) sheet->AddPageBreak(sheetRow);
      while (page < m.PagesCount() && m.GetYPosById(y) > m.GetPage(page).Value) ++page;
    }
    for (int c = 0; c < cols; ++c) {
      const int x = fc + c, i = m.Cell(x, y);
      // A negative index is an empty grid cell and writes nothing.
      if (i < 0) continue;
      TfrxIEMObject* obj = m.GetObjectById(i);
      if (!obj) continue;
      // Counter is only ever incremented here, so a value of 1 marks the object's first cell.
      ++obj->Counter;
      const bool first = obj->Counter == 1;
      MakeCell(*sheet, sheetRow, o_.ColOffset + c, obj, first);
      if (first) {
        int ox, oy, dx, dy;
        m.GetObjectPos(i, ox, oy, dx, dy);
        // The merged area is clipped to the written range: with ox 3, FirstCol 5 and dx 4, it
        // starts at ColOffset and ends at ColOffset + 1.
        const int left = o_.ColOffset + std::max(ox - fc, 0), top = o_.RowOffset + std::max(oy - fr, 0);
        const int right = std::min(o_.ColOffset + ox - fc + dx - 1, o_.ColOffset + cols - 1);
        const int bottom = std::min(o_.RowOffset + oy - fr + dy - 1, o_.RowOffset + rows - 1);
        if (right >= left && bottom >= top) sheet->AddMergedRange(left, top, right, bottom);
      }
    }
    // Each row is flushed once its cells are written.
    sheet->FlushRowsBefore(sheetRow + 1);
  }
  // The next sheet's cells go into the same stream: this one's are finished.
  sheet->FlushRowsBefore(TBiffSheet::kMaxRow + 1);

  // Column widths.
  double fit = 1;
  // Columns shrink like rows, by pixel width plus one per column; an empty range or a non-positive
  // divisor keeps 1.
  if (o_.FitPages) {
    const double total = cols > 0 ? m.GetXPosById(fc + cols) - m.GetXPosById(fc) : 0;
    const double divisor = (total + cols) * 25.4 / 96;
    fit = divisor > 0 ? (pi.PaperWidth - pi.LeftMargin - pi.RightMargin) / divisor : 1;
    if (fit > 1 || divisor <= 0) fit = 1;
  }
  for (int c = 0; c < cols; ++c) {
    const int x = fc + c;
    // The last grid column runs to the paper width minus the right margin, in pixels.
    const double w = x + 1 < m.Width() ? m.GetXPosById(x + 1) - m.GetXPosById(x)
                                       : (pi.PaperWidth - pi.RightMargin) * px - m.GetXPosById(x);
    // The pixel width is rounded and scaled by the width of "0": 64 px with ZeroWidth 7 gives 64 *
    // 24576 / 504 ≈ 3121.
    const double units = std::round(w) * 24576 / (o_.ZeroWidth * 72) * fit;
    sheet->SetColWidth(o_.ColOffset + c, std::uint16_t(std::clamp(std::lround(units), 0L, 65535L)));
  }

  // Pictures.
  if (o_.Pictures) {
    auto place = [&](int i) {
      TfrxIEMObject* obj = m.GetObjectById(i);
      if (!obj || obj->IsText) return;
      int ox, oy, dx, dy;
      m.GetObjectPos(i, ox, oy, dx, dy);
      // Only a picture whose whole area lies inside the range is placed; one reaching past it is
      // dropped.
      if (ox < fc || oy < fr || ox + dx > fc + cols || oy + dy > fr + rows) return;
      const std::shared_ptr<const TBitmap> image = obj->Image();
      // An object without an image, or with a zero-sized one, is skipped.
      if (!image || image->Width() <= 0 || image->Height() <= 0) return;
      TEscherShape shape;
      shape.Blip = o_.Workbook->AddPicture(ConvertPicture(*image, TfrxPictureType::gpPNG));
      shape.Col1 = std::uint16_t(o_.ColOffset + ox - fc);
      shape.Row1 = std::uint16_t(o_.RowOffset + oy - fr);
      // The second corner is one past the last cell the object covers.
      shape.Col2 = std::uint16_t(o_.ColOffset + ox - fc + dx);
      shape.Row2 = std::uint16_t(o_.RowOffset + oy - fr + dy);
      sheet->AddPicture(shape);
    };
    // A given list limits the scan to those objects; otherwise every matrix object is checked.
    if (o_.PictureObjects) {
      for (int i : *o_.PictureObjects) place(i);
    } else {
      for (int i = 0; i < m.ObjectsCount(); ++i) place(i);
    }
  }
  return sheet;
}

}  // namespace lapora
