// Pages of a report: printed report pages (paper, orientation, margins,
// columns), data pages that hold database components, and dialog pages.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "model/component.h"
#include "model/view_parts.h"

namespace lapora {

enum class TPrinterOrientation : std::uint8_t { poPortrait, poLandscape };
enum class TfrxDuplexMode : std::uint8_t { dmNone, dmVertical, dmHorizontal, dmSimplex };

// Paper size in millimetres of a standard paper code; false for codes not in the table.
bool GetPaperSize(int code, double& width, double& height);

class TfrxPage : public TfrxComponent {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxPage(TComponent* owner);
};

// A picture as templates carry it: the graphic class name and the graphic's
// own bytes, kept exactly as read (binary entry "Data" of its PropData).
// Decoding is the drawing layer's business.
class TfrxPictureData : public TPersistent {
 public:
  LAPORA_CLASS_INFO()
  TfrxPictureData() = default;
  TfrxPictureData(std::string cls, std::string data) : GraphicClass(std::move(cls)), Data(std::move(data)) {}
  std::string GraphicClass;  // "TBitmap", "TMetafile", "TIcon", "TJPEGImage", "TPngImage", "TGIFImage", ...
  std::string Data;          // the graphic's own data
  bool Empty() const { return GraphicClass.empty() && Data.empty(); }
  void Set(std::string cls, std::string data);
  void Assign(const TPersistent& source) override;
  void WriteBinaryProps(std::vector<PropEntry>& out) const override;
  bool ReadBinaryProp(const PropEntry& entry) override;
  std::function<void()> OnChange;
};

class TfrxReportPage : public TfrxPage {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxReportPage(TComponent* owner);
  ~TfrxReportPage() override;

  TPrinterOrientation Orientation() const { return orientation_; }
  void SetOrientation(TPrinterOrientation v);
  double PaperWidth() const { return paperWidth_; }
  void SetPaperWidth(double v);
  double PaperHeight() const { return paperHeight_; }
  void SetPaperHeight(double v);
  int PaperSize() const { return paperSize_; }
  void SetPaperSize(int v);
  int Columns() const { return columns_; }
  void SetColumns(int v);

  double LeftMargin = 0, RightMargin = 0, TopMargin = 0, BottomMargin = 0;
  bool MirrorMargins = false;
  double ColumnWidth = 0;
  std::vector<std::string> ColumnPositions;
  int Bin = 7, BinOtherPages = 7;
  bool BackPictureVisible = true, BackPicturePrintable = true;
  TfrxPictureData* BackPicture() const { return &backPicture_; }
  int PageCount = 1;
  TfrxDuplexMode Duplex = TfrxDuplexMode::dmNone;
  bool EndlessHeight = false, EndlessWidth = false, LargeDesignHeight = false;
  std::string OutlineText;
  bool PrintIfEmpty = true, PrintOnPreviousPage = false, ResetPageNumbers = false, TitleBeforeHeader = true;
  std::vector<std::string> HGuides, VGuides;
  std::string OnBeforePrint, OnAfterPrint, OnManualBuild;

  TfrxFrame* Frame() const { return &frame_; }
  TfrxComponent* DataSet() const { return dataSet_; }
  void SetDataSet(TfrxComponent* ds);
  std::string DataSetName() const;
  void SetDataSetName(const std::string& name);
  LAPORA_FILL_MEMBERS

  void WriteBinaryProps(std::vector<PropEntry>& out) const override;
  bool ReadBinaryProp(const PropEntry& entry) override;

  // Width and Height in pixels from the paper size.
  void UpdateDimensions();

 private:
  TPrinterOrientation orientation_ = TPrinterOrientation::poPortrait;
  double paperWidth_ = 210, paperHeight_ = 297;
  int paperSize_ = 9;
  int columns_ = 0;
  mutable TfrxFrame frame_;
  mutable TfrxPictureData backPicture_;
  TfrxComponent* dataSet_ = nullptr;
  std::string dataSetName_;
};

class TfrxDataPage : public TfrxPage {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxDataPage(TComponent* owner);
};

class TfrxDialogPage : public TfrxPage {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxDialogPage(TComponent* owner);
  int BorderStyle = 2;  // bsSizeable
  std::string Caption;
  TColor Color = clBtnFace;
  double ClientWidth = 0, ClientHeight = 0;
  int Position = 0;     // poDesigned
  int WindowState = 0;  // wsNormal
  std::string OnActivate, OnClick, OnDeactivate, OnHide, OnKeyDown, OnKeyPress, OnKeyUp, OnResize, OnShow,
      OnCloseQuery;
};

// Non-visual components placed on pages (data sets, databases, dialog
// helpers). Their designer position comes as the binary entries pLeft/pTop,
// which are kept as they are.
class TfrxDialogComponent : public TfrxReportComponent {
 public:
  LAPORA_CLASS_INFO()
  using TfrxReportComponent::TfrxReportComponent;
};

// Name under which a data set component is known to expressions: its
// published UserName when it has one, else its component name.
std::string DataSetUserName(const TfrxComponent* ds);
// Resolves a data set name for a report. Data set modules register a
// resolver at start-up; without one, the report's objects and its DataSets
// list are searched by user name.
using DataSetResolver = TfrxComponent* (*)(TfrxReport* report, std::string_view name);
void SetDataSetResolver(DataSetResolver resolver);
TfrxComponent* ResolveDataSet(TfrxReport* report, std::string_view name);

}  // namespace lapora
