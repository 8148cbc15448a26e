/*
 * Registers the published properties, defaults and events of each report band kind with the
 * class-information system, and implements the reference setters of bands and data bands. Each
 * StaticClassInfo builds its ClassInfo once in a function-local static and chains onto its
 * parent's info, so every kind inherits TfrxBand's fill, fill gap, font, geometry, restrictions,
 * visibility and print events. The kind-specific fields all live on TfrxBand; each kind publishes
 * only its own subset of them through the P_* shorthands expanded inside BAND_INFO. Only the
 * concrete kinds call Creator(); TfrxBand and TfrxDataBand are registered without it. A data band
 * keeps both a dataset pointer and a dataset name, so the name survives while no dataset can be
 * resolved.
 */
#include "model/bands.h"

#include "model/pages.h"
#include "model/report.h"

namespace lapora {

// Member names of the Restrictions set, shared by every band kind through TfrxBand's registration;
// the position of each name in the list fixes the member it stands for.
const EnumInfo& RestrictionIdents() {
  static const EnumInfo e{"TfrxRestrictions",
                          {"rfDontModify", "rfDontSize", "rfDontMove", "rfDontDelete", "rfDontEdit"}};
  return e;
}

const ClassInfo& TfrxFillGap::StaticClassInfo() {
  using G = TfrxFillGap;
  // The four gap margins are plain integers, each published with default 0, matching the member
  // initializers in the header.
  static const ClassInfo info = ClassBuilder<G>("TfrxFillGap", &TPersistent::StaticClassInfo())
                                    .Integer<&G::Top>("Top", 0)
                                    .Integer<&G::Left>("Left", 0)
                                    .Integer<&G::Bottom>("Bottom", 0)
                                    .Integer<&G::Right>("Right", 0)
                                    .Build();
  return info;
}

TfrxBand::TfrxBand(TComponent* owner) : TfrxReportComponent(owner) {}

void TfrxBand::SetChild(TfrxChild* c) {
  // A band may not be its own child: passing the band itself clears the link instead. Only this
  // direct self-link is caught here.
  if (c == static_cast<TfrxBand*>(this)) c = nullptr;
  SetReference(child_, c);
}

const ClassInfo& TfrxBand::StaticClassInfo() {
  using B = TfrxBand;
  // Built inside a lambda because AddFill, AddFont and AddGeometry take the builder as an argument
  // instead of chaining; the lambda runs once, when the static is first initialized.
  static const ClassInfo info = [] {
    ClassBuilder<B> b("TfrxBand", &TfrxReportComponent::StaticClassInfo());
    AddFill(b);
    b.Object<&B::FillGap>("FillGap", TfrxFillGap::StaticClassInfo());
    AddFont(b);
    AddGeometry(b);
    // Restrictions defaults to 0, no member set. Visible goes through TfrxComponent's getter and
    // SetVisible, so a value read back takes the same path as a change made in code.
    b.Set<&B::Restrictions>("Restrictions", RestrictionIdents(), 0)
        .Bool<&B::Vertical>("Vertical", false)
        .Bool<&TfrxComponent::Visible, &TfrxComponent::SetVisible>("Visible", true)
        .Event<&B::OnAfterCalcHeight>("OnAfterCalcHeight")
        .Event<&B::OnAfterPrint>("OnAfterPrint")
        .Event<&B::OnBeforePrint>("OnBeforePrint");
    return b.Build();
  }();
  return info;
}

// Shorthands for the kind-specific properties.
#define P_ALLOWSPLIT(T) .template Bool<&TfrxBand::AllowSplit>("AllowSplit", false)
// Each shorthand ignores its T argument and expands to a builder call that starts with a dot, so
// shorthands chain directly after a ClassBuilder expression or after each other. P_CHILD passes
// TfrxChild::StaticClassInfo as a function, not its result; this matters for TfrxChild, whose own
// info uses P_CHILD, because calling it here would re-enter the static still being initialized.
#define P_CHILD(T) \
  .template Reference<&TfrxBand::Child, &TfrxBand::SetChild>("Child", &TfrxChild::StaticClassInfo)
#define P_KEEPCHILD(T) .template Bool<&TfrxBand::KeepChild>("KeepChild", false)
#define P_PCII(T) .template Bool<&TfrxBand::PrintChildIfInvisible>("PrintChildIfInvisible", false)
#define P_STARTNEWPAGE(T) .template Bool<&TfrxBand::StartNewPage>("StartNewPage", false)
#define P_STRETCHED(T) .template Bool<&TfrxBand::Stretched>("Stretched", false)
#define P_REPRINT(T) .template Bool<&TfrxBand::ReprintOnNewPage>("ReprintOnNewPage", false)
#define P_KEEPTOGETHER(T) .template Bool<&TfrxBand::KeepTogether>("KeepTogether", false)

// Chains the kind's info onto TfrxBand's, appends Props (which may be empty, as for
// TfrxColumnFooter and TfrxNullBand) and adds Creator; #Name turns the class name into the
// registered name string.
#define BAND_INFO(Name, Props)                                                           \
  const ClassInfo& Name::StaticClassInfo() {                                             \
    static const ClassInfo info =                                                        \
        ClassBuilder<Name>(#Name, &TfrxBand::StaticClassInfo()) Props.Creator().Build(); \
    return info;                                                                         \
  }

// Kinds differ only in which TfrxBand fields they publish; a field a kind leaves out keeps its
// member default. The defaults given here equal those initializers, e.g. PrintOnFirstPage and
// PrintOnLastPage true for the page footer.
BAND_INFO(TfrxReportTitle, P_ALLOWSPLIT() P_CHILD() P_KEEPCHILD() P_PCII() P_STARTNEWPAGE() P_STRETCHED())
BAND_INFO(TfrxReportSummary, P_ALLOWSPLIT() P_CHILD() P_KEEPCHILD() P_PCII() P_STARTNEWPAGE() P_STRETCHED())
BAND_INFO(TfrxPageHeader, P_CHILD() P_PCII().template Bool<&TfrxBand::PrintOnFirstPage>("PrintOnFirstPage",
                                                                                        true) P_STRETCHED())
BAND_INFO(TfrxPageFooter, .template Bool<&TfrxBand::PrintOnFirstPage>("PrintOnFirstPage", true)
                              .template Bool<&TfrxBand::PrintOnLastPage>("PrintOnLastPage", true))
BAND_INFO(TfrxHeader,
          P_ALLOWSPLIT() P_CHILD() P_KEEPCHILD() P_PCII() P_REPRINT() P_STARTNEWPAGE() P_STRETCHED())
BAND_INFO(TfrxFooter, P_ALLOWSPLIT() P_CHILD() P_KEEPCHILD() P_PCII() P_STRETCHED())
BAND_INFO(TfrxGroupFooter, P_ALLOWSPLIT() P_CHILD().template Bool<&TfrxBand::HideIfSingleDataRecord>(
                               "HideIfSingleDataRecord", false) P_KEEPCHILD() P_PCII() P_STRETCHED())
BAND_INFO(TfrxColumnHeader, P_CHILD() P_STRETCHED())
BAND_INFO(TfrxColumnFooter, )
BAND_INFO(TfrxChild, P_ALLOWSPLIT() P_CHILD() P_KEEPCHILD() P_PCII() P_STARTNEWPAGE() P_STRETCHED())
BAND_INFO(TfrxOverlay, .template Bool<&TfrxBand::PrintOnTop>("PrintOnTop", false))
BAND_INFO(TfrxNullBand, )

const ClassInfo& TfrxGroupHeader::StaticClassInfo() {
  using G = TfrxGroupHeader;
  // Adds the grouping and drill-down fields of TfrxGroupHeader to the shared shorthands;
  // ResetPageNumbers, though a TfrxBand field, is published by no other kind in this file.
  static const ClassInfo info =
      ClassBuilder<G>("TfrxGroupHeader", &TfrxBand::StaticClassInfo()) P_ALLOWSPLIT() P_CHILD()
          .String<&G::Condition>("Condition")
          .Bool<&G::DrillDown>("DrillDown", false)
          .String<&G::DrillName>("DrillName")
          .Bool<&G::ExpandDrillDown>("ExpandDrillDown", false) P_KEEPCHILD() P_KEEPTOGETHER()
          .String<&G::OutlineText>("OutlineText") P_PCII() P_REPRINT()
          .Bool<&TfrxBand::ResetPageNumbers>("ResetPageNumbers", false)
          .Bool<&G::ShowChildIfDrillDown>("ShowChildIfDrillDown", false)
          .Bool<&G::ShowFooterIfDrillDown>("ShowFooterIfDrillDown", false) P_STARTNEWPAGE() P_STRETCHED()
          .Creator()
          .Build();
  return info;
}

void TfrxDataBand::SetDataSet(TfrxComponent* ds) {
  // The stored name is refreshed from the new dataset's user name, and emptied when the reference
  // is cleared.
  SetReference(dataSet_, ds);
  dataSetName_ = ds ? DataSetUserName(ds) : std::string();
}

std::string TfrxDataBand::DataSetName() const {
  // A linked dataset's current user name wins, so renaming the dataset shows here; the stored
  // string is used only while no dataset is linked, e.g. when the name was read before the dataset
  // could be found.
  return dataSet_ ? DataSetUserName(dataSet_) : dataSetName_;
}

void TfrxDataBand::SetDataSetName(const std::string& name) {
  dataSetName_ = name;
  // The name is kept even when it resolves to nothing; in that case dataSet_ keeps whatever it
  // pointed to before.
  if (TfrxComponent* ds = ResolveDataSet(Report(), name)) SetReference(dataSet_, ds);
}

const ClassInfo& TfrxDataBand::StaticClassInfo() {
  using D = TfrxDataBand;
  // Both DataSet and DataSetName are published and each setter updates the other side; DataSet
  // accepts any TfrxComponent.
  static const ClassInfo info =
      ClassBuilder<D>("TfrxDataBand", &TfrxBand::StaticClassInfo()) P_ALLOWSPLIT() P_CHILD()
          .Integer<&D::Columns>("Columns", 0)
          .Float<&D::ColumnGap>("ColumnGap")
          .Float<&D::ColumnWidth>("ColumnWidth")
          .Reference<&D::DataSet, &D::SetDataSet>("DataSet", &TfrxComponent::StaticClassInfo)
          .String<&D::DataSetName, &D::SetDataSetName>("DataSetName")
          .String<&D::Filter>("Filter")
          .Bool<&D::FooterAfterEach>("FooterAfterEach", false) P_KEEPCHILD()
          .Bool<&D::KeepFooter>("KeepFooter", false)
          .Bool<&D::KeepHeader>("KeepHeader", false) P_KEEPTOGETHER()
          .String<&D::OutlineText>("OutlineText") P_PCII()
          .Bool<&D::PrintIfDetailEmpty>("PrintIfDetailEmpty", false)
          .Integer<&D::RowCount>("RowCount") P_STARTNEWPAGE() P_STRETCHED()
          .Event<&D::OnMasterDetail>("OnMasterDetail")
          .Build();
  return info;
}

// The numbered data band kinds publish nothing beyond TfrxDataBand's properties; they differ in
// class name and Level, and unlike TfrxDataBand each gets Creator.
#define DATABAND_INFO(Name)                                                            \
  const ClassInfo& Name::StaticClassInfo() {                                           \
    static const ClassInfo info =                                                      \
        ClassBuilder<Name>(#Name, &TfrxDataBand::StaticClassInfo()).Creator().Build(); \
    return info;                                                                       \
  }

DATABAND_INFO(TfrxMasterData)
DATABAND_INFO(TfrxDetailData)
DATABAND_INFO(TfrxSubdetailData)
DATABAND_INFO(TfrxDataBand4)
DATABAND_INFO(TfrxDataBand5)
DATABAND_INFO(TfrxDataBand6)

}  // namespace lapora
