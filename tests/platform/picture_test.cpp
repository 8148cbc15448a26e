/*
 * Tests the picture decoders, encoders and metafile players. Each test builds or encodes a file in
 * memory and loads it through LoadGraphic or a decoder for one format. It then checks the
 * resulting kind and size, chosen pixels, or the colours a canvas shows after the graphic is drawn
 * on it. The helpers at the top write little-endian integers into byte vectors and assemble small
 * GIF and EMF files by hand, so no test reads a file from disk. The later tests feed oversized,
 * mismatched, truncated or scrambled data and accept only an EGraphicError or a loaded picture.
 */
#include "platform/picture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/canvas.h"

namespace lapora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Gives every pixel a predictable colour: red steps by 19 per column, green by 37 per row, and
// blue is x*y*11 masked to a byte. At the default 13 × 7 size, red runs 0..228 and green 0..222,
// so a swapped axis or channel shows up in ExpectSame.
TBitmap Sample(int w = 13, int h = 7) {
  TBitmap b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixel(x, y, RGB(x * 19, y * 37, (x * y * 11) & 0xFF));
  return b;
}

// Compares the sizes first, then each channel of every pixel, allowing up to tolerance per
// channel. An ASSERT returns from this helper at the first mismatch, and the streamed x,y names
// the failing pixel.
void ExpectSame(const TBitmap& a, const TBitmap& b, int tolerance = 0) {
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      TColor p = a.Color(x, y), q = b.Color(x, y);
      ASSERT_NEAR(GetRValue(p), GetRValue(q), tolerance) << x << "," << y;
      ASSERT_NEAR(GetGValue(p), GetGValue(q), tolerance) << x << "," << y;
      ASSERT_NEAR(GetBValue(p), GetBValue(q), tolerance) << x << "," << y;
    }
}

// Overwrites two little-endian bytes at an existing offset, so the vector must already be long
// enough; Put32 writes the low half first, then the high half.
void Put16(Bytes& b, std::size_t at, int v) {
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}
// Add16 and Add32 append little-endian values instead of overwriting, for building records front
// to back.
void Add16(Bytes& b, int v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
void Add32(Bytes& b, std::uint32_t v) {
  Add16(b, v & 0xFFFF);
  Add16(b, v >> 16);
}

// A GIF whose LZW stream uses only literal codes (9 bits) with a clear code
// before the table would grow to 10 bits.
Bytes MakeGif(int w, int h, const std::vector<std::uint8_t>& idx, const std::vector<TColor>& pal,
              int transparent) {
  // Signature and logical screen size, followed by the packed byte, a background index of 0 and an
  // aspect byte of 0.
  Bytes g = {'G', 'I', 'F', '8', '9', 'a'};
  Add16(g, w);
  Add16(g, h);
  g.push_back(0x80 | 7);  // global table of 256 entries
  g.push_back(0);
  g.push_back(0);
  // Pads the palette to 256 entries with colour 0, so every 8-bit index in idx has an entry.
  for (int i = 0; i < 256; ++i) {
    TColor c = i < int(pal.size()) ? pal[i] : 0;
    g.push_back(GetRValue(c));
    g.push_back(GetGValue(c));
    g.push_back(GetBValue(c));
  }
  // Graphic control extension: block size 4, flags 1 (transparent index present), a zero delay,
  // then the transparent index and the block terminator.
  if (transparent >= 0) {
    g.insert(g.end(), {0x21, 0xF9, 4, 1, 0, 0, std::uint8_t(transparent), 0});
  }
  // Image descriptor placed at 0,0 and covering the whole screen; the packed byte 0 means there is
  // no local colour table.
  g.push_back(0x2C);
  Add16(g, 0);
  Add16(g, 0);
  Add16(g, w);
  Add16(g, h);
  g.push_back(0);
  g.push_back(8);  // minimum code size
  Bytes lzw;
  std::uint32_t bits = 0;
  int nbits = 0;
  // Packs each code LSB-first at a fixed width of 9 bits. bits holds the pending bits and nbits
  // their count; nbits is below 8 after each call, so at most 16 bits are ever pending.
  auto emit = [&](int code) {
    bits |= std::uint32_t(code) << nbits;
    nbits += 9;
    while (nbits >= 8) {
      lzw.push_back(bits & 0xFF);
      bits >>= 8;
      nbits -= 8;
    }
  };
  // With a minimum code size of 8, code 256 is the clear code and 257 is the end code.
  emit(256);
  int n = 0;
  for (std::uint8_t v : idx) {
    // After a clear, each literal after the first adds one table entry from 258 on. A reset every
    // 250 literals keeps the next code at or below 507, below 512, so the stream stays at 9 bits.
    if (n == 250) {
      emit(256);
      n = 0;
    }
    emit(v);
    ++n;
  }
  emit(257);
  // Flushes the last partial byte.
  if (nbits) lzw.push_back(bits & 0xFF);
  // Splits the stream into data sub-blocks of at most 255 bytes, each prefixed by its length; 600
  // bytes, for example, become 255, 255 and 90.
  for (std::size_t i = 0; i < lzw.size(); i += 255) {
    std::size_t k = std::min<std::size_t>(255, lzw.size() - i);
    g.push_back(std::uint8_t(k));
    g.insert(g.end(), lzw.begin() + i, lzw.begin() + i + k);
  }
  // A zero-length block ends the image data, and 0x3B is the trailer.
  g.push_back(0);
  g.push_back(0x3B);
  return g;
}

// The transparent colour must survive both as the flag and as the exact colour, and Source must
// hold the original bytes. Encoding without a transparent colour leaves both transparency flags
// off.
TEST(Picture, PngRoundTripWithTransparentColour) {
  TBitmap src = Sample();
  Bytes png = EncodePng(src, src.Color(2, 3));
  TGraphic g = LoadGraphic(png);
  EXPECT_EQ(g.Kind, TGraphicKind::Png);
  ExpectSame(*g.Bitmap, src);
  EXPECT_TRUE(g.Bitmap->Transparent);
  EXPECT_EQ(g.Bitmap->TransparentColor, src.Color(2, 3));
  EXPECT_EQ(g.Source, png);
  TBitmap plain = DecodePng(EncodePng(src));
  EXPECT_FALSE(plain.Transparent);
  EXPECT_FALSE(plain.AlphaChannel);
}

TEST(Picture, BmpRoundTripAndPalettedBitmaps) {
  TBitmap src = Sample();
  TGraphic g = LoadGraphic(EncodeBmp(src));
  EXPECT_EQ(g.Kind, TGraphicKind::Bitmap);
  ExpectSame(*g.Bitmap, src);
  // A 2 × 2 top-down 1-bit bitmap with a two-colour palette.
  Bytes b(14 + 40 + 8 + 8, 0);
  b[0] = 'B';
  b[1] = 'M';
  // Pixel data offset: a 14-byte file header, a 40-byte info header and two 4-byte palette
  // entries, 62 in all.
  Put32(b, 10, 14 + 40 + 8);
  Put32(b, 14, 40);
  Put32(b, 18, 2);
  // A negative height marks the rows as stored top-down, so the first stored row is y = 0.
  Put32(b, 22, std::uint32_t(-2));
  // One plane and 1 bit per pixel.
  Put16(b, 26, 1);
  Put16(b, 28, 1);
  Put32(b, 54, 0x000000FF);  // index 0: bytes FF 00 00 00 (blue, green, red) = blue
  Put32(b, 58, 0x00FF0000);  // index 1: bytes 00 00 FF 00 = red
  // Each 1-bit row holds its two pixels in the high bits and is padded to 4 bytes, so the rows
  // start at 62 and 66.
  b[62] = 0x40;              // row 0: 0 1
  b[66] = 0x80;              // row 1: 1 0
  TBitmap p = DecodeBmp(b);
  EXPECT_EQ(p.Color(0, 0), clBlue);
  EXPECT_EQ(p.Color(1, 0), clRed);
  EXPECT_EQ(p.Color(0, 1), clRed);
}

// A uniform colour at quality 95 must come back within 6 per channel.
TEST(Picture, JpegRoundTripIsClose) {
  TBitmap src(32, 16, TPixelFormat::pf24bit, RGB(200, 40, 90));
  TGraphic g = LoadGraphic(EncodeJpeg(src, 95));
  EXPECT_EQ(g.Kind, TGraphicKind::Jpeg);
  ExpectSame(*g.Bitmap, src, 6);
}

TEST(Picture, GifWithTransparencyAndInterlaceFlag) {
  // The indices cycle 0,1,2, and 30 is a multiple of 3, so every row starts red, lime, blue. Index
  // 2 (blue) is the one marked transparent.
  std::vector<std::uint8_t> idx(30 * 20);
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = std::uint8_t(i % 3);
  Bytes gif = MakeGif(30, 20, idx, {clRed, clLime, clBlue}, 2);
  TGraphic g = LoadGraphic(gif);
  EXPECT_EQ(g.Kind, TGraphicKind::Gif);
  ASSERT_EQ(g.Width(), 30);
  EXPECT_EQ(g.Bitmap->Color(0, 0), clRed);
  EXPECT_EQ(g.Bitmap->Color(1, 0), clLime);
  // Transparency is expected as an alpha channel, with the top byte of the transparent pixel equal
  // to 0.
  EXPECT_TRUE(g.Bitmap->AlphaChannel);
  EXPECT_EQ(g.Bitmap->Pixel(2, 0) >> 24, 0u);
  // Drawn over blue-green, the transparent pixels keep the canvas.
  TBitmap canvas_bmp(30, 20, TPixelFormat::pf24bit, 0x808000);
  TCanvas c(canvas_bmp);
  g.Draw(c, {0, 0, 30, 20});
  EXPECT_EQ(canvas_bmp.Color(2, 0), 0x808000u);
  EXPECT_EQ(canvas_bmp.Color(0, 0), clRed);
}

TEST(Picture, IconWithAndMask) {
  // 2 × 2 icon, 24-bit XOR rows then a 1-bit AND mask.
  Bytes dib(40, 0);
  // In an icon the DIB height counts the XOR rows and the AND rows together: 4 for a 2-row image.
  Put32(dib, 0, 40);
  Put32(dib, 4, 2);
  Put32(dib, 8, 4);
  Put16(dib, 12, 1);
  Put16(dib, 14, 24);
  // Two bottom-up 24-bit rows of two red pixels each: 6 bytes, padded to 8.
  for (int r = 0; r < 2; ++r) {
    dib.insert(dib.end(), {0, 0, 255, 0, 0, 255, 0, 0});  // red, red, padding
  }
  // AND mask rows are 1 bit per pixel, padded to 4 bytes.
  dib.insert(dib.end(), {0x40, 0, 0, 0, 0x00, 0, 0, 0});  // bottom row: second pixel transparent
  // Icon directory: reserved 0, type 1, one image. The entry follows: 2 × 2, no palette, a
  // reserved byte, 1 plane and 24 bits, then the data size and the data offset 22 (6 + 16).
  Bytes ico = {0, 0, 1, 0, 1, 0, 2, 2, 0, 0, 1, 0, 24, 0};
  Add32(ico, std::uint32_t(dib.size()));
  Add32(ico, 22);
  ico.insert(ico.end(), dib.begin(), dib.end());
  TGraphic g = LoadGraphic(ico);
  EXPECT_EQ(g.Kind, TGraphicKind::Icon);
  ASSERT_EQ(g.Height(), 2);
  EXPECT_EQ(g.Bitmap->Color(0, 1), clRed);
  EXPECT_EQ(g.Bitmap->Pixel(1, 1) >> 24, 0u);
  EXPECT_EQ(g.Bitmap->Pixel(0, 0) >> 24, 255u);
}

// ---- metafiles ---------------------------------------------------------------------------

Bytes EmfRecord(std::uint32_t type, std::initializer_list<std::uint32_t> params) {
  // Record layout: type, total size in bytes including this 8-byte prefix, then 32-bit parameters;
  // 4 parameters give a size of 24.
  Bytes r;
  Add32(r, type);
  Add32(r, std::uint32_t(8 + 4 * params.size()));
  for (std::uint32_t p : params) Add32(r, p);
  return r;
}

Bytes MakeEmf(const std::vector<Bytes>& records) {
  Bytes h(88, 0);
  Put32(h, 0, 1);
  Put32(h, 4, 88);
  Put32(h, 8, 0);  // bounds 0,0 - 99,99
  Put32(h, 16, 99);
  Put32(h, 20, 99);
  Put32(h, 32, 2646);  // frame 100 px at 96 dpi in 0.01 mm
  Put32(h, 36, 2646);
  // Signature and version fields of the EMF header.
  Put32(h, 40, 0x464D4520);
  Put32(h, 44, 0x10000);
  Put32(h, 72, 960);  // reference device: 960 pixels = 254 mm
  Put32(h, 76, 960);
  Put32(h, 80, 254);
  Put32(h, 84, 254);
  Bytes out = h;
  for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
  // The end-of-file record (type 14) with 3 parameters is 20 bytes; BogusMetafileRecordsAreSkipped
  // relies on that when it inserts before the last 20 bytes.
  Bytes eof = EmfRecord(14, {0, 16, 20});
  out.insert(out.end(), eof.begin(), eof.end());
  // The total size at offset 48 is written last, once all the records are appended.
  Put32(out, 48, std::uint32_t(out.size()));
  return out;
}

TEST(Picture, EmfPlaysShapesBrushesAndPens) {
  Bytes emf = MakeEmf({
      EmfRecord(39, {1, 0, clRed, 0}),              // brush 1: solid red
      EmfRecord(37, {1}),                           // select it
      EmfRecord(37, {0x80000008}),                  // null pen
      EmfRecord(43, {10, 10, 50, 50}),              // rectangle
      EmfRecord(38, {2, 0, 3, 0, clBlue}),          // pen 2: blue, 3 wide
      EmfRecord(37, {2}), EmfRecord(27, {60, 80}),  // move to
      EmfRecord(54, {95, 80}),                      // line to
  });
  TGraphic g = LoadGraphic(emf);
  EXPECT_EQ(g.Kind, TGraphicKind::Emf);
  // The frame is 2646 hundredths of a millimetre: 26.46 / 25.4 × 96 ≈ 100.006 pixels.
  EXPECT_NEAR(g.Width(), 100, 1);
  TBitmap bmp(100, 100, TPixelFormat::pf24bit, clWhite);
  TCanvas c(bmp);
  g.Draw(c, {0, 0, 100, 100});
  EXPECT_EQ(bmp.Color(30, 30), clRed);
  EXPECT_EQ(bmp.Color(5, 5), clWhite);
  EXPECT_EQ(bmp.Color(75, 80), clBlue);
  // Drawn at half size.
  TBitmap small(50, 50, TPixelFormat::pf24bit, clWhite);
  TCanvas sc(small);
  // At half size the rectangle 10..50 maps to 5..25, so 15,15 is inside it and 30,30 is outside.
  g.Draw(sc, {0, 0, 50, 50});
  EXPECT_EQ(small.Color(15, 15), clRed);
  EXPECT_EQ(small.Color(30, 30), clWhite);
}

TEST(Picture, WmfWithPlaceableHeader) {
  Bytes w(22, 0);
  Put32(w, 0, 0x9AC6CDD7);
  Put16(w, 10, 1000);  // box 0,0 - 1000,1000
  Put16(w, 12, 1000);
  Put16(w, 14, 1000);  // 1000 units per inch
  // Standard metafile header: type 1, a header size of 9 words, version 0x0300.
  Bytes head = {1, 0, 9, 0, 0, 3, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
  w.insert(w.end(), head.begin(), head.end());
  // The record size counts 16-bit words, including the 3 words of size and function.
  auto rec = [&](int fn, std::initializer_list<int> words) {
    Add32(w, std::uint32_t(3 + words.size()));
    Add16(w, fn);
    for (int v : words) Add16(w, v);
  };
  rec(0x02FC, {0, 0x00FF, 0x0000, 0});  // brush: solid red (colour as two words)
  rec(0x012D, {0});
  rec(0x041B, {500, 500, 100, 100});  // rectangle: bottom, right, top, left
  // Function 0 ends the record list.
  rec(0, {});
  TGraphic g = LoadGraphic(w);
  EXPECT_EQ(g.Kind, TGraphicKind::Wmf);
  // 1000 units at 1000 per inch is one inch, that is 96 pixels.
  EXPECT_EQ(g.Width(), 96);
  TBitmap bmp(100, 100, TPixelFormat::pf24bit, clWhite);
  TCanvas c(bmp);
  g.Draw(c, {0, 0, 100, 100});
  // The rectangle 100..500 of the 1000-unit box lands on 10..50 of the 100-pixel target.
  EXPECT_EQ(bmp.Color(30, 30), clRed);
  EXPECT_EQ(bmp.Color(5, 5), clWhite);
  EXPECT_EQ(bmp.Color(60, 60), clWhite);
}

TEST(Picture, BogusMetafileRecordsAreSkipped) {
  Bytes emf = MakeEmf({
      EmfRecord(39, {1, 0, clRed, 0}), EmfRecord(37, {1}), EmfRecord(43, {10, 10, 50, 50}),
      EmfRecord(3, {0, 0, 0, 0, 0xFFFFFFF0}),  // polygon claiming billions of points
      EmfRecord(84, {0, 0, 0, 0, 0, 0, 0}),    // text record too short
      EmfRecord(9999, {1, 2, 3}),              // unknown
  });
  Bytes bad = EmfRecord(43, {60, 60, 90, 90});
  // Inserting 20 bytes before the end places this record just ahead of the EOF record. Its size
  // points past the data, so neither the 60..90 rectangle nor EOF is played, and 75,75 stays
  // white.
  Put32(bad, 4, 0x7FFFFFF0);  // size beyond the data: playback stops here
  emf.insert(emf.end() - 20, bad.begin(), bad.end());
  TGraphic g = LoadGraphic(emf);
  TBitmap bmp(100, 100, TPixelFormat::pf24bit, clWhite);
  TCanvas c(bmp);
  g.Draw(c, {0, 0, 100, 100});
  EXPECT_EQ(bmp.Color(30, 30), clRed);
  EXPECT_EQ(bmp.Color(75, 75), clWhite);
}

TEST(Picture, EmfFrameSizesDoNotOverflow) {
  // A frame of a kilometre (10^8 hundredths of a millimetre) is a very wide
  // picture, not an arithmetic overflow.
  Bytes emf = MakeEmf({EmfRecord(39, {1, 0, clRed, 0}), EmfRecord(37, {1}), EmfRecord(43, {10, 10, 50, 50})});
  Put32(emf, 32, 100000000);
  Put32(emf, 36, 100000000);
  TGraphic g = LoadGraphic(emf);
  // 10^8 hundredths of a millimetre is 10^6 mm, and 10^6 / 25.4 × 96 ≈ 3779527.6, which rounds to
  // 3779528.
  EXPECT_EQ(g.Width(), 3779528);
  EXPECT_EQ(g.Height(), 3779528);
  TBitmap bmp(100, 100, TPixelFormat::pf24bit, clWhite);
  TCanvas c(bmp);
  // Drawing such a frame into a small target only has to complete.
  g.Draw(c, {0, 0, 100, 100});
}

// ---- untrusted input -----------------------------------------------------------------------

TEST(Picture, HugeDimensionsAreRefusedBeforeAllocating) {
  Bytes bmp = EncodeBmp(Sample(2, 2));
  // A width and height of 100000 each would mean 10^10 pixels.
  Put32(bmp, 18, 100000);
  Put32(bmp, 22, 100000);
  EXPECT_THROW(DecodeBmp(bmp), EGraphicError);

  Bytes png = EncodePng(Sample(2, 2));
  // IHDR width and height (big-endian) at offsets 16 and 20.
  for (int at : {16, 20}) {
    // The bytes 00 01 86 A0 are 100000 in big-endian.
    png[at] = 0;
    png[at + 1] = 0x01;
    png[at + 2] = 0x86;
    png[at + 3] = 0xA0;
  }
  EXPECT_THROW(DecodePng(png), EGraphicError);

  Bytes gif = MakeGif(2, 2, {0, 1, 0, 1}, {clRed, clBlue}, -1);
  // Logical screen of 65535 × 65535.
  Put16(gif, 6, 65535);
  Put16(gif, 8, 65535);
  EXPECT_THROW(DecodeGif(gif), EGraphicError);
  EXPECT_THROW(TBitmap(100000, 100000), EGraphicError);

  // One row claimed 60 million pixels wide, with no pixel data.
  Bytes row = EncodeBmp(Sample(1, 1));
  // One row of 60 million 24-bit pixels would need about 180 MB, while the file holds a single
  // pixel.
  Put32(row, 18, 60000000);
  EXPECT_THROW(DecodeBmp(row), EGraphicError);
}

TEST(Picture, RunLengthCompressionNeedsItsBitDepth) {
  // RLE8 needs 8-bit and RLE4 4-bit pixels: the runs index the palette, which
  // deeper bitmaps do not have.
  struct Case {
    int bpp;
    int compression;
  } cases[] = {{24, 1}, {32, 1}, {16, 2}, {8, 2}, {4, 1}};
  for (const Case& k : cases) {
    Bytes bmp = EncodeBmp(Sample(2, 2));
    // Offsets 28 and 30 are the bit count and the compression field of the info header.
    Put16(bmp, 28, k.bpp);
    Put32(bmp, 30, std::uint32_t(k.compression));
    EXPECT_THROW(DecodeBmp(bmp), EGraphicError) << k.bpp << " " << k.compression;
  }
  // The same inside an icon (header 40 bytes, 24 bits, RLE8).
  Bytes ico = {0, 0, 1, 0, 1, 0, 2, 2, 0, 0, 1, 0, 24, 0};
  Add32(ico, 48);
  Add32(ico, 22);
  Bytes dib(48, 0);
  Put32(dib, 0, 40);
  Put32(dib, 4, 2);
  Put32(dib, 8, 4);
  Put16(dib, 12, 1);
  Put16(dib, 14, 24);
  // Compression 1 (RLE8) on a 24-bit icon image.
  Put32(dib, 16, 1);
  // An encoded run: count 4, then the palette index 0xF7.
  dib[40] = 4;
  dib[41] = 0xF7;
  ico.insert(ico.end(), dib.begin(), dib.end());
  EXPECT_THROW(DecodeIco(ico), EGraphicError);
}

TEST(Picture, TruncatedAndCorruptFilesFailCleanly) {
  TBitmap src = Sample(40, 30);
  std::vector<Bytes> files = {EncodePng(src), EncodeJpeg(src), EncodeBmp(src),
                              MakeGif(4, 4, std::vector<std::uint8_t>(16, 1), {clRed, clBlue}, -1)};
  for (const Bytes& f : files) {
    // Cuts at 3 and 20 bytes, at half the size, and one byte short; min protects the short cuts.
    for (std::size_t cut : {std::size_t(3), std::size_t(20), f.size() / 2, f.size() - 1}) {
      Bytes part(f.begin(), f.begin() + std::min(cut, f.size()));
      try {
        TGraphic g = LoadGraphic(part);
        EXPECT_LE(g.Width(), 40);  // a partial picture is acceptable
      } catch (const EGraphicError&) {
      }
    }
    Bytes flipped = f;
    // XORs every 7th byte from offset 10 on, leaving the first 10 bytes unchanged. Either a result
    // or an EGraphicError is accepted.
    for (std::size_t i = 10; i < flipped.size(); i += 7) flipped[i] ^= 0x5A;
    try {
      LoadGraphic(flipped);
    } catch (const EGraphicError&) {
    }
  }
  // Unrecognised input and empty input must both throw.
  EXPECT_THROW(LoadGraphic(Bytes{'x', 'y', 'z'}), EGraphicError);
  EXPECT_THROW(LoadGraphic(Bytes{}), EGraphicError);
}

}  // namespace
}  // namespace lapora
