// The band layout engine on small templates over a SQLite file: which bands
// and memo texts stand on which prepared page at which position, and the
// errors and bounds of broken or hostile templates.
#include "engine/band_engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../sqlite_file.h"
#include "base/error.h"
#include "base/strings.h"
#include "engine/report_runtime.h"
#include "model/bands.h"
#include "model/report.h"
#include "model/views.h"
#include "platform/db/db.h"
#include "prepared/preview_pages.h"

namespace lapora {
namespace {

// Path of the shared fixture database. MakeDatabase sets it once in SetUpTestSuite, and Template
// writes it into every template's DatabaseName, so no template can be built before the suite setup
// has run.
std::string g_db;

// Customers in three cities, their orders and the order items; numbers 1..300.
void MakeDatabase() {
  // One file per process: CTest runs the cases of this suite side by side.
  g_db = testing::TempDir() + "/band_engine_fixture_" + std::to_string(::getpid()) + ".db";
  // CustQ orders by "city, name", so the customers come as Ani, Citra, Dewi (Bandung), Budi
  // (Jakarta), Eka, Fajar (Medan). Their ids sum to 8, 2 and 11 per city and 21 in all, which are
  // the totals the later cases expect. Only customers 1, 3 and 5 have orders, and order 12 has no
  // items. The recursive query fills nums by adding one to n until it reaches 300.
  testutil::MakeSqliteDatabase(
      g_db,
      "create table cust(id integer primary key, name varchar(20), city varchar(20));"
      "insert into cust values(1,'Ani','Bandung'),(2,'Budi','Jakarta'),(3,'Citra','Bandung'),"
      "(4,'Dewi','Bandung'),(5,'Eka','Medan'),(6,'Fajar','Medan');"
      "create table ord(id integer primary key, cust_id integer, amount integer);"
      "insert into ord values(10,1,100),(11,1,20),(12,3,7),(13,5,50);"
      "create table item(id integer primary key, ord_id integer, what varchar(20));"
      "insert into item values(100,10,'pen'),(101,10,'ink'),(102,11,'cup'),(103,13,'hat');"
      "create table nums(n integer);"
      "with recursive c(n) as (select 1 union all select n + 1 from c where n < 300) "
      "insert into nums select n from c;");
}

// Makes text fit inside a double-quoted XML attribute. The four markup characters become numeric
// character references, and each newline becomes a CR LF reference pair; that is why memo texts
// read back from the engine join their lines with "\r\n". The result is built in a new string, so
// the references written here are never scanned again. Text passed in must be raw, because any "&"
// in it always becomes "&#38;".
std::string Esc(std::string s) {
  std::string out;
  for (char ch : s) {
    if (ch == '"')
      out += "&#34;";
    else if (ch == '<')
      out += "&#60;";
    else if (ch == '>')
      out += "&#62;";
    else if (ch == '&')
      out += "&#38;";
    else if (ch == '\n')
      out += "&#13;&#10;";
    else
      out += ch;
  }
  return out;
}

// Builds one memo view element. Only the text goes through Esc; `extra` is pasted unchanged
// between Height and Text, so any attribute it carries must already be in XML form. The defaults
// give a memo 18 high and 200 wide at its band's top left corner.
std::string Memo(const std::string& name, const std::string& text, double top = 0, double height = 18,
                 const std::string& extra = "", double left = 0, double width = 200) {
  std::ostringstream s;
  s << "<TfrxMemoView Name=\"" << name << "\" Left=\"" << left << "\" Top=\"" << top << "\" Width=\"" << width
    << "\" Height=\"" << height << "\" " << extra << " Text=\"" << Esc(text) << "\"/>";
  return s.str();
}

// Builds a horizontal band 700 wide at the given top and height. Both `attrs` and `inner` go in
// unchanged. That is why the conditions in the cases spell quotes and angle brackets as &#34;,
// &#60; and &#62;, and why `inner` is usually a concatenation of Memo results.
std::string Band(const std::string& cls, const std::string& name, double top, double height,
                 const std::string& attrs = "", const std::string& inner = "") {
  std::ostringstream s;
  s << "<" << cls << " Name=\"" << name << "\" Left=\"0\" Top=\"" << top << "\" Width=\"700\" Height=\""
    << height << "\" " << attrs << ">" << inner << "</" << cls << ">";
  return s.str();
}

// A template: the data page with the fixture's queries, then the given report
// page(s). The report page is 100 mm high without margins: 377.95 pixels.
std::string Template(const std::string& pages, const std::string& reportAttrs = "",
                     const std::string& script = "begin\nend.") {
  // Only the script goes through Esc; reportAttrs are placed raw on the root element, as in the
  // double-pass and report-data-set cases. OrdQ's :id parameter comes from its master CustQ, and
  // ItemQ's from OrdQ, which makes the three-level chain used by the master-detail cases. NumQ's
  // SQL carries "<=" already escaped as &#60;=.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport ScriptLanguage=\"PascalScript\" " +
         reportAttrs + " ScriptText.Text=\"" + Esc(script) +
         "\"><Datasets><item DataSet=\"CustQ\" DataSetName=\"Cust\"/><item DataSet=\"OrdQ\" "
         "DataSetName=\"Ord\"/><item DataSet=\"ItemQ\" DataSetName=\"Item\"/><item DataSet=\"NumQ\" "
         "DataSetName=\"Num\"/></Datasets>"
         "<TfrxDataPage Name=\"Data\" Width=\"1000\" Height=\"1000\">"
         "<TfrxZeosDatabase Name=\"DB\" Protocol=\"sqlite-3\" DatabaseName=\"" +
         g_db +
         "\" LoginPrompt=\"False\"/>"
         "<TfrxZeosQuery Name=\"CustQ\" UserName=\"Cust\" Database=\"DB\" SQL.Text=\"select * from cust "
         "order by "
         "city, name\"/>"
         "<TfrxZeosQuery Name=\"OrdQ\" UserName=\"Ord\" Database=\"DB\" Master=\"CustQ\" SQL.Text=\"select * "
         "from "
         "ord where cust_id = :id order by id\"/>"
         "<TfrxZeosQuery Name=\"ItemQ\" UserName=\"Item\" Database=\"DB\" Master=\"OrdQ\" SQL.Text=\"select "
         "* "
         "from item where ord_id = :id order by id\"/>"
         "<TfrxZeosQuery Name=\"NumQ\" UserName=\"Num\" Database=\"DB\" SQL.Text=\"select n from nums where "
         "n "
         "&#60;= 300 order by n\"/>"
         "</TfrxDataPage>" +
         pages + "</TfrxReport>";
}

// Zero margins and a 100 mm paper height give the 377.95-pixel page the listing cases compute
// with. `attrs` follows the defaults, so PaperHeight="297" or TopMargin="5" repeats an attribute
// already written. The expectations rely on the later value taking effect: one page in the 297
// cases, and the extra 10 in the endless-height case.
std::string Page(const std::string& bands, const std::string& attrs = "", const std::string& name = "Page1") {
  return "<TfrxReportPage Name=\"" + name +
         "\" PaperWidth=\"210\" PaperHeight=\"100\" LeftMargin=\"0\" RightMargin=\"0\" TopMargin=\"0\" "
         "BottomMargin=\"0\" " +
         attrs + ">" + bands + "</TfrxReportPage>";
}

// Every Prepare call throws away the report of the previous call. `rt` and `pages` therefore
// always describe the last template prepared, and a case must finish checking one run before it
// prepares the next.
class BandEngineTest : public testing::Test {
 protected:
  // Runs once before the first case; the database it builds is shared by every case of the suite.
  static void SetUpTestSuite() {
    RegisterReportEngine();
    MakeDatabase();
  }

  // Prepares the template; answers the collected error text ("" on success).
  std::string Prepare(const std::string& xml, const std::function<void(ReportRuntime&)>& setup = {}) {
    // A fresh report per call. The previous one is destroyed here, together with the runtime and
    // pages that belonged to it.
    report = std::make_unique<TfrxReport>();
    report->LoadFromString(xml);
    // Classes the reader does not know are skipped with a note; they never stop a run.
    for (const std::string& e : report->Errors())
      if (e.rfind("Cannot find class", 0) != 0) return "load: " + e;
    // With simReThrow the engine's errors leave PrepareReport as exceptions. The catch below then
    // returns their message as this call's result, which is where StructuralErrors reads its
    // texts.
    report->EngineOptions()->NewSilentMode = TfrxSilentMode::simReThrow;
    rt = &ReportRuntimeOf(*report);
    // The hook runs after loading and before preparing. Functions it registers, as in
    // ExampleTemplatesPreparePages, are therefore known when expressions are evaluated.
    if (setup) setup(*rt);
    // Cleared before preparing, so a failed run leaves no pages from an earlier run behind.
    pages.clear();
    try {
      // A false result without an exception is reported as "not prepared". Pages are read only
      // after a run that succeeded.
      if (!rt->PrepareReport()) return "not prepared";
    } catch (const Exception& e) {
      return e.Message();
    }
    // ReadPages reports a null page through a gtest assertion, which leaves only ReadPages.
    // Prepare still answers "", and the failure shows in the case's result.
    ReadPages();
    return "";
  }

  // The prepared pages as the store gives them back: bands with their
  // objects, memo texts.
  struct Obj {
    // A copy of one prepared object, so the checks work on plain values. It keeps the positions as
    // the engine placed them, the text of memos only, and, for bands, the objects directly inside
    // them; ReadPages goes only one level deep.
    std::string name;
    double left, top, width, height;
    std::u16string text;
    std::vector<Obj> objects;
  };
  static Obj ObjOf(const TfrxComponent* c) {
    // Text stays empty for anything that is not a memo. Describe skips empty texts, while Cells
    // and TextsOf keep them as empty pieces; an emptied memo B shows up as the trailing "|" in
    // "short|".
    Obj o{c->Name(), c->Left(), c->Top(), c->Width(), c->Height(), {}, {}};
    if (auto* m = dynamic_cast<const TfrxCustomMemoView*>(c)) o.text = m->Text();
    return o;
  }
  // Walks the store page by page; InstantiatePage rebuilds each stored page, and its top-level
  // objects are taken as the bands. An object placed on the page outside every band also comes
  // back at this level, inside a container with no name, which Describe shows as "@0".
  void ReadPages() {
    TfrxPreviewPages& store = rt->PreviewPages();
    for (int i = 0; i < store.PageCount(); ++i) {
      TfrxReportPage* page = store.InstantiatePage(i);
      ASSERT_NE(page, nullptr);
      std::vector<Obj>& bands = pages.emplace_back();
      for (const TfrxComponent* b : page->Objects()) {
        Obj band = ObjOf(b);
        for (const TfrxComponent* c : b->Objects()) band.objects.push_back(ObjOf(c));
        bands.push_back(std::move(band));
      }
    }
  }
  int PageCount() { return static_cast<int>(pages.size()); }

  // One page as "Band@y" items; with texts, memo texts follow in braces.
  std::string Describe(int page, bool texts = true) {
    std::string s;
    for (const Obj& b : pages.at(page)) {
      if (!s.empty()) s += " ";
      // Tops are rounded with lround, so a page footer at 377.95 - 20 = 357.95 reads "PF@358".
      // With `texts`, a band's non-empty memo texts follow in braces joined by "|", as in
      // "MD@50{1. Ani}". A band with no text gets no braces.
      s += b.name + "@" + std::to_string(static_cast<int>(std::lround(b.top)));
      if (!texts) continue;
      std::string t;
      for (const Obj& o : b.objects)
        if (!o.text.empty()) t += (t.empty() ? "" : "|") + Utf16ToUtf8(o.text);
      if (!t.empty()) s += "{" + t + "}";
    }
    return s;
  }
  // Every page, pages separated by " / ".
  std::string DescribeAll(bool texts = true) {
    std::string s;
    // Used where a run spans several pages, for example "MD@0 / MD@0 / MD@0" for three records,
    // each on its own page.
    for (int i = 0; i < PageCount(); ++i) s += (i ? " / " : "") + Describe(i, texts);
    return s;
  }
  // Bands of one page as "Name(left,top,height){texts}".
  std::string Cells(int page) {
    std::string s;
    for (const Obj& b : pages.at(page)) {
      // Unlike Describe, writes left and height too, all rounded, and joins every object's text,
      // empty ones included. The braces are left out only when that joined text is empty.
      s += (s.empty() ? "" : " ") + b.name + "(" + std::to_string(std::lround(b.left)) + "," +
           std::to_string(std::lround(b.top)) + "," + std::to_string(std::lround(b.height)) + ")";
      std::string t;
      for (const Obj& o : b.objects) t += (t.empty() ? "" : "|") + Utf16ToUtf8(o.text);
      if (!t.empty()) s += "{" + t + "}";
    }
    return s;
  }
  // Memo texts of one band name across all pages, in order.
  std::vector<std::string> TextsOf(const std::string& band) {
    // One entry per occurrence of the band, in page order. A band that was split or printed on
    // several pages gives several entries, which the split, page-total and flow cases compare.
    std::vector<std::string> out;
    for (const std::vector<Obj>& p : pages)
      for (const Obj& b : p)
        if (b.name == band) {
          std::string t;
          for (const Obj& o : b.objects) t += (t.empty() ? "" : "|") + Utf16ToUtf8(o.text);
          out.push_back(t);
        }
    return out;
  }

  // Owns the report of the last Prepare call.
  std::unique_ptr<TfrxReport> report;
  // Points into `report`'s runtime without owning it; it is valid only while that report lives.
  ReportRuntime* rt = nullptr;
  // Indexed as pages[page][band], each band holding its own objects; filled only after a
  // successful Prepare.
  std::vector<std::vector<Obj>> pages;
};

// Bind a band to one of the four queries. DataSet names the query component on the data page, and
// DataSetName is the name expressions use, as in Cust."name".
const std::string kCust = "DataSet=\"CustQ\" DataSetName=\"Cust\"";
const std::string kOrd = "DataSet=\"OrdQ\" DataSetName=\"Ord\"";
const std::string kItem = "DataSet=\"ItemQ\" DataSetName=\"Item\"";
const std::string kNum = "DataSet=\"NumQ\" DataSetName=\"Num\"";

// Each case is a layout the engine must refuse. A case only asks that the returned text holds the
// general heading and its own message, so other errors reported alongside do not fail it.
TEST_F(BandEngineTest, StructuralErrors) {
  struct Case {
    const char* what;
    std::string bands;
    const char* error;
  };
  // In "header far from its data band", Footer9 stands between Header1 and MasterData1. In "level
  // skipped", a subdetail band follows a master band with no detail band between them.
  const Case cases[] = {
      {"group without data band", Band("TfrxGroupHeader", "GroupHeader1", 10, 20, "Condition=\"1\""),
       "No data band for the group GroupHeader1"},
      {"group footer without header",
       Band("TfrxMasterData", "MasterData1", 10, 20, kCust) + Band("TfrxGroupFooter", "GroupFooter1", 40, 20),
       "No group header for GroupFooter1"},
      {"header far from its data band",
       Band("TfrxHeader", "Header1", 10, 20) + Band("TfrxFooter", "Footer9", 20, 20) +
           Band("TfrxMasterData", "MasterData1", 40, 20, kCust),
       "Unconnected header/footer Header1"},
      {"detail without master", Band("TfrxDetailData", "DetailData1", 10, 20, kOrd),
       "Incorrect band position: DetailData1"},
      {"level skipped",
       Band("TfrxMasterData", "MasterData1", 10, 20, kCust) +
           Band("TfrxSubdetailData", "Sub1", 40, 20, kItem),
       "Incorrect band position: Sub1"},
  };
  for (const Case& c : cases) {
    const std::string err = Prepare(Template(Page(c.bands)));
    EXPECT_NE(err.find("The following error(s) have occured:"), std::string::npos) << c.what << ": " << err;
    EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ": " << err;
  }
  // The same data set for the report and a band.
  const std::string err = Prepare(Template(Page(Band("TfrxMasterData", "MasterData1", 10, 20, kCust)),
                                           "DataSet=\"CustQ\" DataSetName=\"Cust\""));
  // Here the band is well formed. The error comes from the root element, through reportAttrs,
  // naming the same query that MasterData1 uses.
  EXPECT_NE(err.find("Cannot use the same dataset for Report.DataSet and Band.DataSet"), std::string::npos)
      << err;
}

// Page 1 holds Title 0..30, PH 30..50 and records at 50, 150 and 250. A fourth record would end at
// 450, past the footer at 357.95, so Budi opens page 2, where only PH (0..20) stands above records
// at 20, 120 and 220. [Line] counts on across pages (4. Budi). On page 2 the 60-high summary would
// end at 380, again past 357.95, so it goes to page 3.
TEST_F(BandEngineTest, ListingWithTitleHeadersFootersAndSummary) {
  // Each record 100 pixels; the page holds 377.95 - 20 (footer) below the header.
  const std::string bands =
      Band("TfrxReportTitle", "Title", 0, 30, "", Memo("T", "Customers")) +
      Band("TfrxPageHeader", "PH", 40, 20, "", Memo("H", "Name")) +
      Band("TfrxMasterData", "MD", 80, 100, kCust, Memo("N", "[Line]. [Cust.\"name\"]")) +
      Band("TfrxReportSummary", "Sum", 200, 60, "", Memo("S", "end")) +
      Band("TfrxPageFooter", "PF", 300, 20, "", Memo("P", "Page [Page#]"));
  ASSERT_EQ(Prepare(Template(Page(bands), "", "begin\nend.")), "");
  ASSERT_EQ(PageCount(), 3);
  EXPECT_EQ(Describe(0),
            "Title@0{Customers} PH@30{Name} MD@50{1. Ani} MD@150{2. Citra} MD@250{3. Dewi} PF@358{Page 1}");
  EXPECT_EQ(Describe(1), "PH@0{Name} MD@20{4. Budi} MD@120{5. Eka} MD@220{6. Fajar} PF@358{Page 2}");
  // The summary does not fit below the last record: it opens the last page.
  EXPECT_EQ(Describe(2), "PH@0{Name} Sum@20{end} PF@358{Page 3}");
}

// Six 100-pixel records make two pages. Records stand at 0, 100 and 200, and a fourth would end at
// 400, past the footer at 357.95. Without DoublePass, Engine.TotalPages reads 0 while pages are
// made, giving "1/0" and "2/0". With it, a second run knows the count and the footers read "1/2"
// and "2/2".
TEST_F(BandEngineTest, DoublePassKnowsTotalPages) {
  const std::string bands =
      Band("TfrxMasterData", "MD", 80, 100, kCust, Memo("N", "[Cust.\"name\"]")) +
      Band("TfrxPageFooter", "PF", 300, 20, "", Memo("P", "[Page#]/[Engine.TotalPages]")) +
      Band("TfrxOverlay", "PF2", 0, 20, "", Memo("Q", "[Page#] of [TotalPages#]"));
  // Both runs use the same bands; only the root attribute changes between them.
  for (const bool twice : {false, true}) {
    ASSERT_EQ(Prepare(Template(Page(bands), twice ? "EngineOptions.DoublePass=\"True\"" : "")), "");
    ASSERT_EQ(PageCount(), 2);
    EXPECT_EQ(TextsOf("PF"), (std::vector<std::string>{twice ? "1/2" : "1/0", twice ? "2/2" : "2/0"}));
    // The plain total is a placeholder the writers fill in, in either case.
    EXPECT_EQ(TextsOf("PF2"), (std::vector<std::string>{"1 of [TotalPages#]", "2 of [TotalPages#]"}));
  }
}

// Each case puts the same attribute on PH and PF. With PH (20 high) above and PF at 357.95, three
// records fit at 20, 120 and 220; a fourth would end at 420. Without PH and PF on page 1 the
// records start at 0, and three still fit, since a fourth would end at 400, past the 377.95 page.
// With PrintOnLastPage off, the expected last page keeps PH but drops PF.
TEST_F(BandEngineTest, PageFooterAndHeaderPrintRules) {
  struct Case {
    const char* attrs;
    const char* pages;
  };
  const Case cases[] = {
      {"", "PH@0 MD@20 MD@120 MD@220 PF@358 / PH@0 MD@20 MD@120 MD@220 PF@358"},
      {"PrintOnFirstPage=\"False\"", "MD@0 MD@100 MD@200 / PH@0 MD@20 MD@120 MD@220 PF@358"},
      {"PrintOnLastPage=\"False\"", "PH@0 MD@20 MD@120 MD@220 PF@358 / PH@0 MD@20 MD@120 MD@220"},
  };
  for (const Case& c : cases) {
    const std::string bands = Band("TfrxPageHeader", "PH", 0, 20, c.attrs) +
                              Band("TfrxMasterData", "MD", 40, 100, kCust) +
                              Band("TfrxPageFooter", "PF", 300, 20, c.attrs);
    ASSERT_EQ(Prepare(Template(Page(bands))), "") << c.attrs;
    EXPECT_EQ(DescribeAll(false), c.pages) << c.attrs;
  }
}

TEST_F(BandEngineTest, GroupsWithFootersShowTheirLastRecord) {
  const std::string bands =
      Band("TfrxGroupHeader", "GH", 10, 20, "Condition=\"Cust.&#34;city&#34;\"",
           Memo("C", "[Cust.\"city\"]")) +
      Band("TfrxMasterData", "MD", 40, 20, kCust, Memo("N", "[Line] [Cust.\"name\"]")) +
      Band("TfrxGroupFooter", "GF", 70, 20, "", Memo("F", "end [Cust.\"city\"] [Cust.\"name\"]"));
  // PaperHeight 297 keeps all twelve 20-pixel bands on one page. [Line] starts again in each group
  // (1 Budi). Each footer shows the values of its group's last record: Dewi, Budi, Fajar.
  ASSERT_EQ(Prepare(Template(Page(bands, "PaperHeight=\"297\""))), "");
  ASSERT_EQ(PageCount(), 1);
  EXPECT_EQ(Describe(0),
            "GH@0{Bandung} MD@20{1 Ani} MD@40{2 Citra} MD@60{3 Dewi} GF@80{end Bandung Dewi} "
            "GH@100{Jakarta} MD@120{1 Budi} GF@140{end Jakarta Budi} "
            "GH@160{Medan} MD@180{1 Eka} MD@200{2 Fajar} GF@220{end Medan Fajar}");

  // A footer that hides for single records is missing only after Jakarta.
  const std::string hide = Band("TfrxGroupHeader", "GH", 10, 20, "Condition=\"Cust.&#34;city&#34;\"") +
                           Band("TfrxMasterData", "MD", 40, 20, kCust) +
                           Band("TfrxGroupFooter", "GF", 70, 20, "HideIfSingleDataRecord=\"True\"");
  // Jakarta has one customer, so the next header follows Budi's MD@120 directly at 140, with no
  // footer between them.
  ASSERT_EQ(Prepare(Template(Page(hide, "PaperHeight=\"297\""))), "");
  EXPECT_EQ(Describe(0, false), "GH@0 MD@20 MD@40 MD@60 GF@80 GH@100 MD@120 GH@140 MD@160 MD@180 GF@200");
}

// Heights are GH 20, MD 5 and GF 10. Collapsed groups put headers alone at 0, 20 and 40; with
// footers each group takes 30. Expanded, Bandung takes 20 + 3 × 5 + 10 = 45, Jakarta 35 from 45,
// and Medan starts at 80.
TEST_F(BandEngineTest, DrillDownGroupsPrintByExpandDrillDown) {
  struct Case {
    const char* attrs;
    const char* pages;
  };
  const Case cases[] = {
      {"DrillDown=\"True\"", "GH@0 GH@20 GH@40"},
      {"DrillDown=\"True\" ShowFooterIfDrillDown=\"True\"", "GH@0 GF@20 GH@30 GF@50 GH@60 GF@80"},
      {"DrillDown=\"True\" ExpandDrillDown=\"True\"",
       "GH@0 MD@20 MD@25 MD@30 GF@35 GH@45 MD@65 GF@70 GH@80 MD@100 MD@105 GF@110"},
  };
  for (const Case& c : cases) {
    const std::string bands =
        Band("TfrxGroupHeader", "GH", 10, 20, std::string("Condition=\"Cust.&#34;city&#34;\" ") + c.attrs) +
        Band("TfrxMasterData", "MD", 40, 5, kCust) + Band("TfrxGroupFooter", "GF", 70, 10);
    ASSERT_EQ(Prepare(Template(Page(bands))), "") << c.attrs;
    EXPECT_EQ(DescribeAll(false), c.pages) << c.attrs;
  }
}

TEST_F(BandEngineTest, ObjectsOutsideBandsStartThePageRun) {
  // Printed once per run of the page, where the run begins; Y does not move.
  const std::string bands =
      Memo("Stamp", "page [Page#]", 300, 18) + Band("TfrxMasterData", "MD", 10, 200, "RowCount=\"2\"");
  ASSERT_EQ(Prepare(Template(Page(bands))), "");
  // Page 1 begins with the nameless container holding the stamp, yet MD still starts at 0 on both
  // pages. The second 200-pixel record would end at 400, past 377.95, so it goes to page 2, where
  // no stamp appears.
  EXPECT_EQ(DescribeAll(), "@0{page 1} MD@0 / MD@0");
  // pages[0][0] is that container and its first object is the stamp; it keeps its template top of
  // 300.
  EXPECT_DOUBLE_EQ(pages[0][0].objects.at(0).top, 300);
}

TEST_F(BandEngineTest, MasterDetailThreeLevels) {
  const std::string bands = Band("TfrxMasterData", "MD", 10, 20, kCust, Memo("N", "[Cust.\"name\"]")) +
                            Band("TfrxDetailData", "DD", 40, 20, kOrd, Memo("A", "[Ord.\"amount\"]")) +
                            Band("TfrxSubdetailData", "SD", 70, 20, kItem, Memo("W", "[Item.\"what\"]"));
  // PaperHeight 297 keeps the nine 20-pixel bands on one page at 0, 20 … 160. Ani prints orders 10
  // (pen, ink) and 11 (cup), and Eka prints order 13 (hat). Citra's only order has no items, and
  // Budi, Dewi and Fajar have no orders.
  ASSERT_EQ(Prepare(Template(Page(bands, "PaperHeight=\"297\""))), "");
  // Customers without orders with items are left out (no PrintIfDetailEmpty).
  EXPECT_EQ(
      Describe(0, true),
      "MD@0{Ani} DD@20{100} SD@40{pen} SD@60{ink} DD@80{20} SD@100{cup} MD@120{Eka} DD@140{50} SD@160{hat}");
  // With only two levels and PrintIfDetailEmpty on the master, every customer prints in query
  // order. The detail band still prints just the existing orders: 100 and 20 for Ani, 7 for Citra,
  // 50 for Eka.
  const std::string empty = Band("TfrxMasterData", "MD", 10, 20, kCust + " PrintIfDetailEmpty=\"True\"",
                                 Memo("N", "[Cust.\"name\"]")) +
                            Band("TfrxDetailData", "DD", 40, 20, kOrd, Memo("A", "[Ord.\"amount\"]"));
  ASSERT_EQ(Prepare(Template(Page(empty, "PaperHeight=\"297\""))), "");
  EXPECT_EQ(TextsOf("MD"), (std::vector<std::string>{"Ani", "Citra", "Dewi", "Budi", "Eka", "Fajar"}));
  EXPECT_EQ(TextsOf("DD"), (std::vector<std::string>{"100", "20", "7", "50"}));
}

TEST_F(BandEngineTest, DataBandRules) {
  struct Case {
    const char* what;
    std::string bands;
    const char* pages;
  };
  // On a 297 mm page every case fits on one page, and the expected tops stack the printed heights
  // from 0. Hidden C1 lets its child C2 print right after MD, at 20. Out-of-order bands are taken
  // by their tops (H 5, MD 12, F 30), and overlapping ones still stack at 0, 10 and 30. In the
  // cycle C1 → C2 → C1, each record still prints MD, C1 and C2 once, 20 + 10 + 5 = 35 per record.
  const Case cases[] = {
      {"RowCount without data set",
       Band("TfrxMasterData", "MD", 10, 20, "RowCount=\"3\"", Memo("L", "[Line]")),
       "MD@0{1} MD@20{2} MD@40{3}"},
      {"filter",
       Band("TfrxMasterData", "MD", 10, 20, kCust + " Filter=\"&#60;Cust.&#34;city&#34;&#62; = 'Medan'\"",
            Memo("N", "[Cust.\"name\"]")),
       "MD@0{Eka} MD@20{Fajar}"},
      {"header and footer",
       Band("TfrxHeader", "H", 5, 10) + Band("TfrxMasterData", "MD", 10, 20, kNum + " RowCount=\"2\"") +
           Band("TfrxFooter", "F", 40, 10),
       "H@0 MD@10 MD@30 F@50"},
      {"footer after each",
       Band("TfrxMasterData", "MD", 10, 20, "RowCount=\"2\" FooterAfterEach=\"True\"") +
           Band("TfrxFooter", "F", 40, 10),
       "MD@0 F@20 MD@30 F@50"},
      {"child chain, invisible band with PrintChildIfInvisible",
       "<TfrxMasterData Name=\"MD\" Top=\"10\" Width=\"700\" Height=\"20\" RowCount=\"1\" Child=\"C1\"/>"
       "<TfrxChild Name=\"C1\" Top=\"100\" Width=\"700\" Height=\"10\" Child=\"C2\" Visible=\"False\" "
       "PrintChildIfInvisible=\"True\"/>"
       "<TfrxChild Name=\"C2\" Top=\"120\" Width=\"700\" Height=\"5\"/>",
       "MD@0 C2@20"},
      {"data band without data set is left out",
       Band("TfrxMasterData", "MD", 10, 20) + Band("TfrxMasterData", "MD2", 40, 20, "RowCount=\"1\""),
       "MD2@0"},
      {"bands out of order and overlapping in the template",
       Band("TfrxFooter", "F", 30, 10) + Band("TfrxMasterData", "MD", 12, 20, "RowCount=\"1\"") +
           Band("TfrxHeader", "H", 5, 10),
       "H@0 MD@10 F@30"},
      {"objects that are not printable on the page and bands",
       "<TfrxDialogControl Name=\"Ctl\" Left=\"0\" Top=\"0\" Width=\"10\" Height=\"10\"/>" +
           Band("TfrxMasterData", "MD", 10, 20, "RowCount=\"1\"",
                "<TfrxDialogComponent Name=\"Odd\" Left=\"0\" Top=\"0\" Width=\"10\" Height=\"10\"/>"),
       "MD@0"},
      {"child chain that points back to itself",
       "<TfrxMasterData Name=\"MD\" Top=\"10\" Width=\"700\" Height=\"20\" RowCount=\"2\" Child=\"C1\"/>"
       "<TfrxChild Name=\"C1\" Top=\"100\" Width=\"700\" Height=\"10\" Child=\"C2\"/>"
       "<TfrxChild Name=\"C2\" Top=\"120\" Width=\"700\" Height=\"5\" Child=\"C1\"/>",
       "MD@0 C1@20 C2@30 MD@35 C1@55 C2@65"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Prepare(Template(Page(c.bands, "PaperHeight=\"297\""))), "") << c.what;
    EXPECT_EQ(DescribeAll(true), c.pages) << c.what;
  }
}

// The default 100 mm page (377.95 pixels) has no page footer here. With the header reprinted, 30 +
// 3 × 100 = 330 fits, a fourth record would end at 430, and records 4 and 5 go under H on page 2.
// The 90-high footer does not fit below the third record (300 + 90 = 390). With KeepFooter that
// record moves with the footer to page 2; without it, the footer alone opens page 2.
TEST_F(BandEngineTest, PageBreakRules) {
  struct Case {
    const char* what;
    std::string bands;
    const char* pages;
  };
  const Case cases[] = {
      {"StartNewPage: not for the first record",
       Band("TfrxMasterData", "MD", 10, 20, kNum + " RowCount=\"3\" StartNewPage=\"True\""),
       "MD@0 / MD@0 / MD@0"},
      {"header reprinted on new pages",
       Band("TfrxHeader", "H", 5, 30, "ReprintOnNewPage=\"True\"") +
           Band("TfrxMasterData", "MD", 40, 100, kNum + " RowCount=\"5\""),
       "H@0 MD@30 MD@130 MD@230 / H@0 MD@30 MD@130"},
      {"header printed once",
       Band("TfrxHeader", "H", 5, 30) + Band("TfrxMasterData", "MD", 40, 100, kNum + " RowCount=\"5\""),
       "H@0 MD@30 MD@130 MD@230 / MD@0 MD@100"},
      {"footer kept with the last record",
       Band("TfrxMasterData", "MD", 40, 100, kNum + " RowCount=\"3\" KeepFooter=\"True\"") +
           Band("TfrxFooter", "F", 200, 90),
       "MD@0 MD@100 / MD@0 F@100"},
      {"footer not kept",
       Band("TfrxMasterData", "MD", 40, 100, kNum + " RowCount=\"3\"") + Band("TfrxFooter", "F", 200, 90),
       "MD@0 MD@100 MD@200 / F@0"},
      {"band taller than the page without AllowSplit goes out anyway",
       Band("TfrxMasterData", "MD", 40, 500, "RowCount=\"2\""), "MD@0 / MD@0"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Prepare(Template(Page(c.bands))), "") << c.what;
    EXPECT_EQ(DescribeAll(false), c.pages) << c.what;
  }
}

TEST_F(BandEngineTest, KeepTogetherMovesTheGroupAndPageTotalsFollow) {
  // Jakarta's block does not fit below Bandung and moves whole to page 2;
  // Medan's footer does not fit below its records, so the block moves again.
  // The first group never moves: nothing stands above it.
  const std::string bands =
      Band("TfrxGroupHeader", "GH", 10, 50, "Condition=\"Cust.&#34;city&#34;\" KeepTogether=\"True\"",
           Memo("C", "[Cust.\"city\"]")) +
      Band("TfrxMasterData", "MD", 70, 60, kCust, Memo("N", "[Cust.\"name\"]")) +
      Band("TfrxGroupFooter", "GF", 140, 40, "", Memo("F", "end")) +
      Band("TfrxReportSummary", "RS", 200, 30, "", Memo("S", "[SUM(<Cust.\"id\">, MD)]")) +
      Band("TfrxPageFooter", "PF", 300, 20, "", Memo("P", "[SUM(<Cust.\"id\">, MD)]"));
  // GH 50, MD 60 and GF 40 make Bandung end at 270. Jakarta's block needs 150 and would end at
  // 420, past 357.95. On page 2 it ends at 150, and Medan's 210 would end at 360, again past
  // 357.95. The footer's SUM over MD adds the page's ids: 1 + 3 + 4 = 8, then 2, then 5 + 6 = 11.
  // The summary adds all of them: 21.
  ASSERT_EQ(Prepare(Template(Page(bands))), "");
  EXPECT_EQ(DescribeAll(true),
            "GH@0{Bandung} MD@50{Ani} MD@110{Citra} MD@170{Dewi} GF@230{end} PF@358{8} / "
            "GH@0{Jakarta} MD@50{Budi} GF@110{end} PF@358{2} / "
            "GH@0{Medan} MD@50{Eka} MD@110{Fajar} GF@170{end} RS@210{21} PF@358{11}");
}

TEST_F(BandEngineTest, SplittingBands) {
  // A memo of 15 lines does not fit: with AllowSplit its lines continue on the
  // next page; without, the band moves whole.
  std::string lines;
  // Lines are joined with "\n", which Esc writes as CR LF, so the printed parts use "\r\n" between
  // lines.
  for (int i = 1; i <= 15; ++i) lines += (i > 1 ? "\n" : "") + std::string("line ") + std::to_string(i);
  const std::string memo = Memo("M", lines, 0, 18, "StretchMode=\"smActualHeight\"");
  for (const bool split : {true, false}) {
    const std::string bands =
        Band("TfrxReportTitle", "T", 0, 200) +
        Band("TfrxMasterData", "MD", 120, 20,
             std::string("RowCount=\"1\" Stretched=\"True\"") + (split ? " AllowSplit=\"True\"" : ""), memo);
    ASSERT_EQ(Prepare(Template(Page(bands))), "");
    // With AllowSplit the band gives one entry per page it spans. Joining the parts with "\r\n"
    // must give back all 15 lines in order.
    const std::vector<std::string> parts = TextsOf("MD");
    std::string joined;
    for (const std::string& p : parts) joined += (joined.empty() ? "" : "\r\n") + p;
    std::string expected;
    for (int i = 1; i <= 15; ++i)
      expected += (i > 1 ? "\r\n" : "") + std::string("line ") + std::to_string(i);
    EXPECT_EQ(joined, expected) << split;  // nothing lost, nothing doubled
    // The title takes 0..200, so the split band starts at 200 on page 1. Without AllowSplit it is
    // absent from page 1 and starts page 2 at 0.
    if (split) {
      EXPECT_EQ(parts.size(), 2u);
      EXPECT_EQ(Describe(0, false), "T@0 MD@200");
    } else {
      EXPECT_EQ(parts.size(), 1u);
      EXPECT_EQ(Describe(0, false), "T@0");
      EXPECT_EQ(Describe(1, false), "MD@0");
    }
  }
}

TEST_F(BandEngineTest, StretchingShiftsObjectsBelow) {
  const std::string inner = Memo("A", "one\ntwo\nthree", 0, 18, "StretchMode=\"smActualHeight\"") +
                            Memo("B", "below", 20, 18) +
                            Memo("C", "beside", 0, 18, "ShiftMode=\"smDontShift\"", 300, 100);
  ASSERT_EQ(
      Prepare(Template(Page(Band("TfrxMasterData", "MD", 10, 40, "RowCount=\"1\" Stretched=\"True\"", inner) +
                            Band("TfrxFooter", "F", 60, 10)))),
      "");
  // pages[0][0] is the stretched data band, since the footer is printed after it. Its objects are
  // A, B and C in template order.
  const Obj& band = pages[0][0];
  ASSERT_EQ(band.objects.size(), 3u);
  const double grown = band.objects[0].height;
  EXPECT_GT(grown, 18);
  EXPECT_DOUBLE_EQ(band.objects[1].top, 20 + (grown - 18));  // B moved down by A's growth
  EXPECT_DOUBLE_EQ(band.objects[2].top, 0);                  // C beside A stays
  EXPECT_DOUBLE_EQ(band.height, band.objects[1].top + 18);   // the band takes its content's height
}

TEST_F(BandEngineTest, MultiColumnDataBand) {
  ASSERT_EQ(Prepare(Template(Page(Band("TfrxMasterData", "MD", 10, 20,
                                       "RowCount=\"5\" Columns=\"2\" ColumnWidth=\"300\" ColumnGap=\"10\"",
                                       Memo("L", "[Line]")) +
                                  Band("TfrxFooter", "F", 40, 10)))),
            "");
  // Left and top are truncated with static_cast here, not rounded. Two columns of 300 with a gap
  // of 10 put the second column at 310. A row advances by the 20-pixel height only after both
  // columns are filled, so record 5 opens row three at 40, and the footer follows at 60.
  std::string s;
  for (const Obj& b : pages[0])
    s += b.name + "(" + std::to_string(static_cast<int>(b.left)) + "," +
         std::to_string(static_cast<int>(b.top)) + ") ";
  EXPECT_EQ(s, "MD(0,0) MD(310,0) MD(0,20) MD(310,20) MD(0,40) F(0,60) ");
}

TEST_F(BandEngineTest, MultiColumnPage) {
  // Two columns 100 mm apart: the fourth record starts the second column,
  // where the header is printed again below the page header.
  ASSERT_EQ(
      Prepare(Template(Page(Band("TfrxPageHeader", "PH", 0, 20) +
                                Band("TfrxHeader", "H", 10, 20, "ReprintOnNewPage=\"True\"") +
                                Band("TfrxMasterData", "MD", 40, 100, "RowCount=\"5\"", Memo("L", "[Line]")),
                            "Columns=\"2\" ColumnWidth=\"100\" ColumnPositions.Text=\"0&#13;&#10;100\""))),
      "");
  // Column 2 lies at 100 mm, 377.95 pixels, read as 378 once rounded. Records stand at 40, 140 and
  // 240 in column 1; the fourth would end at 440, so it moves to column 2. There H is printed
  // again at 20, while PH is not repeated.
  std::string s;
  for (const Obj& b : pages.at(0))
    s += b.name + "(" + std::to_string(std::lround(b.left)) + "," + std::to_string(std::lround(b.top)) + ") ";
  EXPECT_EQ(s, "PH(0,0) H(0,20) MD(0,40) MD(0,140) MD(0,240) H(378,20) MD(378,40) MD(378,140) ");
  EXPECT_EQ(PageCount(), 1);
}

TEST_F(BandEngineTest, Subreport) {
  const std::string main = Page(
      Band("TfrxMasterData", "MD", 10, 30, kCust + " RowCount=\"2\"",
           Memo("N", "[Cust.\"name\"]") + "<TfrxSubreport Name=\"Sub\" Left=\"20\" Top=\"20\" Width=\"200\" "
                                          "Height=\"10\" Page=\"Page2\"/>"),
      "PaperHeight=\"297\"");
  const std::string sub =
      Page(Band("TfrxMasterData", "SubData", 10, 15, kOrd, Memo("A", "[Ord.\"amount\"]")), "", "Page2");
  // Each customer row is 30 high with the subreport 20 down inside it. Ani's orders print at 20
  // and 35 (15 high each), and Citra's row follows at 50 with order 12 at 70. With RowCount="2"
  // beside the data set, the expected page holds only the first two customers.
  ASSERT_EQ(Prepare(Template(main + sub)), "");
  ASSERT_EQ(PageCount(), 1);
  EXPECT_EQ(Describe(0), "MD@0{Ani} SubData@20{100} SubData@35{20} MD@50{Citra} SubData@70{7}");

  // A subreport whose page holds the subreport itself ends with an error.
  const std::string self =
      Page(Band(
          "TfrxMasterData", "MD", 10, 30, "RowCount=\"1\"",
          "<TfrxSubreport Name=\"Sub\" Left=\"0\" Top=\"0\" Width=\"200\" Height=\"10\" Page=\"Page2\"/>")) +
      Page(Band("TfrxMasterData", "Inner", 10, 30, "RowCount=\"1\"",
                "<TfrxSubreport Name=\"Sub2\" Left=\"0\" Top=\"0\" Width=\"200\" Height=\"10\" "
                "Page=\"Page2\"/>"),
           "", "Page2");
  // Page2 holds Sub2, which points to Page2 again. The run fails, and the message is found in the
  // text Prepare returns.
  EXPECT_NE(Prepare(Template(self)).find("Sub2: the subreport's page contains the subreport itself"),
            std::string::npos);
}

TEST_F(BandEngineTest, ScriptVisibleEngine) {
  // NewPage from a band script; FreeSpace and anchors from expressions; a
  // NewPage called from the page header is ignored (it would never end).
  const std::string script =
      "procedure MDOnAfterPrint(Sender: TfrxComponent);\nbegin\n  if <Line> = 2 then Engine.NewPage;\nend;\n"
      "procedure PHOnBeforePrint(Sender: TfrxComponent);\nbegin\n  Engine.NewPage;\nend;\n"
      "procedure MDOnBeforePrint(Sender: TfrxComponent);\nbegin\n  Engine.AddAnchor('row' + "
      "IntToStr(<Line>));\n"
      "  Outline.AddItem('row ' + IntToStr(<Line>));\n  Outline.LevelUp;\nend;\n"
      "begin\nend.";
  const std::string bands =
      Band("TfrxPageHeader", "PH", 0, 20, "OnBeforePrint=\"PHOnBeforePrint\"") +
      Band("TfrxMasterData", "MD", 40, 20,
           "RowCount=\"3\" OnAfterPrint=\"MDOnAfterPrint\" OnBeforePrint=\"MDOnBeforePrint\"",
           Memo("L", "[Line] [Round(Engine.FreeSpace)]"));
  // FreeSpace is read while the band prints. Below PH it is 377.95 - 20 = 357.95 for record 1 and
  // 337.95 for record 2, shown rounded as 358 and 338. Record 3 follows the new page that
  // MDOnAfterPrint asks for after record 2, again at 20.
  ASSERT_EQ(Prepare(Template(Page(bands), "", script)), "");
  EXPECT_EQ(DescribeAll(true), "PH@0 MD@20{1 358} MD@40{2 338} / PH@0 MD@20{3 358}");
  // Anchors are added as "row1" to "row3", and looking up "ROW3" finds page 2, so the lookup
  // ignores case. The expectation for "row9" is 1.
  EXPECT_EQ(rt->Engine().GetAnchorPage("ROW3"), 2);
  EXPECT_EQ(rt->Engine().GetAnchorPage("row9"), 1);  // never added
  std::string outline;
  // LevelRoot before reading. Outline pages count from 0, so row 3 shows page 1 while
  // GetAnchorPage gives 2; the tops are the bands' tops on their pages.
  TfrxOutline& o = *rt->PreviewPages().Outline();
  o.LevelRoot();
  for (int i = 0; i < o.Count(); ++i) {
    std::string text;
    int page = 0, top = 0;
    o.GetItem(i, text, page, top);
    outline += text + "@" + std::to_string(page) + ":" + std::to_string(top) + " ";
  }
  EXPECT_EQ(outline, "row 1@0:20 row 2@0:40 row 3@1:20 ");
}

TEST_F(BandEngineTest, HostileTemplatesEndInBoundedTime) {
  // The clock starts before the first of the four runs, so the 60-second bound covers all of them
  // together.
  const auto start = std::chrono::steady_clock::now();
  // A group whose condition changes on every record.
  ASSERT_EQ(Prepare(Template(Page(Band("TfrxGroupHeader", "GH", 0, 5, "Condition=\"Random\"") +
                                  Band("TfrxMasterData", "MD", 10, 5, kNum) +
                                  Band("TfrxGroupFooter", "GF", 20, 5)))),
            "");
  // However often the group breaks, each of the 300 numbers prints once.
  EXPECT_EQ(TextsOf("MD").size(), 300u);
  // A page header taller than the page.
  ASSERT_EQ(Prepare(Template(
                Page(Band("TfrxPageHeader", "PH", 0, 900) + Band("TfrxMasterData", "MD", 910, 20, kNum)))),
            "");
  // A 900-high page header cannot fit the 377.95 page, yet the run ends with all 300 records
  // printed.
  EXPECT_EQ(TextsOf("MD").size(), 300u);
  // A kept group longer than a page.
  ASSERT_EQ(
      Prepare(Template(Page(Band("TfrxGroupHeader", "GH", 0, 5,
                                 "Condition=\"&#60;Num.&#34;n&#34;&#62; div 100\" KeepTogether=\"True\"") +
                            Band("TfrxMasterData", "MD", 10, 50, kNum)))),
      "");
  // n div 100 gives blocks of 99, 100, 100 and 1 records of 50 pixels each, far taller than one
  // page. The run still ends with every record printed once.
  EXPECT_EQ(TextsOf("MD").size(), 300u);
  // A script that asks for a new page after every band.
  ASSERT_EQ(Prepare(Template(
                Page(Band("TfrxPageHeader", "PH", 0, 5) +
                     Band("TfrxMasterData", "MD", 10, 5, kNum + " OnAfterPrint=\"P\"") +
                     Band("TfrxPageFooter", "PF", 300, 5)),
                "", "procedure P(Sender: TfrxComponent);\nbegin\n  Engine.NewPage;\nend;\nbegin\nend.")),
            "");
  // Each of the 300 records is followed by Engine.NewPage, so there is at least one page per
  // record.
  EXPECT_GE(PageCount(), 300);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST_F(BandEngineTest, ExampleTemplatesPreparePages) {
  // The example program's templates over the database its script builds.
  const std::string db = testing::TempDir() + "/band_engine_demo_" + std::to_string(::getpid()) + ".db";
  // LAPORA_SOURCE_DIR is a string literal joined to the rest at compile time. The command needs
  // python3 on the path, and only a zero exit status lets the case go on.
  const std::string cmd = "python3 " LAPORA_SOURCE_DIR "/examples/make_db.py " + db + " > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Each template must contain DatabaseName="lapora_demo.db"; only its first occurrence is pointed
  // at the file just built. If the text is absent, find gives npos and std::string::replace throws
  // std::out_of_range.
  auto load = [&](const char* name) {
    std::ifstream f(std::string(LAPORA_SOURCE_DIR "/examples/program/fr3/") + name);
    std::string xml((std::istreambuf_iterator<char>(f)), {});
    const std::string from = "DatabaseName=\"lapora_demo.db\"";
    xml.replace(xml.find(from), from.size(), "DatabaseName=\"" + db + "\"");
    return xml;
  };
  // Counts a band's occurrences across all pages of the last Prepare call.
  auto count = [&](const std::string& band) {
    int n = 0;
    for (int i = 0; i < PageCount(); ++i)
      for (const Obj& b : pages[i])
        if (b.name == band) ++n;
    return n;
  };
  // The spelling functions the program adds to every report.
  auto host = [](ReportRuntime& r) {
    r.AddFunction("function TerbilangId(N : Double; WithCurr : boolean = True) : String", "Terbilang");
    r.AddFunction("function TerbilangEn(N : Double; WithCurr : boolean = True) : String;", "Terbilang");
    // Answers "words" for every call, whatever the name or arguments, so only layout and counts
    // are checked, not spelled-out texts.
    r.OnUserFunction = [](std::string_view, std::span<const Variant>) { return Variant("words"); };
  };
  ASSERT_EQ(Prepare(load("invoice.fr3"), host), "");
  EXPECT_EQ(count("MasterData1"), 30);
  EXPECT_EQ(count("DetailData1"), 148);
  EXPECT_EQ(count("GroupHeader1"), 8);
  EXPECT_EQ(count("ReportSummary1"), 1);
  EXPECT_EQ(count("PageFooter1"), PageCount());
  // On each page the lowest bottom of any band other than PageFooter1 is compared with that
  // footer's top, with 0.01 of slack for rounding. The check above requires as many footers as
  // pages.
  for (int i = 0; i < PageCount(); ++i) {
    // Nothing reaches into the page footer.
    double bottom = 0, footer = 0;
    for (const Obj& b : pages[i])
      if (b.name == "PageFooter1")
        footer = b.top;
      else
        bottom = std::max(bottom, b.top + b.height);
    EXPECT_LE(bottom, footer + 0.01) << "page " << i + 1;
  }
  ASSERT_EQ(Prepare(load("listing.fr3"), host), "");
  EXPECT_EQ(count("MasterData1"), 150);
  EXPECT_EQ(count("GroupHeader1"), 5);
  EXPECT_EQ(count("GroupFooter1"), 5);
  EXPECT_EQ(count("ReportTitle1"), 1);
  EXPECT_EQ(count("PageHeader1"), PageCount());
}

// Totals through the engine: group totals restart, running totals go on,
// page totals count the records of a block kept together on the page it
// moved to, and the summary has the grand total.
TEST_F(BandEngineTest, TotalsFollowGroupsPagesAndKeptBlocks) {
  const std::string bands =
      Band("TfrxGroupHeader", "GH", 10, 50, "Condition=\"Cust.&#34;city&#34;\" KeepTogether=\"True\"") +
      Band("TfrxMasterData", "MD", 70, 60, kCust) +
      Band("TfrxGroupFooter", "GF", 140, 40, "",
           Memo("G", "[COUNT(MD)] [COUNT(MD,2)] [SUM(<Cust.\"id\">)] [MAX(<Cust.\"name\">)]")) +
      Band("TfrxReportSummary", "S", 200, 20, "", Memo("T", "[COUNT(MD)] [SUM(<Cust.\"id\">)]")) +
      Band("TfrxPageFooter", "PF", 300, 20, "", Memo("P", "[COUNT(MD)]"));
  // The same kept layout as in the keep-together case puts one city on each page, so page and
  // group totals meet. Group footers read COUNT(MD) as 3, 1, 2 and COUNT(MD,2) as 3, 4, 6, the
  // sums of ids as 8, 2, 11, and MAX of the names as Dewi, Budi, Fajar. The summary counts 6
  // records with ids summing to 21.
  ASSERT_EQ(Prepare(Template(Page(bands))), "");
  EXPECT_EQ(TextsOf("GF"), (std::vector<std::string>{"3 3 8 Dewi", "1 4 2 Budi", "2 6 11 Fajar"}));
  EXPECT_EQ(TextsOf("S"), (std::vector<std::string>{"6 21"}));
  EXPECT_EQ(TextsOf("PF"), (std::vector<std::string>{"3", "1", "2"}));
}

TEST_F(BandEngineTest, FlowToMovesTheTextThatDoesNotFit) {
  // A memo two lines high flows the rest of its expanded text into B (the
  // text is taken as it is: a bracket in the flowed part stays text); a
  // text that fits leaves B empty; a memo flowing into itself, and two memos
  // flowing into each other, print without end.
  const std::string full = "one\ntwo\nthree\nfour\n[Cust.\"name\"] [ '[1+1]' ]";
  // A, 36 high, keeps "one" and "two". The rest, after the expressions are filled in, goes to B at
  // left 300 and replaces B's own template text. The literal '[1+1]' comes out of its expression
  // as "[1+1]" and is not evaluated again in B.
  const std::string a = Memo("A", full, 0, 36, "FlowTo=\"B\"");
  const std::string b = Memo("B", "template of B", 0, 120, "", 300, 200);
  ASSERT_EQ(Prepare(Template(Page(Band("TfrxMasterData", "MD", 10, 130, kCust + " RowCount=\"1\"", a + b)))),
            "");
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(pages[0].size(), 1u);
  const std::vector<Obj>& objs = pages[0][0].objects;
  ASSERT_EQ(objs.size(), 2u);
  const std::string kept = Utf16ToUtf8(objs[0].text), flowed = Utf16ToUtf8(objs[1].text);
  EXPECT_EQ(kept, "one\r\ntwo");
  EXPECT_EQ(kept + "\r\n" + flowed, "one\r\ntwo\r\nthree\r\nfour\r\nAni [1+1]");

  // The second record's text fits: B is empty on it.
  const std::string fits = Memo("A", "[IIF(<Line> = 1, 'one' + #13#10 + 'two' + #13#10 + 'three', 'short')]",
                                0, 36, "FlowTo=\"B\"");
  // #13#10 writes CR LF in the script, so record 1's text has three lines: two stay in A and
  // "three" flows to B. Record 2's "short" fits, so B prints empty, giving the "short|" entry.
  ASSERT_EQ(
      Prepare(Template(Page(Band("TfrxMasterData", "MD", 10, 130, kCust + " RowCount=\"2\"", fits + b)))),
      "");
  EXPECT_EQ(TextsOf("MD"), (std::vector<std::string>{"one\r\ntwo|three", "short|"}));

  const std::string self = Memo("A", full, 0, 36, "FlowTo=\"A\"");
  // Only the count is checked: the run must end with one band per record.
  ASSERT_EQ(Prepare(Template(Page(Band("TfrxMasterData", "MD", 10, 130, "RowCount=\"2\"", self)))), "");
  EXPECT_EQ(TextsOf("MD").size(), 2u);
  // A and B flow into each other; the run must again end with one band per record.
  const std::string loop =
      Memo("A", full, 0, 36, "FlowTo=\"B\"") + Memo("B", "b", 0, 36, "FlowTo=\"A\"", 300);
  ASSERT_EQ(Prepare(Template(Page(Band("TfrxMasterData", "MD", 10, 130, "RowCount=\"2\"", loop)))), "");
  EXPECT_EQ(TextsOf("MD").size(), 2u);
}

// A vertical band: a column of the page at `left`, `width` wide.
std::string VBand(const std::string& cls, const std::string& name, double left, double width,
                  const std::string& attrs, const std::string& inner) {
  // Tops are fixed at 0 and heights at 377, so the band spans the page from top to bottom. Unlike
  // Band, both `attrs` and `inner` must be given.
  std::ostringstream s;
  s << "<" << cls << " Name=\"" << name << "\" Vertical=\"True\" Left=\"" << left << "\" Top=\"0\" Width=\""
    << width << "\" Height=\"377\" " << attrs << ">" << inner << "</" << cls << ">";
  return s.str();
}

// A small cross table: rows are customers (header, master data, footer),
// columns a vertical band of six records between a vertical header (the row
// labels) and a vertical footer (the row totals).
std::string CrossTable(const std::string& pageAttrs, bool reprintLabels) {
  // The memos inside the vertical bands use tops 10, 40 and 70, the tops of H, MD and F. The
  // expected rows show each memo printing in the row of the horizontal band at that top: L2 gives
  // each customer's name on the MD rows, and C3 gives the totals on F.
  const std::string rows = Band("TfrxHeader", "H", 10, 20) + Band("TfrxMasterData", "MD", 40, 20, kCust) +
                           Band("TfrxFooter", "F", 70, 20);
  const std::string labels =
      VBand("TfrxHeader", "VH", 0, 100, reprintLabels ? "ReprintOnNewPage=\"True\"" : "",
            Memo("L1", "Name", 10, 20, "", 0, 100) + Memo("L2", "[Cust.\"name\"]", 40, 20, "", 0, 100) +
                Memo("L3", "Total", 70, 20, "", 0, 100));
  // C3 sums id × Line over MD, where Line is the column's number. The ids sum to 21, so column n
  // totals 21 × n, for example 63 for column 3.
  const std::string columns = VBand("TfrxMasterData", "VM", 100, 150, "RowCount=\"6\"",
                                    Memo("C1", "c[Line]", 10, 20, "", 0, 150) +
                                        Memo("C2", "c[Line]r[Cust.\"id\"]", 40, 20, "", 0, 150) +
                                        Memo("C3", "[SUM(<Cust.\"id\"> * <Line>, MD)]", 70, 20, "", 0, 150));
  // VF adds Line over the six VM columns of a row: 1 + 2 + … + 6 = 21.
  const std::string totals =
      VBand("TfrxFooter", "VF", 250, 100, "", Memo("T2", "[SUM(<Line>, VM)]", 40, 20, "", 0, 100));
  return Template(Page(rows + labels + columns + totals, pageAttrs));
}

TEST_F(BandEngineTest, VerticalBandsPrintAcrossPages) {
  for (const bool reprint : {true, false}) {
    SCOPED_TRACE(reprint);
    ASSERT_EQ(Prepare(CrossTable("", reprint)), "");
    // One band and its texts as "Name(left){texts}", for the bands at y.
    auto row = [&](int page, int y) {
      std::string out;
      for (const Obj& b : pages.at(page)) {
        // Keeps only bands whose rounded top equals y, so a row lists its horizontal band and
        // every cell beside it, in page order.
        if (std::lround(b.top) != y) continue;
        std::string t;
        for (const Obj& o : b.objects) t += (t.empty() ? "" : "|") + Utf16ToUtf8(o.text);
        out += (out.empty() ? "" : " ") + b.name + "(" + std::to_string(std::lround(b.left)) + ")" +
               (t.empty() ? "" : "{" + t + "}");
      }
      return out;
    };
    // Four columns fit the 794-pixel page: the fifth starts the page to the
    // right, where the row's band and (when asked) its label come again.
    ASSERT_EQ(PageCount(), 2);
    // H is 20 high at 0, the six customer rows stand at 20 to 120, and F at 140. The columns sit
    // at 100, 250, 400 and 550: VH's 100 plus 150 per column, ending at 700 of the 794 pixels.
    EXPECT_EQ(row(0, 0), "H(0) VH(0){Name} VM(100){c1} VM(250){c2} VM(400){c3} VM(550){c4}");
    EXPECT_EQ(row(0, 20), "MD(0) VH(0){Ani} VM(100){c1r1} VM(250){c2r1} VM(400){c3r1} VM(550){c4r1}");
    EXPECT_EQ(row(0, 40), "MD(0) VH(0){Citra} VM(100){c1r3} VM(250){c2r3} VM(400){c3r3} VM(550){c4r3}");
    // Column totals: each column adds its own values (id times the column's line).
    EXPECT_EQ(row(0, 140), "F(0) VH(0){Total} VM(100){21} VM(250){42} VM(400){63} VM(550){84}");
    // With labels reprinted, VH takes 0..100 again on page 2. Columns 5 and 6 then stand at 100
    // and 250, and VF after them at 400.
    if (reprint) {
      EXPECT_EQ(row(1, 0), "H(0) VH(0){Name} VM(100){c5} VM(250){c6}");
      EXPECT_EQ(row(1, 20), "MD(0) VH(0){Ani} VM(100){c5r1} VM(250){c6r1} VF(400){21}");
      EXPECT_EQ(row(1, 140), "F(0) VH(0){Total} VM(100){105} VM(250){126}");
    } else {
      // Without labels the cells start at the left edge.
      EXPECT_EQ(row(1, 20), "MD(0) VM(0){c5r1} VM(150){c6r1} VF(300){21}");
      EXPECT_EQ(row(1, 140), "F(0) VM(0){105} VM(150){126}");
    }
  }
}

TEST_F(BandEngineTest, VerticalGroupsWithTheirTotals) {
  // Columns grouped by three: each group's header, its columns and its
  // footer with the group's own total.
  const std::string cells =
      VBand("TfrxGroupHeader", "VGH", 0, 50, "Condition=\"(&#60;Num.&#34;n&#34;&#62; - 1) div 3\"",
            Memo("G", "g[Num.\"n\"]", 40, 20, "", 0, 50)) +
      VBand("TfrxMasterData", "VM", 50, 60, kNum + " RowCount=\"6\"",
            Memo("C", "n[Num.\"n\"]", 40, 20, "", 0, 60)) +
      VBand("TfrxGroupFooter", "VGF", 110, 60, "", Memo("S", "[SUM(<Num.\"n\">, VM)]", 40, 20, "", 0, 60));
  // EndlessWidth keeps all ten vertical bands on one page. With widths 50, 60 and 60, each group
  // takes 50 + 3 × 60 + 60 = 290, so the second group starts at 290. (n - 1) div 3 is 0 for 1..3
  // and 1 for 4..6, so the footers sum 1 + 2 + 3 = 6 and 4 + 5 + 6 = 15.
  ASSERT_EQ(Prepare(Template(Page(Band("TfrxMasterData", "MD", 40, 20, kCust + " RowCount=\"1\"") + cells,
                                  "EndlessWidth=\"True\""))),
            "");
  std::string s;
  for (const Obj& b : pages.at(0)) {
    s += (s.empty() ? "" : " ") + b.name + "(" + std::to_string(std::lround(b.left)) + ")";
    for (const Obj& o : b.objects) s += "{" + Utf16ToUtf8(o.text) + "}";
  }
  EXPECT_EQ(s,
            "MD(0) VGH(0){g1} VM(50){n1} VM(110){n2} VM(170){n3} VGF(230){6} VGH(290){g4} VM(340){n4} "
            "VM(400){n5} VM(460){n6} VGF(520){15}");
}

TEST_F(BandEngineTest, VerticalCellsStretchTheirHost) {
  // Two rows, each with a label cell and two column cells of three lines.
  struct Case {
    const char* what;
    bool stretched;
    const char* cellMode;   // the column cells' memo
    const char* labelMode;  // the label cell's memo
    bool grows;             // the host takes the cells' height
  };
  // The label's smMaxHeight and smDontStretch cases check whether a label follows the host's
  // height rather than its own text.
  const Case cases[] = {
      {"stretched host, stretching cells", true, "smActualHeight", "smMaxHeight", true},
      {"host of fixed height", false, "smActualHeight", "smDontStretch", false},
      {"cells that do not stretch", true, "smDontStretch", "smDontStretch", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bands =
        Band("TfrxMasterData", "MD", 40, 20,
             kCust + " RowCount=\"2\"" + (c.stretched ? " Stretched=\"True\"" : "")) +
        Band("TfrxFooter", "F", 70, 20) +
        VBand("TfrxHeader", "VH", 0, 100, "",
              Memo("L", "[Cust.\"name\"]", 40, 20, std::string("StretchMode=\"") + c.labelMode + "\"", 0,
                   100)) +
        VBand("TfrxMasterData", "VM", 100, 150, "RowCount=\"2\"",
              Memo("C", "a\nb\nc", 40, 20, std::string("StretchMode=\"") + c.cellMode + "\"", 0, 150));
    ASSERT_EQ(Prepare(Template(Page(bands))), "");
    ASSERT_EQ(PageCount(), 1);
    // Each row gives four bands — MD, its VH label and two VM cells — and F follows the second
    // row: 2 × 4 + 1 = 9. So p[0] is the first MD, p[1] its label, p[2] and p[3] its cells, p[4]
    // the second MD and p[8] the footer.
    const std::vector<Obj>& p = pages[0];
    ASSERT_EQ(p.size(), 9u) << Cells(0);
    // Three lines must take a growing host past 40; a host that may not grow keeps its template
    // height of 20.
    const double h = p[0].height;  // the first row's host
    if (c.grows)
      EXPECT_GT(h, 40);
    else
      EXPECT_DOUBLE_EQ(h, 20);
    // Every band of a row is as high as its host; the next row and the
    // footer start below it.
    for (int i : {1, 2, 3}) {
      EXPECT_DOUBLE_EQ(p[i].top, 0) << p[i].name;
      EXPECT_DOUBLE_EQ(p[i].height, h) << p[i].name;
    }
    EXPECT_EQ(p[4].name, "MD");
    EXPECT_DOUBLE_EQ(p[4].top, h);
    EXPECT_EQ(p[8].name, "F");
    EXPECT_DOUBLE_EQ(p[8].top, 2 * h);
    // A growing cell fills its host; a label that keeps to the bottom does too.
    if (c.grows) {
      EXPECT_DOUBLE_EQ(p[2].objects.at(0).height, h);
      EXPECT_DOUBLE_EQ(p[1].objects.at(0).height, h);
    }
  }
}

TEST_F(BandEngineTest, KeptBlockTakesTheCellsToTheRight) {
  // Six columns of 150 pixels: five on the page, one on the page to its
  // right. Medan's group does not fit below Jakarta and moves on whole: its
  // columns on the right move with it, to the right of its new page.
  const std::string bands =
      Band("TfrxReportTitle", "T", 0, 210) +
      Band("TfrxGroupHeader", "GH", 215, 20, "Condition=\"Cust.&#34;city&#34;\" KeepTogether=\"True\"",
           Memo("G", "[Cust.\"city\"]", 0, 20)) +
      Band("TfrxMasterData", "MD", 240, 20, kCust) +
      VBand("TfrxMasterData", "VM", 0, 150, "RowCount=\"6\"",
            Memo("C", "c[Line]:[Cust.\"name\"]", 240, 20, "", 0, 150));
  // The title takes 0..210. Bandung stands at 210 with rows at 230, 250 and 270, then Jakarta at
  // 290 with Budi at 310, ending at 330. Medan needs 60 more and would end at 390, past 377.95, so
  // it opens page 3. Five columns take 750 of the 794 pixels, so pages 2 and 4 hold the sixth
  // column of pages 1 and 3.
  ASSERT_EQ(Prepare(Template(Page(bands))), "");
  ASSERT_EQ(PageCount(), 4) << Cells(0);
  // Builds the expected row for one customer. `from` 1 gives columns 1 to 5, and 6 gives column 6
  // alone; each cell sits at (c - from) × 150.
  auto row = [](const std::string& name, int y, int from) {
    std::string s = "MD(0," + std::to_string(y) + ",20)";
    const int last = from == 1 ? 5 : 6;
    for (int c = from; c <= last; ++c)
      s += " VM(" + std::to_string((c - from) * 150) + "," + std::to_string(y) + ",20){c" +
           std::to_string(c) + ":" + name + "}";
    return s;
  };
  EXPECT_EQ(Cells(0), "T(0,0,210) GH(0,210,20){Bandung} " + row("Ani", 230, 1) + " " + row("Citra", 250, 1) +
                          " " + row("Dewi", 270, 1) + " GH(0,290,20){Jakarta} " + row("Budi", 310, 1));
  EXPECT_EQ(Cells(1), row("Ani", 230, 6) + " " + row("Citra", 250, 6) + " " + row("Dewi", 270, 6) + " " +
                          row("Budi", 310, 6));
  EXPECT_EQ(Cells(2), "GH(0,0,20){Medan} " + row("Eka", 20, 1) + " " + row("Fajar", 40, 1));
  EXPECT_EQ(Cells(3), row("Eka", 20, 6) + " " + row("Fajar", 40, 6));
}

TEST_F(BandEngineTest, VerticalMasterDetailAndDrillDown) {
  // The host prints once, and the vertical bands lay their cells out across its single row.
  const std::string host = Band("TfrxMasterData", "MD", 40, 20, kNum + " RowCount=\"1\"");
  const std::string detail =
      VBand("TfrxDetailData", "VD", 200, 40, kOrd, Memo("O", "[Ord.\"id\"]", 40, 20, "", 0, 40));
  auto master = [](const std::string& attrs) {
    return VBand("TfrxMasterData", "VM", 100, 50, kCust + " " + attrs,
                 Memo("N", "[Cust.\"name\"]", 40, 20, "", 0, 50));
  };
  auto group = [](const std::string& attrs) {
    return VBand("TfrxGroupHeader", "VGH", 50, 50, "Condition=\"Cust.&#34;city&#34;\" " + attrs,
                 Memo("G", "[Cust.\"city\"]", 40, 20, "", 0, 50)) +
           VBand("TfrxGroupFooter", "VGF", 300, 30, "",
                 Memo("S", "[SUM(<Cust.\"id\">, VM)]", 40, 20, "", 0, 30));
  };
  struct Case {
    const char* what;
    std::string cells;
    const char* row;  // the cells' texts in order
  };
  // Ani has orders 10 and 11, Citra 12 and Eka 13; the other customers have none. The group sums
  // are 1 + 3 + 4 = 8, then 2, then 5 + 6 = 11.
  const Case cases[] = {
      {"customers without orders are left out", master("") + detail, "Ani 10 11 Citra 12 Eka 13"},
      {"PrintIfDetailEmpty keeps them", master("PrintIfDetailEmpty=\"True\"") + detail,
       "Ani 10 11 Citra 12 Dewi Budi Eka 13 Fajar"},
      {"collapsed groups show their headers", group("DrillDown=\"True\"") + master(""),
       "Bandung Jakarta Medan"},
      {"and their footers when asked",
       group("DrillDown=\"True\" ShowFooterIfDrillDown=\"True\"") + master(""),
       "Bandung 8 Jakarta 2 Medan 11"},
      {"expanded groups show everything", group("DrillDown=\"True\" ExpandDrillDown=\"True\"") + master(""),
       "Bandung Ani Citra Dewi 8 Jakarta Budi 2 Medan Eka Fajar 11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Prepare(Template(Page(host + c.cells, "EndlessWidth=\"True\""))), "");
    ASSERT_EQ(PageCount(), 1);
    std::string texts;
    // Starting at index 1 skips the host MD; the texts of all cells follow in page order.
    for (std::size_t i = 1; i < pages[0].size(); ++i)
      for (const Obj& o : pages[0][i].objects) texts += (texts.empty() ? "" : " ") + Utf16ToUtf8(o.text);
    EXPECT_EQ(texts, c.row);
  }
}

TEST_F(BandEngineTest, EndlessPagesTakeTheSizeOfTheirContent) {
  // Endless width: the cross table's row stays on one page as wide as its cells.
  ASSERT_EQ(Prepare(CrossTable("EndlessWidth=\"True\"", true)), "");
  // With endless width the whole cross table stays on one page. VH's 100, six columns of 150 and
  // VF's 100 make 1100 pixels.
  ASSERT_EQ(PageCount(), 1);
  TfrxPreviewPages& store = rt->PreviewPages();
  // The page width is those 1100 pixels over fr01cm, while the height keeps the template's 100.
  EXPECT_NEAR(store.InstantiatePage(0)->PaperWidth(), 1100 / fr01cm, 0.01);
  EXPECT_NEAR(store.InstantiatePage(0)->PaperHeight(), 100, 1e-6);

  // Endless height: 300 records on one page, the page footer right below
  // them; a short run makes a short page. Every size survives saving.
  for (const int rows : {300, 2}) {
    SCOPED_TRACE(rows);
    // PH's 20 plus rows × 20 gives the content height: 6020 for 300 rows and 60 for 2.
    const std::string bands =
        Band("TfrxPageHeader", "PH", 0, 20) +
        Band("TfrxMasterData", "MD", 30, 20, kNum + " RowCount=\"" + std::to_string(rows) + "\"",
             Memo("N", "[Num.\"n\"]")) +
        Band("TfrxPageFooter", "PF", 300, 20, "", Memo("P", "[Page#]"));
    ASSERT_EQ(Prepare(Template(Page(bands, "EndlessHeight=\"True\" TopMargin=\"5\" BottomMargin=\"5\""))),
              "");
    ASSERT_EQ(PageCount(), 1);
    const double content = 20 + rows * 20;
    EXPECT_EQ(pages[0].back().name, "PF");
    // PF stands right where the content ends, not at a fixed page bottom.
    EXPECT_NEAR(pages[0].back().top, content, 1e-6);
    TfrxPreviewPages& st = rt->PreviewPages();
    // The paper height is the content plus PF's 20, over fr01cm, plus 10 for the two margins of 5
    // given in the page attributes.
    EXPECT_NEAR(st.InstantiatePage(0)->PaperHeight(), (content + 20) / fr01cm + 10, 0.001);
    int w = 0, h = 0;
    // PageSize answers whole numbers, so the check allows a tolerance of 1.
    st.PageSize(0, w, h);
    EXPECT_NEAR(h, (content + 20) + 10 * fr01cm, 1.0);
    // Written to a stream and read into a store of another report, the page must keep its grown
    // height.
    std::stringstream saved;
    st.WriteTo(saved);
    TfrxReport other;
    TfrxPreviewPages copy(&other);
    copy.ReadFrom(saved);
    EXPECT_NEAR(copy.InstantiatePage(0)->PaperHeight(), (content + 20) / fr01cm + 10, 0.001);
  }
}

}  // namespace
}  // namespace lapora
