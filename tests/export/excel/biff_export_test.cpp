// The workbook writer driven page by page over hand-made pages; every file
// is read back by xlrd and gnumeric (and LibreOffice where pictures or
// formula results matter).
#include "export/excel/biff_export.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/format_settings.h"
#include "base/strings.h"
#include "biff_test_util.h"
#include "engine/report_runtime.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"
#include "platform/font_service.h"
#include "platform/picture.h"
#include "xls_writer_fixture.h"

namespace lapora {
namespace {

using namespace testing_excel;
using testutil::Memo;

// Shares the writer fixture, which provides the pages, the export target, the export call and the
// readers used by the tests below.
class BiffExport : public XlsWriterTest {
 protected:
  void SetUp() override {
    XlsWriterTest::SetUp();
    // The format settings are saved before each test and restored afterwards, because TypedValues
    // changes them with ApplyRegionalSettings and other tests must not see that change.
    saved = Fmt();
  }
  void TearDown() override { Fmt() = saved; }

  FormatSettings saved;
};

// The program's settings: one sheet for the whole report, a page break
// where each page starts, merged areas for memos that span grid cells.
TEST_F(BiffExport, SingleSheetWithPageBreaksAndMergedCells) {
  // Every page goes onto one sheet, so page starts can only be marked by row breaks.
  xls.SingleSheet = true;
  for (int p = 0; p < 3; ++p) {
    TfrxReportPage* page = NewPage();
    Memo(page, 0, 0, 100, 20, u"page " + Utf8ToUtf16(std::to_string(p + 1)));
    Memo(page, 100, 0, 100, 20, u"right");
    Memo(page, 0, 40, 100, 20, u"below");
  }
  // A memo over 3 columns and 2 rows of the grid.
  Memo(src.pages[0], 0, 80, 300, 40, u"wide and tall");
  Memo(src.pages[0], 0, 120, 100, 20, u"a");
  Memo(src.pages[0], 100, 120, 100, 20, u"b");
  Memo(src.pages[0], 200, 120, 100, 20, u"c");
  Memo(src.pages[0], 300, 100, 100, 20, u"side");  // a row edge through the tall memo
  Export();
  const std::string x = Xlrd(File());
  EXPECT_EQ(CountPrefix(x, "sheet "), 1) << x;
  EXPECT_NE(x.find("sheet Page 0 "), std::string::npos) << x;
  // Breaks at the first rows of pages 2 and 3.
  std::vector<int> breaks, firsts;
  std::istringstream in(x);
  for (std::string l; std::getline(in, l);) {
    // Each "break N" line gives the row N where a break starts.
    if (l.rfind("break ", 0) == 0) breaks.push_back(std::stoi(l.substr(6)));
    // Lines for the "page N" texts begin with "cell " and their row, so substr(5) reads that row.
    if (l.find(" text page ") != std::string::npos) firsts.push_back(std::stoi(l.substr(5)));
  }
  ASSERT_EQ(firsts.size(), 3u) << x;
  // Breaks fall only before pages 2 and 3, none before the first page.
  EXPECT_EQ(breaks, (std::vector<int>{firsts[1], firsts[2]})) << x;
  // One text cell, five blank ones, one merged range.
  const std::size_t at = x.find(" text wide and tall");
  ASSERT_NE(at, std::string::npos) << x;
  // The row of the tall memo comes from the "cell " entry just before its text.
  const int row = std::stoi(x.substr(x.rfind("cell ", at) + 5));
  // The merged range reads as first row, last row, first column, last column: two rows over
  // columns 0 to 2.
  EXPECT_TRUE(Has(x, "merged " + std::to_string(row) + " " + std::to_string(row + 1) + " 0 2")) << x;
  int blanks = 0;
  for (int r = row; r <= row + 1; ++r)
    for (int c = 0; c <= 2; ++c)
      blanks += Has(x, "cell " + std::to_string(r) + " " + std::to_string(c) + " blank ");
  // The 6 cells of the block hold one text cell and 5 blanks.
  EXPECT_EQ(blanks, 5) << x;
  EXPECT_EQ(CountPrefix(x, "merged "), 1) << x;
  const std::string g = Gnumeric(File());
  EXPECT_TRUE(Has(g, "ssconvert:")) << g;
  EXPECT_NE(g.find("wide and tall"), std::string::npos);
}

TEST_F(BiffExport, TypedValues) {
  // Decimal comma, so "(1.234,50)" reads as -1234.5 with the dot as thousands separator and the
  // parentheses as a minus sign.
  ApplyRegionalSettings();  // decimal comma
  TfrxReportPage* page = NewPage();
  struct Case {
    std::u16string text;
    TfrxFormatKind kind;
    std::string format, separator;
    std::string expected;  // xlrd's reading
  } cases[] = {
      {u"(1.234,50)", TfrxFormatKind::fkNumeric, "%2.2n", "", "number -1234.5"},
      {u"-7", TfrxFormatKind::fkNumeric, "", "", "number -7.0"},
      {u"Rp. 1.000.000,25", TfrxFormatKind::fkNumeric, "%2.2m", "", "number 1000000.25"},
      {u"3.5", TfrxFormatKind::fkNumeric, "#,##0.00", ".", "number 3.5"},
      {u"n/a", TfrxFormatKind::fkNumeric, "%2.2n", "", "text n/a"},
      {u"", TfrxFormatKind::fkNumeric, "%2.2n", "", ""},
      {u"13.12.2026 10:30:00", TfrxFormatKind::fkDateTime, "dd.mm.yyyy hh:nn", "", "date 46369.4375"},
      {u"01.02.2026", TfrxFormatKind::fkDateTime, "", "", "date 46054.0"},
      {u"tomorrow", TfrxFormatKind::fkDateTime, "", "", "text tomorrow"},
      {u"=SUM(A1:A3)", TfrxFormatKind::fkText, "", "", "number 0.0"},
      {u"=NOSUCH(1)", TfrxFormatKind::fkText, "", "", "text =NOSUCH(1)"},
      {u"=1+", TfrxFormatKind::fkText, "", "", "text =1+"},
      {u"line one\r\nline two\r\n", TfrxFormatKind::fkText, "", "", "text line one\\nline two"},
  };
  double y = 0;
  for (const Case& c : cases) {
    // Each memo is 20 high at y = 20·i, so case i lands in row i, which the checks below rely on.
    TfrxMemoView* m = Memo(page, 0, y, 200, 20, c.text);
    m->DisplayFormat()->Kind = c.kind;
    m->DisplayFormat()->FormatStr = c.format;
    m->DisplayFormat()->DecimalSeparator = c.separator;
    y += 20;
  }
  Export();
  const std::string x = Xlrd(File());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Empty text gives a blank cell, not a text or a number.
    if (cases[i].expected.empty())
      EXPECT_TRUE(Has(x, "cell " + std::to_string(i) + " 0 blank ")) << i << "\n" << x;
    else
      EXPECT_TRUE(Has(x, "cell " + std::to_string(i) + " 0 " + cases[i].expected)) << i << "\n" << x;
  }
  // The "%2.2n" format becomes "#,##0.00", the money format "%2.2m" gets a quoted "Rp." prefix,
  // and the minutes "nn" become "mm".
  EXPECT_TRUE(Has(x, "format 0 0 #,##0.00|0|0|000000|none|0000")) << x;
  EXPECT_TRUE(Has(x, "format 2 0 \"Rp.\" #,##0.00|0|0|000000|none|0000")) << x;
  EXPECT_TRUE(Has(x, "format 6 0 dd.mm.yyyy hh:mm|0|0|000000|none|0000")) << x;
  // LibreOffice computes the formula: the three numbers above it.
  const std::string lo = LibreOffice(File());
  // The stored formula result reads as 0.0 in xlrd, so only LibreOffice shows the computed value:
  // -1234.5 + -7 + 1000000.25 = 998758.75. The .4375 in the next line is 10:30 as a fraction of a
  // day.
  EXPECT_TRUE(Has(lo, "cell A10 =SUM(A1:A3) = 998758.75")) << lo;
  EXPECT_TRUE(Has(lo, "cell A7 46369.4375 = 13.12.2026 10:30")) << lo;
}

// The number in a memo text: digits before the separator are the whole
// part, after it the fraction, anything else is skipped; texts of any
// length (long ones too) and no number at all.
TEST(BiffValues, NumbersFromTexts) {
  const std::u16string many(150, u'1');
  struct Case {
    std::u16string text;
    char16_t separator;
    bool ok;
    double value;
  } cases[] = {
      {u"(1.234,50)", u',', true, -1234.5},
      {u" \t-7", u'.', true, -7},
      {u",5", u',', true, 0.5},
      {u"12,", u',', true, 12},
      {u"Rp 1.000.000,25", u',', true, 1000000.25},
      {u"n/a", u',', false, 0},
      {u"", u'.', false, 0},
      {std::u16string(200, u'0') + u"7.25", u'.', true, 7.25},
      {u"0." + std::u16string(200, u'0') + u"5", u'.', true, 5e-201},
      {many + u"." + many, u'.', true, std::strtod(std::string(150, '1').c_str(), nullptr)},
      {std::u16string(400, u'9'), u'.', false, 0},  // beyond a double
  };
  for (const Case& c : cases) {
    // Starts at -99 so a parse that does not write v is seen; v is only compared when parsing
    // succeeds.
    double v = -99;
    EXPECT_EQ(BiffParseNumber(c.text, c.separator, v), c.ok) << Utf16ToUtf8(c.text);
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << Utf16ToUtf8(c.text);
    }
  }
}

TEST_F(BiffExport, FormulasCanBeTurnedOff) {
  xls.ExportFormulas = false;
  Memo(NewPage(), 0, 0, 200, 20, u"=SUM(A1:A3)");
  Export();
  EXPECT_TRUE(Has(Xlrd(File()), "cell 0 0 text =SUM(A1:A3)"));
}

TEST_F(BiffExport, FormatsFromStyles) {
  TfrxReportPage* page = NewPage();
  struct Case {
    double width;
    TfrxFrameStyle style;
    std::string borders;  // left, top, right, bottom as xlrd reads them
  } cases[] = {{1, TfrxFrameStyle::fsSolid, "1111"},       {1.5, TfrxFrameStyle::fsSolid, "2222"},
               {2.5, TfrxFrameStyle::fsSolid, "5555"},     {1, TfrxFrameStyle::fsDash, "3333"},
               {2, TfrxFrameStyle::fsDashDot, "10101010"}, {1, TfrxFrameStyle::fsDouble, "6666"},
               {0, TfrxFrameStyle::fsSolid, "0000"}};
  double y = 0;
  for (const Case& c : cases) {
    TfrxMemoView* m = Memo(page, 0, y, 200, 30, u"framed");
    m->Frame()->Typ = ftLeft | ftTop | ftRight | ftBottom;
    m->Frame()->SetWidth(c.width);
    m->Frame()->SetStyle(c.style);
    // Rows 60 apart keep the 30-high memos from sharing an edge, so each border code belongs to
    // one memo.
    y += 60;  // apart, so that frames of neighbours do not meet
  }
  TfrxMemoView* styled =
      Memo(page, 300, 0, 200, 30, u"bold <b>tagged</b> <font color=\"#FF0000\">red</font>");
  styled->AllowHTMLTags = true;
  styled->SetColor(RGB(0x20, 0x40, 0x60));
  TfrxMemoView* bold = Memo(page, 300, 60, 200, 30, u"bold italic");
  bold->Font()->SetStyle(kFontBold | kFontItalic);
  bold->Font()->SetColor(clBlue);
  Export();
  const std::string x = Xlrd(File());
  std::istringstream in(x);
  std::vector<std::string> borders;
  std::string framedRow;
  for (std::string l; std::getline(in, l);) {
    // Records the row of a "framed" text; the next format line for column 0 of that row gives its
    // border code, read from the last '|' field.
    if (l.ends_with(" 0 text framed")) framedRow = l.substr(5, l.find(' ', 5) - 5);
    if (!framedRow.empty() && l.rfind("format " + framedRow + " 0 ", 0) == 0) {
      borders.push_back(l.substr(l.rfind('|') + 1));
      framedRow.clear();
    }
  }
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(c.borders);
  EXPECT_EQ(borders, expected) << x;
  EXPECT_NE(x.find("text bold tagged red"), std::string::npos) << x;
  EXPECT_NE(x.find("|0|0|000000|204060|0000"), std::string::npos) << x;  // the fill colour
  // The runs of "bold tagged red" as offset:bold:colour: plain at 0, bold from 5 ("tagged"), plain
  // from 11, red from 12 ("red").
  EXPECT_NE(x.find(" 0:0:000000 5:1:000000 11:0:000000 12:0:FF0000"), std::string::npos) << x;
  EXPECT_NE(x.find("bold italic"), std::string::npos);
  // Bold and italic flags with the blue font colour and no fill.
  EXPECT_NE(x.find("|1|1|0000FF|none|0000"), std::string::npos) << x;
}

TEST_F(BiffExport, SheetsPerPageAndChunks) {
  for (int p = 0; p < 2; ++p) {
    TfrxReportPage* page = NewPage();
    for (int r = 0; r < 125; ++r)
      Memo(page, 0, r * 20, 100, 20, Utf8ToUtf16("p" + std::to_string(p) + "r" + std::to_string(r)));
  }
  Export();
  std::string x = Xlrd(File());
  EXPECT_NE(x.find("sheet Page 0 "), std::string::npos) << x.substr(0, 300);
  EXPECT_NE(x.find("sheet Page 1 "), std::string::npos);
  EXPECT_EQ(CountPrefix(x, "sheet "), 2);

  TfrxBIFFExport chunks;
  Aim(chunks, "chunks.xls");
  // With 100 rows per sheet, the 250 rows fill sheet 0 with p0r0..p0r99, sheet 1 with
  // p0r100..p0r124 and p1r0..p1r74, and sheet 2 from p1r75 on.
  chunks.SetChunkSize(100);
  ASSERT_TRUE(testutil::WritePages(chunks, src.pages));
  x = Xlrd(dir / "chunks.xls");
  EXPECT_EQ(CountPrefix(x, "sheet "), 3) << x.substr(0, 300);
  std::size_t texts = 0;
  for (std::size_t k = x.find(" text p"); k != std::string::npos; k = x.find(" text p", k + 1)) ++texts;
  EXPECT_EQ(texts, 250u) << x.substr(0, 300);
  // The third sheet starts before p1r75, matching the chunk arithmetic above.
  EXPECT_LT(x.find("sheet Page 2 "), x.find(" text p1r75")) << x.substr(0, 300);
}

TEST_F(BiffExport, SettingsAreChecked) {
  TfrxBIFFExport f;
  auto message = [](const std::function<void()>& fn) {
    try {
      fn();
    } catch (const Exception& e) {
      // Each setter is expected to raise an Exception whose message is compared as it stands.
      return e.Message();
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([&] { f.SetChunkSize(-1); }), "Chunk size must be a non negative integer value.");
  EXPECT_EQ(message([&] { f.SetRowHeightScale(0); }), "RowHeightScale must be positive");
  EXPECT_EQ(message([&] { f.SetParallelPages(65); }), "Invalid value of ParallelPages property: 65");
  EXPECT_EQ(message([&] { f.SetPassword(std::u16string(300, u'x')); }),
            "Attempting to set a password of 300 characters. The maximum allowed length of a password is 255 "
            "characters.");
  f.SetChunkSize(100);
  f.SingleSheet = true;
  f.FileName = (dir / "never.xls").string();
  // Chunks and a single sheet together are rejected in BeginDocument, before the file is created.
  EXPECT_EQ(message([&] { f.BeginDocument(); }), "SingleSheet must be False when exporting to chunks");
  EXPECT_FALSE(std::filesystem::exists(dir / "never.xls"));
}

// Untrusted sizes: a grid wider than a sheet is cut after column 254; more
// rows than a sheet holds go on in further sheets; long texts are cut to
// the cell limit.
TEST_F(BiffExport, GridsLargerThanASheet) {
  xls.SingleSheet = true;
  TfrxReportPage* page = NewPage();
  for (int c = 0; c < 300; ++c) Memo(page, c * 10, 0, 10, 10, Utf8ToUtf16("c" + std::to_string(c)));
  for (int r = 1; r < 70000; ++r) Memo(page, 0, r * 10, 10, 10, Utf8ToUtf16("r" + std::to_string(r)));
  // A 40000-character text; it must come out cut to 32767 characters.
  Memo(page, 20, 10, 200, 10, std::u16string(40000, u'w'));
  Export();
  const std::string x = Xlrd(File());
  EXPECT_EQ(CountPrefix(x, "sheet "), 2) << x.substr(0, 200);
  // Columns up to 254 are kept and column 255 and later are dropped.
  EXPECT_TRUE(Has(x, "cell 0 254 text c254")) << x.substr(0, 200);
  EXPECT_EQ(x.find(" text c255"), std::string::npos);
  EXPECT_NE(x.find(" text " + std::string(32767, 'w') + "\n"), std::string::npos);
  // Every row arrived, the last ones on the second sheet.
  EXPECT_TRUE(Has(x, "cell 65534 0 text r65534"));
  EXPECT_NE(x.find("sheet Page 1 "), std::string::npos);
  EXPECT_TRUE(Has(x, "cell 0 0 text r65535")) << x.substr(x.find("sheet Page 1"), 200);
  EXPECT_TRUE(Has(x, "cell 4464 0 text r69999"));
}

TEST_F(BiffExport, PicturesBecomeDrawings) {
  TfrxReportPage* page = NewPage();
  TBitmap bmp(40, 30, TPixelFormat::pf24bit, clRed);
  const std::vector<std::uint8_t> png = EncodePng(bmp);
  for (int i = 0; i < 2; ++i) {
    auto* v = new TfrxPictureView(page);
    v->SetBounds(0, i * 100, 40, 30);
    v->Picture()->Set("TPngImage", std::string(png.begin(), png.end()));
  }
  Memo(page, 100, 0, 100, 20, u"beside");
  Export();
  // The 40-wide pictures add a grid edge at x 40, so the memo at x 100 lands in column 2 (columns
  // 0–40, 40–100, 100–200).
  EXPECT_TRUE(Has(Xlrd(File()), "cell 0 2 text beside"));
  // LibreOffice runs with its own profile under the test directory and converts the workbook to
  // ODS, whose content.xml shows the drawings.
  Shell("cd " + Quote(dir.Path()) + " && soffice -env:UserInstallation=file://" +
        (dir / "lo-profile").string() + " --headless --convert-to ods out.xls");
  const std::string content = Shell("unzip -p " + Quote(dir / "out.ods") + " content.xml");
  std::size_t frames = 0;
  for (std::size_t k = content.find("<draw:frame"); k != std::string::npos;
       k = content.find("<draw:frame", k + 1))
    ++frames;
  // Each picture becomes one drawing frame.
  EXPECT_EQ(frames, 2u) << content.substr(0, 2000);
  const std::string list = Shell("unzip -l " + Quote(dir / "out.ods"));
  EXPECT_NE(list.find("Pictures/"), std::string::npos) << list;
}

}  // namespace
}  // namespace lapora
