// Connections: settings, choice of the client library, open and close.
#include <algorithm>
#include <cstdlib>

#include "base/strings.h"
#include "platform/db/driver.h"

namespace lapora {

// Matches prefixes of the trimmed, lower-cased protocol, so " PostgreSQL9 " becomes "postgresql9"
// and maps to PostgreSQL; an empty protocol defaults to SQLite, and anything unmatched gives
// Unknown.
DbDriverKind DriverKindFromName(std::string_view protocol) {
  std::string p = LowerCase(TrimView(protocol));
  if (p.empty() || p.starts_with("sqlite")) return DbDriverKind::SQLite;
  if (p.starts_with("postgres") || p.starts_with("pgsql")) return DbDriverKind::PostgreSQL;
  if (p.starts_with("mysql") || p.starts_with("mariadb")) return DbDriverKind::MySQL;
  if (p.starts_with("firebird") || p.starts_with("interbase") || p.starts_with("ibase"))
    return DbDriverKind::Firebird;
  if (p.starts_with("mssql") || p.starts_with("sybase") || p.starts_with("freetds"))
    return DbDriverKind::MSSQL;
  return DbDriverKind::Unknown;
}

const char* DriverKindName(DbDriverKind k) {
  switch (k) {
    case DbDriverKind::SQLite:
      return "SQLite";
    case DbDriverKind::PostgreSQL:
      return "PostgreSQL";
    case DbDriverKind::MySQL:
      return "MySQL";
    case DbDriverKind::Firebird:
      return "Firebird";
    case DbDriverKind::MSSQL:
      return "MSSQL";
    case DbDriverKind::Unknown:
      break;
  }
  return "Unknown";
}

// Scans "name=value" lines in order and returns the text after the first '=' of the first line
// whose trimmed name matches by SameText; the value is not trimmed, and an absent name gives an
// empty string.
std::string DbConnectionSettings::Param(std::string_view name) const {
  for (const auto& line : params) {
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (SameText(TrimView(std::string_view(line).substr(0, eq)), name)) return line.substr(eq + 1);
  }
  return {};
}

int DbConnectionSettings::ConnectTimeoutSeconds() const {
  std::string t = Param("timeout");
  if (t.empty()) t = Param("connect_timeout");
  // atoi turns non-numeric text into 0, which the clamp raises to 1; "900" becomes 600, and no
  // setting gives 10.
  int v = t.empty() ? 10 : std::atoi(t.c_str());
  return std::clamp(v, 1, 600);
}

DbConnection::DbConnection() = default;

DbConnection::~DbConnection() {
  // Closing first lets the datasets shut down while still linked; clearing their back-pointers
  // afterwards keeps them from reaching a destroyed connection.
  Close();
  for (DbDataSet* ds : datasets_) ds->connection_ = nullptr;
}

void DbConnection::Open() {
  // Opening twice is a no-op; an Unknown protocol throws and leaves driver_ empty, so a later call
  // retries.
  if (driver_) return;
  switch (Kind()) {
    case DbDriverKind::SQLite:
      driver_ = OpenSQLite(settings_);
      break;
    case DbDriverKind::PostgreSQL:
      driver_ = OpenPostgreSQL(settings_);
      break;
    case DbDriverKind::MySQL:
      driver_ = OpenMySQL(settings_);
      break;
    case DbDriverKind::Firebird:
      driver_ = OpenFirebird(settings_);
      break;
    case DbDriverKind::MSSQL:
      driver_ = OpenMSSQL(settings_);
      break;
    case DbDriverKind::Unknown:
      throw EDatabaseError("Unknown database protocol \"" + settings_.protocol + "\"");
  }
}

void DbConnection::Close() {
  if (!driver_) return;
  // Datasets are closed before the driver is released.
  for (std::size_t i = 0; i < datasets_.size(); ++i) datasets_[i]->Close();
  driver_.reset();
}

DbDriverConnection& DbConnection::Driver() {
  if (!driver_) throw EDatabaseError("Database connection is not open");
  return *driver_;
}

std::int64_t DbConnection::ExecSQL(std::string_view sql) {
  // Opens lazily, then runs the statement with no parameters and returns the driver's result.
  if (!driver_) Open();
  driver_->FreeForStatement();
  return driver_->Execute(std::string(sql), {});
}

void DbConnection::Attach(DbDataSet* ds) {
  // Duplicates are ignored, so each dataset is listed and closed once.
  if (std::find(datasets_.begin(), datasets_.end(), ds) == datasets_.end()) datasets_.push_back(ds);
}

void DbConnection::Detach(DbDataSet* ds) {
  std::erase(datasets_, ds);
}

}  // namespace lapora
