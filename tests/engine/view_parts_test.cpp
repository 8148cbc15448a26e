// Hyperlinks, display formats and highlights of views are made on first use:
// templates that use them load, save and reach scripts as before, and views
// that never use them carry none, also after saving, copying and reading.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "engine/engine.h"
#include "engine/report_runtime.h"
#include "model/report.h"
#include "model/views.h"

namespace lapora {
namespace {

// Used carries all three parts from its attributes, Plain carries none, and Line1 is a line view
// rather than a memo, so each test can compare a view that has the parts with views that never get
// them.
const char* const kTemplate = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport ScriptLanguage="PascalScript" ScriptText.Text="begin&#13;&#10;end.">
  <TfrxReportPage Name="Page1">
    <TfrxMasterData Name="MasterData1" Height="20" Width="300">
      <TfrxMemoView Name="Used" Width="50" Height="20" DisplayFormat.FormatStr="%2.2n" DisplayFormat.Kind="fkNumeric" Highlight.Font.Color="255" Highlight.Condition="Value &#60; 0" Hyperlink.Kind="hkAnchor" Hyperlink.Value="top" Text="a"/>
      <TfrxMemoView Name="Plain" Left="60" Width="50" Height="20" Text="b"/>
      <TfrxLineView Name="Line1" Left="120" Width="50" Height="0" Color="0" Frame.Typ="4"/>
    </TfrxMasterData>
  </TfrxReportPage>
</TfrxReport>)";

// The attributes of the element that names `object`.
std::string ElementOf(const std::string& xml, const std::string& object) {
  // The returned text runs from the Name attribute up to the element's next '>', so it holds only
  // the attributes written after Name; an object that is not found gives an empty string.
  const std::size_t at = xml.find("Name=\"" + object + "\"");
  if (at == std::string::npos) return {};
  return xml.substr(at, xml.find('>', at) - at);
}

// True only when a memo has no hyperlink, no display format and no highlight at all.
bool HasNone(const TfrxCustomMemoView* m) {
  return !m->HasHyperlink() && m->FormatCount() == 0 && m->HighlightCount() == 0;
}

class ViewParts : public testing::Test {
 protected:
  // Registration is per suite, so all tests share one registered engine.
  static void SetUpTestSuite() { RegisterReportEngine(); }
  void SetUp() override {
    // Silent mode is set before loading, and the assertion below then reads any load problems from
    // Errors().
    report.EngineOptions()->NewSilentMode = TfrxSilentMode::simSilent;
    report.LoadFromString(kTemplate);
    // gtest streams the message only when the assertion fails, so Errors()[0] is read only when
    // the list is non-empty.
    ASSERT_TRUE(report.Errors().empty()) << report.Errors()[0];
    used = As<TfrxMemoView>(report.FindObject("Used"));
    plain = As<TfrxMemoView>(report.FindObject("Plain"));
    ASSERT_TRUE(used && plain);
  }
  std::string Save() {
    std::ostringstream out;
    report.SaveToStream(out);
    return out.str();
  }
  TfrxReport report;
  TfrxMemoView* used = nullptr;
  TfrxMemoView* plain = nullptr;
};

TEST_F(ViewParts, LoadSaveAndReadWithoutMakingThem) {
  // Used got one of each part from its attributes; the OrDefault readers return these loaded
  // values.
  EXPECT_TRUE(used->HasHyperlink());
  EXPECT_EQ(used->FormatCount(), 1);
  EXPECT_EQ(used->HighlightCount(), 1);
  EXPECT_EQ(used->HyperlinkOrDefault().Kind, TfrxHyperlinkKind::hkAnchor);
  EXPECT_EQ(used->DisplayFormatOrDefault().FormatStr, "%2.2n");
  EXPECT_EQ(used->HighlightOrDefault().Font()->Color(), 255);
  EXPECT_TRUE(HasNone(plain));
  EXPECT_FALSE(As<TfrxView>(report.FindObject("Line1"))->HasHyperlink());

  // Reading through the published names answers the initial values.
  EXPECT_EQ(GetPropText(plain, "Hyperlink.Kind"), "hkURL");
  // Reads by published name give Plain's initial values; the check after saving shows that neither
  // these reads nor the save made a part.
  EXPECT_EQ(GetPropText(plain, "Hyperlink.ValuesSeparator"), ";");
  EXPECT_EQ(GetPropText(plain, "DisplayFormat.Kind"), "fkText");
  EXPECT_EQ(plain->URL(), "");

  const std::string saved = Save();
  EXPECT_TRUE(HasNone(plain)) << "saving made a part";
  const std::string usedXml = ElementOf(saved, "Used");
  // Each loaded value must be written back, with the condition's '<' saved as &#60; as in the
  // template.
  for (const char* attr : {"Hyperlink.Kind=\"hkAnchor\"", "Hyperlink.Value=\"top\"",
                           "DisplayFormat.Kind=\"fkNumeric\"", "DisplayFormat.FormatStr=\"%2.2n\"",
                           "Highlight.Condition=\"Value &#60; 0\"", "Highlight.Font.Color=\"255\""})
    EXPECT_NE(usedXml.find(attr), std::string::npos) << attr << " in " << usedXml;
  // Views that never had the parts must save none of their attribute names.
  for (const char* object : {"Plain", "Line1"})
    for (const char* part : {"Hyperlink", "DisplayFormat", "Highlight"})
      EXPECT_EQ(ElementOf(saved, object).find(part), std::string::npos) << object << ": " << part;

  // Read back and saved again: the same bytes, the same parts.
  TfrxReport again;
  // The second report uses the same silent mode as the fixture.
  again.EngineOptions()->NewSilentMode = TfrxSilentMode::simSilent;
  again.LoadFromString(saved);
  std::ostringstream twice;
  again.SaveToStream(twice);
  // Loading the saved text and saving again must give the same bytes, so the read does not add
  // parts either.
  EXPECT_EQ(twice.str(), saved);
  EXPECT_TRUE(HasNone(As<TfrxMemoView>(again.FindObject("Plain"))));
}

TEST_F(ViewParts, AssignCopiesWhatExistsAndResetsWhatDoesNot) {
  // A copy with no owner.
  TfrxMemoView copy(nullptr);
  // Assigning from a view without parts leaves the copy without parts.
  copy.Assign(*plain);
  EXPECT_TRUE(HasNone(&copy));
  copy.Assign(*used);
  EXPECT_EQ(copy.HyperlinkOrDefault().Value, "top");
  EXPECT_EQ(copy.HyperlinkOrDefault().Kind, TfrxHyperlinkKind::hkAnchor);
  EXPECT_EQ(copy.FormatCount(), 1);
  EXPECT_EQ(copy.DisplayFormatOrDefault().Kind, TfrxFormatKind::fkNumeric);
  // The condition reads back unescaped, as "Value < 0".
  EXPECT_EQ(copy.HighlightOrDefault().Condition, "Value < 0");
  // A source without parts gives the copy the initial values back.
  copy.Assign(*plain);
  EXPECT_EQ(copy.HyperlinkOrDefault().Value, "");
  EXPECT_EQ(copy.HyperlinkOrDefault().Kind, TfrxHyperlinkKind::hkURL);
  EXPECT_EQ(copy.FormatCount(), 0);
  EXPECT_EQ(copy.HighlightCount(), 0);
  // Assign must not make parts on its source.
  EXPECT_TRUE(HasNone(plain));
  // The shared initial link was not changed on the way.
  EXPECT_EQ(TfrxHyperlink::Initial().Value, "");
  EXPECT_EQ(TfrxHyperlink::Initial().Kind, TfrxHyperlinkKind::hkURL);
}

TEST_F(ViewParts, ScriptsReadAndWriteThem) {
  ReportRuntime& rt = ReportRuntimeOf(report);
  // The script first reads Used's three parts and Plain's empty link value, then writes all of
  // Plain's parts, which makes them on first use.
  report.ScriptText = SplitLines(
      "begin\r\n"
      "  Report.Variables['Got'] := Used.Hyperlink.Value + '|' + Used.Highlight.Condition + '|' +\r\n"
      "    Used.DisplayFormat.FormatStr + '|' + IntToStr(Used.Hyperlink.Kind) + '|' + "
      "Plain.Hyperlink.Value;\r\n"
      "  Plain.Hyperlink.Kind := 2;\r\n"
      "  Plain.Hyperlink.Value := '7';\r\n"
      "  Plain.Highlight.Condition := 'Value > 1';\r\n"
      "  Plain.DisplayFormat.FormatStr := '%d';\r\n"
      "end.");
  // The message guards the empty case, because it is built before a possible failure is known.
  ASSERT_TRUE(rt.InitializeScript()) << (rt.Errors().empty() ? "" : rt.Errors()[0]);
  rt.Script().Execute();
  EXPECT_TRUE(rt.Errors().empty()) << rt.Errors()[0];
  // Traced, the result is Used's link value "top", its condition, its format "%2.2n", hkAnchor
  // read as the number 1, and Plain's empty value at the end.
  EXPECT_EQ(report.Variables()->Get("Got").ToString(), "top|Value < 0|%2.2n|1|");
  // Kind 2 written from the script reads back as hkPageNumber.
  EXPECT_EQ(plain->HyperlinkOrDefault().Kind, TfrxHyperlinkKind::hkPageNumber);
  EXPECT_EQ(plain->HyperlinkOrDefault().Value, "7");
  EXPECT_EQ(plain->HighlightOrDefault().Condition, "Value > 1");
  EXPECT_EQ(plain->DisplayFormatOrDefault().FormatStr, "%d");
  const std::string plainXml = ElementOf(Save(), "Plain");
  // The parts made by the script are saved like loaded ones, with '>' escaped as &#62;.
  for (const char* attr : {"Hyperlink.Kind=\"hkPageNumber\"", "Hyperlink.Value=\"7\"",
                           "Highlight.Condition=\"Value &#62; 1\"", "DisplayFormat.FormatStr=\"%d\""})
    EXPECT_NE(plainXml.find(attr), std::string::npos) << attr << " in " << plainXml;
}

}  // namespace
}  // namespace lapora
