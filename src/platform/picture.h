// Pictures: decoding BMP, PNG, JPEG, GIF and ICO into bitmaps, keeping EMF
// and WMF metafiles for playback onto a canvas, and encoding bitmaps as PNG,
// BMP and JPEG. Every decoder treats its input as untrusted: bad data ends in
// EGraphicError, never in a crash or an unbounded allocation.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/graphics.h"

namespace lapora {

class TCanvas;

enum class TGraphicKind : std::uint8_t { Bitmap, Png, Jpeg, Gif, Icon, Emf, Wmf };

// A metafile as loaded from a file; Play draws its records into a rectangle.
class TMetafile {
 public:
  bool Enhanced = true;
  std::vector<std::uint8_t> Data;
  // Picture frame in logical units of the recording (EMF: device bounds of
  // the reference; WMF: the placeable header's box or the window extent).
  TRect Bounds;
  int Width = 0;  // pixels at 96 per inch
  int Height = 0;
  int MMWidth = 0;  // hundredths of a millimetre
  int MMHeight = 0;

  // Parses the header; raises EGraphicError when the data is not a metafile.
  static TMetafile Load(std::span<const std::uint8_t> data);
  // Plays the records scaled into r; unknown or malformed records are skipped.
  void Play(TCanvas& canvas, const TRect& r) const;
};

// A loaded picture: a bitmap (from any raster format) or a metafile.
class TGraphic {
 public:
  TGraphicKind Kind = TGraphicKind::Bitmap;
  std::shared_ptr<TBitmap> Bitmap;      // raster kinds
  std::shared_ptr<TMetafile> Metafile;  // Emf, Wmf
  // The file as it was loaded (writers may embed PNG and JPEG unchanged).
  std::vector<std::uint8_t> Source;

  bool IsMetafile() const { return Kind == TGraphicKind::Emf || Kind == TGraphicKind::Wmf; }
  bool Empty() const { return IsMetafile() ? !Metafile : (!Bitmap || Bitmap->Empty()); }
  int Width() const;
  int Height() const;
  // Draws into r: a metafile is played, a bitmap stretched (halftone unless
  // it is transparent, in which case pixels of its transparent colour are
  // left out).
  void Draw(TCanvas& canvas, const TRect& r) const;
};

// Recognises the format by its signature and decodes it.
TGraphic LoadGraphic(std::span<const std::uint8_t> data);
TGraphic LoadGraphicFile(const std::string& path);
// Format from the leading bytes; returns false when none is recognised.
bool DetectGraphicKind(std::span<const std::uint8_t> data, TGraphicKind& kind);

TBitmap DecodeBmp(std::span<const std::uint8_t> data);
// A device-independent bitmap without the file header (as inside metafiles
// and icons); `maskRows` > 0 reads an icon's AND mask after the pixels.
TBitmap DecodeDib(std::span<const std::uint8_t> data, bool icon = false);
TBitmap DecodePng(std::span<const std::uint8_t> data);
TBitmap DecodeJpeg(std::span<const std::uint8_t> data);
TBitmap DecodeGif(std::span<const std::uint8_t> data);
TBitmap DecodeIco(std::span<const std::uint8_t> data);

// PNG: 24-bit RGB; with a transparent colour a tRNS chunk marks it.
std::vector<std::uint8_t> EncodePng(const TBitmap& bmp, TColor transparent = clNone);
// BMP: 24-bit, bottom-up rows.
std::vector<std::uint8_t> EncodeBmp(const TBitmap& bmp);
// With gray set, one luminance component (Rec. 601 weights) is written instead of RGB.
std::vector<std::uint8_t> EncodeJpeg(const TBitmap& bmp, int quality = 90, bool gray = false);
void SaveFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace lapora
