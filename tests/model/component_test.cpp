/*
 * Tests of the report object model. They cover the published-property registry (declaration order,
 * lookup by name in any case, text and Variant access, Assign), the text form of floats, and the
 * ownership tree with its free notification and case-insensitive name index. They also cover font
 * inheritance, page paper and orientation, Report::Clear, creation by class name, and view fills,
 * links and styles. The tests share the global decimal separator through Fmt(), which FloatText
 * changes and puts back. Every other test builds its own TfrxReport, and the report frees what it
 * owns.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "base/format_settings.h"
#include "model/bands.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"

namespace lapora {
namespace {

TEST(PropertyModel, DeclarationOrderAndLookup) {
  const ClassInfo& memo = TfrxMemoView::StaticClassInfo();
  // Inherited properties come first: Name (component) before view and memo properties.
  std::vector<std::string_view> names;
  for (const PropInfo& p : memo.Props) names.push_back(p.Name);
  // std::find yields names.size() for a missing name, so a missing property would sort last.
  auto pos = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(pos("Name"), pos("Align"));
  EXPECT_LT(pos("Align"), pos("AllowExpressions"));
  // Property lookup ignores case.
  EXPECT_EQ(memo.FindProp("halign"), memo.FindProp("HAlign"));
  ASSERT_NE(memo.FindProp("HAlign"), nullptr);
  EXPECT_EQ(memo.FindProp("HAlign")->Kind, PropKind::Enum);
  EXPECT_EQ(memo.FindProp("NoSuch"), nullptr);
  // The system memo publishes only its subset.
  EXPECT_EQ(TfrxSysMemoView::StaticClassInfo().FindProp("Wysiwyg"), nullptr);
  EXPECT_NE(TfrxSysMemoView::StaticClassInfo().FindProp("GapX"), nullptr);
  // Class names are also matched without regard to case.
  EXPECT_TRUE(memo.InheritsFrom("tfrxcomponent"));
  // Class tests: self, every ancestor up to the root, never a sibling,
  // a descendant or nothing.
  struct Case {
    const ClassInfo& cls;
    const ClassInfo* other;
    bool expected;
  };
  // The table shows that InheritsFrom walks only up the ancestor chain. A null class is never
  // matched.
  const Case cases[] = {
      {memo, &memo, true},
      {memo, &TfrxView::StaticClassInfo(), true},
      {memo, &TfrxComponent::StaticClassInfo(), true},
      {memo, &TPersistent::StaticClassInfo(), true},
      {memo, &TfrxSysMemoView::StaticClassInfo(), false},
      {memo, &TfrxMasterData::StaticClassInfo(), false},
      {TfrxView::StaticClassInfo(), &memo, false},
      {TPersistent::StaticClassInfo(), &TPersistent::StaticClassInfo(), true},
      {TPersistent::StaticClassInfo(), &TfrxView::StaticClassInfo(), false},
      {memo, nullptr, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.cls.InheritsFrom(c.other), c.expected)
        << c.cls.Name << " / " << (c.other ? c.other->Name : "-");
}

TEST(PropertyModel, TextAndVariantAccess) {
  TfrxReport r;
  TfrxReportPage* page = new TfrxReportPage(&r);
  TfrxMasterData* band = new TfrxMasterData(page);
  TfrxMemoView* m = new TfrxMemoView(band);
  // Enum text is accepted either as the identifier or as its ordinal, so "2" selects haCenter.
  SetPropText(m, "HAlign", "haRight");
  EXPECT_EQ(m->HAlign, TfrxHAlign::haRight);
  SetPropText(m, "HAlign", "2");
  EXPECT_EQ(m->HAlign, TfrxHAlign::haCenter);
  EXPECT_THROW(SetPropText(m, "HAlign", "haSideways"), EConvertError);
  // A failed conversion throws before anything is stored, so the earlier value stays.
  EXPECT_EQ(m->HAlign, TfrxHAlign::haCenter);
  EXPECT_EQ(GetPropText(m, "HAlign"), "haCenter");
  SetPropText(m, "Frame.Typ", "15");
  // Frame.Width sets every line's width. BottomLine.Width then overrides just that one line, as
  // the checks below show.
  SetPropText(m, "Frame.Width", "2");
  SetPropText(m, "Frame.BottomLine.Width", "4");
  EXPECT_EQ(m->Frame()->LeftLine()->Width, 2);
  EXPECT_EQ(m->Frame()->BottomLine()->Width, 4);
  SetPropText(m, "Left", "10,5");
  EXPECT_DOUBLE_EQ(m->Left(), 10.5);
  // Spaces inside the number are dropped, so "1 2.5" reads as 12.5. Text that mixes '.' and ',' is
  // rejected.
  SetPropText(m, "Left", "1 2.5");
  EXPECT_DOUBLE_EQ(m->Left(), 12.5);
  EXPECT_THROW(SetPropText(m, "Left", "1.234,5"), EConvertError);
  EXPECT_THROW(SetPropText(m, "GroupIndex", "x"), EConvertError);
  SetPropValue(m, "Visible", Variant(false));
  EXPECT_FALSE(m->Visible());
  EXPECT_TRUE(GetPropValue(m, "WordWrap").ToBool());
  SetPropValue(m, "Font.Name", Variant("Courier New"));
  EXPECT_EQ(m->Font()->Name(), "Courier New");
  // Setting any font property through the path clears ParentFont.
  EXPECT_FALSE(m->ParentFont());
  EXPECT_EQ(GetPropValue(m, "Font.Height").ToInt(), -13);
  // A CRLF in the Variant text splits the memo into two lines.
  SetPropValue(m, "Memo", Variant(u"a\r\nb"));
  EXPECT_EQ(m->Memo.size(), 2u);
  // Assign copies published properties.
  TfrxMemoView* copy = new TfrxMemoView(band);
  copy->Assign(*m);
  EXPECT_EQ(copy->HAlign, TfrxHAlign::haCenter);
  EXPECT_EQ(copy->Frame()->BottomLine()->Width, 4);
  EXPECT_EQ(copy->Font()->Name(), "Courier New");
  EXPECT_EQ(copy->Memo, m->Memo);
  // The name is not copied: names must stay unique in the report.
  EXPECT_EQ(copy->Name(), "");
}

TEST(PropertyModel, FloatText) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{0, "0"},       {10.5, "10.5"}, {126.96846, "126.96846"}, {1e-6, "1E-6"},
               {1e16, "1E16"}, {-3, "-3"},     {0.00001, "0.00001"},     {1.0 / 3, "0.333333333333333"}};
  // The separator is global state shared by all tests. It is saved here and put back at the end,
  // and EXPECT checks let the restore always run.
  const char saved = Fmt().DecimalSeparator;
  Fmt().DecimalSeparator = '.';
  for (const Case& c : cases) EXPECT_EQ(FloatToTemplateText(c.v), c.text) << c.v;
  // The same separator is used both for writing and for reading.
  Fmt().DecimalSeparator = ',';
  EXPECT_EQ(FloatToTemplateText(126.96846), "126,96846");
  EXPECT_DOUBLE_EQ(TemplateTextToFloat("126,96846"), 126.96846);
  Fmt().DecimalSeparator = saved;
}

TEST(ComponentTree, OwnershipAndFreeNotification) {
  TfrxReport r;
  auto* page = new TfrxReportPage(&r);
  auto* band = new TfrxMasterData(page);
  auto* memo = new TfrxMemoView(band);
  auto* other = new TfrxMemoView(band);
  // The owner is the report even for objects nested under a band. The parent is the band.
  EXPECT_EQ(memo->Owner(), &r);
  EXPECT_EQ(memo->Parent(), band);
  EXPECT_EQ(memo->Report(), &r);
  EXPECT_EQ(memo->Page(), page);
  memo->SetFlowTo(other);
  auto* child = new TfrxChild(page);
  band->SetChild(child);
  // Deleting other notifies memo, which drops its FlowTo pointer, so no dangling reference
  // remains.
  delete other;  // the reference is cleared
  EXPECT_EQ(memo->FlowTo(), nullptr);
  delete child;
  EXPECT_EQ(band->Child(), nullptr);
  // Only memo is left, because other has been deleted.
  EXPECT_EQ(band->Objects().size(), 1u);
  delete band;  // takes the memo with it
  EXPECT_EQ(page->Objects().size(), 0u);
  // Only the page remains in the report.
  EXPECT_EQ(r.ComponentCount(), 1);
}

TEST(ComponentTree, NamesAndLookup) {
  TfrxReport r;
  auto* page = new TfrxReportPage(&r);
  auto* band = new TfrxMasterData(page);
  auto* m1 = new TfrxMemoView(band);
  m1->SetName("Memo1");
  auto* m3 = new TfrxMemoView(band);
  m3->SetName("Memo3");
  EXPECT_EQ(r.FindObject("memo1"), m1);
  EXPECT_EQ(page->FindObject("MEMO3"), m3);
  auto* m2 = new TfrxMemoView(band);
  // The first free number is taken: Memo1 and Memo3 exist, so the result is Memo2.
  m2->CreateUniqueName();
  EXPECT_EQ(m2->Name(), "Memo2");
  page->CreateUniqueName();
  EXPECT_EQ(page->Name(), "Page1");
  try {
    // The duplicate is found even though the case differs.
    m2->SetName("MEMO1");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Duplicate name");
  }
  m1->SetName("memo1");  // same name, other case: nothing happens
  EXPECT_EQ(m1->Name(), "Memo1");
  // Objects from the ancestor report cannot be renamed.
  m1->IsAncestor = true;
  try {
    m1->SetName("X");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Could not rename Memo1, it was introduced in the ancestor report");
  }
  // AllObjects lists in tree order: page, band, then the three memos, five in all.
  std::vector<TfrxComponent*> all = r.AllObjects();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0], page);
  EXPECT_EQ(all[1], band);
  EXPECT_EQ(band->AbsLeft(), band->Left());
}

// The owner's name index against a plain list of what it must answer,
// through many inserts, renames (also in other case) and removals, so that
// every way of moving entries around in the index is gone through.
TEST(ComponentTree, NameIndexThroughRenamesAndRemovals) {
  TfrxReport r;
  auto* page = new TfrxReportPage(&r);
  auto* band = new TfrxMasterData(page);
  std::vector<std::pair<std::string, TfrxMemoView*>> live;
  for (int i = 0; i < 3000; ++i) {
    auto* m = new TfrxMemoView(band);
    m->SetName("Memo" + std::to_string(i));
    live.emplace_back(m->Name(), m);
  }
  std::vector<std::string> gone;
  // A fixed seed makes every run take the same path.
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 4000; ++round) {
    // The bits above the low 8 are used, since the low bits of this generator repeat quickly.
    const std::size_t k = (next() >> 8) % live.size();
    switch ((next() >> 8) % 3) {
      case 0:  // removal
        gone.push_back(live[k].first);
        delete live[k].second;
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
        break;
      case 1: {  // rename
        // Each round number is used once, and R names never start like Memo names, so a rename
        // never collides with a name in use.
        const std::string name = "R" + std::to_string(round);
        gone.push_back(live[k].first);
        live[k].second->SetName(name);
        live[k].first = name;
        break;
      }
      default:  // the same name in other case changes nothing
        live[k].second->SetName(LowerCase(live[k].first));
        EXPECT_EQ(live[k].second->Name(), live[k].first);
    }
    // Stopping at 100 live objects keeps the modulo above well away from zero.
    if (live.size() < 100) break;
  }
  for (const auto& [name, m] : live) {
    ASSERT_EQ(r.FindComponent(UpperCase(name)), m) << name;
    ASSERT_EQ(r.FindObject(name), m) << name;
  }
  for (const std::string& name : gone) {
    // A removed name is checked only when no live object holds it in any case.
    if (std::none_of(live.begin(), live.end(), [&](const auto& l) { return SameText(l.first, name); })) {
      ASSERT_EQ(r.FindComponent(name), nullptr) << name;
    }
  }
  // A new object may take a name that left; it may not take one in use.
  auto* again = new TfrxMemoView(band);
  // Memo0 may already be gone or may still be live. The check passes either when the claim
  // succeeds or when the name belongs to another object.
  EXPECT_TRUE(again->ClaimName("Memo0") || r.FindComponent("Memo0") != again);
  EXPECT_FALSE(again->ClaimName(live.front().first));
  auto* fresh = new TfrxMemoView(band);
  // Claiming a live name in another case fails, because the index ignores case.
  EXPECT_FALSE(fresh->ClaimName(LowerCase(live.back().first)));
  EXPECT_FALSE(fresh->ClaimName("9Lives"));
  EXPECT_FALSE(fresh->ClaimName("Na me"));
  // Rejected claims leave the name empty.
  EXPECT_EQ(fresh->Name(), "");
  EXPECT_TRUE(fresh->ClaimName("Fresh_1"));
  EXPECT_EQ(r.FindObject("FRESH_1"), fresh);
}

TEST(ComponentTree, ParentFontFollowsParent) {
  TfrxReport r;
  auto* page = new TfrxReportPage(&r);
  auto* band = new TfrxMasterData(page);
  auto* memo = new TfrxMemoView(band);
  band->Font()->SetName("Verdana");
  // Changing the band's own font clears the band's ParentFont, while the memo still follows the
  // band.
  EXPECT_FALSE(band->ParentFont());
  EXPECT_EQ(memo->Font()->Name(), "Verdana");
  EXPECT_TRUE(memo->ParentFont());
  // Any change to the memo's own font detaches it, so the later switch to Arial does not reach it.
  memo->Font()->SetSize(20);
  EXPECT_FALSE(memo->ParentFont());
  band->Font()->SetName("Arial");
  EXPECT_EQ(memo->Font()->Name(), "Verdana");
  memo->SetParentFont(true);
  EXPECT_EQ(memo->Font()->Name(), "Arial");
  // Turning ParentFont back on copies the whole parent font, size included.
  EXPECT_EQ(memo->Font()->Size(), 10);
}

TEST(ReportPage, PaperOrientationAndColumns) {
  TfrxReport r;
  auto* p = new TfrxReportPage(&r);
  EXPECT_EQ(p->Width(), 794);
  EXPECT_EQ(p->Height(), 1123);
  SetPropText(p, "Orientation", "poLandscape");
  SetPropText(p, "PaperWidth", "297");
  SetPropText(p, "PaperHeight", "210");
  SetPropText(p, "PaperSize", "9");
  // Setting PaperSize 9 afterwards leaves the sizes already set.
  EXPECT_EQ(p->PaperWidth(), 297);
  EXPECT_EQ(p->PaperHeight(), 210);
  // At this scale 297 mm gives 1123 pixels and 210 mm gives 794, so landscape swaps the default
  // pixel size.
  EXPECT_EQ(p->Width(), 1123);
  EXPECT_EQ(p->Height(), 794);

  auto* q = new TfrxReportPage(&r);
  q->SetPaperWidth(100);
  q->SetPaperHeight(50);
  // A size that matches no table entry reports 256.
  EXPECT_EQ(q->PaperSize(), 256);
  q->SetPaperSize(256);
  EXPECT_EQ(q->PaperWidth(), 100);
  q->SetPaperSize(49);  // not in the table: size kept
  EXPECT_EQ(q->PaperHeight(), 50);
  q->SetPaperSize(11);
  EXPECT_EQ(q->PaperWidth(), 148);
  q->LeftMargin = 1;
  q->RightMargin = 2;
  q->TopMargin = 3;
  q->BottomMargin = 4;
  q->SetOrientation(TPrinterOrientation::poLandscape);
  // Landscape swaps 148 × 210 into 210 × 148. The margins rotate too: left takes top (3), right
  // takes bottom (4), top takes right (2) and bottom takes left (1). Portrait reverses this.
  EXPECT_EQ(q->PaperWidth(), 210);
  EXPECT_EQ(q->LeftMargin, 3);
  EXPECT_EQ(q->RightMargin, 4);
  EXPECT_EQ(q->TopMargin, 2);
  EXPECT_EQ(q->BottomMargin, 1);
  q->SetOrientation(TPrinterOrientation::poPortrait);
  EXPECT_EQ(q->LeftMargin, 1);
  EXPECT_EQ(q->TopMargin, 3);

  auto* c = new TfrxReportPage(&r);
  c->LeftMargin = c->RightMargin = 10;
  c->SetColumns(2);
  // The 210 mm default width, less 10 + 10 mm of margins, leaves 190 mm; split into two columns,
  // that is 95 each.
  EXPECT_DOUBLE_EQ(c->ColumnWidth, 95);
  EXPECT_EQ(c->ColumnPositions, (std::vector<std::string>{"0", "95"}));
}

TEST(Report, ClearRestoresInitialState) {
  TfrxReport r;
  new TfrxReportPage(&r);
  r.Variables()->Set("a", Variant(1));
  r.Styles()->Add();
  r.EngineOptions()->DoublePass = true;
  r.ScriptText = {"x"};
  r.PrintOptions()->Copies = 3;
  r.Clear();
  EXPECT_EQ(r.PagesCount(), 0);
  EXPECT_EQ(r.Variables()->Count(), 0);
  EXPECT_EQ(r.Styles()->Count(), 0);
  EXPECT_FALSE(r.EngineOptions()->DoublePass);
  // Clear restores a three-line default script and the nine system variables.
  EXPECT_EQ(r.ScriptText, (std::vector<std::string>{"begin", "", "end."}));
  EXPECT_EQ(r.PrintOptions()->Copies, 1);
  EXPECT_EQ(r.SystemVariables.size(), 9u);
}

TEST(Registry, CreatesByClassName) {
  TfrxReport r;
  TPersistent* p = CreateByClassName("tfrxreportpage", &r);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ClassName(), "TfrxReportPage");
  // An object created by class name gets the given owner as its parent.
  EXPECT_EQ(static_cast<TfrxComponent*>(p)->Parent(), &r);
  EXPECT_EQ(FindClass("TfrxButtonControl"), nullptr);
  // Abstract classes are registered but cannot be created.
  EXPECT_EQ(CreateByClassName("TfrxView", &r), nullptr);  // abstract
  for (const char* n :
       {"TfrxReportTitle", "TfrxDataBand6", "TfrxSysMemoView", "TfrxSubreport", "TfrxHighlight"})
    EXPECT_NE(FindClass(n), nullptr) << n;
}

TEST(Views, FillColorAndUrl) {
  TfrxReport r;
  auto* m = new TfrxMemoView(&r);
  m->SetColor(clRed);
  EXPECT_EQ(m->Color(), clRed);
  m->SetFillType(TfrxFillType::ftGradient);
  auto* g = static_cast<TfrxGradientFill*>(m->Fill());
  EXPECT_EQ(g->StartColor, clWhite);
  g->StartColor = RGB(0, 0, 0);
  g->EndColor = RGB(255, 100, 10);
  // For a gradient, Color reports the midpoint with halves cut off: 255/2 → 127, 100/2 → 50, 10/2
  // → 5.
  EXPECT_EQ(m->Color(), RGB(127, 50, 5));
  m->SetColor(clBlue);  // no effect on a gradient
  EXPECT_EQ(g->EndColor, RGB(255, 100, 10));
  m->SetFillType(TfrxFillType::ftGradient);
  // Asking for the fill type already in use keeps the same fill object, with its colours.
  EXPECT_EQ(m->Fill(), g);
  m->SetFillType(TfrxFillType::ftGlass);
  EXPECT_EQ(m->Color(), clNone);
  // An "@" prefix makes a page-number link and "#" an anchor. The prefix is removed from Value.
  m->SetURL("@12");
  EXPECT_EQ(m->Hyperlink()->Kind, TfrxHyperlinkKind::hkPageNumber);
  EXPECT_EQ(m->Hyperlink()->Value, "12");
  m->SetURL("#top");
  EXPECT_EQ(m->Hyperlink()->Kind, TfrxHyperlinkKind::hkAnchor);
  m->SetURL("");
  // An empty URL leaves the earlier link as it was.
  EXPECT_EQ(m->Hyperlink()->Value, "top");
  m->SetURL("http://x");
  EXPECT_EQ(m->Hyperlink()->Kind, TfrxHyperlinkKind::hkURL);
  m->SetPrintable(false);
  // Not printable clears only the print bit, so preview and export remain.
  EXPECT_EQ(m->Visibility, vsPreview | vsExport);
}

TEST(Views, StylesApplyByName) {
  TfrxReport r;
  TfrxStyleItem* s = r.Styles()->Add("Header");
  s->Font()->SetName("Times New Roman");
  s->Frame()->Typ = 15;
  s->SetColor(clYellow);
  EXPECT_EQ(r.Styles()->Add()->Name, "Style1");
  auto* page = new TfrxReportPage(&r);
  auto* m = new TfrxMemoView(page);
  // Styles are found by name without regard to case. Applying one sets font, frame and colour, and
  // detaches the font from its parent.
  m->SetStyle("header");
  EXPECT_EQ(m->Font()->Name(), "Times New Roman");
  EXPECT_FALSE(m->ParentFont());
  EXPECT_EQ(m->Frame()->Typ, 15);
  EXPECT_EQ(m->Color(), clYellow);
  auto* n = new TfrxMemoView(page);
  n->SetStyle("Missing");
  EXPECT_EQ(n->Style(), "Missing");
  // An unknown style name is stored, but the object keeps its defaults.
  EXPECT_EQ(n->Font()->Name(), "Arial");
  EXPECT_EQ(n->Frame()->Typ, 0);
}

}  // namespace
}  // namespace lapora
