// Totals over a small SQLite table, driven the way the band engine drives
// them: values added after each printed record, memos filled while their
// band prints, the band reset afterwards. Group totals restart, running
// totals do not, page totals differ from the grand total, AVG ignores Null,
// COUNT with and without invisible bands, SUM of a Boolean, keep mode,
// vertical columns and the scan of variables used by name.
#include "engine/aggregates.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/format_settings.h"
#include "base/strings.h"
#include "engine/band_engine.h"
#include "engine/report_runtime.h"
#include "model/bands.h"
#include "model/report.h"
#include "model/views.h"
#include "model/zeos_components.h"

namespace lapora {
namespace {

// Band relations as a band analysis would find them.
struct MapLinks : TfrxBandLinks {
  std::vector<TfrxDataBand*> page, vpage;
  std::map<const TfrxDataBand*, std::vector<TfrxDataBand*>> subs;
  std::map<const TfrxDataBand*, TfrxBand*> footers;
  std::map<const TfrxDataBand*, std::vector<TfrxGroupHeader*>> groups;
  std::map<const TfrxGroupHeader*, TfrxBand*> groupFooters;

  std::span<TfrxDataBand* const> PageDataBands(const TfrxReportPage&, bool vertical) const override {
    return vertical ? vpage : page;
  }
  std::span<TfrxDataBand* const> SubBands(const TfrxDataBand& b) const override {
    auto it = subs.find(&b);
    return it == subs.end() ? std::span<TfrxDataBand* const>() : it->second;
  }
  TfrxBand* Footer(const TfrxDataBand& b) const override {
    auto it = footers.find(&b);
    return it == footers.end() ? nullptr : it->second;
  }
  std::span<TfrxGroupHeader* const> Groups(const TfrxDataBand& b) const override {
    auto it = groups.find(&b);
    return it == groups.end() ? std::span<TfrxGroupHeader* const>() : it->second;
  }
  TfrxBand* GroupFooter(const TfrxGroupHeader& g) const override {
    auto it = groupFooters.find(&g);
    return it == groupFooters.end() ? nullptr : it->second;
  }
};

class AggregatesTest : public testing::Test {
 protected:
  // The base engine: the test plays the band engine's part.
  static void SetUpTestSuite() {
    RegisterReportEngine();
    RegisterBandEngine(nullptr);
  }
  static void TearDownTestSuite() { RegisterLayoutEngine(); }

  void SetUp() override {
    ApplyRegionalSettings();  // the program's settings: decimal comma
    // The process id keeps apart the same test run at once from several
    // build trees: they share the temporary folder.
    path = testing::TempDir() + "/aggregates_" + std::to_string(getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name() + ".db";
    std::remove(path.c_str());
    DbConnection c;
    c.Settings().protocol = "sqlite-3";
    c.Settings().database = path;
    c.Settings().params = {"CreateNewDatabase=true"};
    c.Open();
    c.ExecSQL(
        "create table ord(id integer primary key, city varchar(20), amount double, paid boolean, "
        "none double);"
        "insert into ord values(1,'Bandung',10,1,null),(2,'Bandung',20,0,null),(3,'Bandung',null,1,null),"
        "(4,'Jakarta',5,0,null),(5,'Surabaya',7.5,1,null),(6,'Surabaya',2.5,1,null);");
    c.Close();

    auto* data = new TfrxDataPage(&report);
    data->SetName("Data");
    auto* db = new TfrxZeosDatabase(data);
    db->SetName("DB");
    db->SetProtocol("sqlite-3");
    db->SetDatabaseName(path);
    q = new TfrxZeosQuery(data);
    q->SetName("Q");
    q->SetUserName("Q");
    q->SetDatabase(db);
    q->SetSQLText("select city, amount, paid, none from ord order by id");
    report.DataSets()->Add(q);

    page = new TfrxReportPage(&report);
    page->SetName("Page1");
    gh = Band<TfrxGroupHeader>("GH", 0);
    md = Band<TfrxMasterData>("MasterData1", 30);
    md->SetDataSet(q);
    gf = Band<TfrxGroupFooter>("GF", 60);
    footer = Band<TfrxFooter>("F", 90);
    pf = Band<TfrxPageFooter>("PF", 300);
    summary = Band<TfrxReportSummary>("S", 120);
    other = Band<TfrxChild>("Other", 200);
    Memo(gf, "GSum", "[SUM(<Q.\"amount\">)]");
    Memo(gf, "GRun", "[SUM(<Q.\"amount\">,MasterData1,2)]");
    Memo(gf, "GAvg", "[AVG(<Q.\"amount\">)]");
    Memo(gf, "GCount", "[COUNT(MasterData1)]");
    Memo(footer, "FCount", "[COUNT(MasterData1)] [COUNT(MasterData1, 1)]");
    Memo(footer, "FPaid", "[SUM(<Q.\"paid\">)]");
    Memo(footer, "FMinMax", "[MIN(<Q.\"amount\">)]-[MAX(<Q.\"amount\">)]");
    Memo(pf, "PSum", "[SUM(<Q.\"amount\">)]");
    Memo(summary, "SSum", "[SUM(<Q.\"amount\">)]");
    Memo(summary, "SNone", "[AVG(<Q.\"none\">)]");
    Memo(summary, "SBig", "[Biggest]");
    Memo(other, "NotScanned", "[SUM(<Q.\"amount\">)]");
    report.Variables()->Set("Biggest", Variant("MAX(<Q.\"amount\">)"));
    report.EngineOptions()->ConvertNulls = false;  // Null amounts stay Null

    links.page = {md};
    links.footers[md] = footer;
    links.groups[md] = {gh};
    links.groupFooters[gh] = gf;

    rt = &ReportRuntimeOf(report);
    ASSERT_TRUE(rt->InitializeScript()) << rt->Errors().front();
    list = &rt->Engine().Aggregates;
    list->Clear();
    list->AddAggregatesOfPage(*page, links);
    q->Initialize();
  }
  void TearDown() override {
    if (q) q->Finalize();  // null when SetUp failed before making it
    std::remove(path.c_str());
    Fmt() = savedSettings;
  }

  template <class B>
  B* Band(const char* name, double top) {
    auto* b = new B(page);
    b->SetName(name);
    b->SetTop(top);
    b->SetHeight(20);
    return b;
  }
  void Memo(TfrxBand* band, const char* name, const char* text) {
    auto* m = new TfrxMemoView(band);
    m->SetName(name);
    m->SetText(Utf8ToUtf16(text));
  }
  // Prints a band: its memos' texts, then its totals restart.
  std::string Print(TfrxBand* band) {
    std::string out;
    rt->Engine().CurBand = band;
    for (TfrxComponent* c : band->Objects()) {
      auto* m = As<TfrxCustomMemoView>(c);
      rt->Engine().Memos.BeforePrint(*m);
      rt->Engine().Memos.GetData(*m);
      out += (out.empty() ? "" : "|") + Utf16ToUtf8(m->Text());
      rt->Engine().Memos.AfterPrint(*m);
    }
    list->Reset(band);
    return out;
  }

  FormatSettings savedSettings = Fmt();
  std::string path;
  TfrxReport report;
  TfrxZeosQuery* q = nullptr;
  TfrxReportPage* page = nullptr;
  TfrxGroupHeader* gh = nullptr;
  TfrxMasterData* md = nullptr;
  TfrxBand *gf = nullptr, *footer = nullptr, *pf = nullptr, *summary = nullptr, *other = nullptr;
  MapLinks links;
  ReportRuntime* rt = nullptr;
  TfrxAggregateList* list = nullptr;
};

TEST_F(AggregatesTest, ScanFindsTheCallsOfTotalBandsOnly) {
  std::vector<std::string> found;
  for (int i = 0; i < list->Count(); ++i) {
    const TfrxAggregateItem& it = list->Items(i);
    found.push_back(it.ParentBand->Name() + ":" + it.Text + ":" + it.MemoName + ":" +
                    (it.DataBand ? it.DataBand->Name() : "-") + ":" + std::to_string(it.Flags()));
  }
  const std::vector<std::string> expected = {
      "F:COUNT(MasterData1):FCount:MasterData1:0",
      "F:COUNT(MasterData1, 1):FCount:MasterData1:1",
      "F:SUM(<Q.\"paid\">):FPaid:MasterData1:0",
      "F:MIN(<Q.\"amount\">):FMinMax:MasterData1:0",
      "F:MAX(<Q.\"amount\">):FMinMax:MasterData1:0",
      "GF:SUM(<Q.\"amount\">):GSum:MasterData1:0",
      "GF:SUM(<Q.\"amount\">,MasterData1,2):GRun:MasterData1:2",
      "GF:AVG(<Q.\"amount\">):GAvg:MasterData1:0",
      "GF:COUNT(MasterData1):GCount:MasterData1:0",
      "PF:SUM(<Q.\"amount\">):PSum:MasterData1:0",
      "S:SUM(<Q.\"amount\">):SSum:MasterData1:0",
      "S:AVG(<Q.\"none\">):SNone:MasterData1:0",
      "S:MAX(<Q.\"amount\">):SBig:MasterData1:0",  // through the variable used by name
  };
  EXPECT_EQ(found, expected);
}

TEST_F(AggregatesTest, GroupPageAndGrandTotals) {
  std::vector<std::string> printed;
  std::string city;
  int line = 0;
  for (q->First(); !q->Eof(); q->Next()) {
    const std::string c = q->Value("city").ToString();
    if (!city.empty() && c != city) printed.push_back("GF " + Print(gf));
    city = c;
    list->AddValue(md);
    if (++line == 3) printed.push_back("PF " + Print(pf));  // a page ends after three records
  }
  printed.push_back("GF " + Print(gf));
  printed.push_back("F " + Print(footer));
  printed.push_back("S " + Print(summary));
  printed.push_back("PF " + Print(pf));
  const std::vector<std::string> expected = {
      "PF 30",
      "GF 30|30|15|3",  // AVG leaves the Null amount out of sum and count
      "GF 5|35|5|1",    // the running total goes on
      "GF 10|45|5|2",
      "F 6 6|4|2,5-20",  // SUM of a Boolean counts the True records
      "S 45|0|20",       // AVG of no values answers 0
      "PF 15",
  };
  EXPECT_EQ(printed, expected);
  EXPECT_TRUE(rt->Errors().empty()) << rt->Errors().front();
}

TEST_F(AggregatesTest, AnsweringCalls) {
  for (q->First(); !q->Eof(); q->Next()) list->AddValue(md);
  // Letter case and blanks of the expression do not matter.
  EXPECT_EQ(list->GetValue(summary, 0, nullptr, 0, "  <q.\"AMOUNT\"> ", "sum").ToDouble(), 45);
  EXPECT_EQ(list->GetValue(summary, 0, md, 0, "<Q.\"amount\">", "SUM").ToDouble(), 45);
  // A call no memo held, another band, other flags, an unknown kind: empty.
  EXPECT_TRUE(list->GetValue(summary, 0, nullptr, 0, "<Q.\"paid\">", "SUM").IsEmpty());
  EXPECT_TRUE(list->GetValue(summary, 0, footer, 0, "<Q.\"amount\">", "SUM").IsEmpty());
  EXPECT_TRUE(list->GetValue(summary, 0, nullptr, 2, "<Q.\"amount\">", "SUM").IsEmpty());
  EXPECT_TRUE(list->GetValue(other, 0, nullptr, 0, "<Q.\"amount\">", "SUM").IsEmpty());
  EXPECT_TRUE(list->GetValue(summary, 0, nullptr, 0, "<Q.\"amount\">", "MEDIAN").IsEmpty());
  // The same through an expression: a call built at run time answers empty.
  rt->Engine().CurBand = summary;
  EXPECT_EQ(rt->Calc("SUM(<Q.\"amount\">) * 2").ToDouble(), 90);
  EXPECT_EQ(rt->Calc("'[' + VarToStr(SUM(<Q.\"amount\">, MasterData1, 1)) + ']'").ToString(), "[]");
}

TEST_F(AggregatesTest, InvisibleBandsCountOnlyWithFlagOne) {
  md->SetVisible(false);
  for (q->First(); !q->Eof(); q->Next()) list->AddValue(md);
  EXPECT_EQ(Print(footer), "0 6|0|0-0");
}

TEST_F(AggregatesTest, KeepModeUndoAndClearing) {
  q->First();
  list->AddValue(md);  // 10
  q->Next();
  list->StartKeep();   // a block is kept together: page-footer totals wait
  list->AddValue(md);  // 20
  EXPECT_EQ(list->GetValue(pf, 0, nullptr, 0, "<Q.\"amount\">", "SUM").ToDouble(), 10);
  EXPECT_EQ(list->GetValue(summary, 0, nullptr, 0, "<Q.\"amount\">", "SUM").ToDouble(), 30);
  EXPECT_EQ(Print(pf), "10");  // the block moved: the old page shows what it had
  list->EndKeep();
  EXPECT_EQ(Print(pf), "20");  // and the new page counts the block

  // The last addition taken back and made again (a footer kept with its record).
  q->Next();
  q->Next();
  list->AddValue(md);  // 5
  list->UndoLastValue(md);
  EXPECT_EQ(list->GetValue(summary, 0, nullptr, 0, "<Q.\"amount\">", "SUM").ToDouble(), 30);
  list->AddValue(md);
  EXPECT_EQ(list->GetValue(summary, 0, nullptr, 0, "<Q.\"amount\">", "SUM").ToDouble(), 35);

  // Running totals survive their band's reset, not the second pass.
  Print(gf);
  EXPECT_EQ(list->GetValue(gf, 0, md, 2, "<Q.\"amount\">", "SUM").ToDouble(), 35);
  list->ClearValues();
  EXPECT_EQ(list->GetValue(gf, 0, md, 2, "<Q.\"amount\">", "SUM").ToInt(), 0);
  EXPECT_EQ(list->GetValue(summary, 0, nullptr, 0, "<Q.\"amount\">", "SUM").ToInt(), 0);
}

TEST_F(AggregatesTest, VerticalColumnsKeepTheirOwnTotals) {
  int column = 0;
  for (q->First(); !q->Eof(); q->Next()) list->AddValue(md, ++column % 2 + 1);  // columns 2,1,2,1,2,1
  EXPECT_EQ(list->GetValue(summary, 1, nullptr, 0, "<Q.\"amount\">", "SUM").ToDouble(), 27.5);  // 20+5+2.5
  EXPECT_EQ(list->GetValue(summary, 2, nullptr, 0, "<Q.\"amount\">", "SUM").ToDouble(), 17.5);  // 10+7.5
  EXPECT_EQ(list->GetValue(summary, 3, nullptr, 0, "<Q.\"amount\">", "SUM").ToInt(), 0);
  EXPECT_EQ(list->GetValue(footer, 1, nullptr, 0, "", "COUNT").ToInt(), 3);
  list->AddValue(md, TfrxAggregateItem::kMaxVColumn + 1);  // beyond the columns: ignored
  list->Reset(summary);
  EXPECT_EQ(list->GetValue(summary, 1, nullptr, 0, "<Q.\"amount\">", "SUM").ToInt(), 0);
}

TEST(AggregateScan, VariablesAndBracketsNeverLoop) {
  RegisterReportEngine();
  TfrxReport report;
  auto* page = new TfrxReportPage(&report);
  page->SetName("Page1");
  auto* md = new TfrxMasterData(page);
  md->SetName("MasterData1");
  auto* footer = new TfrxFooter(page);
  footer->SetName("Footer1");
  auto* m = new TfrxMemoView(footer);
  m->SetName("Memo1");
  // Variables that name each other, an unclosed call, nested calls inside IIF
  // and a field reference that is no call.
  report.Variables()->Set("A", Variant("B + SUM(1)"));
  report.Variables()->Set("B", Variant("A"));
  m->SetText(u"[A] [COUNT(] [IIF(MAX(2) > 0, MIN(<x>), 0)] [Q.\"SUM(\"] ['SUM(4)'] [<Sum(5)>]");
  MapLinks links;
  links.page = {md};
  links.footers[md] = footer;
  TfrxAggregateList& list = ReportRuntimeOf(report).Engine().Aggregates;
  list.AddAggregatesOfPage(*page, links);
  std::vector<std::string> found;
  for (int i = 0; i < list.Count(); ++i) found.push_back(list.Items(i).Text);
  EXPECT_EQ(found, (std::vector<std::string>{"SUM(1)", "MAX(2)", "MIN(<x>)", "Sum(5)"}));
}

}  // namespace
}  // namespace lapora
