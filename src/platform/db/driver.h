// The boundary between the dataset layer and one client library. Each driver
// file implements DbDriverConnection and DbCursor; nothing above this header
// sees a client library's types.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db.h"

namespace lapora {

// A parameter value ready for binding. Dates carry both the day count and
// their ISO text ("YYYY-MM-DD", "HH:MM:SS.fff", "YYYY-MM-DD HH:MM:SS.fff"),
// so each driver binds the form its client takes.
struct DbBindValue {
  enum Kind { Null, Int, Float, Text, Blob, Bool, Date, Time, DateTime } kind = Null;
  std::int64_t i = 0;
  double d = 0;
  std::string s;
};
DbBindValue MakeBindValue(TFieldType type, const Variant& v);

struct DbColumn {
  std::string name;
  TFieldType type = ftString;
  int size = 0, precision = 0, scale = 0;
};

class DbDriverConnection;

// A forward-only stream of rows of one statement.
class DbCursor {
 public:
  virtual ~DbCursor();
  std::vector<DbColumn> columns;

  // Moves to the next row and stores its values (one per column) into row,
  // which has columns.size() entries. False at the end.
  bool Fetch(std::vector<Variant>& row) {
    if (!detached_) return FetchLive(row);
    return FetchHeld(row);
  }
  // Reads the remaining rows ahead into a row store (memory up to its budget,
  // then a temporary file) so that the connection can run another statement
  // (drivers with one active result per connection). A failure while reading
  // ahead frees the connection all the same; Fetch raises it after the rows
  // read before it.
  void DetachRest();
  // Folder of the read-ahead file (see DbRowStore::SetTempFolder).
  void SetTempFolder(std::string folder) { temp_folder_ = std::move(folder); }

 protected:
  virtual bool FetchLive(std::vector<Variant>& row) = 0;
  // Called after DetachRest has read everything: release the live result.
  virtual void ReleaseLive() {}
  // Drivers with one active result register the cursor while it streams.
  void BeginStreaming(DbDriverConnection* owner);
  void EndStreaming();

 private:
  bool FetchHeld(std::vector<Variant>& row);

  bool detached_ = false;
  std::unique_ptr<DbRowStore> held_;  // rows read ahead
  std::size_t held_pos_ = 0;
  std::string held_error_;  // what stopped the reading ahead, raised after the held rows
  std::string temp_folder_;
  DbDriverConnection* stream_owner_ = nullptr;
};

class DbDriverConnection {
 public:
  virtual ~DbDriverConnection() = default;
  virtual PlaceholderStyle Style() const { return PlaceholderStyle::Question; }
  virtual std::unique_ptr<DbCursor> OpenCursor(const std::string& sql,
                                               const std::vector<DbBindValue>& values) = 0;
  virtual std::int64_t Execute(const std::string& sql, const std::vector<DbBindValue>& values) = 0;
  virtual std::string QuoteName(std::string_view name) const;

  // Makes the connection free for a new statement (see DbCursor::DetachRest).
  void FreeForStatement() {
    if (streaming_) streaming_->DetachRest();
  }

 private:
  friend class DbCursor;
  DbCursor* streaming_ = nullptr;
};

std::unique_ptr<DbDriverConnection> OpenSQLite(const DbConnectionSettings& s);
std::unique_ptr<DbDriverConnection> OpenPostgreSQL(const DbConnectionSettings& s);
std::unique_ptr<DbDriverConnection> OpenMySQL(const DbConnectionSettings& s);
std::unique_ptr<DbDriverConnection> OpenFirebird(const DbConnectionSettings& s);
std::unique_ptr<DbDriverConnection> OpenMSSQL(const DbConnectionSettings& s);

// Value conversion shared by the drivers that receive values as text.
// Text that does not parse as the column's type is kept as (sanitized) text.
Variant TextToVariant(std::string_view text, TFieldType type, int scale);
// Text columns: the text, with invalid UTF-8 replaced by U+FFFD.
Variant TextValue(std::string_view text);
// Exact numerics: Currency when scale <= 4 and the digits fit, else Double.
Variant DecimalValue(std::string_view text);
Variant IntegerValue(std::int64_t v, TFieldType type);   // Integer when it fits a 32-bit field
bool ParseIsoDate(std::string_view s, double& out);      // "YYYY-MM-DD"
bool ParseIsoTime(std::string_view s, double& out);      // "HH:MM[:SS[.ffffff]]"
bool ParseIsoDateTime(std::string_view s, double& out);  // date, blank or T, time, zone ignored
std::string IsoDate(double dt);
std::string IsoTime(double dt);
std::string IsoDateTime(double dt);

}  // namespace lapora
