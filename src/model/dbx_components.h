// The dbExpress family: a connection named by driver ("Interbase",
// "MySQL", "MSSQL", "PostgreSQL", "Sqlite") with its settings in Params
// lines, the database component that wraps one, and tables and queries that
// run on a database component or, without one, on the host program's
// dbExpress connection. Queries read forward only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/custom_db.h"
#include "model/db_family.h"

namespace lapora {

class TDBXConnection : public TDbConnectionObject {
 public:
  using TDbConnectionObject::TDbConnectionObject;
  std::string ConnectionName, DriverName, GetDriverFunc, LibraryName, VendorLib;
  // "Name=Value" lines. Understood: Database ("host:path" or
  // "host/port:path" for Interbase), HostName ("host" or "host:port"),
  // User_Name, Password, SQLDialect; others reach the client as they are.
  std::vector<std::string> Params;

 protected:
  void ApplySettings(DbConnectionSettings& s) const override;
};

class TfrxDBXDatabase : public TfrxCustomDatabase {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxDBXDatabase(TComponent* owner);
  ~TfrxDBXDatabase() override;
  TDBXConnection* Database() const { return conn_.get(); }
  TDbConnectionObject* ConnectionObject() const override { return conn_.get(); }

  std::string ConnectionName() const { return conn_->ConnectionName; }
  void SetConnectionName(const std::string& v) { conn_->ConnectionName = v; }
  std::string DriverName() const { return conn_->DriverName; }
  void SetDriverName(const std::string& v) { conn_->DriverName = v; }
  std::string GetDriverFunc() const { return conn_->GetDriverFunc; }
  void SetGetDriverFunc(const std::string& v) { conn_->GetDriverFunc = v; }
  std::string LibraryName() const { return conn_->LibraryName; }
  void SetLibraryName(const std::string& v) { conn_->LibraryName = v; }
  std::string VendorLib() const { return conn_->VendorLib; }
  void SetVendorLib(const std::string& v) { conn_->VendorLib = v; }
  std::string ParamsText() const { return JoinLines(conn_->Params); }
  void SetParamsText(const std::string& v) { conn_->Params = SplitLines(v); }

 private:
  std::unique_ptr<TDBXConnection> conn_;
};

// The host's dbExpress connection for datasets without a database component.
class TfrxDBXComponents : public TfrxFamilyComponents<TfrxDBXComponents> {
 public:
  using TfrxFamilyComponents::TfrxFamilyComponents;
};

template <class Base>
using TfrxDBXDataset = TfrxFamilyDataset<Base, TfrxDBXDatabase, TfrxDBXComponents>;

class TfrxDBXTable : public TfrxDBXDataset<TfrxCustomTable> {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxDBXTable(TComponent* owner);
};

// Reads forward only.
class TfrxDBXQuery : public TfrxDBXDataset<TfrxCustomQuery> {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxDBXQuery(TComponent* owner);
};

void RegisterDBXClasses();

}  // namespace lapora
