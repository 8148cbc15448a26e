// Microsoft SQL Server and Sybase through FreeTDS db-lib. Statements with
// parameters run as sp_executesql calls (values travel apart from the text);
// the connection serves one result at a time, so a result streams until
// another statement needs the connection.
#include <sybdb.h>
#include <sybfront.h>

#include <cstring>
#include <mutex>

#include "base/strings.h"
#include "platform/db/driver.h"

namespace lapora {

namespace {

// db-lib reports through process-wide handlers; the last message of the
// thread is kept for the exception that follows the failing call.
thread_local std::string g_last_error;

// Stores the db-lib error text, with the operating-system detail in parentheses when there is one,
// for Fail to pick up later on the same thread. Returning INT_CANCEL makes the db-lib call that
// hit the error return FAIL instead of retrying.
int ErrorHandler(DBPROCESS*, int severity, int dberr, int, char* dberrstr, char* oserrstr) {
  (void)severity;
  (void)dberr;
  g_last_error = SanitizeUtf8(dberrstr ? dberrstr : "unknown error");
  if (oserrstr && *oserrstr) g_last_error += std::string(" (") + SanitizeUtf8(oserrstr) + ")";
  return INT_CANCEL;  // also ends a timed-out login
}

// Records only server messages with severity above 10, so informational notices never replace a
// real error text. Returning 0 lets db-lib go on as usual.
int MessageHandler(DBPROCESS*, DBINT msgno, int, int severity, char* msgtext, char*, char*, int) {
  // Severity above 10 is an error; lower ones are information (database changed...).
  if (severity > 10 || msgno == 0) {
    if (severity > 10) g_last_error = SanitizeUtf8(msgtext ? msgtext : "");
  }
  return 0;
}

// std::call_once runs dbinit and installs both handlers exactly once per process, even when
// several threads open connections at the same moment.
void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    dbinit();
    dberrhandle(ErrorHandler);
    dbmsghandle(MessageHandler);
  });
}

// Prefers the handler's message over the fallback and clears it first, so a later failure on this
// thread cannot report stale text.
[[noreturn]] void Fail(const char* fallback) {
  std::string m = g_last_error.empty() ? fallback : g_last_error;
  g_last_error.clear();
  throw EDatabaseError(m);
}

// Maps the db-lib type of 1-based column i to a field type. Only binary and string columns get a
// size from dbcollen.
DbColumn ColumnOf(DBPROCESS* p, int i) {
  DbColumn c;
  const char* name = dbcolname(p, i);
  c.name = SanitizeUtf8(name ? name : "");
  int len = dbcollen(p, i);
  switch (dbcoltype(p, i)) {
    case SYBBIT:
    case SYBBITN:
      c.type = ftBoolean;
      break;
    case SYBINT1:
    case SYBINT2:
      c.type = ftSmallint;
      break;
    case SYBINT4:
      c.type = ftInteger;
      break;
    case SYBINT8:
      c.type = ftLargeint;
      break;
    case SYBFLT8:
    case SYBREAL:
    case SYBFLTN:
      c.type = ftFloat;
      break;
    case SYBMONEY:
    case SYBMONEY4:
    case SYBMONEYN:
      c.type = ftCurrency;
      break;
    case SYBDECIMAL:
    case SYBNUMERIC: {
      DBTYPEINFO* ti = dbcoltypeinfo(p, i);
      c.type = ftBCD;
      // Without type information the column falls back to precision 18 and scale 4.
      c.precision = ti ? ti->precision : 18;
      c.scale = ti ? ti->scale : 4;
      break;
    }
    case SYBDATETIME:
    case SYBDATETIME4:
    case SYBDATETIMN:
      c.type = ftDateTime;
      break;
    case SYBBINARY:
    case SYBVARBINARY:
      c.type = ftVarBytes;
      c.size = len;
      break;
    case SYBIMAGE:
      c.type = ftBlob;
      break;
    case SYBTEXT:
      c.type = ftMemo;
      break;
    default:
      c.type = ftString;
      // A column that reports no positive length gets a size of 255.
      c.size = len > 0 ? len : 255;
      break;
  }
  return c;
}

// Reads one result set of the statement that Send just issued. The cursor shares the connection's
// DBPROCESS, so it has to be released before the connection runs anything else.
class TdsCursor final : public DbCursor {
 public:
  // Takes over the results that are pending on p. If no result has columns, the cursor starts out
  // finished and never begins streaming.
  TdsCursor(DbDriverConnection* owner, DBPROCESS* p) : p_(p) {
    // Skip results without columns (row counts of earlier statements).
    for (;;) {
      RETCODE rc = dbresults(p_);
      if (rc == NO_MORE_RESULTS) {
        done_ = true;
        return;
      }
      // Fail throws, so a failed statement never yields a cursor.
      if (rc == FAIL) Fail("SQL Server: statement failed");
      if (dbnumcols(p_) > 0) break;
    }
    const int n = dbnumcols(p_);
    for (int i = 1; i <= n; ++i) columns.push_back(ColumnOf(p_, i));
    // Streaming starts only once the columns are known. Release ends it.
    BeginStreaming(owner);
  }
  ~TdsCursor() override { Release(); }

 protected:
  // Once the rows run out, Release is called, which cancels the remaining results and frees the
  // connection for the next statement.
  bool FetchLive(std::vector<Variant>& row) override {
    if (done_) return false;
    STATUS st = dbnextrow(p_);
    if (st == NO_MORE_ROWS) {
      Release();
      return false;
    }
    if (st == FAIL) Fail("SQL Server: fetch failed");
    // db-lib counts columns from 1, and columns holds them from 0.
    for (std::size_t i = 0; i < columns.size(); ++i) row[i] = Value(static_cast<int>(i) + 1, columns[i]);
    return true;
  }
  void ReleaseLive() override { Release(); }

 private:
  // Returns column col of the current row. Bytes and text are taken from the buffer at their
  // reported length. Date-times are cracked into ISO text. Every other type is converted to
  // character text and then parsed against the column's field type.
  Variant Value(int col, const DbColumn& c) {
    BYTE* d = dbdata(p_, col);
    DBINT len = dbdatlen(p_, col);
    // dbdata gives no pointer for a NULL value.
    if (!d) return Variant::Null();
    const int type = dbcoltype(p_, col);
    if (c.type == ftBlob || c.type == ftVarBytes)
      return Variant(std::string_view(reinterpret_cast<char*>(d), static_cast<std::size_t>(len)));
    if (c.type == ftString || c.type == ftMemo)
      return TextValue(std::string_view(reinterpret_cast<char*>(d), static_cast<std::size_t>(len)));
    if (c.type == ftDateTime) {
      DBDATEREC2 r;
      if (dbanydatecrack(p_, &r, type, d) != SUCCEED) return Variant::Null();
      char buf[64];
      // The cracked month is shifted by one so it counts from 1. The result has the form
      // 2024-01-31 12:00:00.000000000, which TextToVariant parses as a date-time.
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%09d", r.dateyear, r.datemonth + 1,
                    r.datedmonth, r.datehour, r.dateminute, r.datesecond, r.datensecond);
      return TextToVariant(buf, ftDateTime, 0);
    }
    char buf[128];
    // The size passed is one byte short of the buffer, which leaves room for the terminator
    // written below. A negative count means the conversion failed, and the value reads as NULL.
    DBINT n = dbconvert(p_, type, d, len, SYBCHAR, reinterpret_cast<BYTE*>(buf), sizeof buf - 1);
    if (n < 0) return Variant::Null();
    buf[n] = 0;
    return TextToVariant(TrimView(buf), c.type, c.scale);
  }
  // done_ keeps this idempotent, so the call from the destructor after the end of the rows, or
  // after ReleaseLive, does nothing a second time.
  void Release() {
    if (done_) return;
    dbcancel(p_);  // discards unread rows and results
    done_ = true;
    EndStreaming();
  }

  DBPROCESS* p_;
  bool done_ = false;
};

class TdsConnection final : public DbDriverConnection {
 public:
  // Logs in with the settings, then switches to the database. The codepage or charset parameter
  // picks the client character set, and UTF-8 is the default.
  explicit TdsConnection(const DbConnectionSettings& s) {
    InitOnce();
    // Clears any earlier message so that a connect failure reports only its own error.
    g_last_error.clear();
    LOGINREC* login = dblogin();
    if (!login) Fail("SQL Server: out of memory");
    DBSETLUSER(login, s.user.c_str());
    DBSETLPWD(login, s.password.c_str());
    DBSETLAPP(login, "lapora");
    std::string charset = s.Param("codepage");
    if (charset.empty()) charset = s.Param("charset");
    DBSETLCHARSET(login, charset.empty() ? "UTF-8" : charset.c_str());
    // A protocol that starts with "sybase", in any letter case, selects the TDS 5.0 login version.
    // Everything else uses 7.4.
    const bool sybase = SameText(s.protocol.substr(0, 6), "sybase");
    dbsetlversion(login, sybase ? DBVERSION_100 : DBVERSION_74);
    // The login limit covers the connect; the reply to the login packet
    // waits under the query limit, so that one is bounded too while logging in.
    dbsetlogintime(s.ConnectTimeoutSeconds());
    dbsettime(s.ConnectTimeoutSeconds());
    // "host:port" names the server without a freetds.conf entry.
    std::string server = s.host.empty() ? std::string("localhost") : s.host;
    // A port is appended as host:port. For example, host srv with port 1433 gives "srv:1433", and
    // an empty host with no port gives "localhost".
    if (s.port > 0) server += ":" + std::to_string(s.port);
    p_ = dbopen(login, server.c_str());
    // The login record is needed only by dbopen, so it is freed whatever the outcome.
    dbloginfree(login);
    // This must come after dbopen, because the query timeout was raised only to bound the login
    // reply.
    dbsettime(0);  // queries may run as long as they need
    if (!p_) {
      std::string m = g_last_error.empty() ? "unable to connect" : g_last_error;
      g_last_error.clear();
      throw EDatabaseError("SQL Server: cannot connect to \"" + s.database + "\" on " + server + ": " + m);
    }
    // A constructor that throws does not run the destructor, so the handle is closed here before
    // the exception leaves.
    if (!s.database.empty() && dbuse(p_, s.database.c_str()) == FAIL) {
      std::string m = g_last_error;
      g_last_error.clear();
      dbclose(p_);
      p_ = nullptr;
      throw EDatabaseError("SQL Server: cannot connect to \"" + s.database + "\": " + m);
    }
  }
  ~TdsConnection() override {
    if (p_) dbclose(p_);
  }

  PlaceholderStyle Style() const override { return PlaceholderStyle::AtP; }

  // Brackets the name and doubles each closing bracket. For example, a]b becomes [a]]b].
  std::string QuoteName(std::string_view name) const override {
    std::string r = "[";
    for (char c : name) {
      if (c == ']') r += ']';
      r += c;
    }
    return r + "]";
  }

  // Send leaves the results pending on p_, and the cursor reads them from there.
  std::unique_ptr<DbCursor> OpenCursor(const std::string& sql,
                                       const std::vector<DbBindValue>& values) override {
    Send(sql, values);
    return std::make_unique<TdsCursor>(this, p_);
  }

  // Drains every result and its rows, and adds up the positive row counts of all statements. For
  // example, an update of 3 rows followed by an insert of 1 row returns 4.
  std::int64_t Execute(const std::string& sql, const std::vector<DbBindValue>& values) override {
    Send(sql, values);
    std::int64_t n = 0;
    RETCODE rc;
    while ((rc = dbresults(p_)) != NO_MORE_RESULTS) {
      if (rc == FAIL) Fail("SQL Server: statement failed");
      while (dbnextrow(p_) != NO_MORE_ROWS) {
      }
      // dbcount is not positive for results that carry no row count, so such results add nothing.
      if (dbcount(p_) > 0) n += dbcount(p_);
    }
    return n;
  }

 private:
  // Issues the statement on p_ and leaves its results unread. Without values the text goes as a
  // plain batch. With values it becomes an sp_executesql RPC, with each value sent as a separate
  // parameter.
  void Send(const std::string& sql, const std::vector<DbBindValue>& values) {
    g_last_error.clear();
    if (values.empty()) {
      if (dbcmd(p_, sql.c_str()) == FAIL || dbsqlexec(p_) == FAIL) Fail("SQL Server: statement failed");
      return;
    }
    // sp_executesql @stmt, @params, @P1 ... with every value as text or bytes.
    std::string decl;
    // text keeps each value's bytes alive until dbrpcsend, because dbrpcparam is given pointers
    // into these strings.
    std::vector<std::string> text(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      const DbBindValue& v = values[i];
      if (i) decl += ", ";
      // Blobs are declared varbinary(max) and every other kind nvarchar(max). For example, an Int
      // and a Blob give "@P1 nvarchar(max), @P2 varbinary(max)".
      decl +=
          "@P" + std::to_string(i + 1) + (v.kind == DbBindValue::Blob ? " varbinary(max)" : " nvarchar(max)");
      switch (v.kind) {
        case DbBindValue::Null:
          break;
        case DbBindValue::Int:
        case DbBindValue::Bool:
          // A Bool travels as its integer text, for example "1".
          text[i] = std::to_string(v.i);
          break;
        case DbBindValue::Float: {
          char buf[40];
          // %.17g prints enough digits for the text to parse back to the same double.
          std::snprintf(buf, sizeof buf, "%.17g", v.d);
          text[i] = buf;
          break;
        }
        case DbBindValue::DateTime:
          text[i] = v.s;
          // Replaces the character at index 10, which is the date/time separator in "YYYY-MM-DD
          // hh:mm:ss", with 'T'.
          text[i][10] = 'T';
          break;  // ISO 8601 form
        default:
          text[i] = v.s;
          break;
      }
    }
    // A null value pointer sends length 0 with no data. Otherwise the string's bytes go with their
    // size.
    auto param = [&](const char* name, int type, const std::string* value) {
      BYTE* data = value ? reinterpret_cast<BYTE*>(const_cast<char*>(value->data())) : nullptr;
      DBINT len = value ? static_cast<DBINT>(value->size()) : 0;
      return dbrpcparam(p_, name, 0, type, -1, len, data) != FAIL;
    };
    // The order is fixed: @stmt and @params must come before @P1 and the rest. Each step runs only
    // if the previous one succeeded.
    bool ok = dbrpcinit(p_, "sp_executesql", 0) != FAIL && param("@stmt", SYBVARCHAR, &sql) &&
              param("@params", SYBVARCHAR, &decl);
    for (std::size_t i = 0; ok && i < values.size(); ++i) {
      std::string name = "@P" + std::to_string(i + 1);
      // The declared type of each @Pn parameter matches the RPC type sent here: binary for blobs,
      // character data for everything else.
      const bool null = values[i].kind == DbBindValue::Null;
      ok = param(name.c_str(), values[i].kind == DbBindValue::Blob ? SYBVARBINARY : SYBVARCHAR,
                 null ? nullptr : &text[i]);
    }
    // dbsqlok waits for the server's first reply, so errors in the statement surface here, before
    // any result is read.
    if (!ok || dbrpcsend(p_) == FAIL || dbsqlok(p_) == FAIL) Fail("SQL Server: statement failed");
  }

  DBPROCESS* p_ = nullptr;
};

}  // namespace

// Opens the connection right away. Any connect or database failure is thrown as EDatabaseError.
std::unique_ptr<DbDriverConnection> OpenMSSQL(const DbConnectionSettings& s) {
  return std::make_unique<TdsConnection>(s);
}

}  // namespace lapora
