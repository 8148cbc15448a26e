#include "model/zeos_components.h"

#include "base/strings.h"

namespace lapora {

void TZConnection::ApplySettings(DbConnectionSettings& s) const {
  s.protocol = Protocol;
  s.host = HostName;
  s.port = Port;
  s.database = Database;
  s.user = User;
  s.password = Password;
  s.params = Properties;
}

// ------------------------------------------------------------------ TfrxZeosDatabase

const ClassInfo& TfrxZeosDatabase::StaticClassInfo() {
  using D = TfrxZeosDatabase;
  static const ClassInfo info = ClassBuilder<D>("TfrxZeosDatabase", &TfrxCustomDatabase::StaticClassInfo())
                                    .String<&D::Protocol, &D::SetProtocol>("Protocol")
                                    .Integer<&D::Port, &D::SetPort>("Port", 0)
                                    .String<&D::Hostname, &D::SetHostname>("Hostname")
                                    .String<&D::DatabaseName, &D::SetDatabaseName>("DatabaseName")
                                    .Bool<&D::LoginPrompt, &D::SetLoginPrompt>("LoginPrompt", true)
                                    .String<&D::Username, &D::SetUsername>("Username")
                                    .String<&D::Password, &D::SetPassword>("Password")
                                    .String<&D::ParamsText, &D::SetParamsText>("Params", PropKind::Strings)
                                    .Bool<&D::Connected, &D::SetConnected>("Connected", false)
                                    .Creator()
                                    .Build();
  return info;
}

TfrxZeosDatabase::TfrxZeosDatabase(TComponent* owner)
    : TfrxCustomDatabase(owner), conn_(std::make_unique<TZConnection>()) {}

TfrxZeosDatabase::~TfrxZeosDatabase() = default;

// ------------------------------------------------------------------ components object

namespace {
std::vector<TfrxZeosComponents*>& FamList() {
  static std::vector<TfrxZeosComponents*> list;
  return list;
}
}  // namespace

TfrxZeosComponents::TfrxZeosComponents(TComponent* owner) : TfrxDBComponents(owner) {
  FamList().push_back(this);
}

TfrxZeosComponents::~TfrxZeosComponents() {
  std::erase(FamList(), this);
}

TfrxZeosComponents* TfrxZeosComponents::Current() {
  return FamList().empty() ? nullptr : FamList().back();
}

namespace {
TDbConnectionObject* FamConnection(TfrxZeosDatabase* db) {
  if (db) return db->ConnectionObject();
  TfrxZeosComponents* c = TfrxZeosComponents::Current();
  return c ? c->DefaultDatabase() : nullptr;
}
}  // namespace

// ------------------------------------------------------------------ TfrxZeosTable

const ClassInfo& TfrxZeosTable::StaticClassInfo() {
  using D = TfrxZeosTable;
  static const ClassInfo info =
      ClassBuilder<D>("TfrxZeosTable", &TfrxCustomTable::StaticClassInfo())
          .Reference<&D::Database, &D::SetDatabase>("Database", &TfrxZeosDatabase::StaticClassInfo)
          .Creator()
          .Build();
  return info;
}

TfrxZeosTable::TfrxZeosTable(TComponent* owner) : TfrxCustomTable(owner) {
  TfrxZeosTable::ChooseConnection();
}

void TfrxZeosTable::SetDatabase(TfrxZeosDatabase* d) {
  SetReference(database_, d);
  ChooseConnection();
}

void TfrxZeosTable::ChooseConnection() {
  TDbConnectionObject* c = FamConnection(database_);
  SetConnectionObject(c);
  // A Zeos table connects as soon as it knows its connection; a failure
  // shows when the table opens.
  if (c && !c->Connected() && !IsLoading) {
    try {
      c->Open();
    } catch (const Exception&) {
    }
  }
}

void TfrxZeosTable::Loaded() {
  TfrxCustomTable::Loaded();
  ChooseConnection();
  LinkMaster();
}

void TfrxZeosTable::Notification(TComponent* component, TOperation op) {
  if (op == TOperation::opRemove && component == database_) database_ = nullptr;
  TfrxCustomTable::Notification(component, op);
}

// ------------------------------------------------------------------ TfrxZeosQuery

const ClassInfo& TfrxZeosQuery::StaticClassInfo() {
  using D = TfrxZeosQuery;
  static const ClassInfo info =
      ClassBuilder<D>("TfrxZeosQuery", &TfrxCustomQuery::StaticClassInfo())
          .Reference<&D::Database, &D::SetDatabase>("Database", &TfrxZeosDatabase::StaticClassInfo)
          .Creator()
          .Build();
  return info;
}

TfrxZeosQuery::TfrxZeosQuery(TComponent* owner) : TfrxCustomQuery(owner) {
  TfrxZeosQuery::ChooseConnection();
}

void TfrxZeosQuery::SetDatabase(TfrxZeosDatabase* d) {
  SetReference(database_, d);
  ChooseConnection();
}

void TfrxZeosQuery::ChooseConnection() {
  TDbConnectionObject* c = FamConnection(database_);
  SetConnectionObject(c);
}

void TfrxZeosQuery::Loaded() {
  TfrxCustomQuery::Loaded();
  ChooseConnection();
  LinkMaster();
}

void TfrxZeosQuery::Notification(TComponent* component, TOperation op) {
  if (op == TOperation::opRemove && component == database_) database_ = nullptr;
  TfrxCustomQuery::Notification(component, op);
}

void RegisterZeosClasses() {
  RegisterClass(TfrxZeosDatabase::StaticClassInfo());
  RegisterClass(TfrxZeosTable::StaticClassInfo());
  RegisterClass(TfrxZeosQuery::StaticClassInfo());
}

}  // namespace lapora
