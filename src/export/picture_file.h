// Picture files for the document writers: a picture drawn into a new image
// of the chosen kind at its own size, saved to a file or a stream.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "model/persistent.h"
#include "platform/graphics.h"

namespace lapora {

class TGraphic;

enum class TfrxPictureType : std::uint8_t { gpPNG, gpBMP, gpEMF, gpWMF, gpJPG, gpGIF };

// The identifiers "gpPNG" .. "gpGIF" for published properties.
const EnumInfo& PictureTypeIdents();

// "png", "bmp", "emf", "wmf", "jpg", "gif".
std::string_view PictureTypeExtension(TfrxPictureType type);
// "image/png", "image/bmp", "image/x-emf", "image/x-wmf", "image/jpeg", "image/gif".
std::string_view PictureTypeMimeType(TfrxPictureType type);

// The colour that marks the uncovered background of PNG pictures.
inline constexpr TColor kPictureTransparentColor = 0x123456;

// The file bytes of `picture` as `type`:
// - gpPNG: 24-bit RGB, filled with kPictureTransparentColor (marked
//   transparent) before the picture is drawn at 0,0;
// - gpBMP: 24-bit bitmap prepared the same way;
// - gpJPG: the picture on white at the codec's default quality;
// - gpGIF: GIF89a, the picture reduced to 256 colours, with a graphic
//   control and a comment extension;
// - gpEMF / gpWMF: a metafile of the picture's size holding the picture as
//   one device-independent bitmap.
// Raises EGraphicError for an empty picture.
std::vector<std::uint8_t> ConvertPicture(const TBitmap& picture, TfrxPictureType type);
// A loaded graphic: a metafile asked for as its own kind is passed on
// unchanged; everything else is drawn at its own size first.
std::vector<std::uint8_t> ConvertPicture(const TGraphic& picture, TfrxPictureType type);

// Writes ConvertPicture's bytes; raises EFileError when they cannot be written.
void SavePictureFile(const TBitmap& picture, TfrxPictureType type, const std::string& path);
void SavePictureStream(const TBitmap& picture, TfrxPictureType type, std::ostream& out);

// GIF89a of a bitmap (exposed for tests and writers that need GIF alone).
std::vector<std::uint8_t> EncodeGif(const TBitmap& bmp);

}  // namespace lapora
