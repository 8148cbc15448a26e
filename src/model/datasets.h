// Report datasets: the row source interface the engine and scripts use
// (first, next, prior, end test, field values, display texts, field types),
// the dataset a host program feeds through callbacks, and the datasets over
// a platform dataset of the database layer with field aliases, hidden fields
// and record ranges.
//
// Every dataset is entered in one process-wide list when created and leaves
// it when destroyed; FindDataSet searches that list by UserName.
//
// During a report run a dataset calls back into the run (expression values
// for query parameters, the report's error list) through the report's
// runtime when that runtime implements TfrxDataSetRunContext.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/variant.h"
#include "model/pages.h"
#include "platform/db/db.h"

namespace lapora {

class TfrxReport;
class TfrxDataSet;

enum class TfrxRangeBegin : std::uint8_t { rbFirst, rbCurrent };
enum class TfrxRangeEnd : std::uint8_t { reLast, reCurrent, reCount };
using enum TfrxRangeBegin;
using enum TfrxRangeEnd;

// What FieldType answers.
enum class TfrxFieldType : std::uint8_t { fftNumeric, fftString, fftBoolean, fftDateTime };
using enum TfrxFieldType;

// Services of a running report that datasets need. The engine's report
// runtime implements this next to TfrxReportRuntime; without it, parameter
// expressions are not evaluated and errors go to TfrxReport::AddError.
class TfrxDataSetRunContext {
 public:
  virtual ~TfrxDataSetRunContext() = default;
  // Evaluates a query parameter's expression with `current` as the object
  // being evaluated.
  virtual Variant CalcParameter(const std::string& expression, TfrxComponent* current) = 0;
  // Name of the object whose expression is being evaluated (empty if none).
  virtual std::string CurrentObjectName() = 0;
  // Adds one line to the report's error list of this run.
  virtual void AddRunError(const std::string& line) = 0;
};

// ------------------------------------------------------------------ base

class TfrxDataSet : public TfrxDialogComponent {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxDataSet(TComponent* owner);
  ~TfrxDataSet() override;

  // Published.
  const std::string& UserName() const { return userName_; }
  // Raises EInvalidProperty "Invalid property value" for an empty or blank name.
  void SetUserName(const std::string& v);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v) { enabled_ = v; }
  TfrxRangeBegin RangeBegin() const { return rangeBegin_; }
  void SetRangeBegin(TfrxRangeBegin v) { rangeBegin_ = v; }
  TfrxRangeEnd RangeEnd() const { return rangeEnd_; }
  void SetRangeEnd(TfrxRangeEnd v) { rangeEnd_ = v; }
  int RangeEndCount() const { return rangeEndCount_; }
  void SetRangeEndCount(int v) { rangeEndCount_ = v; }

  void SetName(const std::string& name) override;

  // The report this dataset serves during a run (set before Initialize);
  // falls back to the report that owns it.
  TfrxReport* ReportRef() const;
  void SetReportRef(TfrxReport* r) { reportRef_ = r; }

  // Start and end of a report run.
  virtual void Initialize() {}
  virtual void Finalize() {}

  // Row interface (the names scripts see as well).
  virtual void Open() {}
  virtual void Close() {}
  virtual void First();
  virtual void Next();
  virtual void Prior();
  virtual bool Eof();
  virtual int FieldsCount() { return 0; }
  virtual bool HasField(std::string_view fieldName);
  virtual bool IsBlobField(std::string_view /*fieldName*/) { return false; }
  virtual int RecordCount();
  // Appends the visible field names, in order.
  virtual void GetFieldList(std::vector<std::string>& list) { (void)list; }
  int RecNo() const { return recNo_; }  // 0-based
  virtual Variant Value(std::string_view fieldName);
  Variant GetValue(std::string_view fieldName) { return Value(fieldName); }
  virtual std::string DisplayText(std::string_view fieldName);
  virtual int DisplayWidth(std::string_view fieldName);
  virtual TfrxFieldType FieldType(std::string_view fieldName);
  // Raw bytes of a blob or memo field (empty when unknown or Null).
  virtual void AssignBlobTo(std::string_view fieldName, std::string& out);

  // Host callbacks (not used by the job runner). OnCheckEOF may declare the end.
  std::function<void(TfrxDataSet&, bool& eof)> OnCheckEOF;
  std::function<void(TfrxDataSet&)> OnFirst, OnNext, OnPrior;

 protected:
  // The run context of the report served, or null.
  TfrxDataSetRunContext* RunContext() const;
  // Adds "Object: Field not found: UserName."Field"" to the report's error list.
  void FieldNotFound(std::string_view fieldName) const;
  std::string FieldNotFoundText(std::string_view fieldName) const;

  int recNo_ = 0;
  bool eof_ = false;
  bool initialized_ = false;

 private:
  std::string userName_;
  bool enabled_ = true;
  TfrxRangeBegin rangeBegin_ = rbFirst;
  TfrxRangeEnd rangeEnd_ = reLast;
  int rangeEndCount_ = 0;
  TfrxReport* reportRef_ = nullptr;
};

// Rows and values supplied by the host program; also the counting dataset of
// a data band bound to nothing (RangeEnd = reCount).
class TfrxUserDataSet : public TfrxDataSet {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxUserDataSet(TComponent* owner);

  std::vector<std::string> Fields;  // published: list of field names
  // Template event names (script procedures), kept for the engine.
  std::string OnCheckEOFEvent, OnFirstEvent, OnNextEvent, OnPriorEvent, OnGetValueEvent;
  // Host callback for values; without it every value is Null.
  std::function<Variant(TfrxUserDataSet&, std::string_view field)> OnGetValue;

  int FieldsCount() override { return static_cast<int>(Fields.size()); }
  void GetFieldList(std::vector<std::string>& list) override;
  bool HasField(std::string_view fieldName) override;
  Variant Value(std::string_view fieldName) override;
  std::string DisplayText(std::string_view fieldName) override;
};

// ------------------------------------------------------------------ over the database layer

class TfrxCustomDBDataSet : public TfrxDataSet {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxCustomDBDataSet(TComponent* owner);

  bool CloseDataSource = false;
  std::vector<std::string> FieldAliases;  // "FieldName=Alias"; "-FieldName=Alias" hides
  bool OpenDataSource = true;

  // Translates a visible name to the platform field name (aliases, case ignored).
  std::string ConvertAlias(std::string_view visibleName) const;
  // Translates a platform field name to its visible name (the alias when one exists).
  std::string GetAlias(std::string_view fieldName) const;
};

class TfrxDBDataset : public TfrxCustomDBDataSet {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxDBDataset(TComponent* owner);
  ~TfrxDBDataset() override;

  // The platform dataset (a host object; setting one clears the other).
  DbDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(DbDataSet* ds);
  // The dataset of a host data source.
  DbDataSet* DataSource() const { return dataSource_; }
  void SetDataSource(DbDataSet* ds);
  // Template names of the host objects above (kept as they are).
  std::string DataSetName, DataSourceName;
  bool BCDToCurrency = false;

  // The platform dataset in use (after Initialize), else DataSet or the
  // data source's dataset.
  DbDataSet* GetDataSet() const;

  void Initialize() override;
  void Finalize() override;
  void Open() override;
  void Close() override;
  void First() override;
  void Next() override;
  void Prior() override;
  bool Eof() override;
  int FieldsCount() override;
  void GetFieldList(std::vector<std::string>& list) override;
  bool IsBlobField(std::string_view fieldName) override;
  int RecordCount() override;
  Variant Value(std::string_view fieldName) override;
  std::string DisplayText(std::string_view fieldName) override;
  int DisplayWidth(std::string_view fieldName) override;
  TfrxFieldType FieldType(std::string_view fieldName) override;
  void AssignBlobTo(std::string_view fieldName, std::string& out) override;

  // The platform field behind a visible name, or null (opens when needed).
  DbField* FindDbField(std::string_view visibleName);

  void Notification(TComponent* component, TOperation op) override;

 protected:
  void EnsureOpen();
  void BuildFieldMap();
  // Gives the platform dataset its own open and close hooks back.
  void Unhook();
  // Hooks around the platform dataset's open and close.
  virtual void DataSetAfterOpen() {}
  virtual void DataSetBeforeClose() {}

 private:
  struct MappedField {
    std::string name;  // visible name
    DbField* field;
  };
  DbDataSet* dataSet_ = nullptr;
  DbDataSet* dataSource_ = nullptr;
  DbDataSet* ds_ = nullptr;            // in use between Initialize and Finalize
  std::vector<MappedField> fieldMap_;  // sorted by name, case ignored
  DbBookmark bookmark_ = -1;
  std::function<void(DbDataSet&)> savedAfterOpen_, savedBeforeClose_;
  bool hooked_ = false;
};

// The global dataset list.
// First dataset whose UserName equals `name` (case ignored); with a report,
// datasets that belong to another report are skipped.
TfrxDataSet* FindDataSet(std::string_view name, TfrxReport* report = nullptr);
// Every dataset in the list, in creation order (a snapshot).
std::vector<TfrxDataSet*> AllDataSets();

void RegisterDataSetClasses();

}  // namespace lapora
