/*
 * Loads pictures from bytes or a file, works out the format from the leading signature bytes, and
 * keeps the decoded result in a TGraphic. Raster formats become a shared TBitmap, EMF and WMF
 * become a shared TMetafile, and the original bytes are kept in Source. Width, Height and Draw
 * pick whichever of the two pointers matches Kind. SaveFile writes an encoded byte vector back to
 * disk.
 */
#include "platform/picture.h"

#include <cstring>
#include <fstream>

#include "platform/canvas.h"

namespace lapora {

// Checks are tried in a fixed order and the first match wins. Each check first makes sure the span
// is long enough for the bytes it compares.
bool DetectGraphicKind(std::span<const std::uint8_t> d, TGraphicKind& kind) {
  auto starts = [&](const char* sig, std::size_t n) {
    return d.size() >= n && std::memcmp(d.data(), sig, n) == 0;
  };
  if (starts("BM", 2)) {
    kind = TGraphicKind::Bitmap;
  } else if (starts("\x89PNG", 4)) {
    kind = TGraphicKind::Png;
  } else if (starts("\xFF\xD8", 2)) {
    kind = TGraphicKind::Jpeg;
  } else if (starts("GIF8", 4)) {
    kind = TGraphicKind::Gif;
  } else if (d.size() >= 44 && d[0] == 1 && d[1] == 0 && d[2] == 0 && d[3] == 0 &&
             std::memcmp(d.data() + 40, " EMF", 4) == 0) {
    kind = TGraphicKind::Emf;
  } else if (starts("\xD7\xCD\xC6\x9A", 4) ||
             (d.size() >= 18 && (d[0] == 1 || d[0] == 2) && d[1] == 0 && d[2] == 9 && d[3] == 0)) {
    kind = TGraphicKind::Wmf;
  } else if (d.size() >= 6 && d[0] == 0 && d[1] == 0 && (d[2] == 1 || d[2] == 2) && d[3] == 0) {
    kind = TGraphicKind::Icon;
  } else {
    return false;
  }
  return true;
}

TGraphic LoadGraphic(std::span<const std::uint8_t> data) {
  TGraphic g;
  // An empty or unrecognised input throws here. Decoder errors propagate unchanged.
  if (!DetectGraphicKind(data, g.Kind)) throw EGraphicError("Unknown picture format");
  switch (g.Kind) {
    case TGraphicKind::Bitmap:
      g.Bitmap = std::make_shared<TBitmap>(DecodeBmp(data));
      break;
    case TGraphicKind::Png:
      g.Bitmap = std::make_shared<TBitmap>(DecodePng(data));
      break;
    case TGraphicKind::Jpeg:
      g.Bitmap = std::make_shared<TBitmap>(DecodeJpeg(data));
      break;
    case TGraphicKind::Gif:
      g.Bitmap = std::make_shared<TBitmap>(DecodeGif(data));
      break;
    case TGraphicKind::Icon:
      g.Bitmap = std::make_shared<TBitmap>(DecodeIco(data));
      break;
    case TGraphicKind::Emf:
    case TGraphicKind::Wmf:
      g.Metafile = std::make_shared<TMetafile>(TMetafile::Load(data));
      break;
  }
  // The raw bytes are copied only after decoding succeeds, so a failed load leaves nothing behind.
  g.Source.assign(data.begin(), data.end());
  return g;
}

TGraphic LoadGraphicFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EGraphicError("Cannot open file " + path);
  // Reads the whole file into memory. An empty file then fails in DetectGraphicKind with "Unknown
  // picture format".
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return LoadGraphic(bytes);
}

void SaveFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // The stream state is checked only after writing. A file that could not be opened also leaves
  // the stream failed, so it is reported here too.
  if (!out) throw EGraphicError("Cannot write file " + path);
}

int TGraphic::Width() const {
  // Returns 0 when the pointer for the current kind is null.
  if (IsMetafile()) return Metafile ? Metafile->Width : 0;
  return Bitmap ? Bitmap->Width() : 0;
}

int TGraphic::Height() const {
  if (IsMetafile()) return Metafile ? Metafile->Height : 0;
  return Bitmap ? Bitmap->Height() : 0;
}

void TGraphic::Draw(TCanvas& canvas, const TRect& r) const {
  // Empty() covers a null pointer for the current kind, so the dereferences below need no further
  // checks.
  if (Empty()) return;
  if (IsMetafile()) {
    Metafile->Play(canvas, r);
    return;
  }
  canvas.StretchDraw(r, *Bitmap, !Bitmap->Transparent);
}

}  // namespace lapora
