// Report datasets over SQLite files made by the tests: record logic and
// ranges, aliases and hidden fields, "Field not found" lines, values and
// field types, query parameters, master-detail, the database components of
// templates and their default connections.
#include "model/datasets.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../platform/db/test_servers.h"
#include "base/conversions.h"
#include "model/custom_db.h"
#include "model/dbx_components.h"
#include "model/prop_stream.h"
#include "model/report.h"
#include "model/xml_serializer.h"
#include "model/zeos_components.h"

namespace lapora {
namespace {

// A report run as the datasets see it: errors land in a list, parameter
// expressions go to a function the test sets.
struct FakeRun : TfrxReportRuntime, TfrxDataSetRunContext {
  // Static, so every FakeRun the registered factory creates appends to one list the tests can
  // read; SetUp clears it before each test.
  static inline std::vector<std::string> errors;
  // Prefix of every collected error line, which is why the expected messages read "Memo1: Field
  // not found: ...".
  static inline std::string current = "Memo1";
  // Evaluator for parameter expressions; SetUp resets it to null so one test's function never
  // reaches the next.
  static inline std::function<Variant(const std::string&, TfrxComponent*)> calc;
  // Passes the expression text and the asking component to calc unchanged, or answers Null when no
  // function is set, which binds SQL NULL.
  Variant CalcParameter(const std::string& e, TfrxComponent* c) override {
    return calc ? calc(e, c) : Variant::Null();
  }
  std::string CurrentObjectName() override { return current; }
  void AddRunError(const std::string& line) override { errors.push_back(line); }
};

// Joins the tag, the process id and the running test's name so separate tests and parallel runs
// never share a file; the remove drops a file left by an earlier run, and its failure when no file
// exists is ignored.
std::string DbPath(const char* tag) {
  std::string p = testing::TempDir() + "/" + tag + "_" + std::to_string(getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db";
  std::remove(p.c_str());
  return p;
}

class ReportData : public ::testing::Test {
 protected:
  // Each test gets a fresh SQLite file with three tables, a report whose runtime is a FakeRun, and
  // a Zeos database component named DB pointing at that file.
  void SetUp() override {
    // From here on every report built in the test gets a FakeRun as its runtime, so errors and
    // parameter calls land in the static members.
    RegisterReportRuntime(
        [](TfrxReport&) -> std::unique_ptr<TfrxReportRuntime> { return std::make_unique<FakeRun>(); });
    FakeRun::errors.clear();
    FakeRun::calc = nullptr;
    path_ = DbPath("model");
    // A direct connection, apart from the report's components, creates and fills the file before
    // any dataset opens it.
    DbConnection c;
    c.Settings().protocol = "sqlite-3";
    c.Settings().database = path_;
    c.Settings().params = {"CreateNewDatabase=true"};
    c.Open();
    // Table k has one row with a value of each column type and one row of all NULLs; the bigint
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly.
    c.ExecSQL(
        "create table cust(cust_id integer primary key, cust_name varchar(30), city varchar(20));"
        "insert into cust values(1,'Ani','Bandung'),(2,'Budi','Jakarta'),(3,'Citra','Bandung');"
        "create table ord(id integer primary key, cust_id integer, amount numeric(12,2));"
        "insert into ord values(10,1,100.5),(11,1,20),(12,3,7.25);"
        "create table k(i integer, b bigint, n numeric(10,2), f double, d date, ts timestamp, "
        "bo boolean, v varchar(10), tx text, bl blob);"
        "insert into k values(7, 9007199254740993, 12.34, 2.5, '2024-02-29', '2024-02-29 13:45:30', "
        "1, 'caf\xc3\xa9', 'memo', x'00ff');"
        "insert into k values(null,null,null,null,null,null,null,null,null,null);");
    // The page belongs to report_ and the database to the page; the fixture keeps raw pointers and
    // never deletes them.
    page_ = new TfrxDataPage(&report_);
    db_ = new TfrxZeosDatabase(page_);
    db_->SetName("DB");
    db_->SetProtocol("sqlite-3");
    db_->SetDatabaseName(path_);
  }
  // Unregisters the factory so tests without this fixture see no FakeRun.
  void TearDown() override { RegisterReportRuntime(nullptr); }

  // The SQL is set last, after the database, and the parameter tests show SetSQLText rebuilds
  // Params from the text.
  TfrxZeosQuery* Query(const std::string& name, const std::string& sql) {
    auto* q = new TfrxZeosQuery(page_);
    q->SetName(name);
    q->SetDatabase(db_);
    q->SetSQLText(sql);
    return q;
  }
  // Walks First to Eof collecting DisplayText, so the dataset is left past its last row; calling
  // it again starts over from First.
  static std::vector<std::string> Column(TfrxDataSet& ds, const char* field) {
    std::vector<std::string> out;
    for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.DisplayText(field));
    return out;
  }

  std::string path_;
  TfrxReport report_;
  TfrxDataPage* page_ = nullptr;
  TfrxZeosDatabase* db_ = nullptr;
};

// A user dataset with no fields, counted by reCount: three rows numbered 0 to 2.
TEST(DataSetBase, CountingDatasetAndRecordLogic) {
  TfrxUserDataSet ds(nullptr);
  ds.SetRangeEnd(reCount);
  ds.SetRangeEndCount(3);
  int rows = 0;
  for (ds.First(); !ds.Eof(); ds.Next()) ++rows;
  EXPECT_EQ(rows, 3);
  // After the loop Eof is true, yet RecNo still names the last row, 2, not 3.
  EXPECT_EQ(ds.RecNo(), 2);  // stays on the last row
  EXPECT_EQ(ds.RecordCount(), 3);
  ds.SetRangeBegin(rbCurrent);
  // With rbCurrent the expected count is 0.
  EXPECT_EQ(ds.RecordCount(), 0);
  // Without data.
  EXPECT_TRUE(ds.Value("X").IsNull());
  EXPECT_EQ(ds.DisplayText("X"), "");
  EXPECT_EQ(ds.DisplayWidth("X"), 10);
  EXPECT_EQ(ds.FieldType("X"), fftNumeric);
  // reLast never ends by itself; a host callback can end it.
  TfrxUserDataSet open(nullptr);
  open.Fields = {"A", "b"};
  open.OnCheckEOF = [](TfrxDataSet& d, bool& eof) { eof = d.RecNo() >= 2; };
  open.OnGetValue = [](TfrxUserDataSet& d, std::string_view) { return Variant(d.RecNo() * 10); };
  std::vector<int> values;
  // Field names match case-insensitively: "a" finds "A" here and "B" finds "b" below.
  for (open.First(); !open.Eof(); open.Next()) values.push_back(open.Value("a").ToInt());
  EXPECT_EQ(values, (std::vector<int>{0, 10}));
  EXPECT_TRUE(open.HasField("B"));
  EXPECT_FALSE(open.HasField("c"));
}

// UserName tracks Name only while the two are equal; once set apart it stays, and blank or
// all-space names throw and leave the old value.
TEST(DataSetBase, UserNameFollowsRenamesAndRefusesBlanks) {
  TfrxUserDataSet ds(nullptr);
  ds.SetName("Data1");
  EXPECT_EQ(ds.UserName(), "Data1");
  ds.SetName("Data2");  // was equal to the old name
  EXPECT_EQ(ds.UserName(), "Data2");
  ds.SetUserName("Customers");
  ds.SetName("Data3");
  EXPECT_EQ(ds.UserName(), "Customers");
  for (const char* bad : {"", "  "}) {
    try {
      ds.SetUserName(bad);
      ADD_FAILURE() << "accepted \"" << bad << "\"";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Invalid property value");
    }
  }
  EXPECT_EQ(ds.UserName(), "Customers");
}

// FindDataSet matches UserName case-insensitively over every dataset; with a report it looks only
// at that report's datasets, without one the earliest created match wins (a before b).
TEST(DataSetBase, GlobalListFindsFirstByUserNameAndSkipsOtherReports) {
  TfrxReport r1, r2;
  auto* p1 = new TfrxDataPage(&r1);
  auto* p2 = new TfrxDataPage(&r2);
  auto* a = new TfrxUserDataSet(p2);
  a->SetName("A");
  a->SetUserName("Shared");
  auto* b = new TfrxUserDataSet(p1);
  b->SetName("B");
  b->SetUserName("shared");
  EXPECT_EQ(FindDataSet("SHARED"), a);  // first created wins without a report
  EXPECT_EQ(FindDataSet("Shared", &r1), b);
  EXPECT_EQ(FindDataSet("Shared", &r2), a);
  EXPECT_EQ(ResolveDataSet(&r1, "shared"), b);
  EXPECT_EQ(FindDataSet("nothing"), nullptr);
  // Deleting a takes it off the global list, so the same lookup now reaches b.
  delete a;
  EXPECT_EQ(FindDataSet("Shared"), b);
}

// "CUST_NAME=Name" renames a column, a leading '-' hides one, and columns named in no alias line
// disappear once any alias is given.
TEST_F(ReportData, AliasesHiddenFieldsAndFieldNotFound) {
  auto* q = Query("CustQuery", "select cust_id, cust_name, city from cust order by cust_id");
  q->SetUserName("Cust");
  q->FieldAliases = {"CUST_NAME=Name", "-CUST_ID=ID"};
  q->Initialize();
  std::vector<std::string> fields;
  q->GetFieldList(fields);
  EXPECT_EQ(fields, std::vector<std::string>{"Name"});
  EXPECT_EQ(q->FieldsCount(), 1);
  EXPECT_TRUE(q->HasField("name"));
  EXPECT_FALSE(q->HasField("ID"));
  EXPECT_EQ(Column(*q, "Name"), (std::vector<std::string>{"Ani", "Budi", "Citra"}));
  EXPECT_TRUE(FakeRun::errors.empty());

  // Each missed lookup adds "<current object>: Field not found: <UserName>.\"<field>\"" to the
  // errors; DisplayText also returns the message itself as the text.
  q->First();
  EXPECT_TRUE(q->Value("ID").IsNull());    // hidden
  EXPECT_TRUE(q->Value("city").IsNull());  // not among the aliases
  EXPECT_EQ(q->DisplayText("Nope"), "Field not found: Cust.\"Nope\"");
  EXPECT_EQ(FakeRun::errors, (std::vector<std::string>{"Memo1: Field not found: Cust.\"ID\"",
                                                       "Memo1: Field not found: Cust.\"city\"",
                                                       "Memo1: Field not found: Cust.\"Nope\""}));
  q->Finalize();

  // Without aliases every column is visible; a closed dataset without
  // platform data answers with the quoted name.
  auto* all = Query("AllQuery", "select * from cust");
  all->Initialize();
  EXPECT_EQ(all->FieldsCount(), 3);
  EXPECT_EQ(all->Value("CITY").ToString(), "Bandung");
  all->Finalize();
  // A TfrxDBDataset with no platform dataset answers DisplayText with its name and the quoted
  // field, types fields as numeric, and refuses to initialize.
  TfrxDBDataset unbound(page_);
  unbound.SetName("Unbound");
  EXPECT_EQ(unbound.DisplayText("X"), "Unbound.\"X\"");
  EXPECT_EQ(unbound.FieldType("X"), fftNumeric);
  try {
    unbound.Initialize();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "DataSet Unbound is not connected to data");
  }
}

// Order by i desc puts the row with 7 first, since SQLite sorts NULL lowest; Next then reaches the
// all-NULL row.
TEST_F(ReportData, ValuesFieldTypesAndNullInEveryType) {
  auto* q = Query("K", "select * from k order by i desc");
  q->Initialize();
  q->First();
  struct Case {
    const char* field;
    VarType kind;          // BCDToCurrency false
    VarType kindCurrency;  // BCDToCurrency true
    TfrxFieldType type;
    std::string display;
  };
  // Only "n" depends on BCDToCurrency: Double when off, Currency when on. Currency holds
  // ten-thousandths, so 12.34 is Currency{123400}. The blob reads as a String Variant, yet its
  // field type is numeric and its text is "(BLOB)".
  const Case cases[] = {
      {"i", VarType::Integer, VarType::Integer, fftNumeric, "7"},
      {"b", VarType::Int64, VarType::Int64, fftNumeric, "9007199254740993"},
      {"n", VarType::Double, VarType::Currency, fftNumeric, CurrToStr(Currency{123400})},
      {"f", VarType::Double, VarType::Double, fftNumeric, FloatToStr(2.5)},
      {"d", VarType::Date, VarType::Date, fftDateTime, DateToStr(EncodeDate(2024, 2, 29))},
      {"ts", VarType::Date, VarType::Date, fftDateTime,
       DateTimeToStr(EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 30, 0))},
      {"bo", VarType::Boolean, VarType::Boolean, fftBoolean, "True"},
      {"v", VarType::String, VarType::String, fftString, "caf\xc3\xa9"},
      {"tx", VarType::String, VarType::String, fftString, "memo"},
      {"bl", VarType::String, VarType::String, fftNumeric, "(BLOB)"},
  };
  // Both settings run over the same current row; the field types and display texts must not change
  // with BCDToCurrency.
  for (bool currency : {false, true}) {
    q->BCDToCurrency = currency;
    for (const auto& c : cases) {
      EXPECT_EQ(q->Value(c.field).Type(), currency ? c.kindCurrency : c.kind) << c.field;
      EXPECT_EQ(q->FieldType(c.field), c.type) << c.field;
      EXPECT_EQ(q->DisplayText(c.field), c.display) << c.field;
    }
  }
  EXPECT_DOUBLE_EQ(q->Value("n").ToDouble(), 12.34);
  EXPECT_TRUE(q->IsBlobField("bl"));
  EXPECT_FALSE(q->IsBlobField("v"));
  std::string bytes;
  // The blob's raw bytes include a NUL, so the expected string is built with an explicit length of
  // 2.
  q->AssignBlobTo("bl", bytes);
  EXPECT_EQ(bytes, std::string("\0\xff", 2));
  EXPECT_EQ(q->DisplayWidth("v"), 10);

  q->Next();
  for (const auto& c : cases) {
    EXPECT_TRUE(q->Value(c.field).IsNull()) << c.field;
    EXPECT_EQ(q->DisplayText(c.field), "") << c.field;
  }
  // A NULL blob yields an empty byte string rather than keeping the earlier bytes.
  q->AssignBlobTo("bl", bytes);
  EXPECT_EQ(bytes, "");
  EXPECT_TRUE(FakeRun::errors.empty());
  q->Finalize();
}

// The range is applied over the platform dataset's position: rbCurrent starts at the row the
// platform stands on when the report opens it, and reCurrent stops there.
TEST_F(ReportData, RangesCurrentRecordAndCount) {
  auto* q = Query("C", "select cust_id from cust order by cust_id");
  q->Initialize();
  q->Open();
  // The host's platform dataset stands on a row when the report opens it.
  auto standOn = [&](int row) {
    q->Close();
    q->PlatformDataSet().Open();
    for (int i = 0; i < row; ++i) q->PlatformDataSet().Next();
    q->Open();
  };
  struct Case {
    TfrxRangeBegin begin;
    TfrxRangeEnd end;
    int count;
    std::vector<std::string> rows;
  } cases[] = {
      {rbCurrent, reCurrent, 0, {"2"}},        {rbCurrent, reLast, 0, {"2", "3"}},
      {rbFirst, reCurrent, 0, {"1", "2"}},     {rbFirst, reCount, 2, {"1", "2"}},
      {rbFirst, reCount, 10, {"1", "2", "3"}}, {rbCurrent, reCount, 1, {"2"}},
  };
  // For example, rbFirst with reCount 10 stops at the end of the data after 3 rows, and rbCurrent
  // with reCount 1 gives only row 2.
  for (const auto& c : cases) {
    q->SetRangeBegin(c.begin);
    q->SetRangeEnd(c.end);
    q->SetRangeEndCount(c.count);
    standOn(1);
    EXPECT_EQ(Column(*q, "cust_id"), c.rows)
        << static_cast<int>(c.begin) << static_cast<int>(c.end) << c.count;
  }
  // RecordCount here is the platform's row count, whatever range is set.
  EXPECT_EQ(q->RecordCount(), 3);  // the platform's count

  // Finalize returns to the bookmarked row.
  q->SetRangeBegin(rbFirst);
  q->SetRangeEnd(reCurrent);
  standOn(1);
  q->First();
  EXPECT_EQ(q->DisplayText("cust_id"), "1");
  q->Finalize();
  EXPECT_EQ(q->PlatformDataSet().FieldByName("cust_id").AsString(), "2");
}

// Each ":ID" in the SQL counts once until IgnoreDupParams merges names; ParamByName matches
// case-insensitively.
TEST_F(ReportData, QueryParametersRebuildAndLookup) {
  auto* q = Query("P", "select * from ord where id = :ID and cust_id = :ID");
  EXPECT_EQ(q->Params()->Count(), 2);
  q->SetIgnoreDupParams(true);
  EXPECT_EQ(q->Params()->Count(), 1);
  q->ParamByName("id")->Expression = "<Cust.\"cust_id\">";
  q->ParamByName("id")->DataType = ftInteger;
  // Rebuilding from new SQL keeps the Expression and DataType of a parameter whose name survives
  // (":id" matches "ID"), and lists parameters in the order they appear in the text.
  q->SetSQLText("select * from ord where cust_id = :Cust or id = :id");
  ASSERT_EQ(q->Params()->Count(), 2);
  EXPECT_EQ(q->Params()->Items(0)->Name, "Cust");
  EXPECT_EQ(q->Params()->Items(1)->Expression, "<Cust.\"cust_id\">");
  EXPECT_EQ(q->Params()->Items(1)->DataType, ftInteger);
  try {
    q->ParamByName("Missing");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Parameter \"Missing\" not found");
  }
}

// C has an expression, so CalcParameter evaluates it; A has none, so its Value binds as it is.
// cust_id 1 with amount above 15.5 matches orders 10 (100.5) and 11 (20).
TEST_F(ReportData, ParameterValuesFromExpressionsAndPlainValues) {
  auto* q = Query("P", "select id from ord where cust_id = :C and amount > :A order by id");
  q->ParamByName("C")->Expression = "  1 ";
  q->ParamByName("C")->DataType = ftInteger;
  q->ParamByName("A")->Value = Variant(15.5);  // no expression: the value itself
  q->ParamByName("A")->DataType = ftFloat;
  std::vector<std::string> seen;
  // Records each expression with the asking component's name; the single expected entry shows the
  // text goes verbatim, blanks included, and that A is never evaluated.
  FakeRun::calc = [&](const std::string& e, TfrxComponent* c) {
    seen.push_back(e + "@" + c->Name());
    return Variant(1);
  };
  q->Initialize();
  EXPECT_EQ(Column(*q, "id"), (std::vector<std::string>{"10", "11"}));
  EXPECT_EQ(seen, std::vector<std::string>{"  1 @P"});
  // The evaluated result is stored back into the parameter's Value.
  EXPECT_EQ(q->ParamByName("C")->Value.ToInt(), 1);
  q->Finalize();
  // Closed, so the second Initialize opens the query again and evaluates the expression through
  // the new calc.
  q->Close();

  // A Null result binds SQL NULL: no row matches.
  FakeRun::calc = [](const std::string&, TfrxComponent*) { return Variant::Null(); };
  q->Initialize();
  EXPECT_TRUE(Column(*q, "id").empty());
  q->Finalize();
}

// The detail's ":cust_id" has no expression; the expected lines show it takes the master's current
// cust_id on each master row, though the master shows that column only as the alias Key.
TEST_F(ReportData, MasterDetailWithParametersAndMasterFields) {
  auto* master = Query("M", "select cust_id, cust_name as name from cust order by cust_id");
  master->FieldAliases = {"CUST_ID=Key", "NAME=Name"};
  auto* detail = Query("D", "select id from ord where cust_id = :cust_id order by id");
  detail->SetMaster(master);
  master->Initialize();
  detail->Initialize();
  std::vector<std::string> lines;
  for (master->First(); !master->Eof(); master->Next()) {
    std::string l = master->DisplayText("Name") + ":";
    for (detail->First(); !detail->Eof(); detail->Next()) l += " " + detail->DisplayText("id");
    lines.push_back(l);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Ani: 10 11", "Budi:", "Citra: 12"}));
  detail->Finalize();

  // A table follows the master through MasterFields given with the master's alias.
  auto* table = new TfrxZeosTable(page_);
  table->SetName("T");
  table->SetDatabase(db_);
  table->SetTableName("ord");
  table->MasterFields = "cust_id=Key";
  table->SetMaster(master);
  table->Initialize();
  EXPECT_EQ(table->IndexFieldNames(), "cust_id");
  lines.clear();
  for (master->First(); !master->Eof(); master->Next()) {
    std::string l = master->DisplayText("Key") + ":";
    for (table->First(); !table->Eof(); table->Next()) l += " " + table->DisplayText("amount");
    lines.push_back(l);
  }
  // Customer 2 has no orders, and customer 3's single 7.25 shows as Currency{72500}.
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "2:");
  EXPECT_EQ(lines[2], "3: " + CurrToStr(Currency{72500}));
  table->Finalize();
  master->Finalize();
  EXPECT_TRUE(FakeRun::errors.empty());
}

// The filter text is applied to the platform dataset; only the two Bandung customers pass.
TEST_F(ReportData, FilterAndErrorsOfThePlatform) {
  auto* q = Query("F", "select cust_name, city from cust order by cust_id");
  q->SetFilter("city = 'Bandung'");
  q->SetFiltered(true);
  q->Initialize();
  EXPECT_EQ(Column(*q, "cust_name"), (std::vector<std::string>{"Ani", "Citra"}));
  q->Finalize();

  // The bad SQL goes unnoticed at Initialize; the EDatabaseError comes when First opens it.
  auto* bad = Query("Bad", "select * from no_such_table");
  bad->Initialize();
  EXPECT_THROW(bad->First(), EDatabaseError);

  // The folder does not exist, so connecting throws and the component stays disconnected.
  TfrxZeosDatabase missing(page_);
  missing.SetProtocol("sqlite-3");
  missing.SetDatabaseName(testing::TempDir() + "/no/such/folder/x.db");
  EXPECT_THROW(missing.SetConnected(true), EDatabaseError);
  EXPECT_FALSE(missing.Connected());
}

// The report's temporary folder reaches the database layer, where rows kept
// past the memory budget go to a file; a later run takes the new setting.
TEST_F(ReportData, RowCacheFollowsTheReportsTempDir) {
  auto* q = Query("T", "select cust_id from cust");
  // The second pass sets an empty folder, so the platform dataset must take each run's value
  // rather than keep the first one.
  for (const std::string& dir : {testing::TempDir() + "/rows", std::string()}) {
    report_.EngineOptions()->TempDir = dir;
    q->Initialize();
    q->First();
    EXPECT_EQ(q->PlatformDataSet().TempDir, dir);
    q->Finalize();
  }
}

// A template's Zeos query: its SQL, stored parameters and master come from
// the XML; one without Database runs on the host's Zeos connection.
TEST_F(ReportData, TemplateQueriesAndTheDefaultConnection) {
  // A Zeos connection of the host, handed to the component family as the default for queries that
  // name no Database.
  TZConnection host;
  host.Protocol = "sqlite-3";
  host.Database = path_;
  TfrxZeosComponents family;
  family.SetDefaultDatabase(&host);

  // Parameters: Name="C" DataType="ftInteger" Expression="1".
  std::string params = TfrxXMLSerializer().ObjToXML([] {
    static TfrxParamItem p;
    p.Name = "C";
    p.DataType = ftInteger;
    p.Expression = "1";
    return &p;
  }());
  // The XML goes into a one-line text list under "Parameters", is written as a property list and
  // hex-encoded for the PropData attribute.
  std::vector<PropEntry> entries{{"Parameters", TextListValue({params}), {}}};
  std::string propData = BytesToHex(WritePropList(entries));
  // Custs names Orders as its master by component Name, and Orders has the UserName "Ord".
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport Version=\"5.2\">"
      "<TfrxDataPage Name=\"Data\">"
      "<TfrxZeosQuery Name=\"Orders\" UserName=\"Ord\" SQL.Text=\"select id from ord where cust_id = "
      ":C order by id\" PropData=\"" +
      propData +
      "\"/>"
      "<TfrxZeosQuery Name=\"Custs\" Master=\"Orders\" SQL.Text=\"select 1 as x\"/>"
      "</TfrxDataPage></TfrxReport>";
  TfrxReport report;
  report.LoadFromString(xml);
  // The streamed front() is evaluated only when the expectation fails, so it is never called on an
  // empty list.
  EXPECT_TRUE(report.Errors().empty()) << report.Errors().front();
  auto* q = As<TfrxZeosQuery>(report.FindObject("Orders"));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->Database(), nullptr);
  // With no Database set, the query falls back to the default connection given to the family.
  EXPECT_EQ(q->ConnectionObject(), &host);
  ASSERT_EQ(q->Params()->Count(), 1);
  EXPECT_EQ(q->ParamByName("C")->DataType, ftInteger);
  EXPECT_EQ(q->ParamByName("C")->Expression, "1");
  auto* custs = As<TfrxZeosQuery>(report.FindObject("Custs"));
  EXPECT_EQ(custs->Master(), q);
  // The lookup by UserName is case-insensitive: "ord" finds the query whose UserName is "Ord".
  EXPECT_EQ(FindDataSet("ord", &report), q);

  // The stored expression "1" becomes the integer 1, so cust_id 1 yields orders 10 and 11.
  FakeRun::calc = [](const std::string& e, TfrxComponent*) { return Variant(std::stoi(e)); };
  q->Initialize();
  EXPECT_EQ(Column(*q, "id"), (std::vector<std::string>{"10", "11"}));
  q->Finalize();

  // Written back, the parameters come out as they went in.
  std::ostringstream out;
  report.SaveToStream(out);
  // The hex PropData written back matches the block that was read, byte for byte.
  EXPECT_NE(out.str().find(propData), std::string::npos);
}

// The dbExpress database takes the file from the "Database=" line of its CR LF separated params
// text.
TEST_F(ReportData, DbExpressConnectionFromParams) {
  TfrxDBXDatabase db(page_);
  db.SetDriverName("Sqlite");
  db.SetParamsText("Database=" + path_ + "\r\nUser_Name=u");
  auto* q = new TfrxDBXQuery(page_);
  q->SetName("X");
  q->SetDatabase(&db);
  q->SetSQLText("select cust_name from cust order by cust_id");
  // The platform dataset is unidirectional, yet the second Column call still yields three rows
  // because First reads the data again.
  EXPECT_TRUE(q->PlatformDataSet().Unidirectional);
  q->Initialize();
  EXPECT_EQ(Column(*q, "cust_name"), (std::vector<std::string>{"Ani", "Budi", "Citra"}));
  EXPECT_EQ(Column(*q, "cust_name").size(), 3u);  // First again re-reads
  q->Finalize();
  // Finalizing the query leaves the database connected.
  EXPECT_TRUE(db.Connected());
}

// Interbase keeps the whole Database value with no host or port; the other drivers split HostName
// at its last ':' into host and port, drop the brackets around an IPv6 address, and leave the port
// 0 when none is given.
TEST(DbxSettings, ParamsBecomeClientSettings) {
  struct Case {
    const char* driver;
    std::vector<std::string> params;
    std::string host, database;
    int port;
  } cases[] = {
      {"Interbase",
       {"SQLDialect=3", "Database=srv/3050:/db/x.fdb", "User_Name=a"},
       "",
       "srv/3050:/db/x.fdb",
       0},
      {"MySQL", {"HostName=srv:3306", "Database=shop"}, "srv", "shop", 3306},
      {"PostgreSQL", {"HostName=srv", "Database=shop"}, "srv", "shop", 0},
      {"MSSQL", {"HostName=[::1]:1433", "Database=shop"}, "::1", "shop", 1433},
  };
  for (const auto& c : cases) {
    TDBXConnection p;
    p.DriverName = c.driver;
    p.Params = c.params;
    DbConnectionSettings s = p.EffectiveSettings();
    EXPECT_EQ(s.protocol, c.driver);
    EXPECT_EQ(s.host, c.host) << c.driver;
    EXPECT_EQ(s.port, c.port) << c.driver;
    EXPECT_EQ(s.database, c.database) << c.driver;
  }
}

// WriteParam replaces a line whose name matches case-insensitively and takes the new name's case
// ("b=2" becomes "B=3"), appends unknown names, and with an empty value removes the line ("a"
// drops "A=1") or adds nothing ("D").
TEST(DbParamsLines, WriteByName) {
  std::vector<std::string> lines{"A=1", "b=2"};
  WriteParam(lines, "B", "3");
  WriteParam(lines, "C", "4");
  WriteParam(lines, "a", "");
  WriteParam(lines, "D", "");
  EXPECT_EQ(lines, (std::vector<std::string>{"B=3", "C=4"}));
  // ParamValue also matches case-insensitively and gives an empty string for a missing name.
  EXPECT_EQ(ParamValue(lines, "c"), "4");
  EXPECT_EQ(ParamValue(lines, "x"), "");
}

}  // namespace
}  // namespace lapora
