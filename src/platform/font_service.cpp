/*
 * Maps font requests to installed font files through fontconfig, opens them with FreeType and
 * HarfBuzz, and serves per-size metrics, advance widths, shaped glyph runs and rendered glyph
 * bitmaps. TFontService resolves a name and style to a file and face index, shares one TFontFace
 * per file and index, and caches one TFontInstance per name, height, style and charset. A
 * TFontInstance scales the face's design units to its em size and keeps lazily filled width blocks
 * and an upright glyph cache. Callers that change the shared FreeType face lock its mutex; the
 * service's own mutex guards its maps. ICU supplies the bidi runs that Shape and VisualOrder use.
 */
#include "platform/font_service.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_SFNT_NAMES_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_IDS_H
#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "base/strings.h"

namespace lapora {

namespace {

// Serialises creating and destroying faces on the one shared FreeType library, which FreeType
// requires.
std::mutex& LibraryMutex() {
  static std::mutex m;
  return m;
}

// Initialised on first call; if FT_Init_FreeType fails the throw leaves the static uninitialised,
// so the next call tries again.
FT_Library Library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) throw EFontError("Cannot initialise the font library");
    return l;
  }();
  return lib;
}

// Rounds halves away from zero, e.g. 2.5 gives 3 and -2.5 gives -3.
int RoundInt(double v) {
  return int(std::lround(v));
}

// Advances i past one UTF-16 unit, or past two for a valid surrogate pair; a lone surrogate comes
// back as its own value.
char32_t NextCodePoint(std::u16string_view s, std::size_t& i) {
  char32_t c = s[i++];
  if (c >= 0xD800 && c < 0xDC00 && i < s.size() && s[i] >= 0xDC00 && s[i] < 0xE000) {
    // E.g. 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    c = 0x10000 + ((c - 0xD800) << 10) + (s[i] - 0xDC00);
    ++i;
  }
  return c;
}

// Returns the first Microsoft-platform record for the id whose low ten language bits are 0x09,
// decoded from big-endian UTF-16 (an odd trailing byte is dropped); otherwise the first Macintosh
// record's raw bytes, or an empty string.
std::string SfntName(FT_Face face, unsigned id) {
  FT_UInt n = FT_Get_Sfnt_Name_Count(face);
  std::string mac;
  for (FT_UInt i = 0; i < n; ++i) {
    FT_SfntName nm;
    if (FT_Get_Sfnt_Name(face, i, &nm) != 0 || nm.name_id != id) continue;
    if (nm.platform_id == TT_PLATFORM_MICROSOFT && (nm.language_id & 0x3FF) == 0x09) {
      std::u16string w;
      for (FT_UInt k = 0; k + 1 < nm.string_len; k += 2)
        w.push_back(char16_t((nm.string[k] << 8) | nm.string[k + 1]));
      return Utf16ToUtf8(w);
    }
    if (nm.platform_id == TT_PLATFORM_MACINTOSH && mac.empty())
      mac.assign(reinterpret_cast<const char*>(nm.string), nm.string_len);
  }
  return mac;
}

}  // namespace

// One opened face with its HarfBuzz font at the face's own unit scale. The
// FreeType face is not thread-safe, so every use takes the mutex.
class TFontFace {
 public:
  TFontFace(const std::string& file, int index) : file_(file), index_(index) {
    std::lock_guard<std::mutex> lk(LibraryMutex());
    if (FT_New_Face(Library(), file.c_str(), index, &face_) != 0 || !face_)
      throw EFontError("Cannot load font file " + file);
    Init();
  }
  // FreeType reads from bytes_ in place, so bytes_ must outlive face_; only face index 0 of the
  // data is opened.
  TFontFace(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
    std::lock_guard<std::mutex> lk(LibraryMutex());
    if (bytes_.empty() ||
        FT_New_Memory_Face(Library(), bytes_.data(), FT_Long(bytes_.size()), 0, &face_) != 0 || !face_)
      throw EFontError("The font data cannot be read");
    // Unlike the file constructor, a failing Init here releases the face before rethrowing.
    try {
      Init();
    } catch (...) {
      FT_Done_Face(face_);
      throw;
    }
  }
  // The destructor body runs before bytes_ is destroyed, so both the HarfBuzz font and the
  // FreeType face, which read bytes_ without a copy, go first.
  ~TFontFace() {
    if (hb_font_) hb_font_destroy(hb_font_);
    std::lock_guard<std::mutex> lk(LibraryMutex());
    if (face_) FT_Done_Face(face_);
  }

  void Init() {
    if (!FT_IS_SCALABLE(face_)) throw EFontError("The font has no outlines");
    // A zero units-per-em falls back to 2048 before the range check.
    upem_ = face_->units_per_EM ? face_->units_per_EM : 2048;
    if (upem_ < 16 || upem_ > 16384) throw EFontError("The font has a bad em size");
    FT_Select_Charmap(face_, FT_ENCODING_UNICODE);
    // These table pointers stay null for fonts without those SFNT tables, so every reader checks
    // them; they point into memory owned by face_.
    os2_ = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2));
    hhea_ = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face_, FT_SFNT_HHEA));
    post_ = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face_, FT_SFNT_POST));
    head_ = static_cast<TT_Header*>(FT_Get_Sfnt_Table(face_, FT_SFNT_HEAD));
    // The OS/2 Windows ascent and descent are used only if their sum is positive; FreeType's
    // descender is negative, hence the negation.
    win_ascent_ = os2_ && os2_->usWinAscent + os2_->usWinDescent > 0 ? os2_->usWinAscent : face_->ascender;
    win_descent_ =
        os2_ && os2_->usWinAscent + os2_->usWinDescent > 0 ? os2_->usWinDescent : -face_->descender;
    // E.g. with upem 1000 the fallback is ascent 900 and descent 200.
    if (win_ascent_ + win_descent_ <= 0) {
      win_ascent_ = upem_ * 9 / 10;
      win_descent_ = upem_ / 5;
    }
    // Glyph 0's advance is what WidthBlock uses for characters the face does not map.
    missing_glyph_advance_ = DesignAdvance(0);
    // HarfBuzz reads the same file on its own, at the face's unit scale.
    hb_blob_t* blob =
        bytes_.empty() ? hb_blob_create_from_file(file_.c_str())
                       : hb_blob_create(reinterpret_cast<const char*>(bytes_.data()), unsigned(bytes_.size()),
                                        HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* hface = hb_face_create(blob, unsigned(index_));
    hb_blob_destroy(blob);
    hb_font_ = hb_font_create(hface);
    hb_face_destroy(hface);
    // The HarfBuzz scale equals the em size in units, so shaped advances come out in font units.
    hb_font_set_scale(hb_font_, upem_, upem_);
  }

  // Advance of a glyph in font units (caller holds the mutex).
  int DesignAdvance(FT_UInt glyph) {
    FT_Fixed adv = 0;
    if (FT_Get_Advance(face_, glyph, FT_LOAD_NO_SCALE, &adv) != 0) return 0;
    return int(adv);
  }

  // Both handles are owned here and released in the destructor.
  FT_Face face_ = nullptr;
  hb_font_t* hb_font_ = nullptr;
  std::mutex mutex_;
  std::string file_;
  int index_ = 0;
  std::vector<std::uint8_t> bytes_;
  int upem_ = 2048;
  // In font units, with the descent stored as a positive distance below the baseline.
  int win_ascent_ = 0;
  int win_descent_ = 0;
  int missing_glyph_advance_ = 0;
  TT_OS2* os2_ = nullptr;
  TT_HoriHeader* hhea_ = nullptr;
  TT_Postscript* post_ = nullptr;
  TT_Header* head_ = nullptr;
};

// Per-size caches: character advances in blocks of 256 code points (filled
// once, then read without locking) and rendered upright glyphs.
struct TFontInstance::Cache {
  // One slot per 256 code points up to U+10FFFF, 4352 in all; every slot starts null.
  static constexpr unsigned kBlocks = 0x110000 / 256;
  std::array<std::atomic<const std::int16_t*>, kBlocks> blocks{};
  // Keeps the width arrays alive for the cache's lifetime, so pointers published in blocks stay
  // valid.
  std::vector<std::unique_ptr<std::int16_t[]>> owned;
  std::mutex mutex;
  // Keyed by code point alone, since one instance has a single size and style.
  std::unordered_map<char32_t, std::shared_ptr<const TGlyphRaster>> upright;
};

// Worked case: upem 2048, win ascent 1854, descent 434 (cell 2288) and Height 20 give em
// 40960/2288 ≈ 17.90, ascent 16, descent 4, height 20 and internal leading 2.
TFontInstance::TFontInstance(std::shared_ptr<TFontFace> face, const TFontDesc& desc)
    : face_(std::move(face)), desc_(desc), cache_(std::make_unique<Cache>()) {
  TFontFace& f = *face_;
  const double cell = f.win_ascent_ + f.win_descent_;
  // A negative Height is the em size itself, a positive one is the whole cell height, and zero
  // defaults to an em of 16.
  if (desc.Height < 0)
    em_ = -double(desc.Height);
  else if (desc.Height > 0)
    em_ = desc.Height * f.upem_ / cell;
  else
    em_ = 16;
  if (em_ > 100000) em_ = 100000;
  const double k = em_ / f.upem_;
  tm_.tmAscent = RoundInt(f.win_ascent_ * k);
  tm_.tmDescent = RoundInt(f.win_descent_ * k);
  tm_.tmHeight = tm_.tmAscent + tm_.tmDescent;
  tm_.tmInternalLeading = std::max(0, tm_.tmHeight - RoundInt(em_));
  if (f.hhea_) {
    // hhea Descender is negative, so the gap is the line gap less any part of the Windows cell
    // beyond the hhea ascent-to-descent span; a negative result clamps to 0.
    int gap = f.hhea_->Line_Gap - (int(cell) - (f.hhea_->Ascender - f.hhea_->Descender));
    tm_.tmExternalLeading = std::max(0, RoundInt(gap * k));
    tm_.tmMaxCharWidth = RoundInt(f.hhea_->advance_Width_Max * k);
  } else {
    tm_.tmMaxCharWidth = RoundInt(f.face_->max_advance_width * k);
  }
  if (f.os2_ && f.os2_->xAvgCharWidth > 0)
    tm_.tmAveCharWidth = RoundInt(f.os2_->xAvgCharWidth * k);
  else
    tm_.tmAveCharWidth = CharWidth('x');
  bool face_bold = (f.face_->style_flags & FT_STYLE_FLAG_BOLD) != 0;
  tm_.tmWeight = (desc.Style & kFontBold) || face_bold ? 700 : 400;
  // A valid OS/2 weight class replaces the flag-based guess, except a bold request on a class
  // below 600 gives 700; e.g. class 300 without bold stays 300.
  if (f.os2_ && f.os2_->usWeightClass >= 100 && f.os2_->usWeightClass <= 1000)
    tm_.tmWeight = (desc.Style & kFontBold) && f.os2_->usWeightClass < 600 ? 700 : f.os2_->usWeightClass;
  tm_.tmItalic = (desc.Style & kFontItalic) != 0;
  tm_.tmUnderlined = (desc.Style & kFontUnderline) != 0;
  tm_.tmStruckOut = (desc.Style & kFontStrikeOut) != 0;
  tm_.tmCharSet = std::uint8_t(desc.Charset == DEFAULT_CHARSET ? ANSI_CHARSET : desc.Charset);
  if (f.os2_) {
    tm_.tmFirstChar = char16_t(f.os2_->usFirstCharIndex);
    tm_.tmLastChar = char16_t(f.os2_->usLastCharIndex);
    tm_.tmDefaultChar = f.os2_->usDefaultChar;
    // A zero break character in OS/2 defaults to the space.
    tm_.tmBreakChar = f.os2_->usBreakChar ? f.os2_->usBreakChar : 32;
  }
  // Variable pitch, TrueType, and the family class guessed from the face.
  tm_.tmPitchAndFamily = std::uint8_t((FT_IS_FIXED_WIDTH(f.face_) ? 0 : 1) | 4 | 2);
}

TFontInstance::~TFontInstance() = default;

const std::string& TFontInstance::FileName() const {
  return face_->file_;
}
int TFontInstance::FaceIndex() const {
  return face_->index_;
}

// Advances for code points block*256 through block*256+255, scaled to the em size; the first call
// per block fills it, and later calls read it without locking.
const std::int16_t* TFontInstance::WidthBlock(unsigned block) const {
  const std::int16_t* p = cache_->blocks[block].load(std::memory_order_acquire);
  if (p) return p;
  auto widths = std::make_unique<std::int16_t[]>(256);
  {
    std::lock_guard<std::mutex> lk(face_->mutex_);
    const double k = em_ / face_->upem_;
    for (unsigned i = 0; i < 256; ++i) {
      char32_t c = block * 256 + i;
      FT_UInt g = FT_Get_Char_Index(face_->face_, c);
      int adv = g ? face_->DesignAdvance(g) : face_->missing_glyph_advance_;
      // Advances are clamped to 32767 to fit int16.
      widths[i] = std::int16_t(std::min(32767, RoundInt(adv * k)));
    }
  }
  // Double-checked publication: if another thread published this block first, its array is
  // returned and this one is freed on return.
  std::lock_guard<std::mutex> lk(cache_->mutex);
  p = cache_->blocks[block].load(std::memory_order_acquire);
  if (p) return p;
  p = widths.get();
  cache_->owned.push_back(std::move(widths));
  cache_->blocks[block].store(p, std::memory_order_release);
  return p;
}

// Code points past U+10FFFF are measured as U+FFFD, which keeps the block index below kBlocks;
// e.g. U+1F600 reads block 0x1F6, entry 0.
int TFontInstance::CharWidth(char32_t c) const {
  if (c >= 0x110000) c = 0xFFFD;
  return WidthBlock(c >> 8)[c & 0xFF];
}

// extents must hold text.size() entries; each holds the running width up to and including the
// character at that UTF-16 index, and both units of a pair share a value, e.g. "a" then U+1F600
// gives w(a), w(a)+w(U+1F600), w(a)+w(U+1F600).
int TFontInstance::GetCharExtents(std::u16string_view text, int* extents) const {
  int total = 0;
  unsigned cur_block = ~0u;
  const std::int16_t* widths = nullptr;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xE000) {
      c = NextCodePoint(text, i);
    } else {
      ++i;
    }
    if (c >= 0x110000) c = 0xFFFD;
    unsigned b = c >> 8;
    if (b != cur_block) {
      widths = WidthBlock(b);
      cur_block = b;
    }
    total += widths[c & 0xFF];
    for (std::size_t k = start; k < i; ++k) extents[k] = total;
  }
  return total;
}

// Sums the same per-code-point widths as GetCharExtents without filling an extents array.
int TFontInstance::TextWidth(std::u16string_view text) const {
  int total = 0;
  for (std::size_t i = 0; i < text.size();) total += CharWidth(NextCodePoint(text, i));
  return total;
}

// FreeType returns 0 for a character the face does not map.
std::uint32_t TFontInstance::GlyphIndex(char32_t c) const {
  std::lock_guard<std::mutex> lk(face_->mutex_);
  return FT_Get_Char_Index(face_->face_, c);
}

// Returns glyphs in visual order, run by run, with advances in thousandths of an em and clusters
// as UTF-16 offsets into the whole text.
std::vector<TShapedGlyph> TFontInstance::Shape(std::u16string_view text, bool rtl) const {
  std::vector<TShapedGlyph> out;
  if (text.empty()) return out;
  // BidiRuns is called before taking the face mutex, which is then held for all shaping.
  std::vector<TBidiRun> runs = BidiRuns(text, rtl);
  hb_buffer_t* buf = hb_buffer_create();
  std::lock_guard<std::mutex> lk(face_->mutex_);
  const int upem = face_->upem_;
  for (const TBidiRun& run : runs) {
    hb_buffer_clear_contents(buf);
    // The whole text is given as context while only the run's slice is added, so cluster values
    // index the full string.
    hb_buffer_add_utf16(buf, reinterpret_cast<const std::uint16_t*>(text.data()), int(text.size()),
                        unsigned(run.Start), run.Length);
    hb_buffer_set_direction(buf, (run.Level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_guess_segment_properties(buf);
    hb_shape(face_->hb_font_, buf, nullptr, 0);
    unsigned n = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    // E.g. an advance of 1139 units at upem 2048 becomes 1139 × 1000 / 2048 ≈ 556.
    for (unsigned i = 0; i < n; ++i)
      out.push_back({info[i].codepoint, RoundInt(pos[i].x_advance * 1000.0 / upem), int(info[i].cluster)});
  }
  hb_buffer_destroy(buf);
  return out;
}

// The angle is in degrees; only angle 0 is cached, and a failed load or render returns null
// without caching.
std::shared_ptr<const TGlyphRaster> TFontInstance::RenderChar(char32_t c, double angle) const {
  const bool upright = angle == 0;
  if (upright) {
    std::lock_guard<std::mutex> lk(cache_->mutex);
    auto it = cache_->upright.find(c);
    if (it != cache_->upright.end()) return it->second;
  }
  auto raster = std::make_shared<TGlyphRaster>();
  TGlyphRaster& r = *raster;
  {
    std::lock_guard<std::mutex> lk(face_->mutex_);
    FT_Face face = face_->face_;
    // The char size is em × 64 in 26.6 fixed point at 72 dpi, so one em spans em_ pixels.
    if (FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(em_ * 64)), 72, 72) != 0) return nullptr;
    FT_Matrix m;
    const double a = angle * M_PI / 180.0;
    const double shear = (desc_.Style & kFontItalic) && !(face->style_flags & FT_STYLE_FLAG_ITALIC) ? 0.2 : 0;
    // Rotation times the synthetic italic shear for faces without an italic.
    m.xx = FT_Fixed(std::cos(a) * 65536);
    m.xy = FT_Fixed((-std::sin(a) + shear * std::cos(a)) * 65536);
    m.yx = FT_Fixed(std::sin(a) * 65536);
    m.yy = FT_Fixed((std::cos(a) + shear * std::sin(a)) * 65536);
    FT_Set_Transform(face, &m, nullptr);
    FT_UInt g = FT_Get_Char_Index(face, c);
    FT_Error err = FT_Load_Glyph(face, g, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    // Synthetic bold applies only when bold is requested and the face is not already bold; the
    // strength em × 64 / 24 in 26.6 is em/24 pixels, e.g. one pixel at em 24.
    if (!err && (desc_.Style & kFontBold) && !(face->style_flags & FT_STYLE_FLAG_BOLD) &&
        face->glyph->format == FT_GLYPH_FORMAT_OUTLINE)
      FT_Outline_Embolden(&face->glyph->outline, FT_Pos(em_ * 64 / 24));
    if (!err) err = FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
    // The transform is reset before any return path so later FreeType calls on this shared face
    // are not rotated.
    FT_Set_Transform(face, nullptr, nullptr);
    if (err) return nullptr;
    const FT_Bitmap& bm = face->glyph->bitmap;
    r.Left = face->glyph->bitmap_left;
    r.Top = face->glyph->bitmap_top;
    r.Width = int(bm.width);
    r.Height = int(bm.rows);
    // Rows are copied one by one because the FreeType bitmap pitch can differ from its width.
    r.Coverage.resize(std::size_t(r.Width) * r.Height);
    for (int y = 0; y < r.Height; ++y)
      for (int x = 0; x < r.Width; ++x)
        r.Coverage[std::size_t(y) * r.Width + x] = bm.buffer[y * bm.pitch + x];
  }
  // A glyph with no pixels, such as a space, gives null, and upright glyphs cache that null too.
  std::shared_ptr<const TGlyphRaster> result = r.Width > 0 ? raster : nullptr;
  if (upright) {
    std::lock_guard<std::mutex> lk(cache_->mutex);
    // Once 4096 upright glyphs are cached, new ones are rendered each time but no longer stored.
    if (cache_->upright.size() < 4096) cache_->upright[c] = result;
  }
  return result;
}

// Values come from OS/2, hhea, post and the face box scaled by em/upem; without OS/2 the strikeout
// defaults to em/20 thick (at least 1) at em/4.
TOutlineTextMetric TFontInstance::OutlineMetrics() const {
  TOutlineTextMetric m;
  std::lock_guard<std::mutex> lk(face_->mutex_);
  TFontFace& f = *face_;
  const double k = em_ / f.upem_;
  m.otmTextMetrics = tm_;
  m.otmEMSquare = unsigned(f.upem_);
  if (f.os2_) {
    m.otmAscent = RoundInt(f.os2_->sTypoAscender * k);
    m.otmDescent = RoundInt(f.os2_->sTypoDescender * k);
    m.otmLineGap = RoundInt(f.os2_->sTypoLineGap * k);
    m.otmsCapEmHeight = RoundInt(f.os2_->sCapHeight * k);
    m.otmsXHeight = RoundInt(f.os2_->sxHeight * k);
    m.otmsStrikeoutSize = RoundInt(f.os2_->yStrikeoutSize * k);
    m.otmsStrikeoutPosition = RoundInt(f.os2_->yStrikeoutPosition * k);
    m.usWeightClass = f.os2_->usWeightClass;
    m.fsType = f.os2_->fsType;
  } else {
    m.otmAscent = RoundInt(f.face_->ascender * k);
    m.otmDescent = RoundInt(f.face_->descender * k);
    m.otmsStrikeoutSize = std::max(1, RoundInt(em_ / 20));
    m.otmsStrikeoutPosition = RoundInt(em_ / 4);
  }
  if (f.hhea_) {
    m.otmMacAscent = RoundInt(f.hhea_->Ascender * k);
    m.otmMacDescent = RoundInt(f.hhea_->Descender * k);
    m.otmMacLineGap = RoundInt(f.hhea_->Line_Gap * k);
  }
  if (f.post_) {
    // The post italic angle is 16.16 fixed degrees, stored in tenths, e.g. -12.0 degrees gives
    // -120.
    m.otmItalicAngle = int(std::lround(f.post_->italicAngle / 65536.0 * 10));
    m.otmsUnderscoreSize = std::max(1, RoundInt(f.post_->underlineThickness * k));
    m.otmsUnderscorePosition = RoundInt(f.post_->underlinePosition * k);
  }
  const FT_BBox& bb = f.face_->bbox;
  // Stored as left, top, right, bottom with yMax as top because font space points up.
  m.otmrcFontBox =
      TRect{RoundInt(bb.xMin * k), RoundInt(bb.yMax * k), RoundInt(bb.xMax * k), RoundInt(bb.yMin * k)};
  m.FamilyName = f.face_->family_name ? f.face_->family_name : "";
  m.StyleName = f.face_->style_name ? f.face_->style_name : "";
  // Name ID 4 is the font's full name; without it the name is built as family plus style, e.g.
  // "Liberation Sans Bold", omitting "Regular".
  m.FaceName = SfntName(f.face_, 4);
  if (m.FaceName.empty()) m.FaceName = m.FamilyName + (m.StyleName == "Regular" ? "" : " " + m.StyleName);
  return m;
}

// ---------------------------------------------------------------------------

struct TFontService::Impl {
  std::mutex mutex;
  // Names are stored lowercased and styles masked to bold and italic, so lookups ignore case and
  // underline or strikeout.
  struct FaceKey {
    std::string name;
    std::uint8_t style;
    bool operator<(const FaceKey& o) const { return name != o.name ? name < o.name : style < o.style; }
  };
  struct Resolved {
    std::string file;
    int index = 0;
    std::string family;
  };
  // Only successful resolutions are stored; a name with no match is retried on every request.
  std::map<FaceKey, Resolved> resolved;
  // One face per file and face index is shared by every instance of any size and never evicted.
  std::map<std::pair<std::string, int>, std::shared_ptr<TFontFace>> faces;
  struct InstKey {
    std::string name;
    int height;
    std::uint8_t style;
    int charset;
    bool operator==(const InstKey&) const = default;
  };
  struct InstHash {
    std::size_t operator()(const InstKey& k) const {
      // Mixes the name hash with the numeric fields.
      return std::hash<std::string>()(k.name) ^ (std::size_t(k.height) * 31 + k.style * 7 + k.charset);
    }
  };
  std::unordered_map<InstKey, std::shared_ptr<const TFontInstance>, InstHash> instances;
  std::set<std::string> logged;

  static std::string MappedName(const std::string& name) {
    if (SameText(name, "Arial")) return "Liberation Sans";
    if (SameText(name, "Times New Roman")) return "Liberation Serif";
    if (SameText(name, "Courier New")) return "Liberation Mono";
    return name;
  }

  // Callers hold Impl::mutex, which guards resolved and logged.
  Resolved Resolve(const std::string& name, std::uint8_t style) {
    FaceKey key{LowerCase(name), std::uint8_t(style & (kFontBold | kFontItalic))};
    auto it = resolved.find(key);
    if (it != resolved.end()) return it->second;
    // An empty name asks for Arial, which MappedName then turns into Liberation Sans.
    std::string family = MappedName(name.empty() ? std::string("Arial") : name);
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pat, FC_WEIGHT, (style & kFontBold) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat, FC_SLANT, (style & kFontItalic) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
    // Both substitution steps must run before FcFontMatch so the pattern has the configured and
    // default values to match on.
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res;
    FcPattern* match = FcFontMatch(nullptr, pat, &res);
    FcPatternDestroy(pat);
    Resolved r;
    if (match) {
      FcChar8* file = nullptr;
      FcChar8* fam = nullptr;
      int index = 0;
      if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
        r.file = reinterpret_cast<char*>(file);
      if (FcPatternGetString(match, FC_FAMILY, 0, &fam) == FcResultMatch)
        r.family = reinterpret_cast<char*>(fam);
      if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) r.index = index;
      FcPatternDestroy(match);
    }
    if (r.file.empty()) throw EFontError("No font found for \"" + name + "\"");
    // A fallback family is reported once per lowercased requested name.
    if (!SameText(r.family, family) && logged.insert(LowerCase(name)).second)
      std::cerr << "Font \"" << name << "\" is not installed; using \"" << r.family << "\"\n";
    resolved[key] = r;
    return r;
  }

  // Callers hold Impl::mutex; a failing TFontFace constructor throws before anything is stored.
  std::shared_ptr<TFontFace> Face(const Resolved& r) {
    auto key = std::make_pair(r.file, r.index);
    auto it = faces.find(key);
    if (it != faces.end()) return it->second;
    auto face = std::make_shared<TFontFace>(r.file, r.index);
    faces[key] = face;
    return face;
  }
};

// FcInit runs before Resolve builds any pattern.
TFontService::TFontService() : impl_(std::make_unique<Impl>()) {
  FcInit();
  // Releases the font configuration's caches at exit (they would otherwise
  // show as leaks under the leak checker).
  std::atexit([] { FcFini(); });
}
TFontService::~TFontService() = default;

// Built on first call; function-local static initialisation is thread-safe.
TFontService& TFontService::Instance() {
  static TFontService* service = new TFontService();  // lives for the whole process
  return *service;
}

std::shared_ptr<const TFontInstance> TFontService::Get(const TFontDesc& desc) {
  std::lock_guard<std::mutex> lk(impl_->mutex);
  // Unlike Resolve, this key compares the name with its case and keeps every style bit.
  Impl::InstKey key{desc.Name, desc.Height, desc.Style, desc.Charset};
  auto it = impl_->instances.find(key);
  if (it != impl_->instances.end()) return it->second;
  auto r = impl_->Resolve(desc.Name, desc.Style);
  TFontDesc d = desc;
  // Instances carry no rotation; rotated glyphs come from RenderChar's angle argument.
  d.Escapement = 0;
  auto inst = std::make_shared<const TFontInstance>(impl_->Face(r), d);
  // Past 2000 entries the whole map is dropped; callers keep their instances through their
  // shared_ptrs.
  if (impl_->instances.size() > 2000) impl_->instances.clear();
  impl_->instances[key] = inst;
  return inst;
}

std::string TFontService::ResolveFamily(const std::string& name, std::uint8_t style) {
  std::lock_guard<std::mutex> lk(impl_->mutex);
  return impl_->Resolve(name, style).family;
}

// The mutex covers only resolution; the file is read without it.
TFontFileData TFontService::FontFile(const TFontDesc& desc) {
  Impl::Resolved r;
  {
    std::lock_guard<std::mutex> lk(impl_->mutex);
    r = impl_->Resolve(desc.Name, desc.Style);
  }
  TFontFileData out;
  std::ifstream in(r.file, std::ios::binary);
  if (!in) throw EFontError("Cannot read font file " + r.file);
  out.Bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // The four-byte "ttcf" tag marks a TrueType collection, in which FaceIndex selects the face.
  out.IsCollection = out.Bytes.size() >= 4 && std::equal(out.Bytes.begin(), out.Bytes.begin() + 4, "ttcf");
  out.FaceIndex = r.index;
  return out;
}

std::string TFontService::ProbeFontData(const std::uint8_t* data, std::size_t size) {
  // A TFontFace constructor throws EFontError for data FreeType cannot open, fonts without
  // outlines or a bad em size, so returning means the data passed those checks.
  TFontFace face(std::vector<std::uint8_t>(data, data + size));
  TFontDesc d;
  // A negative Height gives an em of exactly 100 units.
  d.Height = -100;
  auto shared = std::make_shared<TFontFace>(std::vector<std::uint8_t>(data, data + size));
  TFontInstance inst(shared, d);
  inst.OutlineMetrics();
  inst.TextWidth(u"Probe");
  return face.face_->family_name ? face.face_->family_name : "";
}

// ---------------------------------------------------------------------------

std::vector<TBidiRun> BidiRuns(std::u16string_view text, bool rtl) {
  // Runs come back in visual order, each with its logical start and length in UTF-16 units and its
  // embedding level.
  std::vector<TBidiRun> runs;
  if (text.empty()) return runs;
  UErrorCode err = U_ZERO_ERROR;
  UBiDi* bidi = ubidi_openSized(int32_t(text.size()), 0, &err);
  if (U_SUCCESS(err))
    ubidi_setPara(bidi, reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), rtl ? 1 : 0,
                  nullptr, &err);
  int32_t count = U_SUCCESS(err) ? ubidi_countRuns(bidi, &err) : 0;
  // On any ICU failure the whole text becomes one run at the base level, 1 for rtl and 0
  // otherwise.
  if (U_FAILURE(err)) {
    if (bidi) ubidi_close(bidi);
    runs.push_back({0, int(text.size()), rtl ? 1 : 0});
    return runs;
  }
  for (int32_t i = 0; i < count; ++i) {
    int32_t start = 0, len = 0;
    UBiDiDirection dir = ubidi_getVisualRun(bidi, i, &start, &len);
    int level = ubidi_getLevelAt(bidi, start);
    // If the run's direction disagrees with the parity of the level at its start, the level is
    // replaced by 1 or 0 to match.
    if ((dir == UBIDI_RTL) != bool(level & 1)) level = dir == UBIDI_RTL ? 1 : 0;
    runs.push_back({start, len, level});
  }
  ubidi_close(bidi);
  return runs;
}

// Lists logical UTF-16 indices in visual order, e.g. an odd-level run over indices 0 to 2 gives 2,
// 1, 0.
std::vector<int> VisualOrder(std::u16string_view text, bool rtl) {
  std::vector<int> order;
  order.reserve(text.size());
  for (const TBidiRun& r : BidiRuns(text, rtl)) {
    if (r.Level & 1) {
      // Keep surrogate pairs in logical order inside a reversed run.
      for (int i = r.Start + r.Length - 1; i >= r.Start; --i) {
        if (i > r.Start && text[i] >= 0xDC00 && text[i] < 0xE000 && text[i - 1] >= 0xD800 &&
            text[i - 1] < 0xDC00) {
          order.push_back(i - 1);
          order.push_back(i);
          --i;
        } else {
          order.push_back(i);
        }
      }
    } else {
      for (int i = r.Start; i < r.Start + r.Length; ++i) order.push_back(i);
    }
  }
  return order;
}

// ICU returns the mirrored bidi partner, e.g. '(' gives ')', and returns any other character
// unchanged.
char32_t MirrorChar(char32_t c) {
  return char32_t(u_charMirror(UChar32(c)));
}

}  // namespace lapora
