/*
 * Implements the page classes and their property metadata, built once per class through
 * ClassBuilder. For report pages, the setters keep the paper size code, orientation, paper width
 * and height, margins and the pixel size (width_/height_, refreshed by UpdateDimensions)
 * consistent with each other. Data sets are referred to either by a component pointer or by a
 * name. Names are resolved through an optional process-wide resolver, falling back to a scan of
 * the report's objects. Picture data is stored in a binary form: a length-prefixed graphic class
 * name followed by the graphic's own bytes.
 */
#include "model/pages.h"

#include <cmath>

#include "base/conversions.h"
#include "base/strings.h"
#include "model/prop_stream.h"
#include "model/report.h"

namespace lapora {

namespace {

// One row of the standard paper table, which GetPaperSize looks up by code.
struct Paper {
  int code;
  int w, h;  // tenths of a millimetre
};

// GetPaperSize scans this table linearly and takes the first matching code. Codes that are not
// listed, such as 48 and 49, make GetPaperSize answer false.
const Paper kPapers[] = {
    {1, 2159, 2794},   {2, 2159, 2794},  {3, 2794, 4318},  {4, 4318, 2794},  {5, 2159, 3556},
    {6, 1397, 2159},   {7, 1842, 2667},  {8, 2970, 4200},  {9, 2100, 2970},  {10, 2100, 2970},
    {11, 1480, 2100},  {12, 2500, 3540}, {13, 1820, 2570}, {14, 2159, 3302}, {15, 2150, 2750},
    {16, 2540, 3556},  {17, 2794, 4318}, {18, 2159, 2794}, {19, 984, 2254},  {20, 1048, 2413},
    {21, 1143, 2635},  {22, 1207, 2794}, {23, 1270, 2921}, {24, 4318, 5588}, {25, 5588, 8636},
    {26, 8636, 11176}, {27, 1100, 2200}, {28, 1620, 2290}, {29, 3240, 4580}, {30, 2290, 3240},
    {31, 1140, 1620},  {32, 1140, 2290}, {33, 2500, 3530}, {34, 1760, 2500}, {35, 1760, 1250},
    {36, 1100, 2300},  {37, 984, 1905},  {38, 920, 1651},  {39, 3778, 2794}, {40, 2159, 3048},
    {41, 2159, 3302},  {42, 2500, 3530}, {43, 1000, 1480}, {44, 2286, 2794}, {45, 2540, 2794},
    {46, 3810, 2794},  {47, 2200, 2200}, {50, 2355, 3048}, {51, 2355, 3810}, {52, 2969, 4572},
    {53, 2354, 3223},  {54, 2101, 2794}, {55, 2100, 2970}, {56, 2355, 3048}, {57, 2270, 3560},
    {58, 3050, 4870},  {59, 2159, 3223}, {60, 2100, 3300}, {61, 1480, 2100}, {62, 1820, 2570},
    {63, 3220, 4450},  {64, 1740, 2350}, {65, 2010, 2760}, {66, 4200, 5940}, {67, 2970, 4200},
    {68, 3220, 4450},
};

// The position of each name in the list is the ordinal stored for it, so the order must not
// change. The function-local static is built once.
const EnumInfo& OrientationIdents() {
  static const EnumInfo e{"TPrinterOrientation", {"poPortrait", "poLandscape"}};
  return e;
}
const EnumInfo& DuplexIdents() {
  static const EnumInfo e{"TfrxDuplexMode", {"dmNone", "dmVertical", "dmHorizontal", "dmSimplex"}};
  return e;
}
const EnumInfo& BorderStyleIdents() {
  static const EnumInfo e{"TFormBorderStyle",
                          {"bsNone", "bsSingle", "bsSizeable", "bsDialog", "bsToolWindow", "bsSizeToolWin"}};
  return e;
}
const EnumInfo& PositionIdents() {
  static const EnumInfo e{"TPosition",
                          {"poDesigned", "poDefault", "poDefaultPosOnly", "poDefaultSizeOnly",
                           "poScreenCenter", "poDesktopCenter", "poMainFormCenter", "poOwnerFormCenter"}};
  return e;
}
const EnumInfo& WindowStateIdents() {
  static const EnumInfo e{"TWindowState", {"wsNormal", "wsMinimized", "wsMaximized"}};
  return e;
}

// Null by default. While it is null, ResolveDataSet scans the report's objects itself.
DataSetResolver g_resolver = nullptr;

}  // namespace

// Converts tenths of a millimetre to millimetres. For example, {9, 2100, 2970} yields 210 × 297.
// When the code is not found, width and height are left untouched.
bool GetPaperSize(int code, double& width, double& height) {
  for (const Paper& p : kPapers)
    if (p.code == code) {
      width = p.w / 10.0;
      height = p.h / 10.0;
      return true;
    }
  return false;
}

// ------------------------------------------------------------------ data set names

std::string DataSetUserName(const TfrxComponent* ds) {
  // A null component yields an empty name.
  if (!ds) return {};
  // UserName is used only when the class publishes it with a string getter and its value is not
  // empty. Otherwise the component name is used.
  if (const PropInfo* p = ds->ClassType().FindProp("UserName"); p && p->GetStr) {
    std::string u = p->GetStr(ds);
    if (!u.empty()) return u;
  }
  return ds->Name();
}

void SetDataSetResolver(DataSetResolver resolver) {
  g_resolver = resolver;
}

// An empty name never resolves, not even through the resolver. A registered resolver's answer is
// final, even when it is null. Without a resolver, the first object in AllObjects that inherits
// from TfrxDataSet and whose user name matches under SameText wins.
TfrxComponent* ResolveDataSet(TfrxReport* report, std::string_view name) {
  if (name.empty()) return nullptr;
  if (g_resolver) return g_resolver(report, name);
  if (!report) return nullptr;
  for (TfrxComponent* c : report->AllObjects())
    if (c->ClassType().InheritsFrom("TfrxDataSet") && SameText(DataSetUserName(c), name)) return c;
  return nullptr;
}

// ------------------------------------------------------------------ pages

const ClassInfo& TfrxPage::StaticClassInfo() {
  // The metadata is built on first use inside a function-local static, so the initialisation runs
  // once. Visible is registered with a default of true.
  static const ClassInfo info = [] {
    ClassBuilder<TfrxPage> b("TfrxPage", &TfrxComponent::StaticClassInfo());
    AddFont(b);
    b.Bool<&TfrxComponent::Visible, &TfrxComponent::SetVisible>("Visible", true);
    return b.Build();
  }();
  return info;
}

TfrxPage::TfrxPage(TComponent* owner) : TfrxComponent(owner) {}

const ClassInfo& TfrxReportPage::StaticClassInfo() {
  using P = TfrxReportPage;
  static const ClassInfo info = [] {
    ClassBuilder<P> b("TfrxReportPage", &TfrxPage::StaticClassInfo());
    // The paper properties go through their setters, and those setters depend on each other.
    // SetOrientation swaps the paper dimensions and rotates the margins, and SetPaperSize reads
    // its table entry under the current orientation.
    b.Enum<&P::Orientation, &P::SetOrientation>("Orientation", OrientationIdents(), 0)
        .Float<&P::PaperWidth, &P::SetPaperWidth>("PaperWidth")
        .Float<&P::PaperHeight, &P::SetPaperHeight>("PaperHeight")
        .Integer<&P::PaperSize, &P::SetPaperSize>("PaperSize")
        .Float<&P::LeftMargin>("LeftMargin")
        .Float<&P::RightMargin>("RightMargin")
        .Float<&P::TopMargin>("TopMargin")
        .Float<&P::BottomMargin>("BottomMargin")
        .Integer<&P::Columns, &P::SetColumns>("Columns", 0)
        .Float<&P::ColumnWidth>("ColumnWidth")
        .Strings<&P::ColumnPositions>("ColumnPositions")
        .Integer<&P::Bin>("Bin", 7)
        .Integer<&P::BinOtherPages>("BinOtherPages", 7)
        .Object<&P::BackPicture>("BackPicture", TfrxPictureData::StaticClassInfo())
        .Bool<&P::BackPicturePrintable>("BackPicturePrintable", true)
        .Bool<&P::BackPictureVisible>("BackPictureVisible", true);
    AddFill(b);
    // Color, added by AddFill, gets clNone as its registered default and is marked as stored. This
    // matches the fill colour that the constructor sets.
    b.Default("Color", clNone)
        .MakeStored("Color")
        .Reference<&P::DataSet, &P::SetDataSet>("DataSet", &TfrxComponent::StaticClassInfo)
        .String<&P::DataSetName, &P::SetDataSetName>("DataSetName")
        .Enum<&P::Duplex>("Duplex", DuplexIdents(), 0)
        .Bool<&P::EndlessHeight>("EndlessHeight", false)
        .Bool<&P::EndlessWidth>("EndlessWidth", false)
        .Object<&P::Frame>("Frame", TfrxFrame::StaticClassInfo())
        .Strings<&P::HGuides>("HGuides")
        .Bool<&P::LargeDesignHeight>("LargeDesignHeight", false)
        .Bool<&P::MirrorMargins>("MirrorMargins", false)
        .String<&P::OutlineText>("OutlineText")
        .Integer<&P::PageCount>("PageCount", 1)
        .Bool<&P::PrintIfEmpty>("PrintIfEmpty", true)
        .Bool<&P::PrintOnPreviousPage>("PrintOnPreviousPage", false)
        .Bool<&P::ResetPageNumbers>("ResetPageNumbers", false)
        .Bool<&P::TitleBeforeHeader>("TitleBeforeHeader", true)
        .Strings<&P::VGuides>("VGuides")
        .Event<&P::OnAfterPrint>("OnAfterPrint")
        .Event<&P::OnBeforePrint>("OnBeforePrint")
        .Event<&P::OnManualBuild>("OnManualBuild")
        .Creator();
    return b.Build();
  }();
  return info;
}

// Sets the fill colour to clNone, matching the registered default. It also derives width_/height_
// from the default paper of 210 × 297 mm.
TfrxReportPage::TfrxReportPage(TComponent* owner) : TfrxPage(owner) {
  SetBaseName("Page");
  fillHolder_.SetColor(clNone);
  UpdateDimensions();
}

TfrxReportPage::~TfrxReportPage() = default;

// Scales the millimetre sizes by fr01cm and rounds with RoundHalfEven. Every setter that changes
// the paper ends by calling this.
void TfrxReportPage::UpdateDimensions() {
  width_ = RoundHalfEven(paperWidth_ * fr01cm);
  height_ = RoundHalfEven(paperHeight_ * fr01cm);
}

// Setting the current orientation again does nothing, so the paper and margins are never rotated
// twice. Portrait margins L10 R5 T20 B15 become landscape L20 R15 T5 B10, and switching back
// restores L10 R5 T20 B15.
void TfrxReportPage::SetOrientation(TPrinterOrientation v) {
  if (v == orientation_) return;
  orientation_ = v;
  std::swap(paperWidth_, paperHeight_);
  const double l = LeftMargin, r = RightMargin, t = TopMargin, b = BottomMargin;
  if (v == TPrinterOrientation::poLandscape) {
    LeftMargin = t;
    RightMargin = b;
    TopMargin = r;
    BottomMargin = l;
  } else {
    LeftMargin = b;
    RightMargin = t;
    TopMargin = l;
    BottomMargin = r;
  }
  UpdateDimensions();
}

// Rounds to 8 decimal places with nearbyint under the current rounding mode. For example,
// 210.000000004 becomes 210.
static double Round8(double v) {
  return std::nearbyint(v * 1e8) / 1e8;
}

void TfrxReportPage::SetPaperWidth(double v) {
  paperWidth_ = Round8(v);
  // A paper dimension set by hand changes the code to 256, which SetPaperSize never looks up in
  // the table.
  paperSize_ = 256;
  UpdateDimensions();
}

void TfrxReportPage::SetPaperHeight(double v) {
  paperHeight_ = Round8(v);
  paperSize_ = 256;
  UpdateDimensions();
}

// The code is stored even when the table has no entry for it. Codes of 256 and above, and unknown
// codes, keep the current dimensions. In landscape, the table's width and height are swapped.
void TfrxReportPage::SetPaperSize(int v) {
  paperSize_ = v;
  double w, h;
  if (v < 256 && GetPaperSize(v, w, h)) {
    if (orientation_ == TPrinterOrientation::poLandscape) std::swap(w, h);
    paperWidth_ = w;
    paperHeight_ = h;
  }
  UpdateDimensions();
}

// The count is stored even when it is zero or negative, but then ColumnWidth and ColumnPositions
// are left as they are. Otherwise the printable width is divided evenly. For example, paper 210
// with margins 10 and 10 and 2 columns gives a width of 95 and positions FloatToStr(0) and
// FloatToStr(95).
void TfrxReportPage::SetColumns(int v) {
  columns_ = v;
  if (v <= 0) return;
  ColumnWidth = (paperWidth_ - LeftMargin - RightMargin) / v;
  ColumnPositions.clear();
  for (int i = 0; i < v; ++i) ColumnPositions.push_back(FloatToStr(i * ColumnWidth));
}

void TfrxReportPage::SetDataSet(TfrxComponent* ds) {
  SetReference(dataSet_, ds);
  // Keeps the name cache in step with the pointer: the user name of the new data set, or an empty
  // name when the pointer is cleared.
  dataSetName_ = ds ? DataSetUserName(ds) : std::string();
}

std::string TfrxReportPage::DataSetName() const {
  // While a data set is referenced, its current user name is returned, so renaming the data set
  // shows through. The stored name is used only without a reference.
  return dataSet_ ? DataSetUserName(dataSet_) : dataSetName_;
}

void TfrxReportPage::SetDataSetName(const std::string& name) {
  dataSetName_ = name;
  // The name is kept even when it resolves to nothing, so it can still be written back out.
  if (TfrxComponent* ds = ResolveDataSet(Report(), name)) SetReference(dataSet_, ds);
}

// The page adds no binary entries of its own.
void TfrxReportPage::WriteBinaryProps(std::vector<PropEntry>&) const {}

bool TfrxReportPage::ReadBinaryProp(const PropEntry& e) {
  // Older files put the background picture into the page's own list.
  if (SameText(e.Name, "BackPicture.Data"))
    return backPicture_.ReadBinaryProp(PropEntry{"Data", e.Value, {}});
  // The page accepts no other binary entries.
  return false;
}

// ------------------------------------------------------------------ pictures

const ClassInfo& TfrxPictureData::StaticClassInfo() {
  // Registered under the class name TPicture, with no published properties of its own.
  static const ClassInfo info =
      ClassBuilder<TfrxPictureData>("TPicture", &TPersistent::StaticClassInfo()).Build();
  return info;
}

// Replaces the class name and the data together, and only then fires OnChange, so a handler always
// sees both new values.
void TfrxPictureData::Set(std::string cls, std::string data) {
  GraphicClass = std::move(cls);
  Data = std::move(data);
  if (OnChange) OnChange();
}

void TfrxPictureData::Assign(const TPersistent& source) {
  // A source of any other class is ignored without error.
  if (const auto* p = As<TfrxPictureData>(&source)) Set(p->GraphicClass, p->Data);
}

// Layout: one length byte, capped at 255, then at most 255 characters of the class name, then the
// graphic bytes. For example, "TBitmap" gives the byte 7, then "TBitmap", then the data. An empty
// picture writes no entry at all.
void TfrxPictureData::WriteBinaryProps(std::vector<PropEntry>& out) const {
  if (Empty()) return;
  std::string data;
  data.push_back(static_cast<char>(GraphicClass.size() > 255 ? 255 : GraphicClass.size()));
  data.append(GraphicClass, 0, 255);
  data += Data;
  out.push_back({"Data", PropValue::Binary(std::move(data)), {}});
}

// Reverses WriteBinaryProps. An entry that is not named Data, or whose value is not binary, is
// refused. An empty value clears the picture. A length byte that runs past the end is refused, and
// the picture is left unchanged. For example, the bytes 3, A, B, C, x give the class "ABC" and the
// data "x".
bool TfrxPictureData::ReadBinaryProp(const PropEntry& e) {
  if (!SameText(e.Name, "Data") || e.Value.Tag != ValueTag::Binary) return false;
  const std::string& d = e.Value.Bytes;
  if (d.empty()) {
    Set({}, {});
    return true;
  }
  // Read as unsigned, so lengths from 128 to 255 do not turn negative.
  std::size_t n = static_cast<std::uint8_t>(d[0]);
  if (1 + n > d.size()) return false;
  Set(d.substr(1, n), d.substr(1 + n));
  return true;
}

const ClassInfo& TfrxDataPage::StaticClassInfo() {
  // A data page publishes only the page properties and the geometry.
  static const ClassInfo info = [] {
    ClassBuilder<TfrxDataPage> b("TfrxDataPage", &TfrxPage::StaticClassInfo());
    AddGeometry(b);
    b.Creator();
    return b.Build();
  }();
  return info;
}

TfrxDataPage::TfrxDataPage(TComponent* owner) : TfrxPage(owner) {
  // Default design size is 1000 × 1000.
  width_ = 1000;
  height_ = 1000;
}

const ClassInfo& TfrxDialogPage::StaticClassInfo() {
  using D = TfrxDialogPage;
  static const ClassInfo info = [] {
    ClassBuilder<D> b("TfrxDialogPage", &TfrxPage::StaticClassInfo());
    // The BorderStyle default of 2 and the Color default of clBtnFace match the field initialisers
    // in the header.
    b.Enum<&D::BorderStyle>("BorderStyle", BorderStyleIdents(), 2)
        .String<&D::Caption>("Caption")
        .Color<&D::Color>("Color", static_cast<std::int32_t>(clBtnFace));
    AddGeometry(b);
    b.Float<&D::ClientHeight>("ClientHeight")
        .Float<&D::ClientWidth>("ClientWidth")
        .Enum<&D::Position>("Position", PositionIdents(), 0)
        .Enum<&D::WindowState>("WindowState", WindowStateIdents(), 0)
        .Event<&D::OnActivate>("OnActivate")
        .Event<&D::OnClick>("OnClick")
        .Event<&D::OnCloseQuery>("OnCloseQuery")
        .Event<&D::OnDeactivate>("OnDeactivate")
        .Event<&D::OnHide>("OnHide")
        .Event<&D::OnKeyDown>("OnKeyDown")
        .Event<&D::OnKeyPress>("OnKeyPress")
        .Event<&D::OnKeyUp>("OnKeyUp")
        .Event<&D::OnResize>("OnResize")
        .Event<&D::OnShow>("OnShow")
        .Creator();
    return b.Build();
  }();
  return info;
}

TfrxDialogPage::TfrxDialogPage(TComponent* owner) : TfrxPage(owner) {
  // Default design size is 300 × 200.
  width_ = 300;
  height_ = 200;
}

const ClassInfo& TfrxDialogComponent::StaticClassInfo() {
  // Adds no published properties beyond those of TfrxReportComponent.
  static const ClassInfo info =
      ClassBuilder<TfrxDialogComponent>("TfrxDialogComponent", &TfrxReportComponent::StaticClassInfo())
          .Build();
  return info;
}

}  // namespace lapora
