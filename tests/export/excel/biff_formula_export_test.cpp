// Formulas and password protection through the whole workbook writer:
// references to the sheets of other pages, a sheet name that does not exist,
// and a protected workbook of several sheets and many key blocks that an
// independent reader decrypts record for record.
#include <gtest/gtest.h>

#include <string>

#include "base/strings.h"
#include "biff_test_util.h"
#include "engine/report_runtime.h"
#include "export/excel/biff_export.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"
#include "xls_writer_fixture.h"

namespace lapora {
namespace {

using namespace testing_excel;
using testutil::Memo;

class BiffFormulaExport : public XlsWriterTest {
 protected:
  void SetUp() override {
    XlsWriterTest::SetUp();
    xls.SingleSheet = false;  // a sheet per page, named "Page 0", "Page 1", ...
  }
  // A memo in the first column of row `row`; numbers get a numeric format.
  void Cell(TfrxReportPage* page, int row, const std::u16string& text, bool number = false) {
    TfrxMemoView* m = Memo(page, 0, row * 20, 200, 20, text);
    if (number) m->DisplayFormat()->Kind = TfrxFormatKind::fkNumeric;
  }
};

TEST_F(BiffFormulaExport, ReferencesToOtherSheets) {
  TfrxReportPage* first = NewPage();
  Cell(first, 0, u"2", true);
  Cell(first, 1, u"='Page 1'!A1*A1");
  Cell(first, 2, u"=SUM('Page 1'!A1:A2)+'page 2'!A2");
  Cell(first, 3, u"='No Such Sheet'!A1+1");  // reads as a deleted sheet
  TfrxReportPage* second = NewPage();
  Cell(second, 0, u"21", true);
  Cell(second, 1, u"=A1+'Page 0'!A1", false);
  TfrxReportPage* third = NewPage();
  Cell(third, 0, u"x");
  Cell(third, 1, u"100", true);
  Export();
  const std::string lo = LibreOffice(File());
  for (const char* line :
       {"cell A2 =$'Page 1'.A1*A1 = 42", "cell A3 =SUM($'Page 1'.A1:A2)+$'Page 2'.A2 = 144",
        "cell A2 =A1+$'Page 0'.A1 = 23"})
    EXPECT_TRUE(Has(lo, line)) << line << "\n" << lo;
  EXPECT_TRUE(Has(lo, "cell A4 =$#REF!.A1+1 = #REF!")) << lo;
  const std::string x = Xlrd(File());
  EXPECT_EQ(CountPrefix(x, "sheet "), 3) << x;
  EXPECT_EQ(x.find("error"), std::string::npos) << x;
  const std::string g = Gnumeric(File());
  EXPECT_TRUE(Has(g, "ssconvert:")) << g.substr(0, 400);
}

TEST_F(BiffFormulaExport, ProtectedWorkbookDecryptsRecordForRecord) {
  // Three sheets of 150 rows with texts and numbers: the workbook stream
  // spans many 1024-byte key blocks and the shared strings continue in
  // CONTINUE records.
  for (int p = 0; p < 3; ++p) {
    TfrxReportPage* page = NewPage();
    for (int r = 0; r < 150; ++r) {
      auto* t = new TfrxMemoView(page);
      t->SetBounds(0, r * 20, 200, 20);
      t->SetText(Utf8ToUtf16("Zeile " + std::to_string(p) + "/" + std::to_string(r) + " äöü"));
      auto* n = new TfrxMemoView(page);
      n->SetBounds(200, r * 20, 100, 20);
      n->SetText(Utf8ToUtf16(std::to_string(p * 1000 + r)));
      n->DisplayFormat()->Kind = TfrxFormatKind::fkNumeric;
    }
  }
  xls.SetPassword(u"Pässwort");
  Export();
  int status = -1;
  const std::string said =
      Shell("msoffcrypto-tool -p 'Pässwort' " + Quote(File()) + " " + Quote(dir / "plain.xls"), &status);
  ASSERT_EQ(status, 0) << said;
  const std::string x = Xlrd(dir / "plain.xls");
  EXPECT_EQ(CountPrefix(x, "sheet "), 3) << x.substr(0, 400);
  for (const char* line :
       {"cell 0 0 text Zeile 0/0 äöü", "cell 149 1 number 2149.0", "cell 149 0 text Zeile 2/149 äöü"})
    EXPECT_NE(x.find(line), std::string::npos) << line << "\n" << x.substr(0, 400);
  EXPECT_NE(Xlrd(File()).find("error"), std::string::npos) << "xlrd reads no encrypted workbooks";
  const std::string wrong =
      Shell("msoffcrypto-tool -p 'Passwort' " + Quote(File()) + " " + Quote(dir / "x.xls"), &status);
  EXPECT_NE(status, 0) << wrong;
}

}  // namespace
}  // namespace lapora
