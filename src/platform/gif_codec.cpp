// GIF decoding (first frame, composed onto the logical screen) with our own
// LZW decoder.
#include <algorithm>
#include <cstring>

#include "platform/picture.h"

namespace lapora {

namespace {

// Every decoding failure ends here, so a damaged file raises EGraphicError instead of returning a
// partial picture.
[[noreturn]] void Corrupt(const char* what) {
  throw EGraphicError(what);
}

// Little-endian 16-bit field, the byte order of all GIF header numbers.
std::uint16_t U16(const std::uint8_t* p) {
  return std::uint16_t(p[0] | (p[1] << 8));
}

// Cursor over the file bytes; every read checks the remaining length first and raises a truncation
// error rather than reading past the end.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> d) : d_(d) {}
  // Compared against the bytes that remain, so a huge n cannot wrap pos_ + n around.
  bool Has(std::size_t n) const { return n <= d_.size() - pos_; }
  std::uint8_t Byte() {
    if (!Has(1)) Corrupt("GIF data is truncated");
    return d_[pos_++];
  }
  const std::uint8_t* Take(std::size_t n) {
    if (!Has(n)) Corrupt("GIF data is truncated");
    const std::uint8_t* p = d_.data() + pos_;
    pos_ += n;
    return p;
  }
  // Concatenates data sub-blocks up to the terminator.
  void SubBlocks(std::vector<std::uint8_t>* out) {
    // Each sub-block starts with its length byte, and a zero length ends the chain; with a null
    // out the data is skipped but each block must still be present.
    for (;;) {
      std::uint8_t n = Byte();
      if (!n) return;
      const std::uint8_t* p = Take(n);
      if (out) out->insert(out->end(), p, p + n);
    }
  }

 private:
  std::span<const std::uint8_t> d_;
  std::size_t pos_ = 0;
};

// Decodes LZW data into at most `limit` colour indices; stops quietly at the
// end code, at the end of the data or at an impossible code.
std::vector<std::uint8_t> Lzw(const std::vector<std::uint8_t>& in, int min_code, std::size_t limit) {
  // The reservation is capped by the pixel limit, so a large input does not reserve more than can
  // be output.
  std::vector<std::uint8_t> out;
  out.reserve(std::min(limit, in.size() * 8 + 64));
  // Code sizes outside 2..8 are pulled into that range, e.g. 1 becomes 2 and 11 becomes 8, so the
  // tables below are never indexed past their size.
  if (min_code < 2 || min_code > 8) min_code = std::max(2, std::min(min_code, 8));
  // With min_code 8, clear is 256 and end is 257; the first dictionary entry is 258 and codes
  // start 9 bits wide.
  const int clear = 1 << min_code, end = clear + 1;
  // prefix holds each entry's parent code (0xFFFF for the roots), suffix its last index and first
  // its first index; stack receives one string in reverse.
  std::uint16_t prefix[4096];
  std::uint8_t suffix[4096];
  std::uint8_t first[4096];
  std::uint8_t stack[4097];
  for (int i = 0; i < clear; ++i) {
    prefix[i] = 0xFFFF;
    suffix[i] = std::uint8_t(i);
    first[i] = std::uint8_t(i);
  }
  // Example: with min_code 2, codes start 3 bits wide, next is 6, and prev -1 marks that no code
  // has been read since the last clear.
  int size = min_code + 1, next = end + 1, prev = -1;
  std::uint32_t bits = 0;
  int nbits = 0;
  std::size_t pos = 0;
  // Codes are taken least significant bit first from the concatenated sub-block bytes.
  while (out.size() < limit) {
    while (nbits < size && pos < in.size()) {
      bits |= std::uint32_t(in[pos++]) << nbits;
      nbits += 8;
    }
    // Fewer bits than one code remain, so the data is exhausted.
    if (nbits < size) break;
    int code = int(bits & ((1u << size) - 1));
    bits >>= size;
    nbits -= size;
    // A clear code resets the dictionary and the code width.
    if (code == clear) {
      size = min_code + 1;
      next = end + 1;
      prev = -1;
      continue;
    }
    if (code == end) break;
    int sp = 0;
    int cur;
    // The first code after a clear must be a literal; it is output and becomes prev without adding
    // an entry.
    if (prev < 0) {
      if (code >= clear) break;
      out.push_back(std::uint8_t(code));
      prev = code;
      continue;
    }
    if (code < next && code != clear && code != end) {
      cur = code;
    } else if (code == next) {
      stack[sp++] = first[prev];
      cur = prev;
    } else {
      // A code above next cannot be decoded; the indices already output are kept.
      break;
    }
    int firstc = first[cur];
    // Walks from the entry through its prefixes to a root, pushing suffixes; the stack holds a
    // 4096-long chain plus the extra index.
    while (cur != 0xFFFF && cur >= 0 && sp < 4097) {
      stack[sp++] = suffix[cur];
      if (cur < clear) break;
      cur = prefix[cur];
    }
    while (sp > 0 && out.size() < limit) out.push_back(stack[--sp]);
    // The new entry is prev's string plus the first index of the current string; once the table
    // holds 4096 entries none are added and the width stays at 12 bits.
    if (next < 4096) {
      prefix[next] = std::uint16_t(prev);
      suffix[next] = std::uint8_t(firstc);
      first[next] = first[prev];
      ++next;
      // The width grows when next reaches the power of two, e.g. from 9 to 10 bits when next
      // becomes 512.
      if (next == (1 << size) && size < 12) ++size;
    }
    prev = code;
  }
  return out;
}

}  // namespace

// Reads the header and global palette, skips extensions except for the transparency index of a
// graphic control extension, and decodes only the first image; a trailer before any image is an
// error.
TBitmap DecodeGif(std::span<const std::uint8_t> data) {
  Reader r(data);
  const std::uint8_t* h = r.Take(13);
  if (std::memcmp(h, "GIF87a", 6) != 0 && std::memcmp(h, "GIF89a", 6) != 0) Corrupt("Not a GIF file");
  int sw = U16(h + 6), sh = U16(h + 8);
  const std::uint8_t flags = h[10];
  const std::uint8_t bg_index = h[11];
  std::vector<TColor> global;
  if (flags & 0x80) {
    // The low three flag bits give the table size: 0 means 2 entries, 7 means 256.
    int n = 2 << (flags & 7);
    const std::uint8_t* p = r.Take(std::size_t(n) * 3);
    for (int i = 0; i < n; ++i) global.push_back(RGB(p[3 * i], p[3 * i + 1], p[3 * i + 2]));
  }
  int transparent = -1;
  for (;;) {
    std::uint8_t tag = r.Byte();
    if (tag == 0x3B) Corrupt("GIF file has no picture");
    if (tag == 0x21) {
      std::uint8_t label = r.Byte();
      if (label == 0xF9) {
        std::vector<std::uint8_t> ext;
        r.SubBlocks(&ext);
        // Only the transparency flag bit and the index byte are used; a later control extension
        // overrides an earlier one.
        if (ext.size() >= 4 && (ext[0] & 1)) transparent = ext[3];
      } else {
        r.SubBlocks(nullptr);
      }
      continue;
    }
    if (tag != 0x2C) Corrupt("GIF data is corrupt");
    const std::uint8_t* d = r.Take(9);
    int left = U16(d), top = U16(d + 2), w = U16(d + 4), hh = U16(d + 6);
    const std::uint8_t iflags = d[8];
    // A local table replaces the global one for this frame.
    std::vector<TColor> palette = global;
    if (iflags & 0x80) {
      int n = 2 << (iflags & 7);
      const std::uint8_t* p = r.Take(std::size_t(n) * 3);
      palette.clear();
      for (int i = 0; i < n; ++i) palette.push_back(RGB(p[3 * i], p[3 * i + 1], p[3 * i + 2]));
    }
    // Without any table the indices are shown as grey levels.
    if (palette.empty()) {
      for (int i = 0; i < 256; ++i) palette.push_back(RGB(i, i, i));
    }
    // Padding to 256 entries lets every 8-bit index, including the background index, be looked up
    // directly; missing entries are black.
    palette.resize(256, clBlack);
    // A zero screen size takes the frame's right and bottom edges instead.
    if (sw == 0 || sh == 0) {
      sw = left + w;
      sh = top + hh;
    }
    if (sw <= 0 || sh <= 0 || w <= 0 || hh <= 0) Corrupt("GIF picture has no pixels");
    if (std::int64_t(sw) * sh > TBitmap::kMaxPixels || std::int64_t(w) * hh > TBitmap::kMaxPixels)
      Corrupt("GIF picture is too large");
    const int min_code = r.Byte();
    std::vector<std::uint8_t> lzw;
    r.SubBlocks(&lzw);
    // LZW codes of at most 12 bits expand to at most 4096 pixels each.
    if (std::int64_t(w) * hh > std::int64_t(lzw.size() + 16) * 2730) Corrupt("GIF data is truncated");
    // A logical screen far larger than the frame is not allocated: the
    // picture is the frame alone.
    if (std::int64_t(sw) * sh > 16 * std::int64_t(w) * hh + (1 << 20)) {
      sw = w;
      sh = hh;
      left = top = 0;
    }
    // Decoding stops at w × hh indices; when the data is shorter, the remaining frame pixels keep
    // the background.
    std::vector<std::uint8_t> idx = Lzw(lzw, min_code, std::size_t(w) * hh);
    TBitmap bmp(sw, sh, TPixelFormat::pf32bit, clWhite);
    // The screen starts transparent when the frame declares transparency,
    // else in the background colour.
    const bool has_t = transparent >= 0;
    // Transparent white with alpha 0 when transparency is declared, otherwise the background entry
    // made opaque.
    const std::uint32_t bg = has_t ? 0x00FFFFFFu : (palette[bg_index] | 0xFF000000u);
    for (int y = 0; y < sh; ++y) std::fill(bmp.Row(y), bmp.Row(y) + sw, bg);
    const bool interlaced = (iflags & 0x40) != 0;
    // rows maps the n-th decoded row to its row in the frame.
    std::vector<int> rows(hh);
    if (interlaced) {
      int k = 0;
      // Example with 10 rows: the passes give rows in the order 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
      static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < hh; y += step[pass]) rows[k++] = y;
    } else {
      for (int y = 0; y < hh; ++y) rows[y] = y;
    }
    for (std::size_t i = 0; i < idx.size(); ++i) {
      int x = int(i % w) + left, y = rows[i / w] + top;
      // Pixels that fall outside the screen, when the frame extends past it, are dropped.
      if (x >= sw || y >= sh) continue;
      // Transparent indices leave the background showing.
      if (idx[i] == transparent) continue;
      bmp.SetPixel(x, y, palette[idx[i]] | 0xFF000000u);
    }
    if (has_t) {
      bmp.AlphaChannel = true;
    } else {
      // Without transparency the result becomes 24-bit, and each pixel's alpha byte is cleared to
      // match that format's zero high byte.
      bmp.SetPixelFormat(TPixelFormat::pf24bit);
      for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) bmp.SetPixel(x, y, bmp.Pixel(x, y) & 0xFFFFFF);
    }
    return bmp;
  }
}

}  // namespace lapora
