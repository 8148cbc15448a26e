// Picture files of every kind, read back by Python's imaging library (and,
// for the metafiles, played back onto a bitmap).
#include "export/picture_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../shell_run.h"
#include "base/error.h"
#include "platform/canvas.h"
#include "platform/picture.h"

namespace lapora {
namespace {

namespace fs = std::filesystem;

using testutil::ShellOut;

// The pixels as the imaging library decodes them: "W H" then r,g,b per pixel.
std::vector<int> PilPixels(const fs::path& file) {
  // The script is written next to the picture, inside the test's own folder, which TearDown
  // removes; it prints the format and size, then each pixel as RGB.
  const fs::path py = file.parent_path() / "px.py";
  std::ofstream(py) << "import sys\nfrom PIL import Image\n"
                       "im = Image.open(sys.argv[1])\nim.load()\nprint(im.format, im.size[0], im.size[1])\n"
                       "for p in im.convert('RGB').getdata(): print(p[0], p[1], p[2])\n";
  int code = -1;
  // Both paths are single-quoted for the shell; a nonzero exit code fails the check and shows the
  // script's output.
  const std::string out = ShellOut("/usr/bin/python3 '" + py.string() + "' '" + file.string() + "'", &code);
  EXPECT_EQ(code, 0) << out;
  std::istringstream in(out);
  std::string format;
  int w = 0, h = 0;
  in >> format >> w >> h;
  std::vector<int> v;
  int x;
  while (in >> x) v.push_back(x);
  return v;
}

// A gradient: red rises from 0 in the left column to 255 in the right one, green likewise from top
// to bottom, and blue stays at 90. With w = 5, column 2 gets 2 * 255 / 4 = 127; max(1, ...) avoids
// a division by zero for a picture one pixel wide or high.
TBitmap Sample(int w, int h) {
  TBitmap b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixel(x, y, RGB(x * 255 / std::max(1, w - 1), y * 255 / std::max(1, h - 1), 90));
  return b;
}

// Each test gets its own folder, named after the process id and the test name, and the folder is
// removed afterwards.
class PictureFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) / ("pic_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(PictureFileTest, RasterKindsDecodeToThePicture) {
  struct {
    TfrxPictureType type;
    const char* ext;
    // The largest difference allowed in any channel: zero for the lossless kinds, more for JPEG
    // and for GIFs with too many colours for one palette.
    int tolerance;
    int w, h;
  } cases[] = {
      {TfrxPictureType::gpPNG, "png", 0, 5, 3},      {TfrxPictureType::gpBMP, "bmp", 0, 5, 3},
      {TfrxPictureType::gpGIF, "gif", 0, 5, 3},      {TfrxPictureType::gpJPG, "jpg", 40, 16, 16},
      {TfrxPictureType::gpGIF, "gif", 26, 64, 64},    // more than 256 colours: the nearest of the cube
      {TfrxPictureType::gpGIF, "gif", 26, 333, 250},  // long enough to fill the code table many times
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ext) + " " + std::to_string(c.w));
    EXPECT_EQ(PictureTypeExtension(c.type), c.ext);
    const TBitmap pic = Sample(c.w, c.h);
    const fs::path file = dir / (std::string("p.") + c.ext);
    SavePictureFile(pic, c.type, file.string());
    const std::vector<int> px = PilPixels(file);
    ASSERT_EQ(px.size(), std::size_t(c.w * c.h * 3));
    int worst = 0;
    for (int i = 0; i < c.w * c.h; ++i) {
      // Pixel i lies at column i % w and row i / w, matching the row order in which the script
      // prints pixels.
      const TColor want = pic.Color(i % c.w, i / c.w);
      worst =
          std::max({worst, std::abs(px[3 * i] - GetRValue(want)), std::abs(px[3 * i + 1] - GetGValue(want)),
                    std::abs(px[3 * i + 2] - GetBValue(want))});
    }
    EXPECT_LE(worst, c.tolerance);
  }
}

// White is the transparent colour, so the white pixel must come back with alpha 0 while the red
// one stays fully opaque.
TEST_F(PictureFileTest, UncoveredAreaOfPngIsTransparent) {
  TBitmap pic(4, 2, TPixelFormat::pf24bit, clRed);
  pic.SetPixel(0, 0, clWhite);
  pic.Transparent = true;
  pic.TransparentColor = clWhite;
  const fs::path file = dir / "t.png";
  SavePictureFile(pic, TfrxPictureType::gpPNG, file.string());
  std::ofstream(dir / "a.py")
      << "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGBA')\n"
         "print(im.getpixel((0,0)), im.getpixel((1,0)))\n";
  int code = -1;
  const std::string out =
      ShellOut("/usr/bin/python3 '" + (dir / "a.py").string() + "' '" + file.string() + "'", &code);
  EXPECT_EQ(out, "(86, 52, 18, 0) (255, 0, 0, 255)\n");
}

TEST_F(PictureFileTest, MetafilesHoldThePicture) {
  const TBitmap pic = Sample(7, 5);
  for (TfrxPictureType type : {TfrxPictureType::gpEMF, TfrxPictureType::gpWMF}) {
    const std::vector<std::uint8_t> bytes = ConvertPicture(pic, type);
    // Each metafile kind must load with the matching enhanced flag and the picture's size, and
    // must play back onto black pixel for pixel equal to the source.
    const TMetafile mf = TMetafile::Load(bytes);
    EXPECT_EQ(mf.Enhanced, type == TfrxPictureType::gpEMF);
    EXPECT_EQ(mf.Width, 7);
    EXPECT_EQ(mf.Height, 5);
    TBitmap back(7, 5, TPixelFormat::pf24bit, clBlack);
    TCanvas canvas(back);
    mf.Play(canvas, Rect(0, 0, 7, 5));
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) EXPECT_EQ(back.Color(x, y), pic.Color(x, y)) << x << "," << y;
  }
  // A metafile asked for as its own kind is passed on unchanged.
  TGraphic g = LoadGraphic(ConvertPicture(pic, TfrxPictureType::gpEMF));
  // An EMF graphic converted to EMF yields its source bytes unchanged; converted to PNG it yields
  // real data, and an empty bitmap raises EGraphicError.
  EXPECT_EQ(ConvertPicture(g, TfrxPictureType::gpEMF), g.Source);
  EXPECT_EQ(ConvertPicture(g, TfrxPictureType::gpPNG).size() > 8, true);
  EXPECT_THROW(ConvertPicture(TBitmap(), TfrxPictureType::gpPNG), EGraphicError);
}

}  // namespace
}  // namespace lapora
