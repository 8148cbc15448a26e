/*
 * Keeps a process-wide list of datasets, added in the constructor and removed in the destructor
 * under a mutex, and found by user name. TfrxDataSet holds the record counter, the count-limited
 * range and the navigation callbacks; TfrxUserDataSet takes field names from its Fields lines and
 * values from a callback. TfrxDBDataset wraps a platform dataset: Initialize hooks its open and
 * close events, Open (or any accessor through EnsureOpen) opens it and builds a map of visible
 * field names sorted for binary search, and Finalize goes back to the saved row and unhooks. Field
 * aliases map visible names to field names in both directions, and BCD, large integer and
 * timestamp values are converted on read.
 */
#include "model/datasets.h"

#include <algorithm>
#include <mutex>

#include "base/strings.h"
#include "model/report.h"

namespace lapora {

namespace {

// ------------------------------------------------------------------ global list

std::mutex& ListLock() {
  // Function-local statics, so the list and its lock exist before the first dataset is created.
  static std::mutex m;
  return m;
}
std::vector<TfrxDataSet*>& List() {
  // Read and changed only while ListLock is held.
  static std::vector<TfrxDataSet*> list;
  return list;
}

const EnumInfo& RangeBeginIdents() {
  // Index order matches the stored enum values: 0 is rbFirst.
  static const EnumInfo e{"TfrxRangeBegin", {"rbFirst", "rbCurrent"}};
  return e;
}
const EnumInfo& RangeEndIdents() {
  static const EnumInfo e{"TfrxRangeEnd", {"reLast", "reCurrent", "reCount"}};
  return e;
}

bool IsBlank(std::string_view s) {
  // Only spaces and tabs count as blank, and an empty string is blank too, so SetUserName("")
  // throws.
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// Case-ignoring order for the field map.
bool NameLess(std::string_view a, std::string_view b) {
  return CompareText(a, b) < 0;
}

}  // namespace

// Returns the first match in creation order. With a report, datasets of another report are skipped
// but those with no report still match; without one, any dataset of the name matches.
TfrxDataSet* FindDataSet(std::string_view name, TfrxReport* report) {
  std::lock_guard lock(ListLock());
  for (TfrxDataSet* ds : List()) {
    if (!SameText(ds->UserName(), name)) continue;
    if (report) {
      TfrxReport* owner = ds->ReportRef();
      if (owner && owner != report) continue;
    }
    return ds;
  }
  return nullptr;
}

std::vector<TfrxDataSet*> AllDataSets() {
  std::lock_guard lock(ListLock());
  // Returns a copy, so the caller walks a snapshot without holding the lock.
  return List();
}

// ------------------------------------------------------------------ TfrxDataSet

const ClassInfo& TfrxDataSet::StaticClassInfo() {
  using D = TfrxDataSet;
  static const ClassInfo info =
      ClassBuilder<D>("TfrxDataSet", &TfrxDialogComponent::StaticClassInfo())
          .String<&D::UserName, &D::SetUserName>("UserName")
          .Bool<&D::Enabled, &D::SetEnabled>("Enabled", true)
          .Enum<&D::RangeBegin, &D::SetRangeBegin>("RangeBegin", RangeBeginIdents(), 0)
          .Enum<&D::RangeEnd, &D::SetRangeEnd>("RangeEnd", RangeEndIdents(), 0)
          .Integer<&D::RangeEndCount, &D::SetRangeEndCount>("RangeEndCount", 0)
          .Build();
  return info;
}

TfrxDataSet::TfrxDataSet(TComponent* owner) : TfrxDialogComponent(owner) {
  std::lock_guard lock(ListLock());
  // Every dataset is findable by name from construction on.
  List().push_back(this);
}

TfrxDataSet::~TfrxDataSet() {
  std::lock_guard lock(ListLock());
  // Removed in the destructor, so FindDataSet never walks a destroyed dataset.
  std::erase(List(), this);
}

void TfrxDataSet::SetUserName(const std::string& v) {
  if (IsBlank(v)) throw Exception("Invalid property value");
  userName_ = v;
}

void TfrxDataSet::SetName(const std::string& name) {
  std::string old = Name();
  TfrxDialogComponent::SetName(name);
  // The user name follows Name only while it is empty or equal to the old name. With Name "Q1" and
  // UserName "Q1", renaming to "Orders" also sets UserName to "Orders"; with UserName "Customers"
  // it stays.
  if (userName_.empty() || userName_ == old) userName_ = Name();
}

TfrxReport* TfrxDataSet::ReportRef() const {
  // An explicitly set report wins over the one found through the tree.
  return reportRef_ ? reportRef_ : Report();
}

TfrxDataSetRunContext* TfrxDataSet::RunContext() const {
  TfrxReport* r = ReportRef();
  if (!r) return nullptr;
  // Null when there is no report or when its runtime is not a dataset run context.
  return dynamic_cast<TfrxDataSetRunContext*>(r->Runtime());
}

std::string TfrxDataSet::FieldNotFoundText(std::string_view fieldName) const {
  // For UserName "Orders" and field Qty this gives: Field not found: Orders."Qty".
  std::string s = "Field not found: ";
  s += userName_;
  s += ".\"";
  s += fieldName;
  s += '"';
  return s;
}

void TfrxDataSet::FieldNotFound(std::string_view fieldName) const {
  std::string text = FieldNotFoundText(fieldName);
  // A missing field is recorded, not thrown: during a run under the current object's name,
  // otherwise on the report with an empty name before ": ".
  if (TfrxDataSetRunContext* ctx = RunContext()) {
    ctx->AddRunError(ctx->CurrentObjectName() + ": " + text);
  } else if (TfrxReport* r = ReportRef()) {
    r->AddError(": " + text);
  }
}

void TfrxDataSet::First() {
  // Resets both the counter and the end flag before the callback runs.
  recNo_ = 0;
  eof_ = false;
  if (OnFirst) OnFirst(*this);
}

void TfrxDataSet::Next() {
  eof_ = false;
  ++recNo_;
  // With RangeEndCount 3 the counter goes 0, 1, 2, then 3 is set back to 2 with the end flag set,
  // so the last row stays current.
  if (rangeEnd_ == reCount && recNo_ >= rangeEndCount_) {
    recNo_ = rangeEndCount_ - 1;
    eof_ = true;
  }
  if (OnNext) OnNext(*this);
}

void TfrxDataSet::Prior() {
  --recNo_;
  if (OnPrior) OnPrior(*this);
}

bool TfrxDataSet::Eof() {
  bool result = false;
  // In the base only a count range can end; the callback gets the result by reference and may
  // change it.
  if (rangeEnd_ == reCount && (recNo_ >= rangeEndCount_ || eof_)) result = true;
  if (OnCheckEOF) OnCheckEOF(*this, result);
  return result;
}

bool TfrxDataSet::HasField(std::string_view fieldName) {
  std::vector<std::string> list;
  GetFieldList(list);
  for (const auto& f : list)
    if (SameText(f, fieldName)) return true;
  return false;
}

int TfrxDataSet::RecordCount() {
  // A count is known only for a range that starts at the first row and ends by count; otherwise 0.
  if (rangeBegin_ == rbFirst && rangeEnd_ == reCount) return rangeEndCount_;
  return 0;
}

Variant TfrxDataSet::Value(std::string_view) {
  return Variant::Null();
}

std::string TfrxDataSet::DisplayText(std::string_view) {
  return {};
}

int TfrxDataSet::DisplayWidth(std::string_view) {
  // Default width in characters; the DB dataset gives the same for unknown fields.
  return 10;
}

TfrxFieldType TfrxDataSet::FieldType(std::string_view) {
  return fftNumeric;
}

void TfrxDataSet::AssignBlobTo(std::string_view, std::string& out) {
  out.clear();
}

// ------------------------------------------------------------------ TfrxUserDataSet

const ClassInfo& TfrxUserDataSet::StaticClassInfo() {
  using D = TfrxUserDataSet;
  static const ClassInfo info = ClassBuilder<D>("TfrxUserDataSet", &TfrxDataSet::StaticClassInfo())
                                    .Strings<&D::Fields>("Fields")
                                    .Event<&D::OnCheckEOFEvent>("OnCheckEOF")
                                    .Event<&D::OnFirstEvent>("OnFirst")
                                    .Event<&D::OnNextEvent>("OnNext")
                                    .Event<&D::OnPriorEvent>("OnPrior")
                                    .Event<&D::OnGetValueEvent>("OnGetValue")
                                    .Creator()
                                    .Build();
  return info;
}

TfrxUserDataSet::TfrxUserDataSet(TComponent* owner) : TfrxDataSet(owner) {}

void TfrxUserDataSet::GetFieldList(std::vector<std::string>& list) {
  // Each Fields line is taken whole as one field name.
  list.insert(list.end(), Fields.begin(), Fields.end());
}

bool TfrxUserDataSet::HasField(std::string_view fieldName) {
  for (const auto& f : Fields)
    if (SameText(f, fieldName)) return true;
  return false;
}

Variant TfrxUserDataSet::Value(std::string_view fieldName) {
  // Without a callback every field reads as null.
  if (OnGetValue) return OnGetValue(*this, fieldName);
  return Variant::Null();
}

std::string TfrxUserDataSet::DisplayText(std::string_view fieldName) {
  Variant v = Value(fieldName);
  // Null and empty values show as empty text.
  return v.IsEmptyOrNull() ? std::string() : v.ToString();
}

// ------------------------------------------------------------------ TfrxCustomDBDataSet

const ClassInfo& TfrxCustomDBDataSet::StaticClassInfo() {
  using D = TfrxCustomDBDataSet;
  static const ClassInfo info = ClassBuilder<D>("TfrxCustomDBDataSet", &TfrxDataSet::StaticClassInfo())
                                    .Bool<&D::CloseDataSource>("CloseDataSource", false)
                                    .Strings<&D::FieldAliases>("FieldAliases")
                                    .Bool<&D::OpenDataSource>("OpenDataSource", true)
                                    .Build();
  return info;
}

TfrxCustomDBDataSet::TfrxCustomDBDataSet(TComponent* owner) : TfrxDataSet(owner) {}

namespace {
// Splits an alias line "FieldName=Alias" (a line without "=" names a field
// without alias).
void SplitAlias(std::string_view line, std::string_view& field, std::string_view& alias) {
  std::size_t eq = line.find('=');
  // A line without '=' is both field and alias, so the field shows under its own name.
  if (eq == std::string_view::npos) {
    field = alias = line;
  } else {
    field = line.substr(0, eq);
    alias = line.substr(eq + 1);
  }
}
}  // namespace

// Maps a visible name back to a field name, for example "CustomerId" with line
// "-CUST_ID=CustomerId" gives "CUST_ID". The leading '-' is dropped, and an unknown name comes
// back unchanged.
std::string TfrxCustomDBDataSet::ConvertAlias(std::string_view visibleName) const {
  for (const auto& line : FieldAliases) {
    std::string_view field, alias;
    SplitAlias(line, field, alias);
    if (SameText(alias, visibleName)) {
      if (!field.empty() && field[0] == '-') field.remove_prefix(1);
      return std::string(field);
    }
  }
  return std::string(visibleName);
}

// The reverse of ConvertAlias: the first line whose field (without '-') matches gives its alias;
// otherwise the name comes back as it is.
std::string TfrxCustomDBDataSet::GetAlias(std::string_view fieldName) const {
  for (const auto& line : FieldAliases) {
    std::string_view field, alias;
    SplitAlias(line, field, alias);
    if (!field.empty() && field[0] == '-') field.remove_prefix(1);
    if (SameText(field, fieldName)) return std::string(alias);
  }
  return std::string(fieldName);
}

// ------------------------------------------------------------------ TfrxDBDataset

const ClassInfo& TfrxDBDataset::StaticClassInfo() {
  using D = TfrxDBDataset;
  static const ClassInfo info = ClassBuilder<D>("TfrxDBDataset", &TfrxCustomDBDataSet::StaticClassInfo())
                                    .String<&D::DataSetName>("DataSet")
                                    .String<&D::DataSourceName>("DataSource")
                                    .Bool<&D::BCDToCurrency>("BCDToCurrency", false)
                                    .Creator()
                                    .Build();
  return info;
}

TfrxDBDataset::TfrxDBDataset(TComponent* owner) : TfrxCustomDBDataSet(owner) {}

TfrxDBDataset::~TfrxDBDataset() {
  // Leave the platform dataset's hooks as they were before us.
  Unhook();
}

void TfrxDBDataset::Unhook() {
  // Saved hooks are put back only while hooked to a dataset; the saved copies are cleared either
  // way.
  if (hooked_ && ds_) {
    ds_->AfterOpen = std::move(savedAfterOpen_);
    ds_->BeforeClose = std::move(savedBeforeClose_);
  }
  savedAfterOpen_ = nullptr;
  savedBeforeClose_ = nullptr;
  hooked_ = false;
}

void TfrxDBDataset::SetDataSet(DbDataSet* ds) {
  // DataSet and DataSource exclude each other: setting one to non-null clears the other.
  dataSet_ = ds;
  if (ds) dataSource_ = nullptr;
}

void TfrxDBDataset::SetDataSource(DbDataSet* ds) {
  dataSource_ = ds;
  if (ds) dataSet_ = nullptr;
}

DbDataSet* TfrxDBDataset::GetDataSet() const {
  // The dataset chosen by Initialize wins over the two settings.
  if (ds_) return ds_;
  return dataSet_ ? dataSet_ : dataSource_;
}

void TfrxDBDataset::Notification(TComponent* component, TOperation op) {
  TfrxCustomDBDataSet::Notification(component, op);
}

void TfrxDBDataset::Initialize() {
  DbDataSet* ds = dataSet_ ? dataSet_ : dataSource_;
  if (!ds) throw Exception("DataSet " + Name() + " is not connected to data");
  // Switching to another platform dataset gives the old one its hooks back before the new one is
  // hooked.
  if (ds_ != ds) Unhook();
  ds_ = ds;
  if (!hooked_) {
    savedAfterOpen_ = ds_->AfterOpen;
    savedBeforeClose_ = ds_->BeforeClose;
    // Each hook does this dataset's work first and then calls the hook found before, so the host's
    // handlers still run.
    ds_->AfterOpen = [this](DbDataSet& d) {
      BuildFieldMap();
      DataSetAfterOpen();
      if (savedAfterOpen_) savedAfterOpen_(d);
    };
    ds_->BeforeClose = [this](DbDataSet& d) {
      DataSetBeforeClose();
      fieldMap_.clear();
      if (savedBeforeClose_) savedBeforeClose_(d);
    };
    hooked_ = true;
  }
  eof_ = false;
  // Clearing initialized_ makes the next access open the data again.
  initialized_ = false;
}

void TfrxDBDataset::Finalize() {
  if (!ds_) return;
  // Goes back to the row saved at Open for current-row ranges; a failure to find it is ignored so
  // finishing goes on.
  if (bookmark_ >= 0 && ds_->Active()) {
    try {
      ds_->GotoBookmark(bookmark_);
    } catch (const Exception&) {
      // The row may be gone after a re-open; finishing the report goes on.
    }
    ds_->FreeBookmark(bookmark_);
  }
  bookmark_ = -1;
  // The platform dataset is closed only when CloseDataSource is set.
  if (CloseDataSource) Close();
  Unhook();
  initialized_ = false;
}

void TfrxDBDataset::BuildFieldMap() {
  fieldMap_.clear();
  DbDataSet* ds = GetDataSet();
  if (!ds || !ds->Active()) return;
  std::vector<std::string> names;
  GetFieldList(names);
  fieldMap_.reserve(names.size());
  // Visible names come from GetFieldList; names whose field is not found are left out.
  for (auto& n : names)
    if (DbField* f = ds->FindField(ConvertAlias(n))) fieldMap_.push_back({std::move(n), f});
  // Sorted with the same case-ignoring order that FindDbField's lower_bound uses; stable sort
  // keeps the list order of equal names.
  std::stable_sort(fieldMap_.begin(), fieldMap_.end(),
                   [](const MappedField& a, const MappedField& b) { return NameLess(a.name, b.name); });
}

void TfrxDBDataset::Open() {
  if (initialized_) return;
  DbDataSet* ds = GetDataSet();
  if (!ds) throw Exception("DataSet " + Name() + " is not connected to data");
  // Set before the platform open, so any EnsureOpen reached from the hooks while it runs returns
  // at once instead of opening again.
  initialized_ = true;
  if (!ds->Active()) ds->Open();
  BuildFieldMap();
  // The current row is saved only when a range starts or ends at it.
  if (RangeBegin() == rbCurrent || RangeEnd() == reCurrent) bookmark_ = ds->GetBookmark();
}

void TfrxDBDataset::EnsureOpen() {
  if (!initialized_) Open();
}

void TfrxDBDataset::Close() {
  DbDataSet* ds = GetDataSet();
  // The bookmark is freed before closing, since a bookmark is tied to the open data.
  if (bookmark_ >= 0 && ds) ds->FreeBookmark(bookmark_);
  bookmark_ = -1;
  initialized_ = false;
  if (ds) ds->Close();
  fieldMap_.clear();
}

void TfrxDBDataset::First() {
  EnsureOpen();
  DbDataSet* ds = GetDataSet();
  // A current-row range starts at the saved row instead of the first.
  if (RangeBegin() == rbCurrent && bookmark_ >= 0)
    ds->GotoBookmark(bookmark_);
  else
    ds->First();
  TfrxDataSet::First();
}

void TfrxDBDataset::Next() {
  EnsureOpen();
  DbDataSet* ds = GetDataSet();
  // At the saved row the range ends: the end flag is set without moving, so the saved row is the
  // last one read and the counter does not advance.
  if (RangeEnd() == reCurrent && bookmark_ >= 0 &&
      DbDataSet::CompareBookmarks(ds->GetBookmark(), bookmark_) == 0) {
    eof_ = true;
    return;
  }
  ds->Next();
  TfrxDataSet::Next();
}

void TfrxDBDataset::Prior() {
  EnsureOpen();
  GetDataSet()->Prior();
  TfrxDataSet::Prior();
}

bool TfrxDBDataset::Eof() {
  EnsureOpen();
  // The range limit, the platform end and the end flag set by Next each end the data.
  return TfrxDataSet::Eof() || GetDataSet()->Eof() || eof_;
}

void TfrxDBDataset::GetFieldList(std::vector<std::string>& list) {
  // With aliases, the visible names are the aliases in line order, and lines marked with '-' are
  // left out.
  if (!FieldAliases.empty()) {
    for (const auto& line : FieldAliases) {
      std::string_view field, alias;
      SplitAlias(line, field, alias);
      if (!field.empty() && field[0] == '-') continue;
      list.emplace_back(alias);
    }
    return;
  }
  DbDataSet* ds = GetDataSet();
  if (!ds) return;
  // The field names are known once the platform dataset is open.
  if (!ds->Active()) EnsureOpen();
  for (auto& n : ds->GetFieldNames()) list.push_back(std::move(n));
  for (auto& n : ds->GetAggregateFieldNames()) list.push_back(std::move(n));
}

int TfrxDBDataset::FieldsCount() {
  std::vector<std::string> list;
  GetFieldList(list);
  return static_cast<int>(list.size());
}

DbField* TfrxDBDataset::FindDbField(std::string_view visibleName) {
  EnsureOpen();
  // With no map (no field matched, or the dataset is not open), the name is looked up directly
  // with no alias translation.
  if (fieldMap_.empty()) {
    DbDataSet* ds = GetDataSet();
    return ds ? ds->FindField(visibleName) : nullptr;
  }
  auto it = std::lower_bound(fieldMap_.begin(), fieldMap_.end(), visibleName,
                             [](const MappedField& m, std::string_view n) { return NameLess(m.name, n); });
  if (it != fieldMap_.end() && SameText(it->name, visibleName)) return it->field;
  return nullptr;
}

bool TfrxDBDataset::IsBlobField(std::string_view fieldName) {
  DbField* f = FindDbField(fieldName);
  return f && f->IsBlob();
}

int TfrxDBDataset::RecordCount() {
  EnsureOpen();
  std::int64_t n = GetDataSet()->RecordCount();
  // Counts over INT32_MAX are clamped, not wrapped.
  return n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
}

Variant TfrxDBDataset::Value(std::string_view fieldName) {
  DbField* f = FindDbField(fieldName);
  if (!f) {
    FieldNotFound(fieldName);
    return Variant::Null();
  }
  const Variant& v = f->Value();
  switch (f->DataType()) {
    case ftBCD:
    case ftFMTBcd:
      if (v.IsEmptyOrNull()) return Variant::Null();
      // BCD values come back as a double, or as currency when BCDToCurrency is set; a value that
      // is already currency is kept.
      if (BCDToCurrency) return v.Type() == VarType::Currency ? v : Variant::FromCurrencyDouble(v.ToDouble());
      return Variant(v.ToDouble());
    case ftLargeint:
      if (v.IsEmptyOrNull()) return Variant::Null();
      return Variant(static_cast<std::int64_t>(v.ToInt64()));
    case ftTimeStamp:
      if (v.IsEmptyOrNull()) return Variant::Null();
      // Timestamps become date variants from their double value; null and empty stay null.
      return Variant::FromDate(v.ToDouble());
    default:
      return v;
  }
}

std::string TfrxDBDataset::DisplayText(std::string_view fieldName) {
  DbDataSet* ds = GetDataSet();
  // Without a platform dataset, or while it is inactive, the field reference text is shown
  // instead, for example Orders."Qty".
  if (!ds) return UserName() + ".\"" + std::string(fieldName) + "\"";
  EnsureOpen();
  if (!ds->Active()) return UserName() + ".\"" + std::string(fieldName) + "\"";
  DbField* f = FindDbField(fieldName);
  if (!f) {
    FieldNotFound(fieldName);
    // The error is recorded, and the same text is shown in place of the value.
    return FieldNotFoundText(fieldName);
  }
  return f->DisplayText();
}

int TfrxDBDataset::DisplayWidth(std::string_view fieldName) {
  DbField* f = FindDbField(fieldName);
  if (!f) return 10;
  return f->DisplayWidth();
}

TfrxFieldType TfrxDBDataset::FieldType(std::string_view fieldName) {
  if (!GetDataSet()) return fftNumeric;
  DbField* f = FindDbField(fieldName);
  if (!f) return fftNumeric;
  TFieldType t = f->DataType();
  // Memo types count as text; any type not named here counts as numeric.
  if (IsStringType(t) || t == ftMemo || t == ftWideMemo || t == ftFmtMemo) return fftString;
  if (t == ftBoolean) return fftBoolean;
  if (IsDateTimeType(t)) return fftDateTime;
  return fftNumeric;
}

void TfrxDBDataset::AssignBlobTo(std::string_view fieldName, std::string& out) {
  DbField* f = FindDbField(fieldName);
  // An unknown field gives empty content rather than an error.
  if (!f) {
    out.clear();
    return;
  }
  f->SaveToString(out);
}

// ------------------------------------------------------------------ registration

void RegisterDatabaseClasses();  // model/custom_db.cpp

void RegisterDataSetClasses() {
  // Registers the base families before the database families.
  RegisterClass(TfrxUserDataSet::StaticClassInfo());
  RegisterClass(TfrxDBDataset::StaticClassInfo());
  RegisterDatabaseClasses();
  // Names in expressions are resolved through FindDataSet, so datasets of other reports are not
  // found.
  SetDataSetResolver(
      [](TfrxReport* report, std::string_view name) -> TfrxComponent* { return FindDataSet(name, report); });
}

}  // namespace lapora
