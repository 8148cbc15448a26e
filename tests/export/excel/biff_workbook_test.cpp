// The workbook model written as a compound file and read back by xlrd,
// gnumeric and LibreOffice; record layouts that readers depend on are
// checked on the bytes of the workbook stream.
#include "export/excel/biff_workbook.h"

#include <gtest/gtest.h>

#include <string>

#include "base/strings.h"
#include "biff_test_util.h"
#include "export/excel/biff_formula.h"
#include "export/excel/biff_rc4.h"
#include "platform/graphics.h"
#include "platform/picture.h"

namespace lapora {
namespace {

using namespace testing_excel;

class BiffWorkbook : public ::testing::Test {
 protected:
  TempFolder dir{std::string("biffwb_") + ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  std::filesystem::path file = dir / "book.xls";
  void ProtectedStream(int shift);
};

TEST_F(BiffWorkbook, CellsOfEveryKindReadBack) {
  TBiffWorkbook wb;
  auto sheet = std::make_unique<TBiffSheet>();
  sheet->Name = u"Data";
  TBiffFont boldRed;
  boldRed.Weight = 700;
  boldRed.Color = wb.AddColor(clRed);
  TBiffXF money;
  money.Parent = 0;
  money.Used = 0x3F;
  money.Format = wb.AddFormat(u"#,##0.00");
  money.Font = wb.AddFont(boldRed);
  money.Pattern = 1;
  money.PatternFore = wb.AddColor(RGB(0x12, 0x34, 0x56));
  money.LeftStyle = kBorderThin;
  money.BottomStyle = kBorderThick;
  const std::uint16_t moneyXF = wb.AddXF(money);
  EXPECT_EQ(wb.AddXF(money), moneyXF);  // de-duplicated

  sheet->AddText(0, 0, 15, wb.AddString(u"Çelik ünal"));
  sheet->AddText(0, 1, 15, wb.AddString(u"שלום עולם"));
  sheet->AddNumber(1, 1, moneyXF, -1234.5);
  sheet->AddNumber(2, 1, 15, 2.25);
  sheet->AddNumber(3, 1, 15, 1e300);
  TBiffFormulaCompiler compiler(&wb.Links());
  sheet->AddFormula(4, 1, 15, compiler.Compile(u"SUM(B2:B3)*2"));
  sheet->AddBlank(4, 0, moneyXF);
  sheet->AddFormula(8, 1, 15, compiler.Compile(u"Other!A1*2"));  // names the second sheet
  TBiffUCS rich(u"plain bold");
  rich.Runs = {{0, 0}, {6, wb.AddFont(boldRed)}};
  sheet->AddText(5, 0, 15, wb.AddString(rich));
  sheet->AddText(6, 0, 15, wb.AddString(u"two\nlines"));
  sheet->AddText(7, 2, 15, wb.AddString(u"Çelik ünal"));  // shared with A1
  sheet->AddMergedRange(2, 0, 4, 1);
  sheet->SetColWidth(1, 5000);
  sheet->SetRowHeight(9, 600);  // an empty row gets a blank cell
  wb.AddSheet(std::move(sheet));
  auto second = std::make_unique<TBiffSheet>();
  second->Name = u"Other";
  second->AddNumber(0, 0, 15, 42);
  wb.AddSheet(std::move(second));
  EXPECT_EQ(wb.StringCount(), 4u);
  SaveWorkbook(wb, file);

  const std::string x = Xlrd(file);
  for (const char* line :
       {"sheet Data 10 5", "cell 0 0 text Çelik ünal", "cell 0 1 text שלום עולם", "cell 1 1 number -1234.5",
        "cell 3 1 number 1e+300", "cell 4 0 blank ", "cell 4 1 number 0.0", "cell 5 0 text plain bold",
        "cell 6 0 text two\\nlines", "cell 7 2 text Çelik ünal", "merged 0 1 2 4", "colwidth 1 5000",
        "rowheight 9 600", "cell 9 0 blank ", "format 1 1 #,##0.00|1|0|FF0000|123456|1005",
        "rich 5 0 0:0:none 6:1:FF0000", "sheet Other 1 1", "cell 0 0 number 42.0"})
    EXPECT_TRUE(Has(x, line)) << line << "\n" << x;

  // Gnumeric computes the formula and reads every sheet.
  const std::string g = Gnumeric(file);
  EXPECT_TRUE(Has(g, "ssconvert:")) << g;  // nothing complained
  EXPECT_NE(g.find("-1234.5"), std::string::npos) << g;
  EXPECT_NE(g.find("-2464.5"), std::string::npos) << g;  // (B2 + B3) * 2
  EXPECT_NE(g.find("\"two\nlines\""), std::string::npos) << g;
  EXPECT_NE(g.find("42"), std::string::npos) << g;
  EXPECT_NE(g.find("\n,84,"), std::string::npos) << g;  // Other!A1 * 2
}

TEST_F(BiffWorkbook, LongStringsGoOnInContinueRecords) {
  TBiffWorkbook wb;
  auto sheet = std::make_unique<TBiffSheet>();
  std::u16string narrow(8300, u'a');
  for (std::size_t i = 0; i < narrow.size(); i += 7) narrow[i] = char16_t(u'A' + i % 26);
  std::u16string wide(9000, u'b');
  wide[4500] = u'Ж';  // one character above 255: all are written with two bytes
  sheet->AddText(0, 0, 15, wb.AddString(narrow));
  sheet->AddText(1, 0, 15, wb.AddString(wide));
  wb.AddSheet(std::move(sheet));
  const auto records = SplitRecords(SaveWorkbook(wb, file));
  std::size_t sst = 0;
  while (sst < records.size() && records[sst].Type != 0x00FC) ++sst;
  ASSERT_LT(sst + 3, records.size());
  EXPECT_EQ(records[sst].Data.size(), 8224u);
  // The narrow string's rest: a CONTINUE starting with the 8-bit option byte,
  // then the wide string's header and characters.
  ASSERT_EQ(records[sst + 1].Type, 60);
  EXPECT_EQ(records[sst + 1].Data[0], 0);
  EXPECT_EQ(records[sst + 1].Data[1], 'a');
  ASSERT_EQ(records[sst + 2].Type, 60);
  EXPECT_EQ(records[sst + 2].Data[0], 1);  // wide characters go on with the 16-bit option byte

  const std::string x = Xlrd(file);
  EXPECT_TRUE(Has(x, "cell 0 0 text " + Utf16ToUtf8(narrow))) << x.substr(0, 300);
  EXPECT_TRUE(Has(x, "cell 1 0 text " + Utf16ToUtf8(wide))) << x.substr(0, 300);
  const std::string g = Gnumeric(file);
  EXPECT_NE(g.find(Utf16ToUtf8(narrow)), std::string::npos);
  EXPECT_NE(g.find(Utf16ToUtf8(wide)), std::string::npos);
}

// Record layouts readers rely on, checked on the bytes.
TEST_F(BiffWorkbook, RecordLayouts) {
  TBiffWorkbook wb;
  std::vector<std::uint16_t> fonts;
  for (int i = 0; i < 5; ++i) {
    TBiffFont f;
    f.Height = std::uint16_t(200 + 30 * i);  // none is the default 240
    fonts.push_back(wb.AddFont(f));
  }
  EXPECT_EQ(fonts, (std::vector<std::uint16_t>{5, 6, 7, 8, 9}));
  auto sheet = std::make_unique<TBiffSheet>();
  for (int r = 0; r < 70; ++r) sheet->AddNumber(r, 0, 15, r);
  for (int i = 0; i < 2000; ++i) sheet->AddMergedRange(2, i, 3, i);
  TBitmap bmp(4, 3, TPixelFormat::pf24bit, clBlue);
  const std::vector<std::uint8_t> png = EncodePng(bmp);
  sheet->AddPicture({wb.AddPicture(png), 5, 0, 6, 2});
  sheet->AddPicture({wb.AddPicture(png), 5, 3, 6, 5});
  wb.AddSheet(std::move(sheet));
  const auto records = SplitRecords(SaveWorkbook(wb, file));
  int dbcells = 0, objs = 0;
  std::vector<int> merged;
  std::vector<std::uint8_t> group;
  for (const BiffRecord& r : records) {
    dbcells += r.Type == 0x00D7;
    objs += r.Type == 0x005D;
    if (r.Type == 0x00E5) merged.push_back(r.Data[0] | (r.Data[1] << 8));
    if (r.Type == 0x00EB) group.insert(group.end(), r.Data.begin(), r.Data.end());
  }
  EXPECT_EQ(dbcells, 3);  // rows 0-31, 32-63, 64-69
  EXPECT_EQ(merged, (std::vector<int>{1026, 974}));
  EXPECT_EQ(objs, 2);
  EXPECT_EQ(wb.Pictures().BlipCount(), 1u);
  // The blip store entry: PNG for both platforms, then the MD5 and its reference count 2.
  const std::vector<std::uint8_t> bse = {0x62, 0x00, 0x07, 0xF0};
  auto at = std::search(group.begin(), group.end(), bse.begin(), bse.end());
  ASSERT_NE(at, group.end());
  const std::size_t p = std::size_t(at - group.begin()) + 8;
  EXPECT_EQ(group[p], 6);
  EXPECT_EQ(group[p + 1], 6);
  EXPECT_EQ(group[p + 24] | (group[p + 25] << 8), 2);

  const std::string x = Xlrd(file);
  EXPECT_EQ(CountPrefix(x, "merged "), 2000) << x.substr(0, 200);
  EXPECT_TRUE(Has(x, "cell 69 0 number 69.0"));
  // LibreOffice keeps the picture twice (two anchors, one stored image).
  const std::string ods = (dir / "book.ods").string();
  Shell("cd " + Quote(dir.Path()) + " && soffice -env:UserInstallation=file://" +
        (dir / "lo-profile").string() + " --headless --convert-to ods book.xls");
  const std::string list = Shell(
      Python() + " -c \"import zipfile,sys; print('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))\" '" +
      ods + "'");
  EXPECT_EQ(CountPrefix(list, "Pictures/"), 1) << list;
  const std::string content = Shell("unzip -p '" + ods + "' content.xml");
  std::size_t frames = 0;
  for (std::size_t k = content.find("<draw:frame"); k != std::string::npos;
       k = content.find("<draw:frame", k + 1))
    ++frames;
  EXPECT_EQ(frames, 2u);
}

TEST_F(BiffWorkbook, UntrustedNamesAndTexts) {
  TBiffWorkbook wb;
  const std::u16string names[] = {
      u"a/b:c?d*e[f]g\\h", std::u16string(40, u'x'), u"'quoted'", u"", u"Data", u"DATA"};
  for (const auto& n : names) {
    auto s = std::make_unique<TBiffSheet>();
    s->Name = n;
    s->AddNumber(0, 0, 15, 1);
    wb.AddSheet(std::move(s));
  }
  std::u16string huge(40000, u'z');
  huge[32766] = u'\xD83D';  // a pair cut by the limit loses its first half too
  huge[32767] = u'\xDE00';
  wb.Sheet(0).AddText(1, 0, 15, wb.AddString(huge));
  EXPECT_THROW(wb.Sheet(0).AddNumber(65536, 0, 15, 1), EBiffError);
  EXPECT_THROW(wb.Sheet(0).AddNumber(0, 256, 15, 1), EBiffError);
  EXPECT_THROW(wb.SetPassword(std::u16string(300, u'p')), EBiffError);
  try {
    wb.SetPassword(std::u16string(300, u'p'));
  } catch (const Exception& e) {
    EXPECT_EQ(
        e.Message(),
        "Attempting to set a password of 300 characters. The maximum allowed length of a password is 255 "
        "characters.");
  }
  SaveWorkbook(wb, file);
  const std::string x = Xlrd(file);
  for (const char* line : {"sheet a_b_c_d_e_f_g_h 2 1", "sheet xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx 1 1",
                           "sheet quoted 1 1", "sheet Sheet 1 1", "sheet Data 1 1", "sheet DATA (2) 1 1"})
    EXPECT_TRUE(Has(x, line)) << line << "\n" << x;
  EXPECT_TRUE(Has(x, "cell 1 0 text " + std::string(32766, 'z'))) << x.substr(0, 200);
  const std::string g = Gnumeric(file);
  EXPECT_TRUE(Has(g, "ssconvert:")) << g.substr(0, 500);
}

// Two sheets of a few thousand rows: heights set before the cells, rows with
// a height and no cell, a gap wider than a row block, formulas. With
// `stream` the cells go out to the workbook's cell stream row by row;
// `shift` characters more in the first row's formula move the records after it.
void FillRows(TBiffWorkbook& wb, bool stream, int shift = 0) {
  TBiffFormulaCompiler compiler(&wb.Links());
  for (int k = 0; k < 2; ++k) {
    auto sheet = std::make_unique<TBiffSheet>();
    sheet->Name = k == 0 ? u"First" : u"Second";
    if (stream) sheet->StreamCells(wb.CellStream());
    sheet->AddFormula(0, 9, 15, compiler.Compile(u"\"" + std::u16string(std::size_t(shift), u'x') + u"\""));
    for (int r = 0; r < 3000; ++r) {
      if (r >= 1000 && r < 1100) continue;
      if (r % 5 != 0) sheet->SetRowHeight(r, std::uint16_t(300 + r % 7));
      if (r % 11 != 3) {
        sheet->AddText(r, 1, 15, wb.AddString(u"row " + Utf8ToUtf16(std::to_string(r % 400))));
        sheet->AddNumber(r, 3 + k, 15, r * 0.5);
        if (r % 97 == 0) sheet->AddFormula(r, 7, 15, compiler.Compile(u"B1&\"!\""));
      }
      sheet->FlushRowsBefore(r + 1);
    }
    sheet->AddMergedRange(1, 0, 2, 1);
    sheet->FlushRowsBefore(TBiffSheet::kMaxRow + 1);
    wb.AddSheet(std::move(sheet));
  }
}

// The records of a sheet whose cells were written while it was made are
// those of a sheet kept in memory; a finished row takes no more cells.
TEST_F(BiffWorkbook, CellsWrittenAsTheSheetIsMade) {
  TBiffWorkbook kept;
  FillRows(kept, false);
  TBiffStream keptStream;
  const std::vector<std::uint8_t> expected = kept.Save(keptStream);
  TBiffWorkbook streamed(true, dir.Path().string());
  FillRows(streamed, true);
  TBiffStream stream(true, dir.Path().string());
  EXPECT_EQ(streamed.Save(stream), expected);
  SaveWorkbook(streamed, file);

  EXPECT_THROW(streamed.Sheet(0).AddNumber(2999, 0, 15, 1), EBiffError);
  EXPECT_THROW(streamed.Sheet(1).SetRowHeight(10, 300), EBiffError);
  const std::string x = Xlrd(file);
  for (const char* line : {"sheet First 3000 10", "sheet Second 3000 10", "cell 3 0 blank ",
                           "rowheight 3 303", "cell 2999 4 number 1499.5", "cell 970 7 number 0.0"})
    EXPECT_TRUE(Has(x, line)) << line;
  EXPECT_FALSE(Has(x, "cell 1050 ")) << "rows of the gap";
}

// With a password the stream is encrypted record by record as its pieces
// (own records, the cells of sheets kept elsewhere, read 64 KiB at a time)
// go by: decrypted with the key from the FILEPASS record it is the plain
// stream again. The shifts (one byte each, over the length of the longest
// record there) put record headers across the pieces' seams.
TEST_F(BiffWorkbook, ProtectedStreamOfPieces) {
  for (int shift = 0; shift < 24; ++shift) {
    SCOPED_TRACE(shift);
    ProtectedStream(shift);
  }
}

void BiffWorkbook::ProtectedStream(int shift) {
  TBiffWorkbook wb(true, dir.Path().string());
  FillRows(wb, true, shift);
  wb.SetPassword(u"geheim");
  TBiffStream encryptedStream(true, dir.Path().string());
  std::vector<std::uint8_t> bytes = wb.Save(encryptedStream);
  ASSERT_GT(bytes.size(), 4u * 65536) << "several pieces of 64 KiB";
  const auto records = SplitRecords(bytes);
  ASSERT_GE(records.size(), 2u);
  ASSERT_EQ(records[1].Type, 0x002F);
  TBiffRC4::TBlock16 salt{}, verifier{};
  std::copy(records[1].Data.begin() + 6, records[1].Data.begin() + 22, salt.begin());
  TBiffRC4(u"geheim", salt, verifier).EncryptStream(bytes);  // the cipher undoes itself

  TBiffStream plainStream;
  wb.SaveToStream(plainStream);
  const auto plain = SplitRecords(plainStream.Bytes());
  const auto decrypted = SplitRecords(bytes);
  ASSERT_EQ(decrypted.size(), plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    ASSERT_EQ(decrypted[i].Type, plain[i].Type) << i;
    if (plain[i].Type != 0x002F) {
      ASSERT_EQ(decrypted[i].Data, plain[i].Data) << i;
    }
  }
}

TEST_F(BiffWorkbook, PasswordProtectsTheWorkbook) {
  TBiffWorkbook wb;
  auto sheet = std::make_unique<TBiffSheet>();
  sheet->Name = u"Secret";
  sheet->AddText(0, 0, 15, wb.AddString(u"rahasia"));
  sheet->AddNumber(1, 0, 15, 12.5);
  wb.AddSheet(std::move(sheet));
  wb.SetPassword(u"kunci ñ");
  SaveWorkbook(wb, file);
  EXPECT_NE(Xlrd(file).find("error"), std::string::npos);  // xlrd reads no encrypted workbooks
  const std::string with = LibreOffice(file, "kunci ñ");
  EXPECT_TRUE(Has(with, "sheet Secret")) << with;
  EXPECT_TRUE(Has(with, "cell A1 rahasia = rahasia")) << with;
  EXPECT_TRUE(Has(with, "cell A2 12.5 = 12.5")) << with;
  const std::string without = LibreOffice(file, "salah");
  EXPECT_EQ(without.find("rahasia"), std::string::npos) << without;
}

}  // namespace
}  // namespace lapora
