// The Zeos family: a connection named by protocol ("sqlite-3",
// "postgresql-8", "mysql-5", "firebird-2.1", "mssql", ...), the database
// component that wraps one, and tables and queries that run on a database
// component or, without one, on the host program's Zeos connection.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/custom_db.h"
#include "model/db_family.h"

namespace lapora {

class TZConnection : public TDbConnectionObject {
 public:
  using TDbConnectionObject::TDbConnectionObject;
  std::string Protocol, HostName, Database, User, Password;
  int Port = 0;                         // 0 or less: the client's default
  std::vector<std::string> Properties;  // "Name=Value" lines
  void Connect() { Open(); }
  void Disconnect() { Close(); }

 protected:
  void ApplySettings(DbConnectionSettings& s) const override;
};

class TfrxZeosDatabase : public TfrxCustomDatabase {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxZeosDatabase(TComponent* owner);
  ~TfrxZeosDatabase() override;
  TZConnection* Database() const { return conn_.get(); }
  TDbConnectionObject* ConnectionObject() const override { return conn_.get(); }

  std::string Protocol() const { return conn_->Protocol; }
  void SetProtocol(const std::string& v) { conn_->Protocol = v; }
  int Port() const { return conn_->Port; }
  void SetPort(int v) { conn_->Port = v; }
  std::string Hostname() const { return conn_->HostName; }
  void SetHostname(const std::string& v) { conn_->HostName = v; }
  std::string DatabaseName() const { return conn_->Database; }
  void SetDatabaseName(const std::string& v) { conn_->Database = v; }
  std::string Username() const { return conn_->User; }
  void SetUsername(const std::string& v) { conn_->User = v; }
  std::string Password() const { return conn_->Password; }
  void SetPassword(const std::string& v) { conn_->Password = v; }
  std::string ParamsText() const { return JoinLines(conn_->Properties); }
  void SetParamsText(const std::string& v) { conn_->Properties = SplitLines(v); }

 private:
  std::unique_ptr<TZConnection> conn_;
};

// The host's Zeos connection for datasets without a database component.
class TfrxZeosComponents : public TfrxFamilyComponents<TfrxZeosComponents> {
 public:
  using TfrxFamilyComponents::TfrxFamilyComponents;
};

template <class Base>
using TfrxZeosDataset = TfrxFamilyDataset<Base, TfrxZeosDatabase, TfrxZeosComponents>;

// Connects as soon as it knows its connection.
class TfrxZeosTable : public TfrxZeosDataset<TfrxCustomTable> {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxZeosTable(TComponent* owner);

 protected:
  void ChooseConnection() override;

 private:
  void ConnectEarly();
};

class TfrxZeosQuery : public TfrxZeosDataset<TfrxCustomQuery> {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxZeosQuery(TComponent* owner);
};

void RegisterZeosClasses();

}  // namespace lapora
