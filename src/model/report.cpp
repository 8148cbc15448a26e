/*
 * Describes the persisted properties of the report and its option groups to the class registry,
 * and implements the report's behaviour around data sets, name lookups and errors. Each
 * StaticClassInfo builds one ClassInfo on first call through ClassBuilder, using the enum
 * identifier tables defined in the anonymous namespace. Data sets are held both as a single
 * DataSet reference and as a TfrxReportDataSets collection whose items register free notifications
 * with the report, so Notification can drop an item whose data set goes away. A runtime object is
 * created lazily through the factory set by RegisterReportRuntime.
 */
#include "model/report.h"

#include <algorithm>
#include <iostream>

#include "base/strings.h"

namespace lapora {

namespace {
// Each identifier table is a function-local static, built on first use and kept for the life of
// the program, so a ClassInfo can keep referring to it.
const EnumInfo& SilentModeIdents() {
  static const EnumInfo e{"TfrxSilentMode", {"simMessageBoxes", "simSilent", "simReThrow"}};
  return e;
}
const EnumInfo& ZoomModeIdents() {
  static const EnumInfo e{"TfrxZoomMode", {"zmDefault", "zmWholePage", "zmPageWidth", "zmManyPages"}};
  return e;
}
const EnumInfo& PrintModeIdents() {
  static const EnumInfo e{"TfrxPrintMode", {"pmDefault", "pmSplit", "pmJoin", "pmScale"}};
  return e;
}
const EnumInfo& PrintPagesIdents() {
  static const EnumInfo e{"TfrxPrintPages", {"ppAll", "ppOdd", "ppEven"}};
  return e;
}
const EnumInfo& PreviewButtonsIdents() {
  static const EnumInfo e{
      "TfrxPreviewButtons",
      {"pbPrint", "pbLoad", "pbSave", "pbExport", "pbZoom", "pbFind", "pbOutline", "pbPageSetup", "pbTools",
       "pbEdit", "pbNavigator", "pbExportQuick", "pbNoClose", "pbNoFullScreen", "pbNoEmail", "pbCopy",
       "pbPaste", "pbSelection", "pbWatermarks"}};
  return e;
}

// Stays null until RegisterReportRuntime is called, and while it is null Runtime() returns null.
ReportRuntimeFactory g_runtimeFactory = nullptr;
}  // namespace

// Runtime() creates a runtime only once, so a report whose runtime already exists keeps it after a
// new factory is set.
void RegisterReportRuntime(ReportRuntimeFactory factory) {
  g_runtimeFactory = factory;
}

// ------------------------------------------------------------------ options

const ClassInfo& TfrxEngineOptions::StaticClassInfo() {
  using E = TfrxEngineOptions;
  // Built once on the first call. Properties are added in the listed order, each with its default,
  // and SilentMode is bound through two members, &E::SilentMode and &E::SetSilentMode.
  static const ClassInfo info = ClassBuilder<E>("TfrxEngineOptions", &TPersistent::StaticClassInfo())
                                    .Bool<&E::ConvertNulls>("ConvertNulls", true)
                                    .Bool<&E::DestroyForms>("DestroyForms", true)
                                    .Bool<&E::DoublePass>("DoublePass", false)
                                    .Bool<&E::IgnoreDevByZero>("IgnoreDevByZero", false)
                                    .Integer<&E::MaxMemSize>("MaxMemSize", 10)
                                    .Enum<&E::NewSilentMode>("NewSilentMode", SilentModeIdents(), 0)
                                    .Bool<&E::PrintIfEmpty>("PrintIfEmpty", true)
                                    .Bool<&E::SilentMode, &E::SetSilentMode>("SilentMode", false)
                                    .NotStored()
                                    .String<&E::TempDir>("TempDir")
                                    .Bool<&E::UseFileCache>("UseFileCache", false)
                                    .Build();
  return info;
}

// Resets only ConvertNulls, IgnoreDevByZero and DoublePass; the other options keep their values.
void TfrxEngineOptions::Clear() {
  ConvertNulls = true;
  IgnoreDevByZero = false;
  DoublePass = false;
}

void TfrxEngineOptions::Assign(const TPersistent& source) {
  // Fields are copied only when As yields a TfrxEngineOptions; otherwise this object is left
  // unchanged.
  if (auto s = As<TfrxEngineOptions>(&source)) {
    ConvertNulls = s->ConvertNulls;
    DoublePass = s->DoublePass;
    MaxMemSize = s->MaxMemSize;
    PrintIfEmpty = s->PrintIfEmpty;
    NewSilentMode = s->NewSilentMode;
    TempDir = s->TempDir;
    UseFileCache = s->UseFileCache;
    IgnoreDevByZero = s->IgnoreDevByZero;
    DestroyForms = s->DestroyForms;
  }
}

const ClassInfo& TfrxPreviewOptions::StaticClassInfo() {
  using P = TfrxPreviewOptions;
  static const ClassInfo info = ClassBuilder<P>("TfrxPreviewOptions", &TPersistent::StaticClassInfo())
                                    .Bool<&P::AllowEdit>("AllowEdit", true)
                                    .SetNoDefault<&P::Buttons>("Buttons", PreviewButtonsIdents())
                                    .Bool<&P::DoubleBuffered>("DoubleBuffered", true)
                                    .Bool<&P::Maximized>("Maximized", true)
                                    .Bool<&P::MDIChild>("MDIChild", false)
                                    .Bool<&P::Modal>("Modal", true)
                                    .Bool<&P::OutlineExpand>("OutlineExpand", true)
                                    .Bool<&P::OutlineVisible>("OutlineVisible", false)
                                    .Integer<&P::OutlineWidth>("OutlineWidth", 120)
                                    .Integer<&P::PagesInCache>("PagesInCache", 50)
                                    .Bool<&P::PictureCacheInFile>("PictureCacheInFile", false)
                                    .Bool<&P::ShowCaptions>("ShowCaptions", false)
                                    .Bool<&P::ThumbnailVisible>("ThumbnailVisible", false)
                                    .Float<&P::Zoom>("Zoom")
                                    .Enum<&P::ZoomMode>("ZoomMode", ZoomModeIdents(), 0)
                                    .Build();
  return info;
}

// Restores the values that also appear as defaults in StaticClassInfo, such as OutlineWidth 120
// and PagesInCache 50. Zoom is set to 1 here, although its Float registration gives no default.
void TfrxPreviewOptions::Clear() {
  AllowEdit = true;
  Buttons = 0x1FFF;
  DoubleBuffered = true;
  Maximized = true;
  MDIChild = false;
  Modal = true;
  OutlineExpand = true;
  OutlineVisible = false;
  OutlineWidth = 120;
  PagesInCache = 50;
  ThumbnailVisible = false;
  ShowCaptions = false;
  Zoom = 1;
  ZoomMode = 0;
  PictureCacheInFile = false;
}

// Copies the same fields that Clear resets; when the source is of another class, nothing changes.
void TfrxPreviewOptions::Assign(const TPersistent& source) {
  if (auto s = As<TfrxPreviewOptions>(&source)) {
    AllowEdit = s->AllowEdit;
    Buttons = s->Buttons;
    DoubleBuffered = s->DoubleBuffered;
    Maximized = s->Maximized;
    MDIChild = s->MDIChild;
    Modal = s->Modal;
    OutlineExpand = s->OutlineExpand;
    OutlineVisible = s->OutlineVisible;
    OutlineWidth = s->OutlineWidth;
    PagesInCache = s->PagesInCache;
    ThumbnailVisible = s->ThumbnailVisible;
    ShowCaptions = s->ShowCaptions;
    Zoom = s->Zoom;
    ZoomMode = s->ZoomMode;
    PictureCacheInFile = s->PictureCacheInFile;
  }
}

const ClassInfo& TfrxPrintOptions::StaticClassInfo() {
  using P = TfrxPrintOptions;
  static const ClassInfo info = ClassBuilder<P>("TfrxPrintOptions", &TPersistent::StaticClassInfo())
                                    .Bool<&P::Collate>("Collate", true)
                                    .Integer<&P::Copies>("Copies", 1)
                                    .String<&P::PageNumbers>("PageNumbers")
                                    .String<&P::Printer>("Printer")
                                    .Enum<&P::PrintMode>("PrintMode", PrintModeIdents(), 0)
                                    .Integer<&P::PrintOnSheet>("PrintOnSheet")
                                    .Enum<&P::PrintPages>("PrintPages", PrintPagesIdents(), 0)
                                    .Bool<&P::Reverse>("Reverse", false)
                                    .Bool<&P::ShowDialog>("ShowDialog", true)
                                    .Bool<&P::SwapPageSize>("SwapPageSize", false)
                                    .Build();
  return info;
}

// Printer is reset to "Default". SplicingLine is reset too, although it is not among the
// registered properties.
void TfrxPrintOptions::Clear() {
  Copies = 1;
  Collate = true;
  PageNumbers.clear();
  Printer = "Default";
  PrintMode = 0;
  PrintOnSheet = 0;
  PrintPages = 0;
  Reverse = false;
  ShowDialog = true;
  SwapPageSize = false;
  SplicingLine = 3;
}

const ClassInfo& TfrxReportOptions::StaticClassInfo() {
  using R = TfrxReportOptions;
  static const ClassInfo info = ClassBuilder<R>("TfrxReportOptions", &TPersistent::StaticClassInfo())
                                    .String<&R::Author>("Author")
                                    .Bool<&R::Compressed>("Compressed", false)
                                    .String<&R::ConnectionName>("ConnectionName")
                                    .Float<&R::CreateDate>("CreateDate")
                                    .Strings<&R::Description>("Description")
                                    .String<&R::InitString>("InitString")
                                    .Float<&R::LastChange>("LastChange")
                                    .String<&R::Name>("Name")
                                    .String<&R::Password>("Password")
                                    .Object<&R::Picture>("Picture", TfrxPictureData::StaticClassInfo())
                                    .String<&R::VersionBuild>("VersionBuild")
                                    .String<&R::VersionMajor>("VersionMajor")
                                    .String<&R::VersionMinor>("VersionMinor")
                                    .String<&R::VersionRelease>("VersionRelease")
                                    .Build();
  return info;
}

// Resets every registered property, with Picture reset through picture_.Set.
void TfrxReportOptions::Clear() {
  Author.clear();
  Compressed = false;
  ConnectionName.clear();
  CreateDate = LastChange = 0;
  Description.clear();
  InitString.clear();
  Name.clear();
  Password.clear();
  picture_.Set({}, {});
  VersionBuild.clear();
  VersionMajor.clear();
  VersionMinor.clear();
  VersionRelease.clear();
}

// ------------------------------------------------------------------ data set list

const ClassInfo& TfrxDataSetItem::StaticClassInfo() {
  using D = TfrxDataSetItem;
  // DataSet is a component reference and DataSetName a string, each with its own setter, so a
  // template can give either one.
  static const ClassInfo info =
      ClassBuilder<D>("TfrxDataSetItem", &TfrxCollectionItem::StaticClassInfo())
          .Reference<&D::DataSet, &D::SetDataSet>("DataSet", &TfrxComponent::StaticClassInfo)
          .String<&D::DataSetName, &D::SetDataSetName>("DataSetName")
          .Creator()
          .Build();
  return info;
}

// Moves the free notification: the old data set stops notifying Report and the new one starts, so
// TfrxReport::Notification can delete this item when its data set is removed. This happens only
// when Report is set, which Add ensures before calling here. A null ds clears the reference but
// keeps dataSetName_.
void TfrxDataSetItem::SetDataSet(TfrxComponent* ds) {
  if (dataSet_ && Report) dataSet_->RemoveFreeNotification(Report);
  dataSet_ = ds;
  if (ds) {
    dataSetName_ = DataSetUserName(ds);
    if (Report) ds->FreeNotification(Report);
  }
}

// The user name of the live data set is returned first, and the stored name is the fallback when
// there is no reference.
std::string TfrxDataSetItem::DataSetName() const {
  return dataSet_ ? DataSetUserName(dataSet_) : dataSetName_;
}

// The name is kept even when ResolveDataSet finds nothing, so a data set can be named before it
// exists. When it does resolve, SetDataSet replaces dataSetName_ with the component's user name.
void TfrxDataSetItem::SetDataSetName(const std::string& name) {
  dataSetName_ = name;
  if (TfrxComponent* ds = ResolveDataSet(Report, name)) SetDataSet(ds);
}

const ClassInfo& TfrxReportDataSets::StaticClassInfo() {
  static const ClassInfo info =
      ClassBuilder<TfrxReportDataSets>("TfrxReportDataSets", &TfrxCollection::StaticClassInfo()).Build();
  return info;
}

// Report is assigned before SetDataSet so the new item registers its free notification with the
// report.
TfrxDataSetItem* TfrxReportDataSets::Add(TfrxComponent* ds) {
  auto* item = static_cast<TfrxDataSetItem*>(TfrxCollection::Add());
  item->Report = report_;
  if (ds) item->SetDataSet(ds);
  return item;
}

// Linear, case-insensitive match with SameText on each item's current name; the first match wins
// when names repeat.
TfrxDataSetItem* TfrxReportDataSets::Find(std::string_view name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(Items(i)->DataSetName(), name)) return Items(i);
  return nullptr;
}

// Matches by pointer, so a null ds finds the first item that has no data set.
TfrxDataSetItem* TfrxReportDataSets::Find(const TfrxComponent* ds) const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->DataSet() == ds) return Items(i);
  return nullptr;
}

// ------------------------------------------------------------------ report

const ClassInfo& TfrxReport::StaticClassInfo() {
  using R = TfrxReport;
  // A lambda lets the long chain use a named builder; the static is initialized once, and C++
  // makes that initialization thread-safe.
  static const ClassInfo info = [] {
    ClassBuilder<R> b("TfrxReport", &TfrxComponent::StaticClassInfo());
    b.String<&R::Version>("Version")
        .Reference<&R::DataSet, &R::SetDataSet>("DataSet", &TfrxComponent::StaticClassInfo)
        .String<&R::DataSetName, &R::SetDataSetName>("DataSetName")
        .Collection<&R::DataSets>("DataSets", TfrxReportDataSets::StaticClassInfo())
        .BoolNoDefault<&R::DotMatrixReport>("DotMatrixReport")
        .Object<&R::EngineOptions>("EngineOptions", TfrxEngineOptions::StaticClassInfo())
        .String<&R::IniFile>("IniFile")
        .String<&R::ParentReport>("ParentReport")
        .Object<&R::PreviewOptions>("PreviewOptions", TfrxPreviewOptions::StaticClassInfo())
        .Object<&R::PrintOptions>("PrintOptions", TfrxPrintOptions::StaticClassInfo())
        .Object<&R::ReportOptions>("ReportOptions", TfrxReportOptions::StaticClassInfo())
        .String<&R::ScriptLanguage>("ScriptLanguage")
        .Strings<&R::ScriptText>("ScriptText")
        .Bool<&R::ShowProgress>("ShowProgress", true)
        .Bool<&R::StoreInDFM>("StoreInDFM", true)
        .Collection<&R::Styles>("Styles", TfrxStyles::StaticClassInfo())
        .Collection<&R::Variables>("Variables", TfrxVariables::StaticClassInfo())
        .Event<&R::OnAdvancedPrint>("OnAdvancedPrint")
        .Event<&R::OnAfterPrintReport>("OnAfterPrintReport")
        .Event<&R::OnBeginDoc>("OnBeginDoc")
        .Event<&R::OnClickObject>("OnClickObject")
        .Event<&R::OnClosePreview>("OnClosePreview")
        .Event<&R::OnEndDoc>("OnEndDoc")
        .Event<&R::OnGetValue>("OnGetValue")
        .Event<&R::OnLoadRecentReport>("OnLoadRecentReport")
        .Event<&R::OnLoadTemplate>("OnLoadTemplate")
        .Event<&R::OnMouseOverObject>("OnMouseOverObject")
        .Event<&R::OnPreview>("OnPreview")
        .Event<&R::OnPrintPage>("OnPrintPage")
        .Event<&R::OnPrintReport>("OnPrintReport")
        .Event<&R::OnProgress>("OnProgress")
        .Event<&R::OnProgressStart>("OnProgressStart")
        .Event<&R::OnProgressStop>("OnProgressStop")
        .Event<&R::OnReportPrint>("OnReportPrint")
        .Event<&R::OnRunDialogs>("OnRunDialogs")
        .Event<&R::OnStartReport>("OnStartReport")
        .Event<&R::OnStopReport>("OnStopReport")
        .Event<&R::OnUserFunction>("OnUserFunction")
        .Creator();
    return b.Build();
  }();
  return info;
}

// dataSets_ receives this report pointer, and Add copies the collection's report into each new
// item's Report field.
TfrxReport::TfrxReport(TComponent* owner) : TfrxComponent(owner), dataSets_(this) {
  frComponentStyle = csHandlesNestedProperties | csContainer;
  SystemVariables = {"Date",        "Time", "Page",  "Page#",    "TotalPages",
                     "TotalPages#", "Line", "Line#", "CopyName#"};
}

TfrxReport::~TfrxReport() {
  // Pages and objects go first; they may refer to data sets the list holds.
  runtime_.reset();
  while (!Objects().empty()) delete Objects().back();
}

TfrxPage* TfrxReport::Pages(int i) const {
  return As<TfrxPage>(Objects().at(static_cast<std::size_t>(i)));
}

// Unlike TfrxDataSetItem::SetDataSet, a null ds here also clears the stored name.
void TfrxReport::SetDataSet(TfrxComponent* ds) {
  SetReference(dataSet_, ds);
  dataSetName_ = ds ? DataSetUserName(ds) : std::string();
}

std::string TfrxReport::DataSetName() const {
  return dataSet_ ? DataSetUserName(dataSet_) : dataSetName_;
}

// Resolution goes through ResolveDataSet with the report itself. On success only the reference
// changes, so dataSetName_ keeps the given spelling while DataSetName() reports the component's
// user name.
void TfrxReport::SetDataSetName(const std::string& name) {
  dataSetName_ = name;
  if (TfrxComponent* ds = ResolveDataSet(this, name)) SetReference(dataSet_, ds);
}

// Resets the base state, then every collection and option group, then the report's own fields to
// their template defaults, including a PascalScript begin/end. script. Finally it notifies an
// existing runtime; a runtime is never created here.
void TfrxReport::Clear() {
  TfrxComponent::Clear();
  dataSets_.Clear();
  variables_.Clear();
  styles_.Clear();
  engineOptions_.Clear();
  previewOptions_.Clear();
  printOptions_.Clear();
  reportOptions_.Clear();
  SetDataSet(nullptr);
  ParentReport.clear();
  ancestor_.reset();
  OnStartReport.clear();
  OnStopReport.clear();
  OnRunDialogs.clear();
  OnReportPrint.clear();
  DotMatrixReport = false;
  ScriptLanguage = "PascalScript";
  ScriptText = {"begin", "", "end."};
  SystemVariables = {"Date",        "Time", "Page",  "Page#",    "TotalPages",
                     "TotalPages#", "Line", "Line#", "CopyName#"};
  if (runtime_) runtime_->ReportCleared();
}

TfrxComponent* TfrxReport::FindObject(std::string_view name) const {
  // Every node of a loaded report is owned by the report, so its name index
  // answers; nodes owned elsewhere are found by walking the tree.
  if (TfrxComponent* c = As<TfrxComponent>(FindComponent(name)); c && c->Report() == this) return c;
  // Between BeginIndexedLookup and EndIndexedLookup, an index miss is final unless foreign nodes
  // were seen, which skips the tree walk.
  if (indexedLookup_ > 0 && !foreignNodes_) return nullptr;
  return TfrxComponent::FindObject(name);
}

// Calls nest, and only the outermost one scans AllObjects for nodes owned by anything other than
// this report. The flag then stays as measured until the next outermost call, so nodes added
// during the span are not rechecked.
void TfrxReport::BeginIndexedLookup() {
  if (indexedLookup_++ > 0) return;
  foreignNodes_ = false;
  for (TfrxComponent* c : AllObjects())
    if (c->Owner() != this) foreignNodes_ = true;
}

// Extra End calls are ignored, so the counter never goes below zero.
void TfrxReport::EndIndexedLookup() {
  if (indexedLookup_ > 0) --indexedLookup_;
}

// Keeps errors_ sorted and free of duplicates: lower_bound finds the insertion point, and an equal
// message already there is not added again. For ["a", "c"], adding "b" inserts it at index 1,
// while adding "c" again changes nothing.
void TfrxReport::AddError(const std::string& message) {
  auto it = std::lower_bound(errors_.begin(), errors_.end(), message);
  if (it == errors_.end() || *it != message) errors_.insert(it, message);
}

// simReThrow throws an Exception, simMessageBoxes prints the message to standard error, and
// simSilent drops it. Nothing here records the message through AddError.
void TfrxReport::ReportError(const std::string& message) {
  switch (engineOptions_.NewSilentMode) {
    case TfrxSilentMode::simReThrow:
      throw Exception(message);
    case TfrxSilentMode::simMessageBoxes:
      std::cerr << message << '\n';
      break;
    case TfrxSilentMode::simSilent:
      break;
  }
}

// The runtime is created from the registered factory on the first call and reused after that; the
// result is null when no factory has been registered.
TfrxReportRuntime* TfrxReport::Runtime() {
  if (!runtime_ && g_runtimeFactory) runtime_ = g_runtimeFactory(*this);
  return runtime_.get();
}

// Only removal matters here. Items are scanned backward so that Delete(i) does not shift the
// indexes still to be visited, and every item that points at the removed component is deleted, not
// only the first.
void TfrxReport::Notification(TComponent* component, TOperation op) {
  TfrxComponent::Notification(component, op);
  if (op != TOperation::opRemove) return;
  for (int i = dataSets_.Count() - 1; i >= 0; --i)
    if (dataSets_.Items(i)->DataSet() == component) dataSets_.Delete(i);
}

}  // namespace lapora
