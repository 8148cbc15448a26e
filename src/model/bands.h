// Bands: the horizontal strips of a report page and the roles they play.
#pragma once

#include <string>

#include "model/component.h"
#include "model/view_parts.h"

namespace lapora {

class TfrxChild;

// Gap margins of a band's fill, all zero by default.
class TfrxFillGap : public TPersistent {
 public:
  LAPORA_CLASS_INFO()
  int Top = 0, Left = 0, Bottom = 0, Right = 0;
};

class TfrxBand : public TfrxReportComponent {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxBand(TComponent* owner);

  bool Vertical = false;
  std::uint8_t Restrictions = 0;
  std::string OnBeforePrint, OnAfterPrint, OnAfterCalcHeight;
  // fillGap_ is mutable so this const getter can hand out a writable pointer; the object is
  // embedded in the band, so the caller must never delete it.
  TfrxFillGap* FillGap() const { return &fillGap_; }
  LAPORA_FILL_MEMBERS

  // Own properties of the band kinds (published per kind).
  bool AllowSplit = false, KeepChild = false, PrintChildIfInvisible = false, StartNewPage = false,
       Stretched = false, PrintOnFirstPage = true, PrintOnLastPage = true, ReprintOnNewPage = false,
       KeepTogether = false, ResetPageNumbers = false, PrintOnTop = false, HideIfSingleDataRecord = false;
  // The child band is not owned: the band never deletes it, and it is changed only through
  // SetChild.
  TfrxChild* Child() const { return child_; }
  void SetChild(TfrxChild* c);

 private:
  // Embedded, so it lives and dies with the band.
  mutable TfrxFillGap fillGap_;
  TfrxChild* child_ = nullptr;
};

// Declares a band kind that adds no members, only its own class info, and takes over Base's
// constructors.
#define LAPORA_BAND_CLASS(Name, Base) \
  class Name : public Base {          \
   public:                            \
    LAPORA_CLASS_INFO()               \
    using Base::Base;                 \
  }

LAPORA_BAND_CLASS(TfrxReportTitle, TfrxBand);
LAPORA_BAND_CLASS(TfrxReportSummary, TfrxBand);
LAPORA_BAND_CLASS(TfrxPageHeader, TfrxBand);
LAPORA_BAND_CLASS(TfrxPageFooter, TfrxBand);
LAPORA_BAND_CLASS(TfrxHeader, TfrxBand);
LAPORA_BAND_CLASS(TfrxFooter, TfrxBand);
LAPORA_BAND_CLASS(TfrxGroupFooter, TfrxBand);
LAPORA_BAND_CLASS(TfrxColumnHeader, TfrxBand);
LAPORA_BAND_CLASS(TfrxColumnFooter, TfrxBand);
LAPORA_BAND_CLASS(TfrxChild, TfrxBand);
LAPORA_BAND_CLASS(TfrxOverlay, TfrxBand);
LAPORA_BAND_CLASS(TfrxNullBand, TfrxBand);

// Group header: Condition, OutlineText and DrillName are strings published empty by default; the
// drill-down flags default to false.
class TfrxGroupHeader : public TfrxBand {
 public:
  LAPORA_CLASS_INFO()
  using TfrxBand::TfrxBand;
  std::string Condition, OutlineText, DrillName;
  bool DrillDown = false, ExpandDrillDown = false, ShowFooterIfDrillDown = false,
       ShowChildIfDrillDown = false;
};

// Base of the data band kinds; by itself it reports level 1, the same as TfrxMasterData.
class TfrxDataBand : public TfrxBand {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxDataBand(TComponent* owner) : TfrxBand(owner) {}
  int Columns = 0;
  double ColumnWidth = 0, ColumnGap = 0;
  bool FooterAfterEach = false, KeepFooter = false, KeepHeader = false, PrintIfDetailEmpty = false;
  std::string Filter, OutlineText, OnMasterDetail;
  int RowCount = 0;
  // The dataset is not owned; DataSet and DataSetName stay in step through their setters.
  TfrxComponent* DataSet() const { return dataSet_; }
  void SetDataSet(TfrxComponent* ds);
  std::string DataSetName() const;
  void SetDataSetName(const std::string& name);
  // Nesting level 1..6 of the data band kind.
  virtual int Level() const { return 1; }

 private:
  // dataSetName_ is the fallback name used while dataSet_ is null.
  TfrxComponent* dataSet_ = nullptr;
  std::string dataSetName_;
};

// Each data band kind only overrides Level with its fixed number, from 1 for TfrxMasterData to 6
// for TfrxDataBand6.
#define LAPORA_DATABAND_CLASS(Name, Lvl)       \
  class Name : public TfrxDataBand {           \
   public:                                     \
    LAPORA_CLASS_INFO()                        \
    using TfrxDataBand::TfrxDataBand;          \
    int Level() const override { return Lvl; } \
  }

LAPORA_DATABAND_CLASS(TfrxMasterData, 1);
LAPORA_DATABAND_CLASS(TfrxDetailData, 2);
LAPORA_DATABAND_CLASS(TfrxSubdetailData, 3);
LAPORA_DATABAND_CLASS(TfrxDataBand4, 4);
LAPORA_DATABAND_CLASS(TfrxDataBand5, 5);
LAPORA_DATABAND_CLASS(TfrxDataBand6, 6);

}  // namespace lapora
