/*
 * Adapts a Zeos-style connection to the shared database layer. TZConnection copies its fields into
 * the generic connection settings when asked. TfrxZeosDatabase owns one TZConnection, and its
 * published properties read and write that object's fields through accessor pairs. A table tries
 * to open its connection as soon as one is chosen. RegisterZeosClasses makes the three report
 * classes known by name.
 */
#include "model/zeos_components.h"

#include "base/strings.h"

namespace lapora {

// Copies field for field; the "Name=Value" lines of Properties go unchanged into params.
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
  // Every property reads and writes through the owned TZConnection. Params is published with the
  // Strings kind and round-trips through JoinLines and SplitLines, so it is stored as one
  // multi-line text.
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

// conn_ is created here and never replaced, so every accessor can dereference it.
TfrxZeosDatabase::TfrxZeosDatabase(TComponent* owner)
    : TfrxCustomDatabase(owner), conn_(std::make_unique<TZConnection>()) {}

TfrxZeosDatabase::~TfrxZeosDatabase() = default;

// ------------------------------------------------------------------ TfrxZeosTable

const ClassInfo& TfrxZeosTable::StaticClassInfo() {
  static const ClassInfo info = MakeClassInfo<TfrxZeosTable>("TfrxZeosTable");
  return info;
}

TfrxZeosTable::TfrxZeosTable(TComponent* owner) : TfrxFamilyDataset(owner) {
  ConnectEarly();
}

void TfrxZeosTable::ChooseConnection() {
  // The base call runs first so that ConnectEarly opens the newly chosen connection, not the
  // previous one.
  TfrxFamilyDataset::ChooseConnection();
  ConnectEarly();
}

// A Zeos table connects as soon as it knows its connection; a failure shows
// when the table opens.
void TfrxZeosTable::ConnectEarly() {
  TDbConnectionObject* c = ConnectionObject();
  // This is skipped while the component is loading. Any Exception from Open is swallowed, so
  // constructing or re-pointing a table does not throw.
  if (c && !c->Connected() && !IsLoading) {
    try {
      c->Open();
    } catch (const Exception&) {
    }
  }
}

// ------------------------------------------------------------------ TfrxZeosQuery

const ClassInfo& TfrxZeosQuery::StaticClassInfo() {
  static const ClassInfo info = MakeClassInfo<TfrxZeosQuery>("TfrxZeosQuery");
  return info;
}

TfrxZeosQuery::TfrxZeosQuery(TComponent* owner) : TfrxFamilyDataset(owner) {}

void RegisterZeosClasses() {
  RegisterClass(TfrxZeosDatabase::StaticClassInfo());
  RegisterClass(TfrxZeosTable::StaticClassInfo());
  RegisterClass(TfrxZeosQuery::StaticClassInfo());
}

}  // namespace lapora
