// BMP, ICO, PNG and JPEG decoding and encoding.
#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
// clang-format on

#include "platform/picture.h"

namespace lapora {

namespace {

// Little-endian readers. The caller must already have checked that 2 or 4 bytes are available at
// p.
std::uint16_t U16(const std::uint8_t* p) {
  return std::uint16_t(p[0] | (p[1] << 8));
}
std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}
std::int32_t I32(const std::uint8_t* p) {
  return std::int32_t(U32(p));
}

[[noreturn]] void Corrupt(const char* what) {
  throw EGraphicError(std::string(what));
}

// Zero or negative sizes are rejected first. Each side is then capped at 0x7FFFFFF and the product
// at TBitmap::kMaxPixels. This keeps later products such as w * bpp far inside 64 bits and bounds
// the bitmap allocation.
void CheckSize(std::int64_t w, std::int64_t h) {
  if (w <= 0 || h <= 0) Corrupt("Picture has no pixels");
  if (w > 0x7FFFFFF || h > 0x7FFFFFF || w * h > TBitmap::kMaxPixels)
    throw EGraphicError("Picture of " + std::to_string(w) + " x " + std::to_string(h) +
                        " pixels is too large");
}

// Value of a masked field scaled to 0..255.
std::uint32_t MaskedChannel(std::uint32_t v, std::uint32_t mask) {
  // A zero mask returns 0, which also stops the shift loop below from running forever. Example:
  // mask 0x7C00 gives shift 10 and m 31; a field value of 16 scales to (16*255+15)/31 = 132, and
  // 31 scales to 255.
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  std::uint32_t m = mask >> shift;
  std::uint32_t x = (v & mask) >> shift;
  return std::uint32_t((std::uint64_t(x) * 255 + m / 2) / m);
}

// Keeps the low 24 colour bits of rgb and puts alpha in the top byte.
void PutAlphaPixel(TBitmap& b, int x, int y, std::uint32_t rgb, std::uint32_t alpha) {
  b.SetPixel(x, y, (rgb & 0xFFFFFF) | (alpha << 24));
}

}  // namespace

// ---- BMP / DIB ----------------------------------------------------------------------

namespace {

// Reads a 12-byte core header or a longer info header, then builds the channel masks and palette
// and finds where the pixels start. Data too short for the claimed size is refused before the
// 24-bit bitmap is allocated. Rows are then decoded as run-length or plain pixels. bits_offset is
// the pixel offset relative to d; 0 means the pixels follow the palette.
TBitmap DecodeDibAt(std::span<const std::uint8_t> d, std::size_t bits_offset, bool icon) {
  if (d.size() < 12) Corrupt("Bitmap header is truncated");
  const std::uint32_t hsize = U32(d.data());
  std::int64_t w, h;
  int bpp, planes;
  std::uint32_t compression = 0, clr_used = 0;
  std::size_t pal_entry = 4;
  // Core header: 16-bit width, signed 16-bit height and 3-byte palette entries. It has no
  // compression field, so compression stays 0.
  if (hsize == 12) {
    w = U16(d.data() + 4);
    h = std::int16_t(U16(d.data() + 6));
    planes = U16(d.data() + 8);
    bpp = U16(d.data() + 10);
    pal_entry = 3;
  } else {
    if (hsize < 16 || hsize > d.size()) Corrupt("Bitmap header is truncated");
    if (d.size() < 40) Corrupt("Bitmap header is truncated");
    w = I32(d.data() + 4);
    h = I32(d.data() + 8);
    planes = U16(d.data() + 12);
    bpp = U16(d.data() + 14);
    compression = U32(d.data() + 16);
    clr_used = U32(d.data() + 32);
  }
  (void)planes;
  // A negative height means the top row is stored first. Otherwise the first stored row is the
  // bottom one.
  const bool top_down = h < 0;
  if (h < 0) h = -h;
  // Icon DIBs store a doubled height, covering the colour rows plus the AND mask rows.
  if (icon) h /= 2;
  CheckSize(w, h);
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    Corrupt("Bitmap bit depth is not supported");
  // Run-length data indexes the palette: RLE8 needs 8-bit and RLE4 4-bit pixels.
  if ((compression == 1 && bpp != 8) || (compression == 2 && bpp != 4))
    Corrupt("Bitmap compression does not match its bit depth");
  std::size_t pos = hsize;
  std::uint32_t masks[4] = {0, 0, 0, 0};
  // Headers of 52 bytes or more carry up to four masks inside themselves from offset 40, limited
  // by hsize. Shorter headers are followed by three masks, or four for compression 6, and pos
  // moves past them.
  if (compression == 3 || compression == 6) {
    if (hsize >= 52) {
      for (std::uint32_t i = 0; i < 4 && 40 + 4 * i + 4 <= hsize; ++i) masks[i] = U32(d.data() + 40 + 4 * i);
    } else {
      const int n = compression == 6 ? 4 : 3;
      if (pos + 4 * n > d.size()) Corrupt("Bitmap masks are truncated");
      for (int i = 0; i < n; ++i) masks[i] = U32(d.data() + pos + 4 * i);
      pos += 4 * n;
    }
  } else if (bpp == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  } else if (bpp == 32) {
    masks[0] = 0xFF0000;
    masks[1] = 0xFF00;
    masks[2] = 0xFF;
  }
  std::vector<TColor> palette;
  if (bpp <= 8) {
    // The palette takes clr_used entries capped at 256, or 1 << bpp when clr_used is 0. Entries
    // past the end of the data are dropped, but pos still skips any beyond the cap. Padding with
    // black to 1 << bpp keeps every index taken from the pixels in range.
    std::size_t n = clr_used ? std::min<std::uint32_t>(clr_used, 256) : (1u << bpp);
    for (std::size_t i = 0; i < n && pos + pal_entry <= d.size(); ++i, pos += pal_entry)
      palette.push_back(RGB(d[pos + 2], d[pos + 1], d[pos]));
    if (clr_used > n) pos += (clr_used - n) * pal_entry;
    palette.resize(std::size_t(1) << bpp, clBlack);
  }
  // The given offset is honoured only when it lies inside d and not before the end of the headers,
  // masks and palette.
  if (bits_offset && bits_offset < d.size() && bits_offset >= pos) pos = bits_offset;
  // Clamping keeps avail from underflowing when the palette ran past the end.
  if (pos > d.size()) pos = d.size();
  const std::size_t avail = d.size() - pos;
  // Rows are padded to 4 bytes. Example: w 3 at 24 bpp gives (72+31)/32 = 3 words, so 12 bytes.
  const std::size_t stride = std::size_t((w * bpp + 31) / 32) * 4;
  // Refuse pixel data far shorter than the header claims before allocating
  // for it: uncompressed rows must be nearly all there (a short last row is
  // tolerated, but at least half of it when it is the only row, so that a
  // one-row header without data cannot claim any width), and run-length data
  // cannot expand beyond about 128 pixels per byte except through skips.
  if (compression == 1 || compression == 2) {
    // Example: 100 bytes of run-length data allow at most 164 * 4096 = 671744 pixels.
    if (std::uint64_t(w) * h > std::uint64_t(avail + 64) * 4096) Corrupt("Bitmap data is truncated");
  } else if (std::uint64_t(stride) * h > avail + std::min<std::uint64_t>(stride, avail)) {
    Corrupt("Bitmap data is truncated");
  }
  TBitmap bmp(int(w), int(h), TPixelFormat::pf24bit, clBlack);
  const std::uint8_t* src = d.data() + pos;
  // Maps a stored row to a bitmap row. Bottom-up with h 10 sends stored row 0 to y 9.
  auto row_y = [&](std::int64_t r) { return int(top_down ? r : h - 1 - r); };

  if (compression == 1 || compression == 2) {  // run-length encoded, 8 or 4 bits
    const bool rle4 = compression == 2;
    std::int64_t x = 0, r = 0;
    std::size_t i = 0;
    // Writes only inside the picture but always advances x. Runs past the right edge or below the
    // last row are therefore dropped, not wrapped.
    auto put = [&](int idx) {
      if (x < w && r < h) bmp.SetPixel(int(x), row_y(r), palette[idx & (rle4 ? 15 : 255)]);
      ++x;
    };
    // A zero count starts an escape. Second byte 0 ends the line, 1 ends the bitmap, and 2 is a
    // (dx, dy) delta. Values 3 to 255 start an absolute run of that many indices. A pair cut short
    // by the end of the data stops decoding and keeps the pixels so far.
    while (i + 1 < avail && r < h) {
      std::uint8_t n = src[i], v = src[i + 1];
      i += 2;
      if (n) {
        // In RLE4 an encoded run alternates the high and low nibbles of v, starting with the high
        // one.
        for (int k = 0; k < n; ++k) put(rle4 ? ((k & 1) ? (v & 15) : (v >> 4)) : v);
        continue;
      }
      if (v == 0) {
        x = 0;
        ++r;
      } else if (v == 1) {
        break;
      } else if (v == 2) {
        if (i + 1 >= avail) break;
        x += src[i];
        r += src[i + 1];
        i += 2;
      } else {
        std::size_t bytes = rle4 ? (v + 1) / 2 : v;
        if (i + bytes > avail) break;
        for (int k = 0; k < v; ++k)
          put(rle4 ? ((k & 1) ? (src[i + k / 2] & 15) : (src[i + k / 2] >> 4)) : src[i + k]);
        // Absolute runs are padded to an even byte count. Example: v 5 in RLE8 reads 5 bytes and
        // skips 6.
        i += (bytes + 1) & ~std::size_t(1);
      }
    }
    return bmp;
  }
  if (compression != 0 && compression != 3 && compression != 6)
    Corrupt("Bitmap compression is not supported");

  bool alpha_used = false;
  // Only 32-bit pixels that are uncompressed or have an alpha mask are scanned. If every alpha
  // byte is zero, the picture is taken as opaque. The scan stops at the first incomplete row.
  if (bpp == 32 && (compression == 0 || masks[3])) {
    // 32-bit pixels carry alpha when any pixel has a non-zero alpha byte.
    for (std::int64_t r = 0; r < h && !alpha_used; ++r) {
      if ((r + 1) * stride > avail) break;
      const std::uint8_t* p = src + r * stride;
      for (std::int64_t x = 0; x < w; ++x)
        if (p[x * 4 + 3]) {
          alpha_used = true;
          break;
        }
    }
  }
  // Uses the explicit alpha mask if there is one, otherwise the top byte of 32-bit pixels.
  const std::uint32_t amask = masks[3] ? masks[3] : (bpp == 32 ? 0xFF000000u : 0);
  for (std::int64_t r = 0; r < h; ++r) {
    // Rows past the end of the data stay black. In a short last row, pixels are decoded only while
    // all of their bytes are present.
    if (r * stride >= avail) break;
    const std::uint8_t* p = src + r * stride;
    const std::size_t have = std::min(stride, avail - r * stride);
    const int y = row_y(r);
    for (std::int64_t x = 0; x < w; ++x) {
      const std::size_t bit = std::size_t(x) * bpp;
      // This is the byte count up to and including the pixel. Example: x 2 at 4 bpp has bit 8 and
      // needs (8+4+7)/8 = 2 bytes.
      if ((bit + bpp + 7) / 8 > have) break;
      TColor c;
      std::uint32_t a = 255;
      switch (bpp) {
        case 1:
          // The most significant bit is the leftmost pixel.
          c = palette[(p[bit / 8] >> (7 - bit % 8)) & 1];
          break;
        case 4:
          // bit % 8 is 0 or 4 here, so the leftmost pixel takes the high nibble.
          c = palette[(p[bit / 8] >> (4 - bit % 8)) & 15];
          break;
        case 8:
          c = palette[p[bit / 8]];
          break;
        case 16: {
          std::uint32_t v = U16(p + bit / 8);
          c = RGB(MaskedChannel(v, masks[0]), MaskedChannel(v, masks[1]), MaskedChannel(v, masks[2]));
          break;
        }
        case 24:
          c = RGB(p[bit / 8 + 2], p[bit / 8 + 1], p[bit / 8]);
          break;
        default: {
          std::uint32_t v = U32(p + bit / 8);
          c = RGB(MaskedChannel(v, masks[0]), MaskedChannel(v, masks[1]), MaskedChannel(v, masks[2]));
          if (alpha_used) a = MaskedChannel(v, amask);
          break;
        }
      }
      PutAlphaPixel(bmp, int(x), y, c, a);
    }
  }
  if (alpha_used) {
    bmp.SetPixelFormat(TPixelFormat::pf32bit);
    bmp.AlphaChannel = true;
  }
  // The AND mask is applied only when the colour data gave no alpha. Its rows are 1 bit per pixel
  // padded to 4 bytes (w 32 gives 4 bytes) and start right after the h colour rows. Masked pixels
  // are rewritten through Color, unmasked ones get alpha 0xFF. Only a mask with at least one set
  // bit makes the bitmap 32-bit with alpha.
  if (icon && !alpha_used) {
    // The AND mask follows the colour rows: 1 marks a transparent pixel.
    const std::size_t mstride = std::size_t((w + 31) / 32) * 4;
    const std::size_t mpos = stride * h;
    bool any = false;
    for (std::int64_t r = 0; r < h; ++r) {
      if (mpos + (r + 1) * mstride > avail) break;
      const std::uint8_t* m = src + mpos + r * mstride;
      const int y = row_y(r);
      for (std::int64_t x = 0; x < w; ++x)
        if ((m[x / 8] >> (7 - x % 8)) & 1) {
          bmp.SetPixel(int(x), y, bmp.Color(int(x), y));
          any = true;
        } else {
          bmp.SetPixel(int(x), y, bmp.Color(int(x), y) | 0xFF000000u);
        }
    }
    if (any) {
      bmp.SetPixelFormat(TPixelFormat::pf32bit);
      bmp.AlphaChannel = true;
    }
  }
  // With no alpha channel, the top byte written by PutAlphaPixel (255 by default) is cleared,
  // leaving only the 24 colour bits.
  if (!bmp.AlphaChannel) {
    for (int y = 0; y < bmp.Height(); ++y) {
      std::uint32_t* row = bmp.Row(y);
      for (int x = 0; x < bmp.Width(); ++x) row[x] &= 0xFFFFFF;
    }
  }
  // The resolution sits at offsets 24 and 28 of headers of 40 bytes or more. The core header has
  // none.
  if (hsize >= 40) {
    bmp.XPelsPerMeter = I32(d.data() + 24);
    bmp.YPelsPerMeter = I32(d.data() + 28);
  }
  return bmp;
}

}  // namespace

TBitmap DecodeDib(std::span<const std::uint8_t> data, bool icon) {
  return DecodeDibAt(data, 0, icon);
}

TBitmap DecodeBmp(std::span<const std::uint8_t> data) {
  // The 14-byte file header precedes the DIB. Its pixel offset at byte 10 counts from the start of
  // the file, so 14 is subtracted. An offset below 14 becomes 0, and the pixels are then taken to
  // follow the palette.
  if (data.size() < 14 + 12 || data[0] != 'B' || data[1] != 'M') Corrupt("Not a bitmap file");
  std::uint32_t off = U32(data.data() + 10);
  std::size_t bits = off >= 14 ? off - 14 : 0;
  return DecodeDibAt(data.subspan(14), bits, false);
}

TBitmap DecodeIco(std::span<const std::uint8_t> d) {
  if (d.size() < 6 || U16(d.data()) != 0 || (U16(d.data() + 2) != 1 && U16(d.data() + 2) != 2))
    Corrupt("Not an icon file");
  const int count = U16(d.data() + 4);
  // The directory is a 6-byte header followed by 16 bytes per entry, and all entries must be
  // present.
  if (count == 0 || d.size() < 6 + 16 * std::size_t(count)) Corrupt("Icon directory is truncated");
  // Take the largest image with the most colours.
  int best = -1;
  long long best_score = -1;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* e = d.data() + 6 + 16 * i;
    int w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
    // A width or height byte of 0 means 256. Each entry also carries a bit count, and for bit
    // counts below 64 the size decides first. Example: 48x48 at 8 bits scores 147464 and beats
    // 32x32 at 32 bits (65568). Ties keep the earlier entry.
    long long score = (long long)w * h * 64 + U16(e + 6);
    if (score > best_score) {
      best_score = score;
      best = i;
    }
  }
  const std::uint8_t* e = d.data() + 6 + 16 * best;
  std::uint32_t size = U32(e + 8), off = U32(e + 12);
  // Written so that off + size cannot overflow.
  if (off >= d.size() || size > d.size() - off) Corrupt("Icon image is outside the file");
  auto img = d.subspan(off, size);
  // An entry may hold a complete PNG, recognised by its first two bytes. Otherwise it is a DIB
  // with doubled height and an AND mask.
  if (img.size() >= 8 && img[0] == 0x89 && img[1] == 'P') return DecodePng(img);
  return DecodeDib(img, true);
}

// Writes a 14-byte file header and a 40-byte info header, then 24-bit rows padded to 4 bytes with
// the bottom row first. The positive height marks that order. Compression and palette fields stay
// zero from the zero-filled buffer. Resolution defaults to 3780 pixels per metre, about 96 per
// inch.
std::vector<std::uint8_t> EncodeBmp(const TBitmap& bmp) {
  const int w = bmp.Width(), h = bmp.Height();
  const std::size_t stride = std::size_t((w * 24 + 31) / 32) * 4;
  const std::size_t size = 54 + stride * h;
  std::vector<std::uint8_t> out(size, 0);
  auto put16 = [&](std::size_t at, std::uint32_t v) {
    out[at] = v & 0xFF;
    out[at + 1] = (v >> 8) & 0xFF;
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, std::uint32_t(size));
  put32(10, 54);
  put32(14, 40);
  put32(18, std::uint32_t(w));
  put32(22, std::uint32_t(h));
  put16(26, 1);
  put16(28, 24);
  put32(34, std::uint32_t(stride * h));
  put32(38, bmp.XPelsPerMeter > 0 ? bmp.XPelsPerMeter : 3780);
  put32(42, bmp.YPelsPerMeter > 0 ? bmp.YPelsPerMeter : 3780);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* p = out.data() + 54 + stride * (h - 1 - y);
    const std::uint32_t* row = bmp.Row(y);
    for (int x = 0; x < w; ++x) {
      p[3 * x] = GetBValue(row[x]);
      p[3 * x + 1] = GetGValue(row[x]);
      p[3 * x + 2] = GetRValue(row[x]);
    }
  }
  return out;
}

// ---- PNG ------------------------------------------------------------------------------

namespace {

struct PngReadState {
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;
};

void PngRead(png_structp png, png_bytep out, png_size_t n) {
  auto* st = static_cast<PngReadState*>(png_get_io_ptr(png));
  // Comparing n with the remaining count avoids overflowing pos + n. png_error ends in PngError.
  if (n > st->data.size() - st->pos) png_error(png, "PNG data is truncated");
  std::memcpy(out, st->data.data() + st->pos, n);
  st->pos += n;
}

// libpng requires its error handler not to return, so this jumps back to the setjmp in DecodePng
// or EncodePng. Warnings are ignored.
void PngError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

// Appends each block libpng emits to the vector passed as the io pointer. There is nothing to
// flush.
void PngWrite(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void PngFlush(png_structp) {}

}  // namespace

// After the signature check, the header is read under size and data-length limits. libpng then
// converts every colour type and depth to 8-bit RGBA into one buffer, which is copied into the
// bitmap. Alpha is kept only when the file has an alpha channel or a tRNS chunk.
TBitmap DecodePng(std::span<const std::uint8_t> data) {
  if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) Corrupt("Not a PNG file");
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!png) Corrupt("Cannot read PNG");
  png_infop info = png_create_info_struct(png);
  PngReadState st{data, 0};
  TBitmap bmp;
  std::vector<png_bytep> rows;
  std::vector<std::uint8_t> buffer;
  // Objects with destructors live outside the jump; only plain values change.
  volatile bool failed = false;
  const char* volatile message = "PNG data is corrupt";
  // Control lands here again with a nonzero value after any libpng error or explicit png_longjmp.
  // Cleanup below runs on both paths, and message is volatile so its assignment survives the jump.
  if (setjmp(png_jmpbuf(png))) {
    failed = true;
  } else {
    png_set_read_fn(png, &st, PngRead);
    // The width and height caps match CheckSize. Chunk allocations are capped at 64 MiB. CRC
    // errors are ignored and the data is used.
    png_set_user_limits(png, 0x7FFFFFF, 0x7FFFFFF);
    png_set_chunk_malloc_max(png, 64u << 20);
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (std::uint64_t(w) * h > std::uint64_t(TBitmap::kMaxPixels) || w == 0 || h == 0) {
      message = "PNG picture is too large";
      png_longjmp(png, 1);
    }
    // Compressed image data cannot expand more than about 1032 times.
    std::uint64_t idat = 0;
    // Each chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC, which is
    // 12 bytes of overhead. The walk stops at a length that runs past the end.
    for (std::size_t at = 8; at + 12 <= data.size();) {
      std::uint32_t len =
          (std::uint32_t(data[at]) << 24) | (data[at + 1] << 16) | (data[at + 2] << 8) | data[at + 3];
      if (std::memcmp(data.data() + at + 4, "IDAT", 4) == 0) idat += len;
      if (len > data.size() - at - 12) break;
      at += 12 + std::size_t(len);
    }
    // Example: 100 IDAT bytes at depth 8 allow (164*1100*8)/8 = 180400. A 1000x1000 image needs
    // 1001000 and is refused.
    if (std::uint64_t(h) * (std::uint64_t(w) + 1) >
        (idat + 64) * 1100 * 8 / std::max(1, int(png_get_bit_depth(png, info)))) {
      message = "PNG data is truncated";
      png_longjmp(png, 1);
    }
    int color_type = png_get_color_type(png, info);
    TColor key = clNone;
    bool has_alpha = (color_type & PNG_COLOR_MASK_ALPHA) != 0;
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
      png_color_16p trans = nullptr;
      png_bytep trans_alpha = nullptr;
      int num = 0;
      png_get_tRNS(png, info, &trans_alpha, &num, &trans);
      // A colour key is kept only for 8-bit RGB files with a tRNS colour. Any tRNS sets has_alpha
      // because png_set_expand turns it into an alpha channel.
      if (color_type == PNG_COLOR_TYPE_RGB && trans && png_get_bit_depth(png, info) == 8)
        key = RGB(trans->red, trans->green, trans->blue);
      has_alpha = true;
    }
    // Together these give 4 bytes per pixel in R, G, B, A order, with A filled as 0xFF where the
    // file has none. The rowbytes check refuses anything else before the buffer is sized.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // Lets png_read_image combine interlaced passes into full rows.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t(w) * 4) png_longjmp(png, 1);
    buffer.resize(std::size_t(w) * h * 4);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = buffer.data() + std::size_t(y) * w * 4;
    png_read_image(png, rows.data());
    bmp.SetSize(int(w), int(h));
    for (png_uint_32 y = 0; y < h; ++y) {
      const std::uint8_t* p = rows[y];
      std::uint32_t* out = bmp.Row(int(y));
      for (png_uint_32 x = 0; x < w; ++x)
        out[x] =
            RGB(p[4 * x], p[4 * x + 1], p[4 * x + 2]) | (has_alpha ? std::uint32_t(p[4 * x + 3]) << 24 : 0);
    }
    if (has_alpha) {
      bmp.SetPixelFormat(TPixelFormat::pf32bit);
      bmp.AlphaChannel = true;
    }
    if (key != clNone) {
      bmp.Transparent = true;
      bmp.TransparentColor = key;
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (failed) throw EGraphicError(message);
  return bmp;
}

// Writes 8-bit RGB rows one at a time into out, dropping any alpha in the bitmap. A transparent
// colour other than clNone is passed through ColorToRGB and written as a single-colour tRNS chunk.
std::vector<std::uint8_t> EncodePng(const TBitmap& bmp, TColor transparent) {
  if (bmp.Empty()) Corrupt("Cannot save an empty picture");
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!png) Corrupt("Cannot write PNG");
  png_infop info = png_create_info_struct(png);
  std::vector<std::uint8_t> row(std::size_t(bmp.Width()) * 3);
  volatile bool failed = false;
  if (setjmp(png_jmpbuf(png))) {
    failed = true;
  } else {
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_IHDR(png, info, png_uint_32(bmp.Width()), png_uint_32(bmp.Height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color_16 trans{};
    if (transparent != clNone) {
      TColor t = ColorToRGB(transparent);
      trans.red = GetRValue(t);
      trans.green = GetGValue(t);
      trans.blue = GetBValue(t);
      png_set_tRNS(png, info, nullptr, 0, &trans);
    }
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    for (int y = 0; y < bmp.Height(); ++y) {
      const std::uint32_t* s = bmp.Row(y);
      for (int x = 0; x < bmp.Width(); ++x) {
        row[3 * x] = GetRValue(s[x]);
        row[3 * x + 1] = GetGValue(s[x]);
        row[3 * x + 2] = GetBValue(s[x]);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  if (failed) Corrupt("Cannot write PNG");
  return out;
}

// ---- JPEG -----------------------------------------------------------------------------

namespace {

// mgr must stay the first member. The jpeg_error_mgr pointer libjpeg holds is cast back to the
// whole struct to reach jump.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg requires error_exit not to return, so control goes back to the setjmp of the running
// call.
void JpegErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}
void JpegMessage(j_common_ptr) {}
// A warning about data ending early means the rest would be invented: stop.
void JpegEmit(j_common_ptr cinfo, int level) {
  // A negative level is a warning. Only premature end of data is escalated, through error_exit and
  // the jump.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) cinfo->err->error_exit(cinfo);
}

}  // namespace

// The header is read first and the size checked. CMYK or YCCK data is decoded to CMYK and
// converted here; everything else is decoded to RGB. Rows are read one scanline at a time straight
// into the bitmap.
TBitmap DecodeJpeg(std::span<const std::uint8_t> data) {
  if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) Corrupt("Not a JPEG file");
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.output_message = JpegMessage;
  err.mgr.emit_message = JpegEmit;
  TBitmap bmp;
  std::vector<std::uint8_t> line;
  volatile int failure = 0;  // 1 corrupt, 2 too large
  if (setjmp(err.jump)) {
    // The size check sets failure to 2 before jumping. Every other jump arrives with 0 and becomes
    // 1.
    if (!failure) failure = 1;
  } else {
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Beyond kMaxPixels, the pixel count is limited to 4096 per input byte plus 4 Mi. Example: a
    // 1000-byte file may declare up to 8290304 pixels.
    if (std::uint64_t(cinfo.image_width) * cinfo.image_height > std::uint64_t(TBitmap::kMaxPixels) ||
        std::uint64_t(cinfo.image_width) * cinfo.image_height >
            std::uint64_t(data.size()) * 4096 + (4u << 20)) {
      failure = 2;
      std::longjmp(err.jump, 1);
    }
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const int w = int(cinfo.output_width), h = int(cinfo.output_height), n = cinfo.output_components;
    // Only 3 or 4 output components are accepted, and each takes its own row-building path below.
    if (w <= 0 || h <= 0 || (n != 3 && n != 4)) std::longjmp(err.jump, 1);
    bmp.SetSize(w, h);
    line.resize(std::size_t(w) * n);
    // Adobe writes CMYK inverted; that is by far the common case.
    const bool inverted = cmyk && cinfo.saw_Adobe_marker;
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = line.data();
      // The row index is taken before reading because jpeg_read_scanlines advances
      // output_scanline.
      const int y = int(cinfo.output_scanline);
      if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
      std::uint32_t* out = bmp.Row(y);
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* p = &line[std::size_t(x) * n];
        if (n == 3) {
          out[x] = RGB(p[0], p[1], p[2]);
        } else {
          int c = p[0], m = p[1], yy = p[2], k = p[3];
          // Plain CMYK is flipped so that 255 means no ink, which is how Adobe-marked data already
          // stores it. Each channel is then scaled by k. Example: stored c 0 and k 0 become 255
          // and 255, giving 255.
          if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            yy = 255 - yy;
            k = 255 - k;
          }
          out[x] = RGB(c * k / 255, m * k / 255, yy * k / 255);
        }
      }
    }
    jpeg_finish_decompress(&cinfo);
  }
  // Runs on both the success and failure paths before any exception is thrown.
  jpeg_destroy_decompress(&cinfo);
  if (failure == 2) Corrupt("JPEG picture is too large");
  if (failure) Corrupt("JPEG data is corrupt");
  return bmp;
}

std::vector<std::uint8_t> EncodeJpeg(const TBitmap& bmp, int quality, bool gray) {
  if (bmp.Empty()) Corrupt("Cannot save an empty picture");
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.output_message = JpegMessage;
  unsigned char* mem = nullptr;
  unsigned long mem_size = 0;
  const int components = gray ? 1 : 3;
  std::vector<std::uint8_t> line(std::size_t(bmp.Width()) * std::size_t(components));
  std::vector<std::uint8_t> out;
  volatile bool failed = false;
  if (setjmp(err.jump)) {
    failed = true;
  } else {
    jpeg_create_compress(&cinfo);
    // libjpeg allocates and grows mem. It is copied into out and released with std::free on both
    // paths.
    jpeg_mem_dest(&cinfo, &mem, &mem_size);
    cinfo.image_width = JDIMENSION(bmp.Width());
    cinfo.image_height = JDIMENSION(bmp.Height());
    cinfo.input_components = components;
    cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // Quality is clamped to 1..100. TRUE forces baseline-compatible tables.
    jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (int y = 0; y < bmp.Height(); ++y) {
      const std::uint32_t* s = bmp.Row(y);
      if (gray) {
        for (int x = 0; x < bmp.Width(); ++x)
          line[std::size_t(x)] = std::uint8_t(
              (299 * GetRValue(s[x]) + 587 * GetGValue(s[x]) + 114 * GetBValue(s[x]) + 500) / 1000);
      } else {
        for (int x = 0; x < bmp.Width(); ++x) {
          line[3 * x] = GetRValue(s[x]);
          line[3 * x + 1] = GetGValue(s[x]);
          line[3 * x + 2] = GetBValue(s[x]);
        }
      }
      JSAMPROW row = line.data();
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    out.assign(mem, mem + mem_size);
  }
  jpeg_destroy_compress(&cinfo);
  std::free(mem);
  if (failed) Corrupt("Cannot write JPEG");
  return out;
}

}  // namespace lapora
