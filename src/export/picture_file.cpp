/*
 * Turns a bitmap or a loaded graphic into the file bytes of a chosen picture kind and writes them
 * to a file or a stream. Each bitmap path first flattens the picture onto a new 24-bit bitmap of
 * its own size over a background colour. PNG, BMP and JPEG bytes come from the encoders the
 * includes provide, while EMF, WMF and GIF are assembled here with a little-endian byte builder.
 * Both metafiles wrap one device-independent bitmap made by Dib. GIF picks an exact or a
 * colour-cube palette and LZW-compresses the palette indices through a bit-packing code writer.
 */
#include "export/picture_file.h"

#include <array>
#include <fstream>
#include <unordered_map>

#include "base/error.h"
#include "platform/canvas.h"
#include "platform/picture.h"

namespace lapora {

namespace {

// Little-endian byte builder; Set32 overwrites four bytes already written, so `at + 4` must not
// exceed the current size.
class Bytes {
 public:
  void U8(unsigned v) { b.push_back(std::uint8_t(v)); }
  void U16(unsigned v) {
    U8(v & 0xFF);
    U8((v >> 8) & 0xFF);
  }
  void U32(std::uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void Str(std::string_view s) {
    for (char c : s) b.push_back(std::uint8_t(c));
  }
  void Append(const std::vector<std::uint8_t>& v) { b.insert(b.end(), v.begin(), v.end()); }
  void Set32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
  }
  std::vector<std::uint8_t> b;
};

// The picture drawn at 0,0 on a new 24-bit bitmap of its size filled with `background`.
TBitmap Flatten(const TBitmap& picture, TColor background) {
  // Checked before any bitmap is made, so an empty picture never reaches an encoder.
  if (picture.Empty()) throw EGraphicError("Cannot save an empty picture");
  TBitmap out(picture.Width(), picture.Height(), TPixelFormat::pf24bit, background);
  TCanvas canvas(out);
  canvas.Draw(0, 0, picture);
  return out;
}

// BITMAPINFOHEADER and bottom-up 24-bit rows padded to four bytes.
std::vector<std::uint8_t> Dib(const TBitmap& bmp) {
  // Each row is rounded up to a multiple of four bytes: width 5 gives 15 bytes and (15 + 3) & ~3 =
  // 16.
  const std::uint32_t stride = (std::uint32_t(bmp.Width()) * 3 + 3) & ~3u;
  Bytes d;
  d.b.reserve(40 + std::size_t(stride) * std::size_t(bmp.Height()));
  d.U32(40);
  d.U32(std::uint32_t(bmp.Width()));
  d.U32(std::uint32_t(bmp.Height()));
  d.U16(1);
  d.U16(24);
  d.U32(0);  // BI_RGB
  d.U32(stride * std::uint32_t(bmp.Height()));
  d.U32(3780);  // 96 per inch
  d.U32(3780);
  d.U32(0);
  d.U32(0);
  // A positive height means the rows are stored bottom-up, so the last row goes first, each pixel
  // as blue, green, red.
  for (int y = bmp.Height() - 1; y >= 0; --y) {
    const std::uint32_t* row = bmp.Row(y);
    for (int x = 0; x < bmp.Width(); ++x) {
      d.U8(GetBValue(row[x]));
      d.U8(GetGValue(row[x]));
      d.U8(GetRValue(row[x]));
    }
    // Zero bytes fill the row up to the stride, e.g. one byte for width 5.
    for (std::uint32_t p = std::uint32_t(bmp.Width()) * 3; p < stride; ++p) d.U8(0);
  }
  return std::move(d.b);
}

// Pixels at 96 per inch to hundredths of a millimetre, in 64 bits so the product cannot overflow:
// 100 pixels give 254000 / 96 = 2645 after truncation.
std::uint32_t HiMetric(int pixels) {
  return std::uint32_t(std::int64_t(pixels) * 2540 / 96);
}

std::vector<std::uint8_t> EncodeEmf(const TBitmap& bmp) {
  const std::vector<std::uint8_t> dib = Dib(bmp);
  const int w = bmp.Width(), h = bmp.Height();
  Bytes e;
  // Header.
  e.U32(1);
  // The header record is type 1 and 88 bytes; bounds are inclusive pixel corners and the frame is
  // in hundredths of a millimetre.
  e.U32(88);
  e.U32(0), e.U32(0), e.U32(std::uint32_t(w - 1)), e.U32(std::uint32_t(h - 1));  // bounds
  e.U32(0), e.U32(0), e.U32(HiMetric(w) - 1), e.U32(HiMetric(h) - 1);            // frame
  // The header's signature and version fields.
  e.U32(0x464D4520);
  e.U32(0x10000);
  // The total size is only known once every record is written, so its position is kept and Set32
  // fills it in at the end.
  const std::size_t totalAt = e.b.size();
  e.U32(0);  // bytes, set below
  // Three records: this header, the bitmap record and the end record.
  e.U32(3);  // records
  e.U16(1);  // handles
  e.U16(0);
  e.U32(0), e.U32(0), e.U32(0);  // description, palette entries
  e.U32(1920), e.U32(1080);      // reference device in pixels
  e.U32(508), e.U32(286);        // and in millimetres (96 per inch)
  // The picture.
  const std::uint32_t fixed = 80;
  // A record of type 81 whose 80-byte fixed part is followed by the DIB: the bitmap header sits at
  // offset 80 and is 40 bytes, and the pixels start at 120.
  e.U32(81);  // STRETCHDIBITS
  e.U32(fixed + std::uint32_t(dib.size()));
  e.U32(0), e.U32(0), e.U32(std::uint32_t(w - 1)), e.U32(std::uint32_t(h - 1));
  e.U32(0), e.U32(0);  // destination
  e.U32(0), e.U32(0);  // source origin
  e.U32(std::uint32_t(w)), e.U32(std::uint32_t(h));
  e.U32(fixed), e.U32(40);
  e.U32(fixed + 40), e.U32(std::uint32_t(dib.size() - 40));
  e.U32(0);           // DIB_RGB_COLORS
  e.U32(0x00CC0020);  // SRCCOPY
  e.U32(std::uint32_t(w)), e.U32(std::uint32_t(h));
  e.Append(dib);
  // End.
  e.U32(14);
  e.U32(20);
  e.U32(0);
  e.U32(16);
  e.U32(20);
  e.Set32(totalAt, std::uint32_t(e.b.size()));
  return std::move(e.b);
}

std::vector<std::uint8_t> EncodeWmf(const TBitmap& bmp) {
  const int w = bmp.Width(), h = bmp.Height();
  // Every size in a WMF record is a signed 16-bit value, so larger pictures are refused before any
  // work.
  if (w > 32767 || h > 32767) throw EGraphicError("Picture too large for a WMF file");
  const std::vector<std::uint8_t> dib = Dib(bmp);
  Bytes m;
  // Placeable header.
  std::array<std::uint16_t, 10> ph{0xCDD7, 0x9AC6, 0, 0, 0, std::uint16_t(w), std::uint16_t(h), 96, 0, 0};
  std::uint16_t sum = 0;
  for (std::uint16_t v : ph) {
    m.U16(v);
    sum ^= v;
  }
  m.U16(sum);
  // Dib's size is 40 plus a multiple of four, so it is even and the halving is exact.
  const std::uint32_t dibWords = std::uint32_t(dib.size() / 2);
  // Sizes count 16-bit words: the size and function fields (3), the raster operation (2), the
  // colour usage (1), eight coordinates and the DIB.
  const std::uint32_t stretchWords = 3 + 2 + 1 + 8 + dibWords;
  // The 9-word header, two 5-word window records, the bitmap record and the 3-word end record.
  const std::uint32_t total = 9 + 5 + 5 + stretchWords + 3;
  m.U16(1);  // memory metafile
  m.U16(9);
  m.U16(0x0300);
  // The file size in words, then no objects, then the largest record, which is the bitmap record.
  m.U32(total);
  m.U16(0);
  m.U32(stretchWords);
  m.U16(0);
  m.U32(5), m.U16(0x020B), m.U16(0), m.U16(0);                                // SETWINDOWORG y, x
  m.U32(5), m.U16(0x020C), m.U16(std::uint16_t(h)), m.U16(std::uint16_t(w));  // SETWINDOWEXT y, x
  m.U32(stretchWords);
  m.U16(0x0F43);  // STRETCHDIB
  m.U32(0x00CC0020);
  m.U16(0);                                                              // DIB_RGB_COLORS
  m.U16(std::uint16_t(h)), m.U16(std::uint16_t(w)), m.U16(0), m.U16(0);  // source
  m.U16(std::uint16_t(h)), m.U16(std::uint16_t(w)), m.U16(0), m.U16(0);  // destination
  m.Append(dib);
  m.U32(3), m.U16(0);  // EOF
  return std::move(m.b);
}

// Variable-width LZW codes packed from the least significant bit, in
// sub-blocks of at most 255 bytes.
class GifCodeWriter {
 public:
  explicit GifCodeWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  // The code goes above the pending bits and whole bytes are emitted; pending bits stay below 8
  // and codes are at most 12 bits wide, so the accumulator never holds more than 19 bits.
  void Put(unsigned code, int width) {
    acc_ |= std::uint32_t(code) << bits_;
    bits_ += width;
    while (bits_ >= 8) {
      Byte(std::uint8_t(acc_ & 0xFF));
      acc_ >>= 8;
      bits_ -= 8;
    }
  }
  // The last partial byte is zero-padded, the open sub-block is flushed, and a zero-length block
  // ends the data.
  void Finish() {
    if (bits_ > 0) Byte(std::uint8_t(acc_ & 0xFF));
    acc_ = 0;
    bits_ = 0;
    FlushBlock();
    out_.push_back(0);
  }

 private:
  // A sub-block's length is one byte, so a full block of 255 is flushed at once.
  void Byte(std::uint8_t b) {
    block_[n_++] = b;
    if (n_ == 255) FlushBlock();
  }
  void FlushBlock() {
    if (!n_) return;
    out_.push_back(std::uint8_t(n_));
    out_.insert(out_.end(), block_.begin(), block_.begin() + n_);
    n_ = 0;
  }
  std::vector<std::uint8_t>& out_;
  std::array<std::uint8_t, 255> block_{};
  int n_ = 0;
  std::uint32_t acc_ = 0;
  int bits_ = 0;
};

void LzwEncode(const std::vector<std::uint8_t>& pixels, std::vector<std::uint8_t>& out) {
  constexpr unsigned kClear = 256, kEnd = 257, kMaxCode = 4096;
  out.push_back(8);  // minimum code size
  GifCodeWriter w(out);
  // Maps a prefix code shifted left by 8, ORed with the next byte, to the code for that string;
  // codes 256 and 257 are Clear and End, so new codes start at 258.
  std::unordered_map<std::uint32_t, std::uint16_t> dict;
  dict.reserve(kMaxCode * 2);
  unsigned next = 258;
  int width = 9;
  w.Put(kClear, width);
  if (pixels.empty()) {
    w.Put(kEnd, width);
    w.Finish();
    return;
  }
  unsigned prefix = pixels[0];
  for (std::size_t i = 1; i < pixels.size(); ++i) {
    const std::uint8_t c = pixels[i];
    const std::uint32_t key = (std::uint32_t(prefix) << 8) | c;
    auto it = dict.find(key);
    if (it != dict.end()) {
      prefix = it->second;
      continue;
    }
    w.Put(prefix, width);
    if (next < kMaxCode) {
      dict.emplace(key, std::uint16_t(next++));
      // The width grows once the next free code passes the current width's range: after code 512
      // is assigned, next is 513 and the width becomes 10.
      if (next > (1u << width) && width < 12) ++width;
    } else {
      // When all 4096 codes are used, a Clear at the current width resets the table and the width.
      w.Put(kClear, width);
      dict.clear();
      next = 258;
      width = 9;
    }
    prefix = c;
  }
  w.Put(prefix, width);
  w.Put(kEnd, width);
  w.Finish();
}

}  // namespace

std::vector<std::uint8_t> EncodeGif(const TBitmap& bmp) {
  if (bmp.Empty()) throw EGraphicError("Cannot save an empty picture");
  // The screen and image sizes are written as 16-bit fields.
  if (bmp.Width() > 65535 || bmp.Height() > 65535) throw EGraphicError("Picture too large for a GIF file");
  // The picture's own colours when there are at most 256, otherwise a
  // 6 x 7 x 6 colour cube with each pixel taking the nearest entry.
  std::vector<std::uint32_t> palette;
  std::unordered_map<std::uint32_t, std::uint8_t> exact;
  bool fits = true;
  // The first pass stops when a 257th distinct colour is found; the break ends the row and the
  // `fits` test ends the rows.
  for (int y = 0; y < bmp.Height() && fits; ++y)
    for (int x = 0; x < bmp.Width(); ++x) {
      const std::uint32_t c = bmp.Color(x, y);
      if (exact.count(c)) continue;
      if (palette.size() == 256) {
        fits = false;
        break;
      }
      exact.emplace(c, std::uint8_t(palette.size()));
      palette.push_back(c);
    }
  std::vector<std::uint8_t> pixels(std::size_t(bmp.Width()) * std::size_t(bmp.Height()));
  if (!fits) {
    palette.clear();
    // Six red by seven green by six blue levels make 252 entries, stored at index (r * 7 + g) * 6
    // + b.
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 7; ++g)
        for (int b = 0; b < 6; ++b) palette.push_back(RGB(r * 255 / 5, g * 255 / 6, b * 255 / 5));
  }
  std::size_t k = 0;
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x) {
      const std::uint32_t c = bmp.Color(x, y);
      if (fits) {
        pixels[k++] = exact[c];
      } else {
        // Each channel is rounded to its nearest level: pure red gives r = (255 * 5 + 127) / 255 =
        // 5, g = 0, b = 0, so index (5 * 7 + 0) * 6 + 0 = 210, whose entry is RGB(255, 0, 0).
        const int r = (GetRValue(c) * 5 + 127) / 255, g = (GetGValue(c) * 6 + 127) / 255,
                  b = (GetBValue(c) * 5 + 127) / 255;
        pixels[k++] = std::uint8_t((r * 7 + g) * 6 + b);
      }
    }
  // Pads the palette to the 256 entries the screen descriptor's flags declare.
  palette.resize(256, 0);

  Bytes g;
  g.Str("GIF89a");
  g.U16(unsigned(bmp.Width()));
  g.U16(unsigned(bmp.Height()));
  g.U8(0xF7);  // global table of 256 entries, 8 bits per primary
  g.U8(0);
  g.U8(0);
  for (std::uint32_t c : palette) {
    g.U8(GetRValue(c));
    g.U8(GetGValue(c));
    g.U8(GetBValue(c));
  }
  // Graphic control block of 4 bytes: no flags, no delay, transparent index 0, terminator.
  g.U8(0x21), g.U8(0xF9), g.U8(4), g.U8(0), g.U16(0), g.U8(0), g.U8(0);  // graphic control
  g.U8(0x21), g.U8(0xFE), g.U8(6), g.Str("Lapora"), g.U8(0);             // comment
  // Image descriptor covering the whole picture, then a flags byte with no local table and no
  // interlacing.
  g.U8(0x2C);
  g.U16(0), g.U16(0), g.U16(unsigned(bmp.Width())), g.U16(unsigned(bmp.Height()));
  g.U8(0);
  LzwEncode(pixels, g.b);
  g.U8(0x3B);
  return std::move(g.b);
}

const EnumInfo& PictureTypeIdents() {
  static const EnumInfo e{"TfrxPictureType", {"gpPNG", "gpBMP", "gpEMF", "gpWMF", "gpJPG", "gpGIF"}};
  return e;
}

std::string_view PictureTypeExtension(TfrxPictureType type) {
  switch (type) {
    case TfrxPictureType::gpPNG:
      return "png";
    case TfrxPictureType::gpBMP:
      return "bmp";
    case TfrxPictureType::gpEMF:
      return "emf";
    case TfrxPictureType::gpWMF:
      return "wmf";
    case TfrxPictureType::gpJPG:
      return "jpg";
    case TfrxPictureType::gpGIF:
      return "gif";
  }
  // A value outside the enumeration falls back to PNG, as in the MIME lookup below.
  return "png";
}

std::string_view PictureTypeMimeType(TfrxPictureType type) {
  switch (type) {
    case TfrxPictureType::gpPNG:
      return "image/png";
    case TfrxPictureType::gpBMP:
      return "image/bmp";
    case TfrxPictureType::gpEMF:
      return "image/x-emf";
    case TfrxPictureType::gpWMF:
      return "image/x-wmf";
    case TfrxPictureType::gpJPG:
      return "image/jpeg";
    case TfrxPictureType::gpGIF:
      return "image/gif";
  }
  return "image/png";
}

std::vector<std::uint8_t> ConvertPicture(const TBitmap& picture, TfrxPictureType type) {
  switch (type) {
    case TfrxPictureType::gpPNG:
      // PNG and BMP are flattened over the marker colour, and the PNG encoder is given that colour
      // as its transparent one; the other kinds are flattened over white.
      return EncodePng(Flatten(picture, kPictureTransparentColor), kPictureTransparentColor);
    case TfrxPictureType::gpBMP:
      return EncodeBmp(Flatten(picture, kPictureTransparentColor));
    case TfrxPictureType::gpEMF:
      return EncodeEmf(Flatten(picture, clWhite));
    case TfrxPictureType::gpWMF:
      return EncodeWmf(Flatten(picture, clWhite));
    case TfrxPictureType::gpJPG:
      return EncodeJpeg(Flatten(picture, clWhite), 75);
    case TfrxPictureType::gpGIF:
      return EncodeGif(Flatten(picture, clWhite));
  }
  throw EGraphicError("Unknown picture type");
}

std::vector<std::uint8_t> ConvertPicture(const TGraphic& picture, TfrxPictureType type) {
  if (picture.Empty()) throw EGraphicError("Cannot save an empty picture");
  // Source bytes are returned unchanged only when the graphic is a metafile, has stored bytes and
  // the requested kind matches its own.
  if (picture.IsMetafile() && !picture.Source.empty() &&
      ((type == TfrxPictureType::gpEMF && picture.Kind == TGraphicKind::Emf) ||
       (type == TfrxPictureType::gpWMF && picture.Kind == TGraphicKind::Wmf)))
    return picture.Source;
  if (!picture.IsMetafile()) return ConvertPicture(*picture.Bitmap, type);
  // A metafile is drawn over the same background the bitmap path would use, then converted like
  // any bitmap.
  TBitmap bmp(
      picture.Width(), picture.Height(), TPixelFormat::pf24bit,
      type == TfrxPictureType::gpPNG || type == TfrxPictureType::gpBMP ? kPictureTransparentColor : clWhite);
  TCanvas canvas(bmp);
  picture.Draw(canvas, Rect(0, 0, bmp.Width(), bmp.Height()));
  return ConvertPicture(bmp, type);
}

void SavePictureStream(const TBitmap& picture, TfrxPictureType type, std::ostream& out) {
  // Converting first means a conversion error writes nothing to the stream.
  const std::vector<std::uint8_t> bytes = ConvertPicture(picture, type);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw EFileError("Stream write error");
}

void SavePictureFile(const TBitmap& picture, TfrxPictureType type, const std::string& path) {
  // Converting before opening means a failed conversion neither creates nor truncates the file.
  const std::vector<std::uint8_t> bytes = ConvertPicture(picture, type);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw EFileError("Cannot create file \"" + path + "\"");
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  f.close();
  // Checked after close, so errors when the last data is flushed are reported too.
  if (!f) throw EFileError("Cannot write file \"" + path + "\"");
}

}  // namespace lapora
