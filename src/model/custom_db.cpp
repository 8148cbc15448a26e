/*
 * Implements connection objects, the database component and the datasets that own a platform query
 * or table. A connection object fills its settings through ApplySettings, and relative SQLite file
 * names are joined to a base folder that the whole process shares. Opening a dataset runs in a
 * fixed order: pick a connection if none is set, open it, link and open the master, let the
 * subclass prepare the platform dataset (a query moves its parameters in), then run the base open
 * that builds the field map. Query parameters are rebuilt from the SQL text and keep their
 * settings by name and by occurrence; in binary properties they are stored as XML texts.
 */
#include "model/custom_db.h"

#include <filesystem>

#include "base/strings.h"
#include "model/prop_stream.h"
#include "model/report.h"
#include "model/xml_serializer.h"

namespace lapora {

// ------------------------------------------------------------------ connections

namespace {
// A function-local static, so every connection object in the process reads the same folder and it
// exists before first use.
std::string& BaseFolder() {
  static std::string folder;
  return folder;
}
}  // namespace

void SetDatabaseBaseFolder(std::string folder) {
  BaseFolder() = std::move(folder);
}

const std::string& DatabaseBaseFolder() {
  return BaseFolder();
}

// Only the first line whose text before its first '=' matches the name (case ignored) counts, and
// everything after that '=' is the value, so "Database=a=b" gives "a=b". A missing name and an
// empty value both give an empty string.
std::string ParamValue(const std::vector<std::string>& lines, std::string_view name) {
  for (const auto& l : lines) {
    std::size_t eq = l.find('=');
    if (eq != std::string::npos && SameText(std::string_view(l).substr(0, eq), name)) return l.substr(eq + 1);
  }
  return {};
}

// Only the first matching line is changed or erased. For example, with ["User=a", "Pass=b"],
// writing ("USER", "") leaves ["Pass=b"], and writing ("Port", "5432") appends "Port=5432".
void WriteParam(std::vector<std::string>& lines, std::string_view name, std::string_view value) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::size_t eq = lines[i].find('=');
    if (eq == std::string::npos || !SameText(std::string_view(lines[i]).substr(0, eq), name)) continue;
    if (value.empty())
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
    else
      lines[i] = std::string(name) + "=" + std::string(value);
    return;
  }
  if (!value.empty()) lines.push_back(std::string(name) + "=" + std::string(value));
}

TDbConnectionObject::TDbConnectionObject(TComponent* owner) : TComponent(owner) {}

TDbConnectionObject::~TDbConnectionObject() = default;

DbConnectionSettings TDbConnectionObject::EffectiveSettings() const {
  DbConnectionSettings s;
  ApplySettings(s);
  // Only non-empty SQLite names other than ":memory:" are joined, and only while a base folder is
  // set. With folder "/app", "data/r.db" becomes "/app/data/r.db"; absolute paths stay as they
  // are.
  if (DriverKindFromName(s.protocol) == DbDriverKind::SQLite && !s.database.empty() &&
      s.database != ":memory:" && !DatabaseBaseFolder().empty()) {
    std::filesystem::path p(s.database);
    if (p.is_relative()) s.database = (std::filesystem::path(DatabaseBaseFolder()) / p).string();
  }
  return s;
}

void TDbConnectionObject::Open() {
  // An open connection keeps the settings it was opened with, so changed settings take effect only
  // after Close.
  if (conn_.Connected()) return;
  conn_.Settings() = EffectiveSettings();
  conn_.Open();
}

void TDbConnectionObject::Close() {
  conn_.Close();
}

void TfrxDBComponents::Notification(TComponent* component, TOperation op) {
  TComponent::Notification(component, op);
  // Drops the default when that object is removed, so DefaultDatabase does not hand out a
  // destroyed object.
  if (op == TOperation::opRemove && component == default_) default_ = nullptr;
}

// ------------------------------------------------------------------ TfrxCustomDatabase

const ClassInfo& TfrxCustomDatabase::StaticClassInfo() {
  static const ClassInfo info =
      ClassBuilder<TfrxCustomDatabase>("TfrxCustomDatabase", &TfrxDialogComponent::StaticClassInfo()).Build();
  return info;
}

void TfrxCustomDatabase::SetConnected(bool v) {
  // A template that stores Connected="True" connects once the whole
  // template is read, when every other setting is in place.
  if (IsLoading) {
    connectAfterLoad_ = v;
    return;
  }
  // Outside loading, the state goes straight to the connection object, which opens or closes at
  // once.
  ConnectionObject()->SetConnected(v);
}

void TfrxCustomDatabase::Loaded() {
  // The base class finishes loading first, so the connection settings read from the template are
  // in place before Open.
  TfrxDialogComponent::Loaded();
  if (connectAfterLoad_) {
    // The flag is cleared before Open, so a failing Open does not leave a pending connect behind.
    connectAfterLoad_ = false;
    ConnectionObject()->Open();
  }
}

// ------------------------------------------------------------------ TfrxCustomDataset

const ClassInfo& TfrxCustomDataset::StaticClassInfo() {
  using D = TfrxCustomDataset;
  // DataSet and DataSource are unpublished because the dataset sets its own platform dataset in
  // the constructor.
  static const ClassInfo info =
      ClassBuilder<D>("TfrxCustomDataset", &TfrxDBDataset::StaticClassInfo())
          .Unpublish("DataSet")
          .Unpublish("DataSource")
          .String<&D::Filter, &D::SetFilter>("Filter")
          .Bool<&D::Filtered, &D::SetFiltered>("Filtered", false)
          .Reference<&D::Master, &D::SetMaster>("Master", &TfrxDBDataset::StaticClassInfo)
          .Build();
  return info;
}

TfrxCustomDataset::TfrxCustomDataset(TComponent* owner, std::unique_ptr<DbDataSet> ds)
    : TfrxDBDataset(owner), own_(std::move(ds)) {
  // The setters and the destructor use own_ without a check, so ds must not be null; the table and
  // query constructors substitute a default object when given null.
  SetDataSet(own_.get());
}

TfrxCustomDataset::~TfrxCustomDataset() {
  // The platform dataset goes before the base class: no hooks may call
  // back into us while it closes.
  Unhook();
  // Unhook has put back the hooks found before this dataset hooked in; clearing them here means
  // the Close below calls none of them.
  own_->AfterOpen = nullptr;
  own_->BeforeClose = nullptr;
  own_->Close();
  // Both references are dropped through SetReference, the same way the setters set them.
  SetReference(connObj_, static_cast<TDbConnectionObject*>(nullptr));
  SetReference(master_, static_cast<TfrxDBDataset*>(nullptr));
}

void TfrxCustomDataset::SetFilter(const std::string& v) {
  filter_ = v;
  own_->SetFilter(v);
}

void TfrxCustomDataset::SetFiltered(bool v) {
  filtered_ = v;
  own_->SetFiltered(v);
}

void TfrxCustomDataset::SetMaster(TfrxDBDataset* m) {
  // A dataset cannot be its own master, so this becomes no master.
  if (m == this) m = nullptr;
  SetReference(master_, m);
  // While loading, the master may not be read yet; Initialize links it later.
  if (!IsLoading) LinkMaster();
}

void TfrxCustomDataset::LinkMaster() {
  // Without a master the platform master source is cleared.
  own_->SetMasterSource(master_ ? master_->GetDataSet() : nullptr);
}

void TfrxCustomDataset::SetConnectionObject(TDbConnectionObject* c) {
  SetReference(connObj_, c);
  own_->SetConnection(c ? &c->Connection() : nullptr);
}

void TfrxCustomDataset::Notification(TComponent* component, TOperation op) {
  TfrxDBDataset::Notification(component, op);
  if (op != TOperation::opRemove) return;
  // Both the reference and the platform link go, so the platform dataset keeps no pointer to a
  // removed object.
  if (component == connObj_) {
    // The next Open chooses again (the database object may be going too).
    connObj_ = nullptr;
    own_->SetConnection(nullptr);
  }
  if (component == master_) {
    master_ = nullptr;
    own_->SetMasterSource(nullptr);
  }
}

void TfrxCustomDataset::Initialize() {
  TfrxDBDataset::Initialize();
  // Links after the base initialization, when the master's platform dataset can be reached.
  LinkMaster();
}

void TfrxCustomDataset::Open() {
  if (initialized_) return;
  if (!connObj_) ChooseConnection();
  // The connection is opened before linking so the master and the platform open run on a live
  // connection.
  if (connObj_ && !connObj_->Connected()) connObj_->Open();
  LinkMaster();
  // The master opens first so the detail can read the master's current row.
  if (master_) master_->Open();
  // Rows kept past the memory budget go to the report's temporary folder.
  if (TfrxReport* r = ReportRef()) own_->TempDir = r->EngineOptions()->TempDir;
  // Runs only for an inactive platform dataset, so a query that is already open does not take new
  // parameters.
  if (!own_->Active()) BeforePlatformOpen();
  TfrxDBDataset::Open();
}

// ------------------------------------------------------------------ TfrxCustomTable

const ClassInfo& TfrxCustomTable::StaticClassInfo() {
  using D = TfrxCustomTable;
  static const ClassInfo info = ClassBuilder<D>("TfrxCustomTable", &TfrxCustomDataset::StaticClassInfo())
                                    .String<&D::MasterFields>("MasterFields")
                                    .String<&D::TableName, &D::SetTableName>("TableName")
                                    .String<&D::IndexName, &D::SetIndexName>("IndexName")
                                    .String<&D::IndexFieldNames, &D::SetIndexFieldNames>("IndexFieldNames")
                                    .Build();
  return info;
}

TfrxCustomTable::TfrxCustomTable(TComponent* owner, std::unique_ptr<DbTable> t)
    : TfrxCustomDataset(owner, t ? std::move(t) : std::make_unique<DbTable>()) {}

// With no master or no MasterFields, the master fields are cleared and only the master source is
// linked.
void TfrxCustomTable::LinkMaster() {
  TfrxDBDataset* m = Master();
  if (!m || MasterFields.empty()) {
    Table().SetMasterFields({});
    TfrxCustomDataset::LinkMaster();
    return;
  }
  // "Detail=Master;...": master names are the master's visible names.
  auto* cm = As<TfrxCustomDBDataSet>(static_cast<TPersistent*>(m));
  std::string fields, details;
  std::string_view rest = MasterFields;
  while (!rest.empty()) {
    // Pairs are separated by ';' and blank pairs are skipped; a pair with no '=' uses the detail
    // name for the master as well.
    std::size_t semi = rest.find(';');
    std::string_view pair = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    if (TrimView(pair).empty()) continue;
    std::size_t eq = pair.find('=');
    std::string detail(Trim(pair.substr(0, eq)));
    std::string master(eq == std::string_view::npos ? detail : Trim(pair.substr(eq + 1)));
    // Master names are visible names and are turned back into the master's field names. For
    // example, "CustID = Id; Region" with master alias "CUST=Id" gives fields
    // "CustID=CUST;Region=Region" and details "CustID;Region".
    if (cm) master = cm->ConvertAlias(master);
    if (!fields.empty()) {
      fields += ';';
      details += ';';
    }
    fields += detail + "=" + master;
    details += detail;
  }
  Table().SetMasterFields(fields);
  // The index is set to the detail fields only while the table is closed.
  if (!Table().Active()) Table().SetIndexFieldNames(details);
  TfrxCustomDataset::LinkMaster();
}

// ------------------------------------------------------------------ parameters

const EnumInfo& FieldTypeIdents() {
  // Names are built for each type from 0 to ftSingle in enum order, so a stored index equals the
  // enum value.
  static const EnumInfo e = [] {
    EnumInfo info{"TFieldType", {}};
    for (int t = 0; t <= static_cast<int>(ftSingle); ++t)
      info.Names.push_back(FieldTypeName(static_cast<TFieldType>(t)));
    return info;
  }();
  return e;
}

const ClassInfo& TfrxParamItem::StaticClassInfo() {
  using D = TfrxParamItem;
  static const ClassInfo info = ClassBuilder<D>("TfrxParamItem", &TfrxCollectionItem::StaticClassInfo())
                                    .String<&D::Name>("Name")
                                    .Enum<&D::DataType>("DataType", FieldTypeIdents(), 0)
                                    .String<&D::Expression>("Expression")
                                    .Creator()
                                    .Build();
  return info;
}

const ClassInfo& TfrxParams::StaticClassInfo() {
  static const ClassInfo info =
      ClassBuilder<TfrxParams>("TfrxParams", &TfrxCollection::StaticClassInfo()).Build();
  return info;
}

TfrxParamItem* TfrxParams::Find(std::string_view name) const {
  // Linear search; the first item of the name wins, with case ignored.
  for (int i = 0; i < Count(); ++i)
    if (SameText(Items(i)->Name, name)) return Items(i);
  return nullptr;
}

TfrxParamItem* TfrxParams::ParamByName(std::string_view name) const {
  if (TfrxParamItem* p = Find(name)) return p;
  throw Exception("Parameter \"" + std::string(name) + "\" not found");
}

// ------------------------------------------------------------------ TfrxCustomQuery

const ClassInfo& TfrxCustomQuery::StaticClassInfo() {
  using D = TfrxCustomQuery;
  static const ClassInfo info =
      ClassBuilder<D>("TfrxCustomQuery", &TfrxCustomDataset::StaticClassInfo())
          .Bool<&D::IgnoreDupParams, &D::SetIgnoreDupParams>("IgnoreDupParams", false)
          .String<&D::SQLText, &D::SetSQLText>("SQL", PropKind::Strings)
          .String<&D::SQLSchema>("SQLSchema")
          .Build();
  return info;
}

TfrxCustomQuery::TfrxCustomQuery(TComponent* owner, std::unique_ptr<DbQuery> q)
    : TfrxCustomDataset(owner, q ? std::move(q) : std::make_unique<DbQuery>()) {}

void TfrxCustomQuery::SetSQL(const std::vector<std::string>& lines) {
  sql_ = lines;
  // New SQL means new columns: the field map goes with the old ones.
  if (initialized_) Close();
  Query().SetSQL(JoinLines(sql_));
  UpdateParams();
}

void TfrxCustomQuery::SetIgnoreDupParams(bool v) {
  ignoreDupParams_ = v;
  UpdateParams();
}

void TfrxCustomQuery::UpdateParams() {
  // Every ":Name" marker in order, repeats included.
  std::vector<std::string> names = ParseSqlParams(JoinLines(sql_), PlaceholderStyle::Question).names;
  // The new list is built apart from params_ because the old items are read while it is filled.
  TfrxParams fresh;
  for (const auto& n : names) {
    // With IgnoreDupParams a repeated name keeps only its first occurrence.
    if (ignoreDupParams_ && fresh.Find(n)) continue;
    TfrxParamItem* item = fresh.Add();
    item->Name = n;
    // The first earlier parameter of the name keeps its settings; repeats
    // take those of the next earlier one of that name.
    int seen = 0;
    // Counts the earlier new items of this name; Count() - 1 leaves out the item just added. For
    // SQL ":A :B :A" and old items [A(int), B, A(text)], the first A takes A(int) and the second
    // takes A(text); if only one old A existed, the second A keeps the defaults.
    for (int i = 0; i < fresh.Count() - 1; ++i) seen += SameText(fresh.Items(i)->Name, n);
    for (int i = 0, k = 0; i < params_.Count(); ++i) {
      TfrxParamItem* old = params_.Items(i);
      if (!SameText(old->Name, n)) continue;
      if (k++ < seen) continue;
      item->DataType = old->DataType;
      item->Expression = old->Expression;
      item->Value = old->Value;
      break;
    }
  }
  // params_ is refilled rather than replaced, so the collection that Params() returns stays the
  // same object.
  params_.Clear();
  for (int i = 0; i < fresh.Count(); ++i) {
    TfrxParamItem* src = fresh.Items(i);
    TfrxParamItem* dst = params_.Add();
    dst->Name = src->Name;
    dst->DataType = src->DataType;
    dst->Expression = src->Expression;
    dst->Value = src->Value;
  }
}

void TfrxCustomQuery::TransferParams() {
  DbParams& ps = Query().Params();
  TfrxDataSetRunContext* ctx = RunContext();
  for (std::size_t i = 0; i < ps.Count(); ++i) {
    DbParam& p = ps[i];
    // Matched by name, first item of the name, so repeated platform parameters of one name all
    // take that item's value.
    TfrxParamItem* item = params_.Find(p.Name);
    if (!item) continue;
    p.Clear();
    p.DataType = item->DataType;
    if (IsLoading) {
      // While loading, expressions are not evaluated; parameters that have one are only bound as
      // null.
      if (!TrimView(item->Expression).empty()) p.SetValue(Variant::Null());
      continue;
    }
    // The expression is evaluated only with a run context, and its result replaces the stored
    // value.
    if (!TrimView(item->Expression).empty() && ctx) item->Value = ctx->CalcParameter(item->Expression, this);
    const Variant& v = item->Value;
    // An empty value leaves the parameter cleared by p.Clear() above.
    if (v.IsEmpty()) continue;
    if (v.IsNull()) {
      p.SetValue(v);  // bound as SQL NULL, never as an empty text
    } else if (IsDateTimeType(p.DataType) || (v.IsNumeric() && !IsStringType(p.DataType) &&
                                              p.DataType != ftUnknown && p.DataType != ftBoolean)) {
      // Dates keep their value; numbers for numeric parameters too, so that
      // the regional decimal comma never reaches the server.
      p.SetValue(v);
    } else {
      // For example, 3.5 on an ftFloat parameter is bound as a number, while on an ftString or
      // ftUnknown parameter it is bound as the text from ToString.
      p.SetAsString(v.ToString());
    }
  }
}

void TfrxCustomQuery::WriteBinaryProps(std::vector<PropEntry>& out) const {
  TfrxCustomDataset::WriteBinaryProps(out);
  // Nothing is written when there are no parameters, so an older reader sees no entry.
  if (params_.Count() == 0) return;
  TfrxXMLSerializer s;
  std::vector<std::string> texts;
  for (int i = 0; i < params_.Count(); ++i) texts.push_back(s.ObjToXML(params_.Items(i)));
  // Each parameter becomes one XML text in a text list under the name "Parameters".
  out.push_back({"Parameters", TextListValue(texts), {}});
}

bool TfrxCustomQuery::ReadBinaryProp(const PropEntry& e) {
  if (!SameText(e.Name, "Parameters")) return TfrxCustomDataset::ReadBinaryProp(e);
  std::vector<std::string> texts;
  // An unreadable text list reports failure to the caller.
  if (!ReadTextList(e.Value, texts)) return false;
  TfrxParams loaded;
  TfrxXMLSerializer s;
  s.OldVersion = false;
  // Each text fills a new item of a separate list, so params_ does not change until matching.
  for (const std::string& t : texts) s.XMLToObj(t, loaded.Add());
  // Stored settings apply to the parameters of the SQL text by name; the
  // n-th stored entry of a name goes to the n-th parameter of that name.
  for (int i = 0; i < loaded.Count(); ++i) {
    TfrxParamItem* src = loaded.Items(i);
    int seen = 0;
    for (int j = 0; j < i; ++j) seen += SameText(loaded.Items(j)->Name, src->Name);
    TfrxParamItem* dst = nullptr;
    for (int j = 0, k = 0; j < params_.Count() && !dst; ++j)
      if (SameText(params_.Items(j)->Name, src->Name) && k++ == seen) dst = params_.Items(j);
    if (!dst) {
      dst = params_.Add();
      dst->Name = src->Name;
    }
    dst->DataType = src->DataType;
    dst->Expression = src->Expression;
  }
  return true;
}

// ------------------------------------------------------------------ registration

void RegisterZeosClasses();  // model/zeos_components.cpp
void RegisterDBXClasses();   // model/dbx_components.cpp

void RegisterDatabaseClasses() {
  // Registers the Zeos family first, then the DBX family.
  RegisterZeosClasses();
  RegisterDBXClasses();
}

}  // namespace lapora
