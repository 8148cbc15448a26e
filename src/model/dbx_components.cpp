/*
 * Turns dbExpress connection settings into the database layer's connection settings, and describes
 * and registers the dbExpress database, table and query classes. TfrxDBXDatabase owns one
 * TDBXConnection, and its published properties read and write that object's fields. ApplySettings
 * reads the connection's Params lines. The table and query take their class descriptions from
 * TfrxFamilyDataset::MakeClassInfo.
 */
#include "model/dbx_components.h"

#include <charconv>

#include "base/strings.h"

namespace lapora {

namespace {
// "host:port" (or "[v6]:port"), or a bare host.
void SplitHostPort(std::string_view text, std::string& host, int& port) {
  // Defaults: the whole text is the host and the port is 0, which stays the result whenever no
  // valid port follows.
  host = std::string(text);
  port = 0;
  // Only the last colon can start a port.
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return;
  std::string_view h = text.substr(0, colon), p = text.substr(colon + 1);
  // A host that still contains a colon counts only when it is bracketed, so "fe80::1" stays a bare
  // host with port 0.
  if (h.find(':') != std::string_view::npos && !(h.size() > 1 && h.front() == '[' && h.back() == ']')) return;
  int v = 0;
  auto r = std::from_chars(p.data(), p.data() + p.size(), v);
  // The port must be all digits: "db:" and "db:54x" leave host "db:…" whole and port 0.
  if (p.empty() || r.ec != std::errc() || r.ptr != p.data() + p.size()) return;
  // "[::1]:5432" gives host "::1" and port 5432.
  if (h.size() > 1 && h.front() == '[') h = h.substr(1, h.size() - 2);
  host = std::string(h);
  port = v;
}
}  // namespace

void TDBXConnection::ApplySettings(DbConnectionSettings& s) const {
  s.protocol = DriverName;
  s.params = Params;
  std::string database = ParamValue(Params, "Database");
  // For Firebird the host and port stay inside Database, and SQLDialect is passed on as a
  // "Dialect=" parameter.
  if (DriverKindFromName(DriverName) == DbDriverKind::Firebird) {
    // The whole "host/port:path" text goes to the client as it is.
    s.database = database;
    std::string dialect = ParamValue(Params, "SQLDialect");
    if (!dialect.empty()) s.params.push_back("Dialect=" + dialect);
  } else {
    SplitHostPort(ParamValue(Params, "HostName"), s.host, s.port);
    s.database = database;
  }
  s.user = ParamValue(Params, "User_Name");
  s.password = ParamValue(Params, "Password");
}

// ------------------------------------------------------------------ TfrxDBXDatabase

const ClassInfo& TfrxDBXDatabase::StaticClassInfo() {
  using D = TfrxDBXDatabase;
  // Built once, on the first call.
  static const ClassInfo info = ClassBuilder<D>("TfrxDBXDatabase", &TfrxCustomDatabase::StaticClassInfo())
                                    .String<&D::ConnectionName, &D::SetConnectionName>("ConnectionName")
                                    .String<&D::DriverName, &D::SetDriverName>("DriverName")
                                    .String<&D::GetDriverFunc, &D::SetGetDriverFunc>("GetDriverFunc")
                                    .String<&D::LibraryName, &D::SetLibraryName>("LibraryName")
                                    .Bool<&D::LoginPrompt, &D::SetLoginPrompt>("LoginPrompt", true)
                                    .String<&D::ParamsText, &D::SetParamsText>("Params", PropKind::Strings)
                                    .String<&D::VendorLib, &D::SetVendorLib>("VendorLib")
                                    .Bool<&D::Connected, &D::SetConnected>("Connected", false)
                                    .Creator()
                                    .Build();
  return info;
}

TfrxDBXDatabase::TfrxDBXDatabase(TComponent* owner)
    : TfrxCustomDatabase(owner), conn_(std::make_unique<TDBXConnection>()) {}

TfrxDBXDatabase::~TfrxDBXDatabase() = default;

// ------------------------------------------------------------------ TfrxDBXTable

const ClassInfo& TfrxDBXTable::StaticClassInfo() {
  static const ClassInfo info = MakeClassInfo<TfrxDBXTable>("TfrxDBXTable");
  return info;
}

TfrxDBXTable::TfrxDBXTable(TComponent* owner) : TfrxFamilyDataset(owner) {}

// ------------------------------------------------------------------ TfrxDBXQuery

const ClassInfo& TfrxDBXQuery::StaticClassInfo() {
  static const ClassInfo info = MakeClassInfo<TfrxDBXQuery>("TfrxDBXQuery");
  return info;
}

TfrxDBXQuery::TfrxDBXQuery(TComponent* owner) : TfrxFamilyDataset(owner) {
  // Queries of this family read forward only.
  PlatformDataSet().Unidirectional = true;
}

void RegisterDBXClasses() {
  RegisterClass(TfrxDBXDatabase::StaticClassInfo());
  RegisterClass(TfrxDBXTable::StaticClassInfo());
  RegisterClass(TfrxDBXQuery::StaticClassInfo());
}

}  // namespace lapora
