// PostgreSQL through libpq. Values travel as text; a query streams its rows
// in single-row mode, so only the current row is in client memory.
#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>

#include "base/strings.h"
#include "platform/db/driver.h"

namespace lapora {

namespace {

// Type identifiers of the built-in types (pg_type.oid).
enum : Oid {
  kBool = 16,
  kBytea = 17,
  kChar = 18,
  kName = 19,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kOid = 26,
  kJson = 114,
  kXml = 142,
  kFloat4 = 700,
  kFloat8 = 701,
  kMoney = 790,
  kBpchar = 1042,
  kVarchar = 1043,
  kDate = 1082,
  kTime = 1083,
  kTimestamp = 1114,
  kTimestamptz = 1184,
  kInterval = 1186,
  kTimetz = 1266,
  kNumeric = 1700,
  kUuid = 2950,
  kJsonb = 3802
};

// Cleans the message and strips trailing newlines and spaces from it.
std::string Message(const char* m) {
  std::string s = SanitizeUtf8(m ? m : "");
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Maps field i of a result to a column by type OID. For sized types, the type modifier in mod sets
// the size, or the precision and scale.
DbColumn ColumnOf(const PGresult* r, int i) {
  DbColumn c;
  c.name = SanitizeUtf8(PQfname(r, i));
  int mod = PQfmod(r, i);
  switch (PQftype(r, i)) {
    case kBool:
      c.type = ftBoolean;
      break;
    case kInt2:
      c.type = ftSmallint;
      break;
    case kInt4:
      c.type = ftInteger;
      break;
    case kOid:
      c.type = ftLongWord;
      break;
    case kInt8:
      c.type = ftLargeint;
      break;
    case kFloat4:
    case kFloat8:
      c.type = ftFloat;
      break;
    case kMoney:
      c.type = ftCurrency;
      break;
    case kNumeric:
      c.type = ftBCD;
      if (mod >= 4) {
        // The modifier stores (precision << 16 | scale) + 4. For example, 655366 minus 4 gives
        // 655362, which yields precision 10 and scale 2.
        c.precision = ((mod - 4) >> 16) & 0xffff;
        c.scale = (mod - 4) & 0xffff;
      } else {
        c.scale = -1;  // unconstrained: each value decides
      }
      break;
    case kDate:
      c.type = ftDate;
      break;
    case kTime:
    case kTimetz:
      c.type = ftTime;
      break;
    case kTimestamp:
    case kTimestamptz:
      c.type = ftDateTime;
      break;
    case kBytea:
      c.type = ftBlob;
      break;
    case kBpchar:
    case kVarchar:
      c.type = ftString;
      // The modifier is the length plus 4. For example, 24 gives 20. Without a modifier the size
      // is 255.
      c.size = mod >= 4 ? mod - 4 : 255;
      break;
    case kChar:
      c.type = ftString;
      c.size = 1;
      break;
    case kName:
      c.type = ftString;
      c.size = 63;
      break;
    case kUuid:
      c.type = ftGuid;
      c.size = 38;
      break;
    case kInterval:
      c.type = ftString;
      c.size = 40;
      break;
    case kText:
    case kJson:
    case kJsonb:
    case kXml:
      c.type = ftMemo;
      break;
    default:
      c.type = ftString;
      c.size = 255;
      break;
  }
  return c;
}

// bytea in hex output ("\x4142") or the old escape output.
std::string DecodeBytea(const char* s, std::size_t len) {
  if (len >= 2 && s[0] == '\\' && s[1] == 'x') {
    std::string out;
    out.reserve((len - 2) / 2);
    auto hex = [](char ch) { return ch >= 'a' ? ch - 'a' + 10 : ch >= 'A' ? ch - 'A' + 10 : ch - '0'; };
    for (std::size_t i = 2; i + 1 < len; i += 2)
      out.push_back(static_cast<char>(hex(s[i]) << 4 | hex(s[i + 1])));
    return out;
  }
  std::size_t n = 0;
  unsigned char* p = PQunescapeBytea(reinterpret_cast<const unsigned char*>(s), &n);
  std::string out(reinterpret_cast<char*>(p), n);
  PQfreemem(p);
  return out;
}

// Reads the text value at row and column i of r and converts it by column type. SQL NULL gives a
// null Variant.
Variant ValueOf(const PGresult* r, int row, int i, const DbColumn& c) {
  if (PQgetisnull(r, row, i)) return Variant::Null();
  const char* s = PQgetvalue(r, row, i);
  std::size_t len = static_cast<std::size_t>(PQgetlength(r, row, i));
  switch (c.type) {
    case ftBlob:
      return Variant(DecodeBytea(s, len));
    case ftString:
    case ftMemo:
    case ftGuid:
      return TextValue({s, len});
    case ftCurrency: {
      // money prints with the server's currency sign and grouping: keep digits.
      std::string t;
      // For example, "-$1,234.50" keeps only "-1234.50".
      for (std::size_t k = 0; k < len; ++k)
        if ((s[k] >= '0' && s[k] <= '9') || s[k] == '.' || s[k] == '-') t += s[k];
      return DecimalValue(t);
    }
    case ftTime:
    case ftDateTime:
    case ftDate:
      if (std::string_view(s, len) == "infinity" || std::string_view(s, len) == "-infinity")
        return Variant::Null();  // no date-time stands for it
      return TextToVariant({s, len}, c.type, c.scale);
    default:
      return TextToVariant({s, len}, c.type, c.scale);
  }
}

// Holds each parameter's text or bytes, so the pointer arrays handed to libpq stay valid while the
// call runs.
struct Params {
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  std::vector<std::string> text;
  explicit Params(const std::vector<DbBindValue>& in) {
    text.resize(in.size());
    values.resize(in.size());
    lengths.resize(in.size());
    formats.resize(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
      const DbBindValue& v = in[i];
      switch (v.kind) {
        case DbBindValue::Null:
          break;
        case DbBindValue::Int:
          text[i] = std::to_string(v.i);
          break;
        case DbBindValue::Bool:
          // Bool travels as the words true and false rather than digits.
          text[i] = v.i ? "true" : "false";
          break;
        case DbBindValue::Float: {
          char buf[40];
          std::snprintf(buf, sizeof buf, "%.17g", v.d);
          text[i] = buf;
          break;
        }
        case DbBindValue::Blob:
          // Format 1 sends the blob's bytes as binary, so the length given below is what bounds
          // them. The other parameters go as text, with format 0.
          formats[i] = 1;
          [[fallthrough]];
        default:
          text[i] = v.s;
          break;
      }
      // A null pointer is how libpq receives SQL NULL.
      values[i] = v.kind == DbBindValue::Null ? nullptr : text[i].data();
      lengths[i] = static_cast<int>(text[i].size());
    }
  }
};

class PgConnection;

// Reads a query's rows one result at a time in single-row mode. first_ holds a row that has been
// fetched but not yet returned; the constructor fills it so the columns can be read.
class PgCursor final : public DbCursor {
 public:
  PgCursor(PgConnection* owner, PGconn* conn);
  ~PgCursor() override { Drain(); }

 protected:
  // A row read ahead by the constructor is returned first. After that, each call fetches the next
  // row.
  bool FetchLive(std::vector<Variant>& row) override {
    if (done_) return false;
    if (!first_) {
      first_ = Next();
      if (!first_) return false;
    }
    const int n = static_cast<int>(columns.size());
    for (int i = 0; i < n; ++i)
      row[static_cast<std::size_t>(i)] = ValueOf(first_, 0, i, columns[static_cast<std::size_t>(i)]);
    PQclear(first_);
    first_ = nullptr;
    return true;
  }
  void ReleaseLive() override { Drain(); }

 private:
  // The next single-row result, or null at the end (after checking the final status).
  PGresult* Next() {
    // A null result means the query has no more results.
    PGresult* r = PQgetResult(conn_);
    if (!r) {
      done_ = true;
      return nullptr;
    }
    ExecStatusType st = PQresultStatus(r);
    // A row result goes back to the caller, who must clear it.
    if (st == PGRES_SINGLE_TUPLE) return r;
    std::string err;
    if (st == PGRES_TUPLES_OK) {
      // The closing result of an empty query still describes the columns.
      if (columns.empty())
        for (int i = 0; i < PQnfields(r); ++i) columns.push_back(ColumnOf(r, i));
    } else if (st != PGRES_COMMAND_OK) {
      err = Message(PQresultErrorMessage(r));
    }
    PQclear(r);
    while ((r = PQgetResult(conn_))) PQclear(r);
    done_ = true;
    EndStreaming();
    // The throw comes last, after streaming has ended, so the connection is already usable when
    // the error surfaces.
    if (!err.empty()) throw EDatabaseError(err);
    return nullptr;
  }
  // Frees any row read ahead. If the query is still running, it asks the server to cancel and
  // reads the remaining results, so the connection is idle again.
  void Drain() {
    if (first_) {
      PQclear(first_);
      first_ = nullptr;
    }
    if (done_) return;
    // Stop the server from sending the rest, then read what is left.
    if (PGcancel* c = PQgetCancel(conn_)) {
      char buf[256];
      // The cancel result is ignored. Reading the results below ends the query either way.
      PQcancel(c, buf, sizeof buf);
      PQfreeCancel(c);
    }
    while (PGresult* r = PQgetResult(conn_)) PQclear(r);
    done_ = true;
    EndStreaming();
  }

  friend class PgConnection;
  PGconn* conn_;
  PGresult* first_ = nullptr;
  bool done_ = false;
};

class PgConnection final : public DbDriverConnection {
 public:
  // Builds parallel keyword and value arrays for PQconnectdbParams. Empty values are left out, so
  // libpq applies its defaults. The encoding defaults to UTF8.
  explicit PgConnection(const DbConnectionSettings& s) {
    std::vector<const char*> keys, vals;
    std::string port = s.port > 0 ? std::to_string(s.port) : std::string();
    std::string timeout = std::to_string(s.ConnectTimeoutSeconds());
    std::string encoding = s.Param("codepage");
    if (encoding.empty()) encoding = s.Param("charset");
    if (encoding.empty()) encoding = "UTF8";
    auto add = [&](const char* k, const std::string& v) {
      // The values point into the strings passed in. This is why options and app are named locals
      // that outlive the connect call.
      if (v.empty()) return;
      keys.push_back(k);
      vals.push_back(v.c_str());
    };
    add("host", s.host);
    add("port", port);
    add("dbname", s.database);
    add("user", s.user);
    add("password", s.password);
    add("connect_timeout", timeout);
    add("client_encoding", encoding);
    // The server is asked for ISO dates and extra float digits, so the text values match what
    // TextToVariant parses.
    std::string options = "-c DateStyle=ISO,YMD -c IntervalStyle=postgres -c extra_float_digits=1";
    add("options", options);
    const std::string app = "lapora";
    add("application_name", app);
    // Both arrays end with null, which marks the end of the keyword list.
    keys.push_back(nullptr);
    vals.push_back(nullptr);
    conn_ = PQconnectdbParams(keys.data(), vals.data(), 0);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      std::string msg = conn_ ? Message(PQerrorMessage(conn_)) : "out of memory";
      PQfinish(conn_);
      conn_ = nullptr;
      throw EDatabaseError("PostgreSQL: cannot connect to \"" + s.database + "\": " + msg);
    }
  }
  ~PgConnection() override { PQfinish(conn_); }

  PlaceholderStyle Style() const override { return PlaceholderStyle::Dollar; }

  // Sends the query without waiting for a reply. Single-row mode has to be set right after
  // sending, before any result is read.
  std::unique_ptr<DbCursor> OpenCursor(const std::string& sql,
                                       const std::vector<DbBindValue>& values) override {
    Params p(values);
    if (!PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, p.values.data(),
                           p.lengths.data(), p.formats.data(), 0))
      throw EDatabaseError(Message(PQerrorMessage(conn_)));
    PQsetSingleRowMode(conn_);
    return std::make_unique<PgCursor>(this, conn_);
  }

  // PQresultStatus reports a fatal error for a null result. In that case the message comes from
  // the connection.
  std::int64_t Execute(const std::string& sql, const std::vector<DbBindValue>& values) override {
    Params p(values);
    PGresult* r = values.empty() ? PQexec(conn_, sql.c_str())  // may hold several statements
                                 : PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                                p.values.data(), p.lengths.data(), p.formats.data(), 0);
    ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
      std::string err = Message(r ? PQresultErrorMessage(r) : PQerrorMessage(conn_));
      PQclear(r);
      throw EDatabaseError(err);
    }
    // PQcmdTuples gives an empty string for commands without a row count, and atoll reads that as
    // 0.
    std::int64_t n = std::atoll(PQcmdTuples(r));
    PQclear(r);
    return n;
  }

 private:
  PGconn* conn_ = nullptr;
};

// If the first result is the end of the query, because it has no rows or produced no result set,
// Next has already finished the cursor, and streaming never begins.
PgCursor::PgCursor(PgConnection* owner, PGconn* conn) : conn_(conn) {
  // The first result carries the column descriptions; an error shows here.
  first_ = Next();
  if (first_) {
    int n = PQnfields(first_);
    for (int i = 0; i < n; ++i) columns.push_back(ColumnOf(first_, i));
    BeginStreaming(owner);
  }
}

}  // namespace

// Connects at once and throws EDatabaseError when the server cannot be reached or refuses the
// login.
std::unique_ptr<DbDriverConnection> OpenPostgreSQL(const DbConnectionSettings& s) {
  return std::make_unique<PgConnection>(s);
}

}  // namespace lapora
