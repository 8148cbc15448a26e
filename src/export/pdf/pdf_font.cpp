/*
 * Turns report fonts into PDF composite fonts: each TfrxPDFFont turns text into 4-digit hex glyph
 * codes for content streams and records every glyph it hands out, with its advance and the text it
 * stands for. At document end, WriteObjects emits the objects of one font from that record: an
 * optional subset font file, descriptor, ToUnicode map, CID font with widths, and the Type 0 font.
 * TPdfFontList hands out one TfrxPDFFont per name and style, numbering their resources in creation
 * order. Glyphs must all be recorded through AppendGlyphCodes before WriteObjects runs, since the
 * subset, map and widths cover only the recorded glyphs.
 */
#include "export/pdf/pdf_font.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iostream>

#include "export/pdf/pdf_output.h"
#include "export/pdf/truetype.h"

namespace lapora {

namespace {

// Case-insensitive for ASCII letters only; strings of different lengths never match.
bool SameFamily(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

// Fonts whose names match one of these exactly are asked for without bold or italic, so they carry
// no style suffix and one font object serves every style of the name.
bool IsSimulatedStyleFont(const std::string& name) {
  static const std::string kNames[] = {std::string("\x2D\x33\x20\xB4\xB7\xC3\xAF"),
                                       std::string("\x2D\x33\x20\x30\xB4\xB7\xC3\xAF"),
                                       std::string("\x2D\x33\x20\x0E\x1D"),
                                       std::string("\x2D\x33\x20\x30\x0E\x1D"), std::string("MS UI Gothic")};
  for (const std::string& n : kNames)
    if (name == n) return true;
  return false;
}

// Bytes at or below the space, at or above 127, and delimiters become "#" plus two hex digits, so
// "Arial Narrow" in bold becomes "Arial#20Narrow,Bold"; the suffix is left off for simulated-style
// fonts.
std::string PdfFontName(const std::string& name, std::uint8_t style, bool simulatedStyles) {
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : name) {
    // "#" itself and control characters are escaped too, so that the name
    // reads back as written.
    if (c <= 32 || std::strchr("()%<>[]{}/#", c) || c >= 127) {
      s += '#';
      s += hex[c >> 4];
      s += hex[c & 15];
    } else {
      s += char(c);
    }
  }
  if (!simulatedStyles && (style & (kFontBold | kFontItalic))) {
    s += ',';
    if (style & kFontBold) s += "Bold";
    if (style & kFontItalic) s += "Italic";
  }
  return s;
}

// Only bold and italic are kept from the style; the instance is made with Height -1000, and
// substitute_ is set when the font service resolves the name to a family whose name differs beyond
// letter case.
TfrxPDFFont::TfrxPDFFont(const std::string& name, std::uint8_t style, int index)
    : name_(name), style_(style & (kFontBold | kFontItalic)), simulated_(IsSimulatedStyleFont(name)) {
  resource_ = "/F" + std::to_string(index);
  pdfName_ = PdfFontName(name_, style_, simulated_);
  desc_.Name = name_;
  desc_.Height = -1000;
  desc_.Style = simulated_ ? 0 : style_;
  TFontService& fs = TFontService::Instance();
  inst_ = fs.Get(desc_);
  substitute_ = !SameFamily(fs.ResolveFamily(name_, desc_.Style), name_);
  // One slot per 16-bit glyph number; -1 means the glyph is not yet in used_, otherwise the slot
  // holds its position there.
  glyphSlot_.assign(65536, -1);
}

const std::vector<TShapedGlyph>& TfrxPDFFont::ShapeCached(std::u16string_view text, bool rtl) {
  // Report lines repeat a lot (column titles, labels, page footers); the key
  // carries the direction in its first unit.
  cacheKey_.clear();
  cacheKey_ += rtl ? u'R' : u'L';
  cacheKey_.append(text);
  auto it = cache_.find(cacheKey_);
  if (it != cache_.end()) return it->second;
  // Past 4096 entries the whole cache is dropped rather than trimmed.
  if (cache_.size() > 4096) cache_.clear();
  return cache_.emplace(cacheKey_, inst_->Shape(text, rtl)).first->second;
}

// Fills per-character tables for 0x20 to 0xFF, skipping 0x7F to 0x9F and characters without a
// glyph (index 0) or with a glyph number above 0xFFFF; the advance is clamped to 0..32767 and the
// hex code is prepared once. Every pair starts as unknown.
void TfrxPDFFont::PrepareSimple() {
  simpleReady_ = true;
  simplePair_.assign(256 * 256, kPairUnknown);
  for (char16_t c = 0x20; c < 0x100; ++c) {
    if (c >= 0x7F && c < 0xA0) continue;
    const std::uint32_t g = inst_->GlyphIndex(c);
    if (g == 0 || g > 0xFFFF) continue;
    simpleGlyph_[c] = std::uint16_t(g);
    simpleAdvance_[c] = std::int16_t(std::clamp(inst_->CharWidth(c), 0, 32767));
    std::string hex;
    PdfHex4(hex, g);
    std::memcpy(simpleHex_[c], hex.data(), 4);
  }
}

// The verdict is stored either way, so each pair is shaped at most once per font.
bool TfrxPDFFont::CheckPair(char16_t a, char16_t b) {
  // Shaped once, when the pair is first met: a ligature or a contextual
  // form (any glyph that is not the character's own) rules it out.
  const char16_t pair[2] = {a, b};
  const std::vector<TShapedGlyph> g = inst_->Shape(std::u16string_view(pair, 2), false);
  const bool ok = g.size() == 2 && g[0].Cluster == 0 && g[1].Cluster == 1 && g[0].Glyph == simpleGlyph_[a] &&
                  g[1].Glyph == simpleGlyph_[b];
  simplePair_[std::size_t(a) * 256 + b] = ok ? kPairSimple : kPairShaped;
  return ok;
}

// Stores a glyph with the text it maps back to in the ToUnicode map; zero units become spaces.
void TfrxPDFFont::Record(std::uint32_t gid, int advance, std::u16string_view text) {
  std::u16string t(text);
  for (char16_t& c : t)
    if (c == 0) c = u' ';
  // Unpaired surrogates would make the map invalid UTF-16.
  for (std::size_t k = 0; k < t.size(); ++k) {
    const char16_t c = t[k];
    // A high surrogate followed by a low one is kept and both are skipped; any other surrogate
    // unit becomes U+FFFD.
    if (c >= 0xD800 && c < 0xDC00 && k + 1 < t.size() && t[k + 1] >= 0xDC00 && t[k + 1] < 0xE000) {
      ++k;
    } else if (c >= 0xD800 && c < 0xE000) {
      t[k] = 0xFFFD;
    }
  }
  // A glyph with no text, such as one whose cluster lies past the end, still maps to U+FFFD.
  if (t.empty()) t.assign(1, char16_t(0xFFFD));
  glyphSlot_[gid] = std::int32_t(used_.size());
  used_.push_back(UsedGlyph{gid, advance, std::move(t)});
}

void TfrxPDFFont::AppendGlyphCodes(std::u16string_view text, bool rtl, std::string& out) {
  if (!rtl) {
    // Written as simple text while it is; shaped from the start when a
    // character or a pair of them turns out not to be.
    if (!simpleReady_) PrepareSimple();
    const std::size_t at = out.size();
    // Room for the simple path's four hex digits per character; the output is cut back to its old
    // size if that path fails.
    out.resize(at + 4 * text.size());
    char* p = out.data() + at;
    bool fresh = false;  // a character whose glyph is not recorded yet
    std::size_t i = 0;
    for (char16_t prev = 0; i < text.size(); ++i) {
      const char16_t c = text[i];
      // Characters from 0x100 up, or without a simple glyph, end the simple path.
      if (c >= 0x100 || !simpleGlyph_[c]) break;
      if (prev) {
        const std::uint8_t pair = simplePair_[std::size_t(prev) * 256 + c];
        // Each adjacent pair must shape to the two characters' own glyphs; unknown pairs are
        // checked now.
        if (pair != kPairSimple && (pair == kPairShaped || !CheckPair(prev, c))) break;
      }
      std::memcpy(p, simpleHex_[c], 4);
      p += 4;
      fresh = fresh || !simpleSeen_[c];
      prev = c;
    }
    // Characters are recorded only once the whole text has passed, so a text that falls back to
    // shaping records nothing here.
    if (i == text.size()) {
      if (fresh)
        for (std::size_t k = 0; k < text.size(); ++k) {
          const char16_t c = text[k];
          if (simpleSeen_[c]) continue;
          simpleSeen_[c] = true;
          const unsigned gid = simpleGlyph_[c];
          if (glyphSlot_[gid] < 0) Record(gid, simpleAdvance_[c], text.substr(k, 1));
        }
      return;
    }
    out.resize(at);
  }
  // Left-to-right text that failed the simple path is shaped from its start, so its output never
  // mixes both paths.
  const std::vector<TShapedGlyph>& glyphs = ShapeCached(text, rtl);
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const TShapedGlyph& g = glyphs[i];
    // Only the low 16 bits fit the 4-digit code and the slot table.
    const std::uint32_t gid = g.Glyph & 0xFFFF;
    PdfHex4(out, gid);
    if (glyphSlot_[gid] >= 0) continue;
    // The text a glyph stands for is its cluster: from its first unit up to
    // the start of the next cluster (a ligature stands for all its letters).
    std::size_t start = std::min<std::size_t>(std::size_t(std::max(0, g.Cluster)), text.size());
    std::size_t end = text.size();
    // The cluster's end is the smallest cluster start above its own in any glyph order, so
    // right-to-left output works too; for "fix" with a ligature at cluster 0 and "x" at 2, the
    // ligature stands for "fi".
    for (const TShapedGlyph& o : glyphs)
      if (std::size_t(o.Cluster) > start && std::size_t(o.Cluster) < end) end = std::size_t(o.Cluster);
    Record(gid, g.Advance, text.substr(start, end - start));
  }
}

// Sum of the shaped advances at the instance's size, using the shaping cache.
int TfrxPDFFont::TextAdvance(std::u16string_view text, bool rtl) {
  int w = 0;
  for (const TShapedGlyph& g : ShapeCached(text, rtl)) w += g.Advance;
  return w;
}

void TfrxPDFFont::WriteStream(TPdfOutput& out, const std::string& data, bool compress, bool fontFile) {
  std::string h;
  // Compressed, /Length is the deflated size and /Length1 the original one, whatever the stream
  // holds; uncompressed, /Length1 is written only for font files.
  if (compress) {
    const std::string z = PdfDeflate(data);
    h = "<< /Length " + std::to_string(z.size()) + "  /Filter /FlateDecode /Length1 " +
        std::to_string(data.size()) + " >>";
    out.Line(h);
    out.Line("stream");
    out.Write(z);
  } else {
    h = "<< /Length " + std::to_string(data.size());
    if (fontFile) h += " /Length1 " + std::to_string(data.size());
    h += " >>";
    out.Line(h);
    out.Line("stream");
    out.Write(data);
  }
  // An empty line ends the data before "endstream".
  out.Line("");
  out.Line("endstream");
  out.EndObject();
}

void TfrxPDFFont::WriteObjects(TPdfOutput& out, bool embed, bool compress) {
  std::string s;
  // 1. The font file, reduced to the used glyphs.
  int fileObj = 0;
  if (embed) {
    TFontFileData file = TFontService::Instance().FontFile(desc_);
    TrueTypeWarning warn = [](const std::string& caption, const std::string& message) {
      std::cerr << caption << ": " << message << "\n";
    };
    TrueTypeCollection coll = TrueTypeCollection::Load(file.Bytes, warn);
    // The face we measured with; its glyph numbers are the ones in the text.
    const TrueTypeFont& face =
        file.FaceIndex >= 0 && std::size_t(file.FaceIndex) < coll.Fonts.size()
            ? coll.Fonts[std::size_t(file.FaceIndex)]
            : coll.Choose(TrueTypeFaceName(name_, style_ & kFontBold, style_ & kFontItalic));
    std::vector<std::uint32_t> glyphs;
    glyphs.reserve(used_.size());
    for (const UsedGlyph& g : used_) glyphs.push_back(g.Glyph);
    const std::vector<std::uint8_t> subset = face.Subset(std::move(glyphs));
    fileObj = out.BeginObject();
    WriteStream(out, std::string(subset.begin(), subset.end()), compress, true);
  }

  // 2. The descriptor.
  const TOutlineTextMetric m = inst_->OutlineMetrics();
  const TTextMetric& tm = m.otmTextMetrics;
  const int descriptor = out.BeginObject();
  out.Line("<<");
  out.Line("/Type /FontDescriptor");
  out.Line("/FontName /" + pdfName_);
  out.Line("/FontFamily /" + pdfName_);
  out.Line("/Flags 32");
  out.Line("/FontBBox [" + std::to_string(m.otmrcFontBox.Left) + " " + std::to_string(m.otmrcFontBox.Bottom) +
           " " + std::to_string(m.otmrcFontBox.Right) + " " + std::to_string(m.otmrcFontBox.Top) + " ]");
  // Stored in tenths of a degree; the dictionary wants degrees.
  out.Line("/ItalicAngle " + std::to_string(m.otmItalicAngle / 10));
  out.Line("/Ascent " + std::to_string(m.otmAscent));
  out.Line("/Descent " + std::to_string(m.otmDescent));
  out.Line("/Leading " + std::to_string(tm.tmInternalLeading));
  out.Line("/CapHeight " + std::to_string(tm.tmHeight));
  // Weight 400 gives 400/65 ≈ 6.15, squared ≈ 37.9, rounded 38, plus 50 is 88.
  const double stem = tm.tmWeight / 65.0;
  out.Line("/StemV " + std::to_string(std::lround(stem * stem) + 50));
  out.Line("/AvgWidth " + std::to_string(tm.tmAveCharWidth));
  out.Line("/MxWidth " + std::to_string(tm.tmMaxCharWidth));
  out.Line("/MissingWidth " + std::to_string(tm.tmAveCharWidth));
  if (fileObj) out.Line("/FontFile2 " + std::to_string(fileObj) + " 0 R");
  out.Line(">>");
  out.EndObject();

  // 3. The ToUnicode map.
  std::string cmap;
  cmap.reserve(256 + used_.size() * 16);
  cmap +=
      "/CIDInit /ProcSet findresource begin\r\n12 dict begin\r\nbegincmap\r\n/CIDSystemInfo\r\n"
      "<< /Registry (Adobe)\r\n/Ordering (UCS)\r\n/Ordering (Identity)\r\n/Supplement 0\r\n>> def\r\n";
  std::string cmapName = pdfName_;
  // "Arial,Bold" becomes the map name "Arial+Bold".
  std::replace(cmapName.begin(), cmapName.end(), ',', '+');
  cmap += "/CMapName /" + cmapName +
          " def\r\n/CMapType 2 def\r\n1 begincodespacerange\r\n<0000> <FFFF>\r\n"
          "endcodespacerange\r\n";
  // A bfchar block may hold at most 100 entries.
  for (std::size_t i = 0; i < used_.size(); i += 100) {
    const std::size_t n = std::min<std::size_t>(100, used_.size() - i);
    cmap += std::to_string(n) + " beginbfchar\r\n";
    for (std::size_t k = i; k < i + n; ++k) {
      cmap += '<';
      PdfHex4(cmap, used_[k].Glyph);
      cmap += "> <";
      for (char16_t c : used_[k].Text) PdfHex4(cmap, c);
      cmap += ">\r\n";
    }
    cmap += "endbfchar\r\n";
  }
  cmap += "endcmap\r\nCMapName currentdict /CMap defineresource pop\r\nend\r\nend\r\n";
  const int toUnicode = out.BeginObject();
  WriteStream(out, cmap, compress, false);

  // 4. The character collection.
  const int sysInfo = out.BeginObject();
  out.Line("<<");
  out.Line("/Registry (Adobe) /Ordering (Identity) /Supplement 0");
  out.Line(">>");
  out.EndObject();

  // 5. The CID font with the widths of the used glyphs.
  const int cidFont = out.BeginObject();
  out.Line("<<");
  out.Line("/Type /Font");
  out.Line("/Subtype /CIDFontType2");
  out.Line("/BaseFont /" + pdfName_);
  out.Line("/CIDSystemInfo " + std::to_string(sysInfo) + " 0 R");
  out.Line("/FontDescriptor " + std::to_string(descriptor) + " 0 R");
  // Each glyph gets its own "gid [advance]" entry, in the order glyphs were recorded.
  s = "/W [ ";
  for (const UsedGlyph& g : used_) {
    PdfInt(s, g.Glyph);
    s += " [";
    PdfInt(s, g.Advance);
    s += "] ";
  }
  out.Line(s);
  out.Line("]");
  out.Line(">>");
  out.EndObject();

  // 6. The Type 0 font under its reserved number.
  if (!ObjectNumber) ObjectNumber = out.ReserveObject();
  out.BeginObject(ObjectNumber);
  out.Line("<<");
  out.Line("/Type /Font");
  out.Line("/Subtype /Type0");
  out.Line("/BaseFont /" + pdfName_);
  out.Line("/Encoding /Identity-H");
  out.Line("/DescendantFonts [" + std::to_string(cidFont) + " 0 R]");
  out.Line("/ToUnicode " + std::to_string(toUnicode) + " 0 R");
  out.Line(">>");
  out.EndObject();
}

// Style is cut to bold and italic; the font asked for last is tried first, and for simulated-style
// names any style matches the font already made.
TfrxPDFFont& TPdfFontList::Get(const std::string& name, std::uint8_t style) {
  style &= kFontBold | kFontItalic;
  if (last_ && last_->Name() == name && (last_->Simulated() || last_->Style() == style)) return *last_;
  const bool simulated = IsSimulatedStyleFont(name);
  for (auto& f : fonts_)
    if (f->Name() == name && (simulated || f->Style() == style)) return *(last_ = f.get());
  // The new font's resource is "/F" followed by the count of fonts before it.
  fonts_.push_back(std::make_unique<TfrxPDFFont>(name, style, int(fonts_.size())));
  return *(last_ = fonts_.back().get());
}

}  // namespace lapora
