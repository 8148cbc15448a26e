// Database objects of templates: connection objects, the database component
// that wraps one, and datasets that own a platform query or table (filter,
// master-detail, SQL parameters with expressions).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/collection.h"
#include "model/datasets.h"

namespace lapora {

// A connection as the host program and database components hold it: its
// settings become those of one database-layer connection when it opens.
class TDbConnectionObject : public TComponent {
 public:
  explicit TDbConnectionObject(TComponent* owner = nullptr);
  ~TDbConnectionObject() override;

  bool LoginPrompt = true;  // recorded; a batch run never asks
  bool Connected() const { return conn_.Connected(); }
  void SetConnected(bool v) { v ? Open() : Close(); }
  // Applies the settings and opens; a failure raises EDatabaseError with the
  // client's message.
  void Open();
  void Close();
  DbConnection& Connection() { return conn_; }
  // The settings the next Open passes to the database layer.
  DbConnectionSettings EffectiveSettings() const;

 protected:
  virtual void ApplySettings(DbConnectionSettings& s) const = 0;

 private:
  DbConnection conn_;
};

// Relative SQLite file names are taken from this folder (the program
// folder in the runner); empty: the current folder.
void SetDatabaseBaseFolder(std::string folder);
const std::string& DatabaseBaseFolder();

// "Name=Value" lines: the value of a name (case ignored), and writing by
// name: an existing line is replaced, a missing one appended, and an empty
// value removes the line.
std::string ParamValue(const std::vector<std::string>& lines, std::string_view name);
void WriteParam(std::vector<std::string>& lines, std::string_view name, std::string_view value);

// The host program's connection of a family for datasets that name no
// database object; the most recently created object of a family counts.
class TfrxDBComponents : public TComponent {
 public:
  explicit TfrxDBComponents(TComponent* owner = nullptr) : TComponent(owner) {}
  TDbConnectionObject* DefaultDatabase() const { return default_; }
  void SetDefaultDatabase(TDbConnectionObject* c) { SetReference(default_, c); }
  void Notification(TComponent* component, TOperation op) override;

 private:
  TDbConnectionObject* default_ = nullptr;
};

class TfrxCustomDatabase : public TfrxDialogComponent {
 public:
  LAPORA_CLASS_INFO()
  using TfrxDialogComponent::TfrxDialogComponent;

  virtual TDbConnectionObject* ConnectionObject() const = 0;
  bool Connected() const { return ConnectionObject()->Connected(); }
  void SetConnected(bool v);
  bool LoginPrompt() const { return ConnectionObject()->LoginPrompt; }
  void SetLoginPrompt(bool v) { ConnectionObject()->LoginPrompt = v; }
  void Loaded() override;

 private:
  bool connectAfterLoad_ = false;
};

// A dataset that owns its platform dataset.
class TfrxCustomDataset : public TfrxDBDataset {
 public:
  LAPORA_CLASS_INFO()
  TfrxCustomDataset(TComponent* owner, std::unique_ptr<DbDataSet> ds);
  ~TfrxCustomDataset() override;

  const std::string& Filter() const { return filter_; }
  void SetFilter(const std::string& v);
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool v);
  TfrxDBDataset* Master() const { return master_; }
  void SetMaster(TfrxDBDataset* m);

  DbDataSet& PlatformDataSet() const { return *own_; }
  // The connection the dataset runs on (a database component's or the
  // family default), or null.
  TDbConnectionObject* ConnectionObject() const { return connObj_; }
  void SetConnectionObject(TDbConnectionObject* c);

  void Initialize() override;
  void Open() override;
  void Notification(TComponent* component, TOperation op) override;

 protected:
  // Chooses the connection again (a family picks its Database or default).
  virtual void ChooseConnection() {}
  virtual void BeforePlatformOpen() {}
  virtual void LinkMaster();

 private:
  std::unique_ptr<DbDataSet> own_;
  std::string filter_;
  bool filtered_ = false;
  TfrxDBDataset* master_ = nullptr;
  TDbConnectionObject* connObj_ = nullptr;
};

class TfrxCustomTable : public TfrxCustomDataset {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxCustomTable(TComponent* owner, std::unique_ptr<DbTable> t = nullptr);

  DbTable& Table() const { return static_cast<DbTable&>(PlatformDataSet()); }
  std::string MasterFields;
  std::string TableName() const { return Table().TableName(); }
  void SetTableName(const std::string& v) { Table().SetTableName(v); }
  std::string IndexName() const { return Table().IndexName; }
  void SetIndexName(const std::string& v) { Table().IndexName = v; }
  std::string IndexFieldNames() const { return Table().IndexFieldNames(); }
  void SetIndexFieldNames(const std::string& v) { Table().SetIndexFieldNames(v); }

 protected:
  void LinkMaster() override;
};

class TfrxParamItem : public TfrxCollectionItem {
 public:
  LAPORA_CLASS_INFO()
  std::string Name;
  TFieldType DataType = ftUnknown;
  std::string Expression;
  Variant Value;  // run time
};

class TfrxParams : public TfrxCollection {
 public:
  LAPORA_CLASS_INFO()
  TfrxParams() : TfrxCollection(TfrxParamItem::StaticClassInfo()) {}
  TfrxParamItem* Items(int i) const { return static_cast<TfrxParamItem*>(TfrxCollection::Items(i)); }
  TfrxParamItem* Add() { return static_cast<TfrxParamItem*>(TfrxCollection::Add()); }
  TfrxParamItem* Find(std::string_view name) const;  // case ignored; null when absent
  // Raises "Parameter "Name" not found".
  TfrxParamItem* ParamByName(std::string_view name) const;
};

class TfrxCustomQuery : public TfrxCustomDataset {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxCustomQuery(TComponent* owner, std::unique_ptr<DbQuery> q = nullptr);

  DbQuery& Query() const { return static_cast<DbQuery&>(PlatformDataSet()); }
  const std::vector<std::string>& SQL() const { return sql_; }
  void SetSQL(const std::vector<std::string>& lines);
  std::string SQLText() const { return JoinLines(sql_); }
  void SetSQLText(const std::string& text) { SetSQL(SplitLines(text)); }
  TfrxParams* Params() const { return &params_; }
  TfrxParamItem* ParamByName(std::string_view name) const { return params_.ParamByName(name); }
  bool IgnoreDupParams() const { return ignoreDupParams_; }
  void SetIgnoreDupParams(bool v);
  std::string SQLSchema;

  // Rebuilds the parameter list from the SQL text (kept: type, expression
  // and value of names that stay).
  void UpdateParams();
  // Moves the report parameters' values into the platform query.
  void TransferParams();

  void WriteBinaryProps(std::vector<PropEntry>& out) const override;
  bool ReadBinaryProp(const PropEntry& entry) override;

 protected:
  void BeforePlatformOpen() override { TransferParams(); }

 private:
  std::vector<std::string> sql_;
  mutable TfrxParams params_;
  bool ignoreDupParams_ = false;
};

const EnumInfo& FieldTypeIdents();

}  // namespace lapora
