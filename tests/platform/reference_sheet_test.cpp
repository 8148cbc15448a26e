// The sample sheet compared with the reference image kept in the repository.
// Glyph rasterisation may differ slightly between font library versions, so
// the comparison tolerates small colour differences and a few changed pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/picture.h"
#include "sample_sheet.h"

namespace lapora {
namespace {

const std::string kReference = std::string(LAPORA_SOURCE_DIR) + "/tests/platform/data/reference_sheet.png";

TEST(ReferenceSheet, MatchesTheKeptImage) {
  TBitmap sheet = RenderSampleSheet();
  SaveFile(std::string(LAPORA_BINARY_DIR) + "/reference_sheet_actual.png", EncodePng(sheet));
  if (std::getenv("LAPORA_UPDATE_REFERENCE")) SaveFile(kReference, EncodePng(sheet));
  TGraphic ref = LoadGraphicFile(kReference);
  ASSERT_EQ(ref.Width(), sheet.Width());
  ASSERT_EQ(ref.Height(), sheet.Height());
  long long differing = 0;
  for (int y = 0; y < sheet.Height(); ++y)
    for (int x = 0; x < sheet.Width(); ++x) {
      TColor a = sheet.Color(x, y), b = ref.Bitmap->Color(x, y);
      int d = std::max({std::abs(GetRValue(a) - GetRValue(b)), std::abs(GetGValue(a) - GetGValue(b)),
                        std::abs(GetBValue(a) - GetBValue(b))});
      differing += d > 48;
    }
  const long long total = (long long)sheet.Width() * sheet.Height();
  EXPECT_LT(differing, total / 200) << differing << " pixels differ";
}

}  // namespace
}  // namespace lapora
