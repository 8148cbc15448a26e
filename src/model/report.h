// The report: root of the component tree, owner of its pages, data set
// list, variables and styles, with the engine, preview, print and document
// options, the script text and the list of errors of the last load.
//
// Parts that live in higher layers (engine, prepared pages, script) attach
// through TfrxReportRuntime: a higher layer registers a factory at start-up
// and the report creates its runtime on first use and owns it.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "model/collection.h"
#include "model/component.h"
#include "model/pages.h"
#include "model/variables.h"
#include "model/view_parts.h"

namespace lapora {

class TfrxReport;
class TfrxXMLItem;

enum class TfrxSilentMode : std::uint8_t { simMessageBoxes, simSilent, simReThrow };

class TfrxEngineOptions : public TPersistent {
 public:
  LAPORA_CLASS_INFO()
  bool ConvertNulls = true;
  bool DoublePass = false;
  int MaxMemSize = 10;
  bool PrintIfEmpty = true;
  TfrxSilentMode NewSilentMode = TfrxSilentMode::simMessageBoxes;
  std::string TempDir;
  bool UseFileCache = false;
  bool IgnoreDevByZero = false;
  // Preparation works on a copy of the template: changes scripts make to
  // the report while it runs are undone afterwards.
  bool DestroyForms = true;
  bool SilentMode() const { return NewSilentMode == TfrxSilentMode::simSilent; }
  void SetSilentMode(bool v) {
    NewSilentMode = v ? TfrxSilentMode::simSilent : TfrxSilentMode::simMessageBoxes;
  }
  void Clear();
  void Assign(const TPersistent& source) override;
};

class TfrxPreviewOptions : public TPersistent {
 public:
  LAPORA_CLASS_INFO()
  bool AllowEdit = true;
  std::int64_t Buttons = 0x1FFF;
  bool DoubleBuffered = true;
  bool Maximized = true;
  bool MDIChild = false;
  bool Modal = true;
  bool OutlineExpand = true;
  bool OutlineVisible = false;
  int OutlineWidth = 120;
  int PagesInCache = 50;
  bool ThumbnailVisible = false;
  bool ShowCaptions = false;
  double Zoom = 1;
  int ZoomMode = 0;
  bool PictureCacheInFile = false;
  void Clear();
  void Assign(const TPersistent& source) override;
};

class TfrxPrintOptions : public TPersistent {
 public:
  LAPORA_CLASS_INFO()
  int Copies = 1;
  bool Collate = true;
  std::string PageNumbers;
  std::string Printer = "Default";
  int PrintMode = 0;
  int PrintOnSheet = 0;
  int PrintPages = 0;
  bool Reverse = false;
  bool ShowDialog = true;
  bool SwapPageSize = false;
  // Lines repeated where a text-mode page is spliced; set by the host, not
  // stored in templates.
  int SplicingLine = 3;
  void Clear();
};

class TfrxReportOptions : public TPersistent {
 public:
  LAPORA_CLASS_INFO()
  std::string Author;
  bool Compressed = false;
  std::string ConnectionName;
  double CreateDate = 0;
  std::vector<std::string> Description;
  std::string InitString;
  std::string Name;
  double LastChange = 0;
  std::string Password;  // in memory as typed; templates store it lowered by 10 per character
  TfrxPictureData* Picture() const { return &picture_; }
  std::string VersionBuild, VersionMajor, VersionMinor, VersionRelease;
  void Clear();

 private:
  mutable TfrxPictureData picture_;
};

class TfrxDataSetItem : public TfrxCollectionItem {
 public:
  LAPORA_CLASS_INFO()
  TfrxComponent* DataSet() const { return dataSet_; }
  void SetDataSet(TfrxComponent* ds);
  std::string DataSetName() const;
  void SetDataSetName(const std::string& name);
  TfrxReport* Report = nullptr;

 private:
  TfrxComponent* dataSet_ = nullptr;
  std::string dataSetName_;
};

class TfrxReportDataSets : public TfrxCollection {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxReportDataSets(TfrxReport* report = nullptr)
      : TfrxCollection(TfrxDataSetItem::StaticClassInfo()), report_(report) {}
  TfrxDataSetItem* Items(int i) const { return static_cast<TfrxDataSetItem*>(TfrxCollection::Items(i)); }
  TfrxDataSetItem* Add(TfrxComponent* ds = nullptr);
  TfrxDataSetItem* Find(std::string_view name) const;
  TfrxDataSetItem* Find(const TfrxComponent* ds) const;
  TfrxReport* Report() const { return report_; }

 protected:
  void ItemAdded(TfrxCollectionItem* item) override { static_cast<TfrxDataSetItem*>(item)->Report = report_; }

 private:
  TfrxReport* report_;
};

// Parts of a report implemented by higher layers.
class TfrxReportRuntime {
 public:
  virtual ~TfrxReportRuntime() = default;
  // The report was cleared (a new template is about to be loaded).
  virtual void ReportCleared() {}
};
using ReportRuntimeFactory = std::unique_ptr<TfrxReportRuntime> (*)(TfrxReport& report);
void RegisterReportRuntime(ReportRuntimeFactory factory);

class TfrxReport : public TfrxComponent {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxReport(TComponent* owner = nullptr);
  ~TfrxReport() override;

  // Published settings.
  std::string Version = "5.2";
  std::string ParentReport;
  bool DotMatrixReport = false;
  std::string IniFile = "\\Software\\Lapora";
  bool ShowProgress = true;
  bool StoreInDFM = true;
  std::string ScriptLanguage = "PascalScript";
  std::vector<std::string> ScriptText{"begin", "", "end."};
  std::string OnStartReport, OnStopReport, OnRunDialogs, OnReportPrint;
  std::string OnAfterPrintReport, OnBeginDoc, OnEndDoc, OnPrintPage, OnAdvancedPrint, OnUserFunction,
      OnGetValue, OnClickObject, OnPreview, OnProgress, OnProgressStart, OnProgressStop, OnClosePreview,
      OnLoadTemplate, OnLoadRecentReport, OnMouseOverObject, OnPrintReport;
  TfrxEngineOptions* EngineOptions() const { return &engineOptions_; }
  TfrxPreviewOptions* PreviewOptions() const { return &previewOptions_; }
  TfrxPrintOptions* PrintOptions() const { return &printOptions_; }
  TfrxReportOptions* ReportOptions() const { return &reportOptions_; }
  TfrxReportDataSets* DataSets() const { return &dataSets_; }
  TfrxVariables* Variables() const { return &variables_; }
  TfrxStyles* Styles() const { return &styles_; }
  TfrxComponent* DataSet() const { return dataSet_; }
  void SetDataSet(TfrxComponent* ds);
  std::string DataSetName() const;
  void SetDataSetName(const std::string& name);

  // Pages in template order.
  int PagesCount() const { return static_cast<int>(Objects().size()); }
  TfrxPage* Pages(int i) const;

  void Clear() override;
  TfrxComponent* FindObject(std::string_view name) const override;
  // While a template is read, FindObject answers from the name index of the
  // components the report owns (every node a template creates) instead of
  // walking the whole tree for each new node; a report that already holds
  // nodes owned elsewhere keeps the walk. Calls nest.
  void BeginIndexedLookup();
  void EndIndexedLookup();
  std::vector<std::string> SystemVariables;

  // Loading and saving templates (".fr3", plain or compressed).
  bool LoadFromFile(const std::string& fileName, bool exceptionIfNotFound = false);
  void LoadFromStream(std::istream& stream);
  void LoadFromString(std::string_view data);
  void SaveToFile(const std::string& fileName);
  void SaveToStream(std::ostream& stream, bool saveChildren = true, bool saveDefaultValues = false);
  // The whole report (children, no default values) as uncompressed template
  // text, and reading such a copy back into a cleared report. Reading back
  // keeps the password, SplicingLine and the errors of the last load, so a
  // preparation can undo what its scripts changed; it answers the errors the
  // copy itself gave (none for a copy made by SaveCopy).
  std::string SaveCopy();
  std::vector<std::string> RestoreCopy(std::string_view copy);
  bool RestoringCopy() const { return restoringCopy_; }
  const std::string& FileName() const { return fileName_; }
  void SetFileName(const std::string& f) { fileName_ = f; }

  // Errors of the last load: sorted, without duplicates.
  const std::vector<std::string>& Errors() const { return errors_; }
  // False when the last load read nothing usable: the file could not be
  // opened, decompressed or parsed as XML, or its password was refused. The
  // report is then left empty. Errors met further on (unknown classes,
  // values that do not convert) leave it true.
  bool TemplateRead() const { return templateRead_; }
  void AddError(const std::string& message);
  // Reports a message through the error mode of NewSilentMode: raises under
  // simReThrow, prints to stderr under simMessageBoxes, nothing when silent.
  void ReportError(const std::string& message);

  // A batch run has nobody to ask for a template password: the load only
  // succeeds when the template's password equals the one set here.
  void SetAcceptedPassword(const std::string& p) { acceptedPassword_ = p; }

  // Handler for the FrxCustomData element of templates.
  std::function<void(TfrxXMLItem*)> OnCustomData;

  // The ancestor report a template inherits from (ParentReport), if any.
  TfrxReport* Ancestor() const { return ancestor_.get(); }

  TfrxReportRuntime* Runtime();
  template <class T>
  T* RuntimeAs() {
    return dynamic_cast<T*>(Runtime());
  }

  // The report's own text layout engine: made and used by the text layout
  // module above the model; the report only keeps it alive.
  std::shared_ptr<void> TextLayoutEngine;

  void Notification(TComponent* component, TOperation op) override;
  // Older templates keep data sets and variables in the report's PropData.
  bool ReadBinaryProp(const PropEntry& entry) override;

 private:
  friend class TfrxXMLSerializer;
  void LoadFromPlainStream(std::istream& stream, std::string_view data, bool fromString);
  void LoadAncestor(const std::string& baseDir);

  mutable TfrxEngineOptions engineOptions_;
  mutable TfrxPreviewOptions previewOptions_;
  mutable TfrxPrintOptions printOptions_;
  mutable TfrxReportOptions reportOptions_;
  mutable TfrxReportDataSets dataSets_;
  mutable TfrxVariables variables_;
  mutable TfrxStyles styles_;
  TfrxComponent* dataSet_ = nullptr;
  std::string dataSetName_;
  std::string fileName_;
  std::vector<std::string> errors_;
  bool templateRead_ = false;
  std::string acceptedPassword_;
  std::unique_ptr<TfrxReport> ancestor_;
  std::unique_ptr<TfrxReportRuntime> runtime_;
  int loadDepth_ = 0;  // nesting of ancestor loads
  int indexedLookup_ = 0;
  bool foreignNodes_ = false;  // a node in the tree is not owned by the report
  bool restoringCopy_ = false;
};

}  // namespace lapora
