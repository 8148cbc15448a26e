// SQLite through libsqlite3. Statements step row by row; several cursors may
// be open on one connection at once.
#include <sqlite3.h>

#include <cmath>
#include <cstring>

#include "base/strings.h"
#include "platform/db/driver.h"

namespace lapora {

namespace {

// Column type from the declared type, with SQLite's affinity rules in mind.
bool TypeFromDecl(const char* decl, DbColumn& col) {
  // A missing or empty declared type returns false, so the caller types the column from the first
  // row's storage class.
  if (!decl || !*decl) return false;
  std::string d = UpperCase(decl);
  auto has = [&](const char* w) { return d.find(w) != std::string::npos; };
  int a = 0, b = 0;
  // Reads sizes from the parentheses: "DECIMAL(10,2)" gives a=10 and b=2, and "VARCHAR(40)" gives
  // a=40; missing numbers stay 0.
  if (std::size_t open = d.find('('); open != std::string::npos) {
    std::sscanf(d.c_str() + open + 1, "%d , %d", &a, &b);
  }
  // Order matters because tests are substring tests: "BIGINT" and "SMALLINT" must be caught before
  // "INT", and "DATETIME" before "DATE" and "TIME".
  if (has("BIGINT") || has("INT8") || has("LARGEINT"))
    col.type = ftLargeint;
  else if (has("SMALLINT") || has("TINYINT") || has("INT2"))
    col.type = ftSmallint;
  else if (has("BOOL"))
    col.type = ftBoolean;
  else if (has("INT"))
    col.type = ftInteger;
  else if (has("DATETIME") || has("TIMESTAMP"))
    col.type = ftDateTime;
  else if (has("DATE"))
    col.type = ftDate;
  else if (has("TIME"))
    col.type = ftTime;
  else if (has("NUMERIC") || has("DECIMAL") || has("MONEY")) {
    // Without sizes, precision 18 and scale 4 are used; "NUMERIC(10)" gives precision 10 and scale
    // 0.
    col.type = ftBCD;
    col.precision = a > 0 ? a : 18;
    col.scale = a > 0 ? b : 4;
    if (has("MONEY") && a == 0) col.scale = 4;
  } else if (has("REAL") || has("FLOA") || has("DOUB"))
    col.type = ftFloat;
  else if (has("CHAR") || has("TEXT") || has("CLOB") || has("STRING")) {
    // A sized text type becomes ftString of that size. Unsized, CHAR types (including "VARCHAR")
    // become ftString of 255, and TEXT or CLOB become ftMemo.
    if (a > 0) {
      col.type = ftString;
      col.size = a;
    } else {
      col.type = has("CHAR") ? ftString : ftMemo;
      col.size = col.type == ftString ? 255 : 0;
    }
  } else if (has("BLOB") || has("BINARY"))
    col.type = ftBlob;
  else
    return false;
  return true;
}

[[noreturn]] void Fail(sqlite3* db, const char* what) {
  throw EDatabaseError(std::string("SQLite: ") + what + ": " + sqlite3_errmsg(db));
}

// The values must match the statement's parameter count exactly, and are bound by position
// starting at 1. SQLITE_TRANSIENT makes SQLite copy the bytes, which the Time case needs because t
// is local.
void Bind(sqlite3* db, sqlite3_stmt* st, const std::vector<DbBindValue>& values) {
  int n = sqlite3_bind_parameter_count(st);
  if (n != static_cast<int>(values.size()))
    throw EDatabaseError("SQLite: statement has " + std::to_string(n) + " parameters, " +
                         std::to_string(values.size()) + " given");
  for (int i = 0; i < n; ++i) {
    const DbBindValue& v = values[static_cast<std::size_t>(i)];
    int rc = SQLITE_OK;
    switch (v.kind) {
      case DbBindValue::Null:
        rc = sqlite3_bind_null(st, i + 1);
        break;
      case DbBindValue::Int:
      case DbBindValue::Bool:
        rc = sqlite3_bind_int64(st, i + 1, v.i);
        break;
      case DbBindValue::Float:
        rc = sqlite3_bind_double(st, i + 1, v.d);
        break;
      case DbBindValue::Blob:
        rc = sqlite3_bind_blob64(st, i + 1, v.s.data(), v.s.size(), SQLITE_TRANSIENT);
        break;
      case DbBindValue::Date:
        rc = sqlite3_bind_text64(st, i + 1, v.s.data(), v.s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      case DbBindValue::Time:
      case DbBindValue::DateTime: {
        // Stored text drops a zero fraction of seconds, as SQLite's own functions write it.
        std::string t = v.s;
        // For example, "12:30:00.000" is bound as "12:30:00"; any other fraction stays.
        if (t.size() > 4 && t.ends_with(".000")) t.resize(t.size() - 4);
        rc = sqlite3_bind_text64(st, i + 1, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
      case DbBindValue::Text:
        rc = sqlite3_bind_text64(st, i + 1, v.s.data(), v.s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    }
    if (rc != SQLITE_OK) Fail(db, "cannot bind a parameter");
  }
}

class SQLiteCursor final : public DbCursor {
 public:
  // Owns st and finalizes it in the destructor. If the first Step throws, the destructor does not
  // run, and OpenCursor's catch finalizes st instead.
  SQLiteCursor(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {
    int n = sqlite3_column_count(st);
    // One row is stepped before the columns are described so that expression columns can take that
    // row's storage class.
    int rc = Step();
    columns.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      DbColumn& c = columns[static_cast<std::size_t>(i)];
      const char* name = sqlite3_column_name(st, i);
      c.name = name ? SanitizeUtf8(name) : std::string();
      if (TypeFromDecl(sqlite3_column_decltype(st, i), c)) continue;
      // An expression: the storage class of the first row decides.
      switch (rc == SQLITE_ROW ? sqlite3_column_type(st, i) : SQLITE_NULL) {
        case SQLITE_INTEGER:
          c.type = ftLargeint;
          break;
        case SQLITE_FLOAT:
          c.type = ftFloat;
          break;
        case SQLITE_BLOB:
          c.type = ftBlob;
          break;
        default:
          c.type = ftString;
          c.size = 255;
          break;
      }
    }
    // The row already stepped is kept for the first FetchLive; a result with no rows starts as
    // done.
    pending_ = rc == SQLITE_ROW;
    done_ = rc != SQLITE_ROW;
  }
  ~SQLiteCursor() override { sqlite3_finalize(st_); }

 protected:
  // Writes by index, so row must already hold at least columns.size() values; once done, every
  // later call returns false.
  bool FetchLive(std::vector<Variant>& row) override {
    if (pending_) {
      pending_ = false;
    } else {
      if (done_) return false;
      if (Step() != SQLITE_ROW) {
        done_ = true;
        return false;
      }
    }
    const int n = static_cast<int>(columns.size());
    for (int i = 0; i < n; ++i) row[static_cast<std::size_t>(i)] = Value(i);
    return true;
  }

 private:
  // SQLITE_ROW and SQLITE_DONE are returned; any other result throws with the connection's
  // message.
  int Step() {
    int rc = sqlite3_step(st_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail(db_, "query failed");
    return rc;
  }

  // Chooses by this row's storage class first and then by the column's declared type, because
  // SQLite may store any class in any column.
  Variant Value(int i) {
    const DbColumn& c = columns[static_cast<std::size_t>(i)];
    switch (sqlite3_column_type(st_, i)) {
      case SQLITE_NULL:
        return Variant::Null();
      case SQLITE_INTEGER: {
        sqlite3_int64 v = sqlite3_column_int64(st_, i);
        switch (c.type) {
          case ftBoolean:
            return Variant(v != 0);
          case ftFloat:
            return Variant(static_cast<double>(v));
          case ftBCD:
            // Whole numbers in a BCD column become Currency scaled by 10000, so 12 gives 120000.
            // The bounds keep v * 10000 inside int64; larger values become a double.
            if (v > -922337203685477LL && v < 922337203685477LL) return Variant(Currency{v * 10000});
            return Variant(static_cast<double>(v));
          case ftDate:
          case ftTime:
          case ftDateTime:
            // Unix seconds.
            return Variant::FromDate(static_cast<double>(v) / 86400.0 + 25569.0);
          default:
            return IntegerValue(v, c.type);
        }
      }
      case SQLITE_FLOAT: {
        double v = sqlite3_column_double(st_, i);
        switch (c.type) {
          case ftBCD:
            // Currency only when the declared scale fits four decimals and the magnitude is below
            // 9e14; otherwise the double is kept as it is.
            if (c.scale <= 4 && std::fabs(v) < 9e14) return Variant::FromCurrencyDouble(v);
            return Variant(v);
          case ftDate:
          case ftTime:
          case ftDateTime:
            // Julian day numbers.
            return Variant::FromDate(v - 2415018.5);
          default:
            return Variant(v);
        }
      }
      case SQLITE_BLOB: {
        const void* p = sqlite3_column_blob(st_, i);
        int len = sqlite3_column_bytes(st_, i);
        std::string_view bytes(static_cast<const char*>(p), static_cast<std::size_t>(len));
        // Bytes in a non-blob column are read as text, with invalid UTF-8 cleaned by TextValue.
        if (c.type == ftBlob) return Variant(bytes);
        return TextValue(bytes);
      }
      default: {
        const char* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
        int len = sqlite3_column_bytes(st_, i);
        std::string_view text(p ? p : "", static_cast<std::size_t>(len));
        if (c.type == ftString || c.type == ftMemo) return TextValue(text);
        // Text in a typed column is parsed, e.g. ISO text in a DATE column becomes a date; text
        // that does not parse stays text.
        return TextToVariant(text, c.type, c.scale);
      }
    }
  }

  sqlite3* db_;
  sqlite3_stmt* st_;
  bool pending_ = false, done_ = false;
};

class SQLiteConnection final : public DbDriverConnection {
 public:
  // Opens read-write with URI file names. The file is created only when CreateNewDatabase is
  // "true" (any case) or "1"; otherwise a missing file fails to open.
  explicit SQLiteConnection(const DbConnectionSettings& s) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI;
    std::string create = s.Param("CreateNewDatabase");
    if (SameText(create, "true") || create == "1") flags |= SQLITE_OPEN_CREATE;
    if (s.database.empty()) throw EDatabaseError("SQLite: no database file given");
    int rc = sqlite3_open_v2(s.database.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
      // SQLite may hand back a handle even on failure; its message is taken before the handle is
      // closed, and when there is no handle the result code's text is used.
      std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      db_ = nullptr;
      throw EDatabaseError("SQLite: cannot open database \"" + s.database + "\": " + msg);
    }
    // Lock waits are retried for the connection timeout, given to SQLite in milliseconds.
    sqlite3_busy_timeout(db_, s.ConnectTimeoutSeconds() * 1000);
    sqlite3_extended_result_codes(db_, 1);
  }
  // close_v2 defers the release while any cursor still holds an unfinalized statement.
  ~SQLiteConnection() override { sqlite3_close_v2(db_); }

  std::unique_ptr<DbCursor> OpenCursor(const std::string& sql,
                                       const std::vector<DbBindValue>& values) override {
    sqlite3_stmt* st = Prepare(sql, nullptr);
    // A null statement means the text held only whitespace or comments.
    if (!st) throw EDatabaseError("SQLite: the statement is empty");
    // Bind and the cursor constructor can both throw; the statement is finalized here unless the
    // new cursor has taken ownership of it.
    try {
      Bind(db_, st, values);
      return std::make_unique<SQLiteCursor>(db_, st);
    } catch (...) {
      sqlite3_finalize(st);
      throw;
    }
  }

  // Runs each statement in the text in turn, discarding any rows it returns, and returns
  // sqlite3_changes64, the count from the most recent INSERT, UPDATE or DELETE.
  std::int64_t Execute(const std::string& sql, const std::vector<DbBindValue>& values) override {
    // Without parameters the text may hold several statements.
    const char* tail = sql.c_str();
    const char* end = tail + sql.size();
    bool first = true;
    while (tail < end) {
      sqlite3_stmt* st = Prepare(std::string_view(tail, static_cast<std::size_t>(end - tail)), &tail);
      // A null statement means only whitespace or comments remain.
      if (!st) break;
      try {
        // Parameters go to the first statement only, and when there are any, the loop stops after
        // it.
        if (first) Bind(db_, st, values);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) Fail(db_, "statement failed");
      } catch (...) {
        sqlite3_finalize(st);
        throw;
      }
      sqlite3_finalize(st);
      if (!values.empty()) break;
      first = false;
    }
    return sqlite3_changes64(db_);
  }

 private:
  // Throws on a syntax or schema error. When tail is given, it receives the position just past the
  // statement parsed, for the next Execute round.
  sqlite3_stmt* Prepare(std::string_view sql, const char** tail) {
    sqlite3_stmt* st = nullptr;
    const char* t = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, &t) != SQLITE_OK)
      Fail(db_, "cannot prepare the statement");
    if (tail) *tail = t;
    return st;
  }

  sqlite3* db_ = nullptr;
};

}  // namespace

// Opening may throw EDatabaseError; the caller owns the returned connection.
std::unique_ptr<DbDriverConnection> OpenSQLite(const DbConnectionSettings& s) {
  return std::make_unique<SQLiteConnection>(s);
}

}  // namespace lapora
