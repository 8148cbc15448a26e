// The lapora binary on jobs that read a database: the template's query names
// no database object, so it runs on the connection the job describes; its
// script sums a column and raises the sum, which must reach the error file
// byte for byte. Also SQLite through the template's own database object,
// query parameters from job variables, and connections that fail.
#include <gtest/gtest.h>

#include <chrono>

#include "db_tables.h"
#include "e2e_harness.h"
#include "model/custom_db.h"
#include "model/prop_stream.h"
#include "model/xml_serializer.h"

namespace lapora::e2e {
namespace {

using lapora::testing::JobSettings;
using lapora::testing::KnownTable;
using lapora::testing::kServerKinds;
using lapora::testing::ServerKind;

// The script walks dataset "Nums", sums "amount" and lists "name".
const std::string kSumScript =
    "var ds: TfrxDataSet; s: Extended; t: String;\n"
    "begin\n"
    "  ds := Report.GetDataset('Nums');\n"
    "  s := 0; t := '';\n"
    "  ds.First;\n"
    "  while not ds.Eof do begin\n"
    "    if ds.DisplayText['amount'] <> '' then s := s + ds.Value['amount'];\n"
    "    t := t + ds.DisplayText['name'] + ';';\n"
    "    ds.Next;\n"
    "  end;\n"
    "  RaiseException('SUM=' + FloatToStr(s) + ' ' + t);\n"
    "end.";

// A template with one query of class `query_class` (and `extra` components
// on the data page) bound to the report as "Nums".
std::string Template(const std::string& query_class, const std::string& sql, const std::string& extra = {},
                     const std::string& query_attributes = {}) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
         "<TfrxReport ScriptLanguage=\"PascalScript\" ScriptText.Text=\"" +
         XmlAttribute(kSumScript) +
         "\"><Datasets><item DataSet=\"Q\" DataSetName=\"Nums\"/></Datasets>"
         "<TfrxDataPage Name=\"Data\">" +
         extra + "<" + query_class + " Name=\"Q\" UserName=\"Nums\" " + query_attributes + " SQL.Text=\"" +
         XmlAttribute(sql) + "\"/></TfrxDataPage></TfrxReport>";
}

// PropData of a query whose parameter "minid" is the expression <MinId>.
std::string ParamsPropData() {
  TfrxParamItem p;
  p.Name = "minid";
  p.DataType = ftInteger;
  p.Expression = "<MinId>";
  std::vector<PropEntry> entries{{"Parameters", TextListValue({TfrxXMLSerializer().ObjToXML(&p)}), {}}};
  return BytesToHex(WritePropList(entries));
}

std::string JobLines(const ServerKind& k, int family) {
  ConnectionSettings s = JobSettings(k, family);
  return std::string("Connection=") + (family == 1 ? "ZEOS" : "DBEXPRESS") + "\nDriverName=" + k.driver_name +
         "\nDBServer=" + s.server + "\nDBPort=" + std::to_string(s.port) + "\nDBName=" + s.database +
         "\nDBUser=" + s.user + "\nDBPassword=" + s.password + "\n";
}

std::string RunJob(ProgramFolder& prog, const std::string& fr3, const std::string& job_lines,
                   double* seconds = nullptr) {
  WriteFile(prog.Root() / "fr3/a.fr3", fr3);
  WriteFile(prog.Root() / "job.txt", "ReportName=a.fr3\nOutputType=PDF\n" + job_lines);
  const RunResult r = prog.Run({"job.txt", "res.pdf"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  if (seconds) *seconds = r.seconds;
  const auto outputs = prog.Outputs();
  EXPECT_EQ(outputs.size(), 1u);
  if (outputs.empty() || outputs.begin()->first != "res.err") return "(no error file)";
  return outputs.begin()->second;
}

class ServerJobs : public ::testing::TestWithParam<std::tuple<ServerKind, int>> {};

TEST_P(ServerJobs, ScriptSumsTheJobsDatabase) {
  const auto& [kind, family] = GetParam();
  LAPORA_REQUIRE_SERVER(kind.prefix, direct);
  KnownTable table(direct, lapora::testing::TableName("e2e"));
  ProgramFolder prog;
  const std::string query = family == 1 ? "TfrxZeosQuery" : "TfrxDBXQuery";
  EXPECT_EQ(RunJob(prog, Template(query, "select name, amount from " + table.Name() + " order by id"),
                   JobLines(kind, family)),
            kErrors + "SUM=103,8 Ani;Budi;Citra;Dewi;;");

  // A parameter from a job variable (an expression of the report).
  EXPECT_EQ(
      RunJob(prog,
             Template(query, "select name, amount from " + table.Name() + " where id >= :minid order by id",
                      {}, "PropData=\"" + ParamsPropData() + "\""),
             JobLines(kind, family) + "MinId=3\n"),
      kErrors + "SUM=100,05 Citra;Dewi;;");
}

TEST_P(ServerJobs, FailedLoginEndsTheJobWithTheConnectionsMessage) {
  const auto& [kind, family] = GetParam();
  LAPORA_REQUIRE_SERVER(kind.prefix, direct);
  (void)direct;
  ProgramFolder prog;
  std::string wrong = JobLines(kind, family);
  wrong.replace(wrong.find("DBPassword="), 11, "DBPassword=wrong");
  std::string err = RunJob(prog, Template("TfrxZeosQuery", "select 1"), wrong);
  EXPECT_NE(err.find("cannot connect"), std::string::npos) << err;
  EXPECT_EQ(err.find(kErrors), std::string::npos) << err;  // raised as it is, not collected
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerJobs,
                         ::testing::Combine(::testing::ValuesIn(kServerKinds), ::testing::Values(0, 1)),
                         [](const auto& i) {
                           return std::string(std::get<0>(i.param).prefix) +
                                  (std::get<1>(i.param) == 1 ? "_Zeos" : "_dbExpress");
                         });

TEST(DbJobs, SqliteFileOfTheProgramFolderThroughTheTemplatesDatabase) {
  ProgramFolder prog;
  DbConnectionSettings s;
  s.protocol = "sqlite-3";
  s.database = (prog.Root() / "data.db").string();
  s.params = {"CreateNewDatabase=true"};
  {
    KnownTable table(s, "nums");
    std::filesystem::copy_file(s.database, prog.Root() / "copy.db");
  }
  // The relative file name is taken from the program folder, whatever the current folder.
  EXPECT_EQ(RunJob(prog,
                   Template("TfrxZeosQuery", "select name, amount from nums order by id",
                            "<TfrxZeosDatabase Name=\"DB\" Protocol=\"sqlite-3\" DatabaseName=\"copy.db\" "
                            "LoginPrompt=\"False\"/>",
                            "Database=\"DB\""),
                   ""),
            kErrors + "SUM=103,8 Ani;Budi;Citra;Dewi;;");
}

TEST(DbJobs, SqlServerSettingsAndARefusedConnection) {
  ProgramFolder prog;
  for (const char* family : {"ZEOS", "DBEXPRESS"}) {
    double seconds = 0;
    std::string err = RunJob(prog, Template("TfrxZeosQuery", "select 1"),
                             std::string("Connection=") + family +
                                 "\nDriverName=MSSQL\nDBServer=127.0.0.1\nDBPort=1\nDBName=shop\n"
                                 "DBUser=sa\nDBPassword=pw\n",
                             &seconds);
    EXPECT_EQ(err.rfind("SQL Server: cannot connect to \"shop\" on 127.0.0.1:1", 0), 0u) << err;
    EXPECT_LT(seconds, 15);
  }
}

}  // namespace
}  // namespace lapora::e2e
