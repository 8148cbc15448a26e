// The spreadsheet writer over hand-made pages and over a report prepared by
// the engine. Every workbook is read back by openpyxl (values, merged
// ranges, row breaks, styles, pictures; the package checked part by part)
// and, where the values matter most, by LibreOffice converting it to CSV.
#include "export/ooxml/xlsx_export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../example_report.h"
#include "../page_source_fixture.h"
#include "../pseudo_terminal.h"
#include "../shell_run.h"
#include "base/error.h"
#include "base/strings.h"
#include "engine/band_engine.h"
#include "engine/report_runtime.h"
#include "export/export_progress.h"
#include "export/ooxml/shared_strings.h"
#include "export/report_export.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"
#include "platform/picture.h"
#include "prepared/preview_pages.h"

namespace lapora {
namespace {

namespace fs = std::filesystem;

using testutil::HandPages;
using testutil::Memo;
using testutil::OnPseudoTerminal;
using testutil::PrepareExample;
using testutil::ReadFile;
using testutil::Shell;
using testutil::ShellRun;

std::vector<std::string> Lines(const std::string& s, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// CSV as LibreOffice writes it: fields split by commas, quoted when they
// hold commas, quotes or line breaks, quotes doubled inside.
std::vector<std::vector<std::string>> ParseCsv(const std::string& s) {
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quoted) {
      if (c == '"' && i + 1 < s.size() && s[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(std::move(field));
      field.clear();
    } else if (c == '\n') {
      rows.back().push_back(std::move(field));
      field.clear();
      rows.emplace_back();
    } else {
      field += c;
    }
  }
  if (!field.empty() || !rows.back().empty()) rows.back().push_back(field);
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

// A JSON string literal as the dump prints it, back to UTF-8.
std::string JsonText(const std::string& j) {
  std::u16string out;
  for (std::size_t i = 1; i + 1 < j.size(); ++i) {
    if (j[i] != '\\') {
      std::size_t n = 1;
      while (i + n + 1 < j.size() && j[i + n] != '\\') ++n;
      out += Utf8ToUtf16(j.substr(i, n));
      i += n - 1;
      continue;
    }
    const char e = j[++i];
    if (e == 'n')
      out += u'\n';
    else if (e == 't')
      out += u'\t';
    else if (e == 'r')
      out += u'\r';
    else if (e == 'u') {
      out += char16_t(std::stoi(j.substr(i + 1, 4), nullptr, 16));
      i += 4;
    } else
      out += char16_t(e);
  }
  return Utf16ToUtf8(out);
}

std::size_t Count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// The disk-backed string table against a plain map: the same indices, the
// same items in order, also once most items live in the working file and
// for items larger than its write buffer.
TEST(SharedStringsTest, IndicesAndItemsMatchAPlainTable) {
  const fs::path file = fs::path(::testing::TempDir()) / ("sst_" + std::to_string(::getpid()));
  std::map<std::string, int> plain;
  std::string all;
  {
    TfrxSharedStrings sst(file.string());
    std::uint32_t seed = 7;
    for (int i = 0; i < 300000; ++i) {
      seed = seed * 1103515245u + 12345u;
      std::string item = "<si><t>" + std::to_string(seed % 120000) + "</t></si>";
      if (i == 1000 || i == 250000)
        item = std::string(3u << 20, char('a' + i % 7));  // bigger than the buffer
      auto [it, added] = plain.emplace(item, int(plain.size()));
      if (added) all += item;
      ASSERT_EQ(sst.Add(item), it->second) << i;
    }
    EXPECT_EQ(sst.Count(), int(plain.size()));
    EXPECT_EQ(sst.References(), 300000u);
    std::string out;
    sst.CopyTo([&](std::string_view piece) { out += piece; });
    EXPECT_TRUE(out == all);
    EXPECT_TRUE(fs::exists(file));
  }
  EXPECT_FALSE(fs::exists(file));
}

class XlsxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterReportEngine(); }
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) / ("xlsx_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "tmp");
    src.report.EngineOptions()->TempDir = (dir / "tmp").string();
    x.ShowDialog = false;
    x.ShowProgress = false;
    x.DefaultPath = dir.string();
    x.FileName = "out.xlsx";
  }
  void TearDown() override {
    // No working file of the writer outlives the export.
    EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "temporary files left in " << (dir / "tmp");
    fs::remove_all(dir);
  }
  fs::path File() const { return dir / "out.xlsx"; }
  // openpyxl's view of the workbook (see xlsx_dump.py); package problems
  // come as ERROR lines and fail the test.
  std::string Dump(bool styles = false) {
    const ShellRun r = Shell("/usr/bin/python3 '" LAPORA_SOURCE_DIR "/tests/export/ooxml/xlsx_dump.py' '" +
                             File().string() + "'" + (styles ? " --styles" : ""));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(Lines(r.out, "ERROR").empty()) << r.out;
    return r.out;
  }
  // LibreOffice's CSV of every sheet, in sheet order.
  std::vector<std::string> LibreOfficeCsv() {
    const fs::path out = dir / "csv";
    fs::create_directories(out);
    const ShellRun r = testutil::LibreOfficeConvert(
        File(), "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1", out);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    std::vector<std::string> sheets;
    for (int i = 1;; ++i) {
      const fs::path f = out / ("out-Page " + std::to_string(i) + ".csv");
      if (!fs::exists(f)) break;
      sheets.push_back(ReadFile(f));
    }
    if (sheets.empty() && fs::exists(out / "out.csv")) sheets.push_back(ReadFile(out / "out.csv"));
    EXPECT_FALSE(sheets.empty()) << r.out;
    return sheets;
  }
  std::string Part(const std::string& name) {
    const ShellRun r = Shell("unzip -p '" + File().string() + "' '" + name + "'");
    return r.out;
  }
  void Export() { ASSERT_TRUE(ExportPages(src, &x)) << "export did not run"; }

  fs::path dir;
  HandPages src;
  TfrxXLSXExport x;
};

TEST_F(XlsxTest, CellsMergesStylesAndSharedStrings) {
  TfrxReportPage* p = src.NewPage();
  TfrxMemoView* a = Memo(p, 0, 0, 100, 20, u"abc");
  a->Font()->SetStyle(fsBold | fsItalic | fsUnderline);
  a->Font()->SetSize(14);
  a->Font()->SetColor(clRed);
  a->Frame()->Typ = ftLeft | ftBottom;
  a->Frame()->SetStyle(TfrxFrameStyle::fsDash);
  a->HAlign = TfrxHAlign::haRight;
  a->VAlign = TfrxVAlign::vaCenter;
  TfrxMemoView* b = Memo(p, 100, 0, 100, 20, u"ABC");
  b->SetColor(RGB(0, 255, 0));
  b->Rotation = 90;
  // Spans two columns and three rows of the grid.
  Memo(p, 0, 20, 200, 60, u"wide\ntwo lines");
  Memo(p, 0, 80, 100, 20, u"abc");  // the same text as A1: one shared string
  TfrxMemoView* c = Memo(p, 100, 80, 100, 20, u"x");
  c->Rotation = 300;
  c->HAlign = TfrxHAlign::haCenter;
  for (int r = 0; r < 3; ++r) Memo(p, 200, 20 + r * 20, 50, 20, u"r" + Utf8ToUtf16(std::to_string(r + 1)));
  Export();

  const std::string dump = Dump(true);
  for (const char* want : {"CELL A1 \"abc\"", "CELL B1 \"ABC\"", "CELL A2 \"wide\\ntwo lines\"",
                           "CELL A5 \"abc\"", "CELL B5 \"x\"", "MERGE A2:B4"})
    EXPECT_NE(dump.find(want), std::string::npos) << want << "\n" << dump;
  EXPECT_EQ(Lines(dump, "MERGE").size(), 1u) << dump;
  const auto styleOf = [&](const std::string& ref) {
    const auto l = Lines(dump, "STYLE " + ref + " ");
    return l.empty() ? std::string() : l[0];
  };
  const std::string a1 = styleOf("A1");
  for (const char* want : {"\"b\": true", "\"i\": true", "\"u\": \"single\"", "\"sz\": 14.0",
                           "\"color\": \"FFFF0000\"", "\"border\": [\"dashed\", \"\", \"\", \"dashed\"]",
                           "\"h\": \"right\"", "\"v\": \"center\"", "\"wrap\": true"})
    EXPECT_NE(a1.find(want), std::string::npos) << want << "\n" << a1;
  EXPECT_NE(styleOf("B1").find("\"rot\": 90"), std::string::npos) << styleOf("B1");
  EXPECT_NE(styleOf("B1").find("\"fill\": \"solid\""), std::string::npos) << styleOf("B1");
  EXPECT_NE(styleOf("B5").find("\"rot\": 150"), std::string::npos) << styleOf("B5");
  EXPECT_NE(styleOf("B5").find("\"h\": \"center\""), std::string::npos);

  // Every cell of the merged area carries the same string; equal texts share one.
  const std::string sheet = Part("xl/worksheets/sheet1.xml");
  EXPECT_EQ(Count(sheet, "<v>2</v>"), 6u) << sheet;
  const std::string sst = Part("xl/sharedStrings.xml");
  EXPECT_NE(sst.find("count=\"13\" uniqueCount=\"7\""), std::string::npos) << sst;
  EXPECT_EQ(Count(sst, "<si>"), 7u);

  const auto csv = LibreOfficeCsv();
  ASSERT_EQ(csv.size(), 1u);
  // Every cell of a merged area holds the text.
  const std::vector<std::vector<std::string>> want = {{"abc", "ABC", ""},
                                                      {"wide\ntwo lines", "wide\ntwo lines", "r1"},
                                                      {"wide\ntwo lines", "wide\ntwo lines", "r2"},
                                                      {"wide\ntwo lines", "wide\ntwo lines", "r3"},
                                                      {"abc", "x", ""}};
  EXPECT_EQ(ParseCsv(csv[0]), want) << csv[0];
}

TEST_F(XlsxTest, SingleSheetBreaksAtPageBoundaries) {
  for (int i = 0; i < 3; ++i) {
    TfrxReportPage* p = src.NewPage();
    Memo(p, 0, 0, 100, 20, u"top " + Utf8ToUtf16(std::to_string(i + 1)));
    Memo(p, 0, 40, 100, 20, u"bottom " + Utf8ToUtf16(std::to_string(i + 1)));
  }
  Export();
  const std::string dump = Dump();
  // Per page: the top memo, an empty row, the bottom memo; each following
  // page starts with the small gap row where its top is placed. The breaks
  // come after the last row of pages 1 and 2.
  EXPECT_EQ(Lines(dump, "SHEET"), std::vector<std::string>{"SHEET Page 1 11 1"}) << dump;
  EXPECT_NE(dump.find("CELL A5 \"top 2\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("CELL A9 \"top 3\""), std::string::npos) << dump;
  EXPECT_EQ(Lines(dump, "BREAK"), (std::vector<std::string>{"BREAK 3", "BREAK 7"})) << dump;
  const auto csv = LibreOfficeCsv();
  ASSERT_EQ(csv.size(), 1u);
  EXPECT_EQ(csv[0], "top 1\n\nbottom 1\n\ntop 2\n\nbottom 2\n\ntop 3\n\nbottom 3\n");
}

TEST_F(XlsxTest, OnePageHasAnEmptyBreakList) {
  Memo(src.NewPage(), 0, 0, 100, 20, u"only");
  Export();
  const std::string sheet = Part("xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find("<rowBreaks count=\"0\" manualBreakCount=\"0\"></rowBreaks>"), std::string::npos);
  EXPECT_TRUE(Lines(Dump(), "BREAK").empty());
}

TEST_F(XlsxTest, SheetPerPageAndSheetsOfChunks) {
  for (int i = 0; i < 2; ++i) {
    TfrxReportPage* p = src.NewPage();
    for (int r = 0; r < 60; ++r)
      Memo(p, 0, r * 10, 80, 10, u"p" + Utf8ToUtf16(std::to_string(i + 1) + "r" + std::to_string(r + 1)));
  }
  // One sheet per page, named after the page, without row breaks.
  x.SingleSheet = false;
  Export();
  std::string dump = Dump();
  EXPECT_EQ(Lines(dump, "SHEET"), (std::vector<std::string>{"SHEET Page 1 60 1", "SHEET Page 2 60 1"}))
      << dump;
  EXPECT_EQ(Part("xl/worksheets/sheet2.xml").find("rowBreaks"), std::string::npos);
  EXPECT_NE(dump.find("CELL A60 \"p2r60\""), std::string::npos);

  // Sheets of 50 grid rows over the whole report (60 rows a page and the
  // gap row before page 2): 50, 50 and 21 rows.
  x.ChunkSize = 50;
  Export();
  dump = Dump();
  EXPECT_EQ(Lines(dump, "SHEET"),
            (std::vector<std::string>{"SHEET Page 1 50 1", "SHEET Page 2 50 1", "SHEET Page 3 21 1"}))
      << dump;
  const auto csv = LibreOfficeCsv();
  ASSERT_EQ(csv.size(), 3u);
  EXPECT_EQ(Lines(csv[2], "p2r").size(), 21u);
  EXPECT_EQ(csv[1].substr(0, 12), "p1r51\np1r52\n");
}

TEST_F(XlsxTest, UntrustedTextStaysReadable) {
  TfrxReportPage* p = src.NewPage();
  std::u16string controls = u"a";
  for (char16_t ch = 1; ch < 0x20; ++ch) controls += ch;
  controls += u"z\uFFFE";
  Memo(p, 0, 0, 100, 20, controls);
  Memo(p, 0, 20, 100, 20, std::u16string(u"bad") + char16_t(0xD800) + u"x" + char16_t(0xDC00));
  Memo(p, 0, 40, 100, 20, u"<&>\"' _x0041_ \u00e9\U0001F600");
  Memo(p, 0, 60, 100, 20, std::u16string(40000, u'w'));
  Memo(p, 0, 80, 100, 20, u"  padded  ");
  TfrxMemoView* f = Memo(p, 0, 100, 100, 20, u"font");
  // A font name with the XML specials, longer than a spreadsheet takes, at
  // a size beyond the largest one.
  f->Font()->SetName("A&B <\"Font\"> with a name far longer than allowed");
  f->Font()->SetSize(5000);
  Export();
  const std::string dump = Dump(true);
  EXPECT_NE(dump.find("\"name\": \"A&B <\\\"Font\\\"> with a name far lo\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"sz\": 409.0"), std::string::npos) << dump;
  // openpyxl leaves the workbook's escape form of the characters XML
  // cannot carry as text; LibreOffice (below) decodes it.
  EXPECT_NE(dump.find("CELL A1 \"a_x0001__x0002_"), std::string::npos) << dump;
  EXPECT_NE(dump.find("CELL A2 \"bad\\ufffdx\\ufffd\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("CELL A3 \"<&>\\\"' _x0041_ \\u00e9\\ud83d\\ude00\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("CELL A4 \"" + std::string(32767, 'w') + "\""), std::string::npos);
  EXPECT_EQ(dump.find("CELL A4 \"" + std::string(32768, 'w')), std::string::npos);
  EXPECT_NE(dump.find("CELL A5 \"  padded  \""), std::string::npos) << dump;
  EXPECT_NE(dump.find("CELL A6 \"font\""), std::string::npos);

  const auto csv = LibreOfficeCsv();
  ASSERT_EQ(csv.size(), 1u);
  const auto rows = ParseCsv(csv[0]);
  ASSERT_EQ(rows.size(), 6u) << csv[0];
  // (LibreOffice keeps a carriage return in a cell as a line feed.)
  std::u16string lf = controls;
  std::replace(lf.begin(), lf.end(), u'\r', u'\n');
  EXPECT_EQ(rows[0][0], Utf16ToUtf8(lf));
  EXPECT_EQ(rows[1][0], "bad\xEF\xBF\xBDx\xEF\xBF\xBD");
  EXPECT_EQ(rows[2][0], "<&>\"' _x0041_ \xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(rows[3][0], std::string(32767, 'w'));
  EXPECT_EQ(rows[4][0], "  padded  ");
  EXPECT_EQ(rows[5][0], "font");
}

TEST_F(XlsxTest, PicturesBecomeDrawings) {
  TfrxReportPage* p = src.NewPage();
  Memo(p, 0, 0, 100, 20, u"caption");
  auto* pic = new TfrxPictureView(p);
  pic->SetBounds(0, 20, 100, 60);
  TBitmap bmp(10, 6, TPixelFormat::pf24bit, clRed);
  const std::vector<std::uint8_t> png = EncodePng(bmp);
  pic->Picture()->Set("TPngImage", std::string(png.begin(), png.end()));
  Memo(p, 100, 20, 50, 20, u"right");
  struct {
    TfrxPictureType type;
    const char* format;  // as openpyxl's imaging library names it
  } cases[] = {{TfrxPictureType::gpPNG, "png"},
               {TfrxPictureType::gpJPG, "jpeg"},
               {TfrxPictureType::gpGIF, "gif"},
               {TfrxPictureType::gpBMP, "bmp"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    x.PictureType = c.type;
    Export();
    const std::string dump = Dump();
    EXPECT_EQ(Lines(dump, "IMAGE"), std::vector<std::string>{std::string("IMAGE 0 1 ") + c.format}) << dump;
    const std::string ext(PictureTypeExtension(c.type));
    const std::string rels = Part("xl/drawings/_rels/drawing1.xml.rels");
    EXPECT_NE(rels.find("../media/image-s1-p1." + ext), std::string::npos) << rels;
  }
  // The metafile kinds are named and declared as what they hold.
  x.PictureType = TfrxPictureType::gpEMF;
  Export();
  Dump();
  const std::string emf = Part("xl/media/image-s1-p1.emf");
  ASSERT_GE(emf.size(), 44u);
  EXPECT_EQ(emf.substr(40, 4), " EMF");
  const std::string drawing = Part("xl/drawings/drawing1.xml");
  EXPECT_NE(drawing.find("<xdr:from><xdr:col>0</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>1</xdr:row>"),
            std::string::npos)
      << drawing;
  EXPECT_NE(drawing.find("<xdr:to><xdr:col>1</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>"),
            std::string::npos);
}

TEST_F(XlsxTest, FailuresLeaveNoFilesBehind) {
  // No target: nothing happens.
  x.FileName.clear();
  EXPECT_FALSE(x.BeginDocument());
  x.FileName = "out.xlsx";

  // A target folder that does not exist: an error, no file, no staging folder.
  Memo(src.NewPage(), 0, 0, 100, 20, u"x");
  src.report.EngineOptions()->NewSilentMode = TfrxSilentMode::simReThrow;
  x.DefaultPath = (dir / "missing").string();
  EXPECT_THROW(ExportPages(src, &x), Exception);
  EXPECT_FALSE(fs::exists(dir / "missing"));

  // Wider than a worksheet: a clear error instead of a workbook that does
  // not open.
  x.DefaultPath = dir.string();
  TfrxReportPage* wide = src.NewPage();
  for (int i = 0; i < TfrxXLSXExport::kMaxSheetColumns + 5; ++i) Memo(wide, i * 3, 0, 3, 10, u"c");
  try {
    ExportPages(src, &x);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("wider than a worksheet"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(File()));
}

TEST_F(XlsxTest, EmptyReportGivesAWorkbookThatOpens) {
  src.NewPage();
  Export();
  const std::string dump = Dump();
  EXPECT_EQ(Lines(dump, "SHEET").size(), 1u) << dump;
  EXPECT_EQ(Lines(dump, "CELL").size(), 0u);
  LibreOfficeCsv();
}

TEST_F(XlsxTest, SameReportSameBytesWithSourceDateEpoch) {
  Memo(src.NewPage(), 0, 0, 100, 20, u"same");
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  Export();
  const std::string first = ReadFile(File());
  sleep(2);  // a later modification time would show in the entries otherwise
  Export();
  unsetenv("SOURCE_DATE_EPOCH");
  EXPECT_TRUE(first == ReadFile(File()));
  const ShellRun r = Shell("unzip -l '" + File().string() + "'");
  EXPECT_NE(r.out.find("2023-11-14 22:13"), std::string::npos) << r.out;
}

// On behalf of another component the workbook goes into the temporary
// folder, named after the report's file or, without one, a fresh name.
TEST_F(XlsxTest, QuickExportWritesIntoTheTemporaryFolder) {
  Memo(src.NewPage(), 0, 0, 100, 20, u"quick");
  x.IsQuick = true;
  src.report.SetFileName("/reports/monthly sales.fr3");
  Export();
  EXPECT_EQ(x.FileName, (dir / "tmp" / "monthly sales.xlsx").string());
  ASSERT_TRUE(fs::exists(x.FileName));
  fs::rename(x.FileName, File());
  EXPECT_NE(Dump().find("CELL A1 \"quick\""), std::string::npos);

  src.report.SetFileName("");
  Export();
  const fs::path made = x.FileName;
  EXPECT_EQ(made.parent_path(), dir / "tmp");
  EXPECT_EQ(made.filename().string().rfind("fr", 0), 0u) << made;
  EXPECT_EQ(made.extension(), ".xlsx");
  ASSERT_TRUE(fs::exists(made));
  fs::remove(made);  // nothing else (no reserving empty file) is left in the folder
}

// With progress on, every entry of the package is reported as it is
// written, up to the last one of all.
TEST_F(XlsxTest, PackingReportsEveryEntry) {
  for (int i = 0; i < 2; ++i) Memo(src.NewPage(), 0, 0, 100, 20, u"p");
  x.SingleSheet = false;  // worksheets written page by page
  x.ShowProgress = true;
  const std::string shown = OnPseudoTerminal([&](int fd) {
    const int saved = ExportProgressFd();
    SetExportProgressFd(fd);
    Export();
    SetExportProgressFd(saved);
  });

  const ShellRun list = Shell(
      "/usr/bin/python3 -c 'import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).namelist()))' '" +
      File().string() + "'");
  const int entries = std::stoi(list.out);
  // Two sheets, shared strings, styles, workbook and its relationships,
  // content types, package relationships and core properties.
  EXPECT_EQ(entries, 9);
  for (int k = 1; k <= entries; ++k)
    EXPECT_NE(shown.find("Packing entry " + std::to_string(k) + " of "), std::string::npos) << k << shown;
  EXPECT_NE(shown.find("Packing entry " + std::to_string(entries) + " of " + std::to_string(entries)),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("Packing entry " + std::to_string(entries + 1)), std::string::npos) << shown;
}

TEST_F(XlsxTest, RowsBeyondASheetGoOnInTheNextSheet) {
  TfrxReportPage* p = src.NewPage();
  for (int r = 0; r < 10; ++r) Memo(p, 0, r * 20, 100, 20, u"row " + Utf8ToUtf16(std::to_string(r + 1)));
  x.SheetRowLimit = 4;
  Export();
  const std::string dump = Dump();
  EXPECT_EQ(Lines(dump, "SHEET"),
            (std::vector<std::string>{"SHEET Page 1 4 1", "SHEET Page 2 4 1", "SHEET Page 3 2 1"}))
      << dump;
  EXPECT_NE(dump.find("CELL A1 \"row 5\""), std::string::npos);
  // One sheet per page has no further sheet to go on in: a clear error.
  x.SingleSheet = false;
  src.report.EngineOptions()->NewSilentMode = TfrxSilentMode::simReThrow;
  EXPECT_THROW(ExportPages(src, &x), Exception);
}

TEST_F(XlsxTest, PreparedReportCellsHoldTheMemoTexts) {
  TfrxReport report;
  ASSERT_TRUE(PrepareExample(report, "invoice.fr3", (dir / "demo.db").string(),
                             [&](TfrxReport& r) { r.EngineOptions()->TempDir = (dir / "tmp").string(); }));
  TfrxPreviewPagesSource pages(ReportRuntimeOf(report).PreviewPages());

  // The texts the report printed, page by page.
  std::multiset<std::string> printed;
  for (int i = 0; i < pages.PageCount(); ++i) {
    TfrxReportPage* page = pages.InstantiatePage(i);
    for (TfrxComponent* c : page->AllObjects())
      if (auto* m = As<TfrxCustomMemoView>(c)) {
        std::string t;
        for (std::size_t l = 0; l < m->Memo.size(); ++l) t += (l ? "\n" : "") + Utf16ToUtf8(m->Memo[l]);
        // The page total is filled in when the page is exported.
        for (std::size_t at; (at = t.find("[TotalPages#]")) != std::string::npos;)
          t.replace(at, 13, std::to_string(pages.PageCount()));
        if (!t.empty()) printed.insert(t);
      }
  }
  ASSERT_GT(printed.size(), 20u);
  ASSERT_GT(pages.PageCount(), 1);

  ASSERT_TRUE(ExportPages(pages, &x));
  const std::string dump = Dump();
  EXPECT_EQ(Lines(dump, "SHEET").size(), 1u);
  EXPECT_EQ(Lines(dump, "BREAK").size(), std::size_t(pages.PageCount() - 1)) << dump;
  std::multiset<std::string> cells;
  for (const std::string& l : Lines(dump, "CELL ")) {
    cells.insert(JsonText(l.substr(l.find(' ', 5) + 1)));
  }
  std::vector<std::string> missing, extra;
  std::set_difference(printed.begin(), printed.end(), cells.begin(), cells.end(),
                      std::back_inserter(missing));
  std::set_difference(cells.begin(), cells.end(), printed.begin(), printed.end(), std::back_inserter(extra));
  EXPECT_TRUE(missing.empty() && extra.empty())
      << "missing: " << ::testing::PrintToString(missing) << "\nextra: " << ::testing::PrintToString(extra);

  std::set<std::string> lo;
  for (const auto& row : ParseCsv(LibreOfficeCsv().at(0)))
    for (const std::string& f : row)
      if (!f.empty()) lo.insert(f);
  EXPECT_EQ(lo, std::set<std::string>(printed.begin(), printed.end()));
}

}  // namespace
}  // namespace lapora
