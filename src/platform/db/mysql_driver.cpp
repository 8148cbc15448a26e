// MySQL and MariaDB through libmariadb. Queries run as prepared statements
// (parameters travel separately from the text) and stream their rows: the
// result is not stored on the client, so only the current row is in memory.
#include <mysql.h>

#include <cstring>

#include "base/strings.h"
#include "platform/db/driver.h"

namespace lapora {

namespace {

constexpr unsigned kBinaryCharset = 63;

// Maps the metadata of one result field to a column. A field is treated as binary when its
// character set number is kBinaryCharset.
DbColumn ColumnOf(const MYSQL_FIELD& f) {
  DbColumn c;
  c.name = SanitizeUtf8(std::string_view(f.name, f.name_length));
  const bool binary = f.charsetnr == kBinaryCharset;
  const bool is_unsigned = (f.flags & UNSIGNED_FLAG) != 0;
  switch (f.type) {
    case MYSQL_TYPE_TINY:
      // A TINY field of length 1 is read as a boolean, and other lengths are read as small
      // integers.
      c.type = f.length == 1 ? ftBoolean : ftSmallint;
      break;
    case MYSQL_TYPE_SHORT:
      c.type = is_unsigned ? ftWord : ftSmallint;
      break;
    case MYSQL_TYPE_YEAR:
      c.type = ftSmallint;
      break;
    case MYSQL_TYPE_INT24:
      c.type = ftInteger;
      break;
    case MYSQL_TYPE_LONG:
      c.type = is_unsigned ? ftLongWord : ftInteger;
      break;
    case MYSQL_TYPE_LONGLONG:
      c.type = ftLargeint;
      break;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      c.type = ftFloat;
      break;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      c.type = ftBCD;
      c.scale = static_cast<int>(f.decimals);
      // The reported length counts the decimal point when there is a scale, and the sign unless
      // the field is unsigned. For example, a signed field of length 12 with 2 decimals gives
      // precision 10.
      c.precision = static_cast<int>(f.length) - (c.scale > 0 ? 1 : 0) - (is_unsigned ? 0 : 1);
      break;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      c.type = ftDate;
      break;
    case MYSQL_TYPE_TIME:
      c.type = ftTime;
      break;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      c.type = ftDateTime;
      break;
    case MYSQL_TYPE_BIT:
      c.type = ftBytes;
      // The length is in bits and is rounded up to whole bytes. For example, 10 bits gives 2.
      c.size = static_cast<int>((f.length + 7) / 8);
      break;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
      c.type = binary ? ftBlob : ftMemo;
      break;
    case MYSQL_TYPE_JSON:
      c.type = ftMemo;
      break;
    default:
      // CHAR, VARCHAR, ENUM, SET and the rest: length is in bytes, up to 4 a character.
      if (binary) {
        c.type = f.type == MYSQL_TYPE_STRING ? ftBytes : ftVarBytes;
        c.size = static_cast<int>(f.length);
      } else {
        c.type = ftString;
        // The byte length is divided by 4 to get characters. For example, 40 gives 10. Lengths
        // under 4 would divide to 0, so they are kept as they are.
        c.size = static_cast<int>(f.length / 4 > 0 ? f.length / 4 : f.length);
      }
      break;
  }
  return c;
}

// Parameter bindings that stay valid while the statement runs.
struct ParamBinds {
  // These vectors are sized once in the constructor and never resized. The bind buffers point into
  // ints, dbls, text and nulls, so those pointers stay valid as long as this object lives.
  std::vector<MYSQL_BIND> binds;
  std::vector<std::string> text;
  std::vector<long long> ints;
  std::vector<double> dbls;
  std::vector<char> nulls;
  // Builds one bind for each value. Null binds as MYSQL_TYPE_NULL with its is_null flag set. Int
  // and Bool bind as 64-bit integers, and Float as double. Every other kind, including date-times,
  // is sent as text, except Blob, which is sent as a blob.
  explicit ParamBinds(const std::vector<DbBindValue>& in)
      : binds(in.size()), text(in.size()), ints(in.size()), dbls(in.size()), nulls(in.size()) {
    for (std::size_t i = 0; i < in.size(); ++i) {
      MYSQL_BIND& b = binds[i];
      // Zeroing clears length, is_null and the other fields that are not set below.
      std::memset(&b, 0, sizeof b);
      const DbBindValue& v = in[i];
      switch (v.kind) {
        case DbBindValue::Null:
          nulls[i] = 1;
          b.buffer_type = MYSQL_TYPE_NULL;
          b.is_null = reinterpret_cast<my_bool*>(&nulls[i]);
          break;
        case DbBindValue::Int:
        case DbBindValue::Bool:
          ints[i] = v.i;
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &ints[i];
          break;
        case DbBindValue::Float:
          dbls[i] = v.d;
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &dbls[i];
          break;
        default:
          text[i] = v.s;
          b.buffer_type = v.kind == DbBindValue::Blob ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
          b.buffer = text[i].data();
          b.buffer_length = static_cast<unsigned long>(text[i].size());
          break;
      }
    }
  }
};

// Streams the rows of an executed prepared statement into fixed per-column buffers, and owns the
// statement from construction on. Every column is fetched as text or bytes and then converted by
// column type.
class MyCursor final : public DbCursor {
 public:
  // A statement without result metadata produced no rows. The cursor is then finished, and
  // streaming never begins.
  MyCursor(DbDriverConnection* owner, MYSQL* db, MYSQL_STMT* st) : db_(db), st_(st) {
    MYSQL_RES* meta = mysql_stmt_result_metadata(st_);
    if (!meta) {
      done_ = true;  // a statement without rows
      return;
    }
    unsigned n = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    columns.reserve(n);
    for (unsigned i = 0; i < n; ++i) columns.push_back(ColumnOf(fields[i]));
    // The metadata result is needed only for the column list, so it is freed at once.
    mysql_free_result(meta);
    binds_.resize(n);
    bufs_.resize(n);
    lengths_.resize(n);
    nulls_.resize(n);
    errors_.resize(n);
    for (unsigned i = 0; i < n; ++i) {
      // Each column starts with a 64-byte buffer. Longer values are handled in FetchLive.
      bufs_[i].resize(64);
      Bind(i);
    }
    if (mysql_stmt_bind_result(st_, binds_.data())) Fail();
    BeginStreaming(owner);
  }
  ~MyCursor() override { Release(); }

 protected:
  // Returns one row. A value longer than its buffer is read again in full, and the larger buffer
  // is kept for the rows that follow.
  bool FetchLive(std::vector<Variant>& row) override {
    if (done_) return false;
    int rc = mysql_stmt_fetch(st_);
    if (rc == MYSQL_NO_DATA) {
      Release();
      return false;
    }
    // Only 1 signals an error. A truncation result falls through to the length checks below.
    if (rc == 1) Fail();
    bool rebind = false;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (nulls_[i]) {
        row[i] = Variant::Null();
        continue;
      }
      if (lengths_[i] > bufs_[i].size()) {
        // Truncated: read the whole value, and keep the bigger buffer.
        bufs_[i].resize(lengths_[i]);
        // A copy of the bind is used, so the result bindings are changed only by the full rebind
        // below.
        MYSQL_BIND b = binds_[i];
        b.buffer = bufs_[i].data();
        b.buffer_length = static_cast<unsigned long>(bufs_[i].size());
        if (mysql_stmt_fetch_column(st_, &b, static_cast<unsigned>(i), 0)) Fail();
        rebind = true;
      }
      row[i] = Convert(std::string_view(bufs_[i].data(), lengths_[i]), columns[i]);
    }
    // Resizing may move a buffer, so all binds are rebuilt to point at the current buffers before
    // the next fetch.
    if (rebind) {
      for (std::size_t i = 0; i < columns.size(); ++i) Bind(static_cast<unsigned>(i));
      if (mysql_stmt_bind_result(st_, binds_.data())) Fail();
    }
    return true;
  }
  void ReleaseLive() override { Release(); }

 private:
  // Strings and memos are checked as text. Byte columns are kept raw. The all-zero date is read as
  // NULL, and everything else is parsed against the column type with its scale.
  static Variant Convert(std::string_view text, const DbColumn& c) {
    switch (c.type) {
      case ftString:
      case ftMemo:
        return TextValue(text);
      case ftBlob:
      case ftBytes:
      case ftVarBytes:
        return Variant(text);
      case ftDate:
      case ftDateTime:
        if (text.starts_with("0000-00-00")) return Variant::Null();  // the "zero" date
        return TextToVariant(text, c.type, c.scale);
      default:
        return TextToVariant(text, c.type, c.scale);
    }
  }
  // Binds column i to its current buffer. Byte types bind as blob and all others as string, and
  // the value's length, null flag and error flag go to this column's slot.
  void Bind(unsigned i) {
    MYSQL_BIND& b = binds_[i];
    std::memset(&b, 0, sizeof b);
    const TFieldType t = columns[i].type;
    b.buffer_type = (t == ftBlob || t == ftBytes || t == ftVarBytes) ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
    b.buffer = bufs_[i].data();
    b.buffer_length = static_cast<unsigned long>(bufs_[i].size());
    b.length = &lengths_[i];
    b.is_null = &nulls_[i];
    b.error = &errors_[i];
  }
  // Release runs before the throw, so the statement is closed and the connection is free when the
  // error reaches the caller.
  [[noreturn]] void Fail() {
    // An error the server sends while rows stream is kept by the connection only.
    const char* m = mysql_stmt_error(st_);
    if (!m || !*m) m = mysql_error(db_);
    std::string msg = SanitizeUtf8(m && *m ? m : "The server ended the result with an error");
    Release();
    throw EDatabaseError(msg);
  }
  // A null st_ makes repeated calls do nothing. This matters because the destructor, FetchLive and
  // Fail can all call it.
  void Release() {
    if (!st_) return;
    mysql_stmt_close(st_);  // also discards unread rows
    st_ = nullptr;
    done_ = true;
    EndStreaming();
  }

  MYSQL* db_;
  MYSQL_STMT* st_;
  bool done_ = false;
  std::vector<MYSQL_BIND> binds_;
  std::vector<std::vector<char>> bufs_;
  std::vector<unsigned long> lengths_;
  std::vector<my_bool> nulls_, errors_;
};

class MyConnection final : public DbDriverConnection {
 public:
  // Connects with the connect timeout applied to connecting, reading and writing. The charset
  // defaults to utf8mb4 unless codepage or charset is given. Once connected, the session network
  // limits are raised and the client read and write limits are removed.
  explicit MyConnection(const DbConnectionSettings& s) {
    db_ = mysql_init(nullptr);
    if (!db_) throw EDatabaseError("MySQL: out of memory");
    unsigned timeout = static_cast<unsigned>(s.ConnectTimeoutSeconds());
    mysql_options(db_, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    // The greeting of a server that accepts but never answers is bounded too;
    // the read limit is lifted again once connected.
    mysql_options(db_, MYSQL_OPT_READ_TIMEOUT, &timeout);
    mysql_options(db_, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
    std::string charset = s.Param("codepage");
    if (charset.empty()) charset = s.Param("charset");
    if (charset.empty()) charset = "utf8mb4";
    mysql_options(db_, MYSQL_SET_CHARSET_NAME, charset.c_str());
    // CLIENT_MULTI_STATEMENTS lets Execute without values send several statements in one text.
    if (!mysql_real_connect(db_, s.host.empty() ? nullptr : s.host.c_str(), s.user.c_str(),
                            s.password.c_str(), s.database.empty() ? nullptr : s.database.c_str(),
                            s.port > 0 ? static_cast<unsigned>(s.port) : 0, nullptr,
                            CLIENT_MULTI_STATEMENTS)) {
      std::string msg = SanitizeUtf8(mysql_error(db_));
      // A constructor that throws does not run the destructor, so the handle is closed here.
      mysql_close(db_);
      db_ = nullptr;
      throw EDatabaseError("MySQL: cannot connect to \"" + s.database + "\": " + msg);
    }
    // Queries may run longer than a connection attempt.
    Execute("SET SESSION net_read_timeout = 3600, SESSION net_write_timeout = 3600", {});
    unsigned none = 0;
    mysql_options(db_, MYSQL_OPT_READ_TIMEOUT, &none);
    mysql_options(db_, MYSQL_OPT_WRITE_TIMEOUT, &none);
  }
  ~MyConnection() override {
    if (db_) mysql_close(db_);
  }

  // Backquotes the name and doubles each backquote inside it. For example, a`b becomes `a``b`.
  std::string QuoteName(std::string_view name) const override {
    std::string r = "`";
    for (char c : name) {
      if (c == '`') r += '`';
      r += c;
    }
    return r + "`";
  }

  std::unique_ptr<DbCursor> OpenCursor(const std::string& sql,
                                       const std::vector<DbBindValue>& values) override {
    MYSQL_STMT* st = Run(sql, values);
    return std::make_unique<MyCursor>(this, db_, st);  // owns st from here on
  }

  // Without values the text runs as a plain query and may hold several statements. The count
  // returned is the affected-row count of the last statement that produced no result set. For
  // example, updates of 3 rows and then 5 rows return 5. With values, the statement is prepared,
  // and its affected count is read before it is closed.
  std::int64_t Execute(const std::string& sql, const std::vector<DbBindValue>& values) override {
    if (values.empty()) {
      // Several statements may come in one text.
      if (mysql_real_query(db_, sql.data(), sql.size())) Fail();
      std::int64_t affected = 0;
      for (;;) {
        // Result sets are stored and freed unread. No result while fields are expected means an
        // error.
        if (MYSQL_RES* r = mysql_store_result(db_))
          mysql_free_result(r);
        else if (mysql_field_count(db_) != 0)
          Fail();
        else
          affected = static_cast<std::int64_t>(mysql_affected_rows(db_));
        // A positive value is an error in a later statement, and a negative value means no more
        // results.
        int next = mysql_next_result(db_);
        if (next > 0) Fail();
        if (next < 0) break;
      }
      return affected;
    }
    MYSQL_STMT* st = Run(sql, values);
    std::int64_t n = static_cast<std::int64_t>(mysql_stmt_affected_rows(st));
    mysql_stmt_close(st);
    return n;
  }

 private:
  [[noreturn]] void Fail() { throw EDatabaseError(SanitizeUtf8(mysql_error(db_))); }

  // Prepares and executes the statement, and returns it with its rows unread. Every failure closes
  // the statement before throwing, so the caller only ever holds one that has run.
  MYSQL_STMT* Run(const std::string& sql, const std::vector<DbBindValue>& values) {
    MYSQL_STMT* st = mysql_stmt_init(db_);
    if (!st) Fail();
    auto fail = [&] {
      std::string msg = SanitizeUtf8(mysql_stmt_error(st));
      mysql_stmt_close(st);
      throw EDatabaseError(msg);
    };
    if (mysql_stmt_prepare(st, sql.data(), sql.size())) fail();
    // The number of values must match the placeholders exactly. For example, 2 placeholders with 3
    // values throws "statement has 2 parameters, 3 given".
    if (mysql_stmt_param_count(st) != values.size()) {
      std::string msg = "MySQL: statement has " + std::to_string(mysql_stmt_param_count(st)) +
                        " parameters, " + std::to_string(values.size()) + " given";
      mysql_stmt_close(st);
      throw EDatabaseError(msg);
    }
    // p must stay alive until mysql_stmt_execute below, because the binds point into its storage.
    ParamBinds p(values);
    if (!values.empty() && mysql_stmt_bind_param(st, p.binds.data())) fail();
    if (mysql_stmt_execute(st)) fail();
    return st;
  }

  MYSQL* db_ = nullptr;
};

}  // namespace

std::unique_ptr<DbDriverConnection> OpenMySQL(const DbConnectionSettings& s) {
  return std::make_unique<MyConnection>(s);
}

}  // namespace lapora
