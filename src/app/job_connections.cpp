/*
 * Owns one dbExpress and one Zeos connection, each bound at construction as the default database
 * of its report-side component, and reopens one of them per job from ConnectionSettings. Connect
 * dispatches on connection_kind to ConnectDBExpress or ConnectZeos. Each of those closes the
 * connection if it is open, clears its parameters, fills driver details from the row picked by
 * driver_kind, then opens it. Only the last-opened settings stay in effect, since both methods
 * reuse the same connection objects.
 */
#include "app/job_connections.h"

#include <cstdio>

#include "base/error.h"
#include "model/dbx_components.h"
#include "model/zeos_components.h"

namespace lapora {

namespace {

struct DbxDriver {
  const char* driver_name;
  const char* get_driver_func;
  const char* library_name;  // in the program folder
  const char* vendor_lib;
};

// Indexed by ConnectionSettings::driver_kind; library_name is appended to program_folder_, so that
// folder must end in a separator.
constexpr DbxDriver kDbxDrivers[4] = {
    {"Interbase", "getSQLDriverINTERBASE", "dbexpint.dll", "fbclient.dll"},
    {"MySQL", "getSQLDriverMYSQL50", "dbxopenmysql50.dll", "libmysql.dll"},
    {"MSSQL", "getSQLDriverMSSQL", "dbexpmss.dll", "oledb"},
    {"PostgreSQL", "getSQLDriverPostgreSQL", "dbexppgsql.dll", "not used"},
};

// Zeos protocol per driver_kind, in the same order as kDbxDrivers.
constexpr const char* kZeosProtocols[4] = {"firebird-2.1", "mysql-5", "mssql", "postgresql-8"};

}  // namespace

JobConnections::JobConnections(std::string program_folder)
    : program_folder_(std::move(program_folder)),
      dbxConn_(std::make_unique<TDBXConnection>()),
      zdbConn_(std::make_unique<TZConnection>()),
      frxDBX_(std::make_unique<TfrxDBXComponents>()),
      frxZeos_(std::make_unique<TfrxZeosComponents>()) {
  dbxConn_->SetName("dbxConn");
  zdbConn_->SetName("zdbConn");
  zdbConn_->Protocol = "sqlite-3";  // the embedded client until a job names another
  // dbxConn_ and zdbConn_ are declared before the component members, so they already exist here
  // and are destroyed after the components.
  frxDBX_->SetDefaultDatabase(dbxConn_.get());
  frxZeos_->SetDefaultDatabase(zdbConn_.get());
  // The example's SQLite file sits in the program folder.
  if (!program_folder_.empty()) SetDatabaseBaseFolder(program_folder_);
}

JobConnections::~JobConnections() = default;

void JobConnections::Connect(const ConnectionSettings& s) {
  // The bool from ConnectDatabase is dropped, so an unknown connection_kind does nothing here.
  ConnectDatabase(s);
}

bool JobConnections::ConnectDatabase(const ConnectionSettings& s) {
  switch (s.connection_kind) {
    case 0:
      return ConnectDBExpress(s);
    case 1:
      return ConnectZeos(s);
    default:
      return false;
  }
}

bool JobConnections::ConnectDBExpress(const ConnectionSettings& s) {
  TDBXConnection& c = *dbxConn_;
  if (c.Connected()) c.Close();
  c.LoginPrompt = false;
  // Cleared so no parameter of an earlier job survives; with a driver_kind outside 0..3 only the
  // user name and password are written.
  c.Params.clear();
  const bool known = s.driver_kind >= 0 && s.driver_kind <= 3;
  if (known) {
    const DbxDriver& d = kDbxDrivers[s.driver_kind];
    c.DriverName = d.driver_name;
    c.GetDriverFunc = d.get_driver_func;
    c.LibraryName = program_folder_ + d.library_name;
    c.VendorLib = d.vendor_lib;
    if (s.driver_kind == 0) {
      WriteParam(c.Params, "SQLDialect", "3");
      // Example: server "db", port 3050, database "/data/x.fdb" gives "db/3050:/data/x.fdb"; port
      // 0 gives "db:/data/x.fdb".
      std::string database = s.port <= 0 ? s.server + ":" + s.database
                                         : s.server + "/" + std::to_string(s.port) + ":" + s.database;
      WriteParam(c.Params, "Database", database);
    } else {
      // The other drivers put the port on the host name instead, as in "db:3306".
      WriteParam(c.Params, "HostName", s.port <= 0 ? s.server : s.server + ":" + std::to_string(s.port));
      WriteParam(c.Params, "Database", s.database);
    }
  }
  WriteParam(c.Params, "User_Name", s.user);
  WriteParam(c.Params, "Password", s.password);
  c.Open();
  // Reaching this line means Open did not raise.
  return true;
}

bool JobConnections::ConnectZeos(const ConnectionSettings& s) {
  TZConnection& c = *zdbConn_;
  if (c.Connected()) c.Disconnect();
  c.LoginPrompt = false;
  c.Properties.clear();
  // A driver_kind outside 0..3 keeps the current Protocol, which is "sqlite-3" until a job sets
  // another.
  if (s.driver_kind >= 0 && s.driver_kind <= 3) {
    c.Protocol = kZeosProtocols[s.driver_kind];
    if (s.driver_kind == 0) c.Properties.push_back("Dialect=3");
  }
  c.HostName = s.server;
  // The port is passed as given, so 0 or a negative value reaches the connection unchanged.
  c.Port = s.port;
  c.Database = s.database;
  c.User = s.user;
  c.Password = s.password;
  c.Connect();
  return true;
}

}  // namespace lapora
