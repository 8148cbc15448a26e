// Firebird and InterBase through fbclient's classic C interface. One
// read-committed transaction per connection, committed (and kept) after each
// statement without rows; cursors fetch one row at a time, and several may be
// open at once.
#include <ibase.h>

#include <cmath>
#include <cstring>

#include "base/strings.h"
#include "platform/db/driver.h"

namespace lapora {

namespace {

// SQL dialect passed to every prepare unless the "Dialect" parameter gives another.
constexpr short kDialect = 3;
constexpr int kOctets = 1;  // character set id of binary text

// fb_interpret advances p through the status vector and yields one message at a time; the messages
// are joined with line breaks and passed through SanitizeUtf8.
std::string StatusText(const ISC_STATUS* status) {
  std::string msg;
  char buf[1024];
  const ISC_STATUS* p = status;
  while (fb_interpret(buf, sizeof buf, &p)) {
    if (!msg.empty()) msg += "\n";
    msg += buf;
  }
  return SanitizeUtf8(msg.empty() ? "Firebird: unknown error" : msg);
}

// An error status has 1 in its first slot followed by a nonzero error code.
bool Failed(const ISC_STATUS* s) {
  return s[0] == 1 && s[1] != 0;
}

// Owns the variable-length XSQLDA in a byte vector sized by XSQLDA_LENGTH, with at least one slot.
// Resize clears everything, so after growing it the statement must be described again; sqln is the
// capacity and sqld is the count the server reports.
struct Sqlda {
  std::vector<char> mem;
  explicit Sqlda(int n) { Resize(n); }
  void Resize(int n) {
    mem.assign(XSQLDA_LENGTH(std::max(n, 1)), 0);
    Get()->version = SQLDA_VERSION1;
    Get()->sqln = static_cast<ISC_SHORT>(std::max(n, 1));
  }
  XSQLDA* Get() { return reinterpret_cast<XSQLDA*>(mem.data()); }
};

class FbConnection;

// A prepared statement with its input and output descriptions.
struct FbStatement {
  FbConnection* conn;
  isc_stmt_handle st = 0;
  // Room for 20 output columns and 10 inputs at first; Prepare grows either when the server
  // reports more.
  Sqlda out{20}, in{10};
  // The descriptors' sqldata and sqlind point into these vectors, so they must not be resized
  // between Prepare and the last fetch or execute.
  std::vector<std::vector<char>> out_bufs;
  std::vector<short> out_inds;
  std::vector<std::string> in_bufs;
  std::vector<short> in_inds;
  std::vector<ISC_QUAD> in_blobs;
  bool is_select = false;

  FbStatement(FbConnection* c, const std::string& sql, const std::vector<DbBindValue>& values);
  ~FbStatement();
  void Prepare(const std::string& sql, const std::vector<DbBindValue>& values);
  void Execute();
};

class FbConnection final : public DbDriverConnection {
 public:
  // Builds the parameter block as a version byte followed by tag, one-byte length, value entries,
  // so each value is cut to 255 bytes. The character set comes from "codepage", then "charset",
  // and is UTF8 when both are empty.
  explicit FbConnection(const DbConnectionSettings& s) {
    std::string dpb;
    dpb += static_cast<char>(isc_dpb_version1);
    auto add = [&](char tag, const std::string& v) {
      dpb += tag;
      dpb += static_cast<char>(std::min<std::size_t>(v.size(), 255));
      dpb.append(v, 0, 255);
    };
    add(isc_dpb_user_name, s.user);
    add(isc_dpb_password, s.password);
    std::string charset = s.Param("codepage");
    if (charset.empty()) charset = s.Param("charset");
    add(isc_dpb_lc_ctype, charset.empty() ? "UTF8" : charset);
    dpb += static_cast<char>(isc_dpb_connect_timeout);
    dpb += static_cast<char>(4);
    int t = s.ConnectTimeoutSeconds();
    // The timeout is written as four little-endian bytes: 30 seconds gives 30, 0, 0, 0.
    for (int i = 0; i < 4; ++i) dpb += static_cast<char>((t >> (8 * i)) & 0xff);
    std::string dialect = s.Param("Dialect");
    // atoi turns non-numeric text into 0.
    dialect_ = dialect.empty() ? kDialect : static_cast<short>(std::atoi(dialect.c_str()));
    // host/port:path, host:path or a local path.
    std::string target = s.database;
    if (!s.host.empty())
      target = s.host + (s.port > 0 ? "/" + std::to_string(s.port) : std::string()) + ":" + s.database;
    ISC_STATUS_ARRAY st;
    if (isc_attach_database(st, 0, target.c_str(), &db_, static_cast<short>(dpb.size()), dpb.data())) {
      throw EDatabaseError("Firebird: cannot connect to \"" + s.database + "\": " + StatusText(st));
    }
    static const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                               isc_tpb_wait};
    // Starts one read-committed, record-version, waiting transaction for the whole connection. If
    // that fails, the database is detached before throwing, because a throwing constructor runs no
    // destructor.
    if (isc_start_transaction(st, &tr_, 1, &db_, static_cast<unsigned short>(sizeof tpb), tpb)) {
      std::string msg = StatusText(st);
      isc_detach_database(st, &db_);
      throw EDatabaseError("Firebird: " + msg);
    }
  }
  // A successful commit clears tr_; if the commit fails, the handle is still set and the
  // transaction is rolled back instead.
  ~FbConnection() override {
    ISC_STATUS_ARRAY st;
    if (tr_) isc_commit_transaction(st, &tr_);
    if (tr_) isc_rollback_transaction(st, &tr_);
    if (db_) isc_detach_database(st, &db_);
  }

  std::unique_ptr<DbCursor> OpenCursor(const std::string& sql,
                                       const std::vector<DbBindValue>& values) override;

  // The row count is read before the commit. Commit retains the transaction, so tr_ stays valid
  // for later statements, and the statement is freed when s leaves scope.
  std::int64_t Execute(const std::string& sql, const std::vector<DbBindValue>& values) override {
    FbStatement s(this, sql, values);
    s.Execute();
    std::int64_t n = RowsAffected(s.st);
    Commit();
    return n;
  }

  void Check(const ISC_STATUS* st) {
    if (Failed(st)) throw EDatabaseError(StatusText(st));
  }
  void Commit() {
    ISC_STATUS_ARRAY st;
    isc_commit_retaining(st, &tr_);
    Check(st);
  }

  isc_db_handle db_ = 0;
  isc_tr_handle tr_ = 0;
  short dialect_ = kDialect;

 private:
  // Reads the counts of the statement's last execution. The reply is the item tag, a two-byte
  // length, then entries of kind, two-byte length and value. Inserted, updated and deleted rows
  // are summed; a failed info call or an unexpected tag gives 0.
  std::int64_t RowsAffected(isc_stmt_handle h) {
    char item = isc_info_sql_records;
    char buf[64];
    ISC_STATUS_ARRAY st;
    if (isc_dsql_sql_info(st, &h, 1, &item, sizeof buf, buf)) return 0;
    std::int64_t total = 0;
    // isc_info_sql_records, a length, then (kind, length, count) entries.
    if (buf[0] != isc_info_sql_records) return 0;
    // end is the offset just past the reported data; the loop also stops at the buffer's size, at
    // isc_info_end, and at any entry longer than 8 bytes.
    const int end = 3 + static_cast<int>(isc_vax_integer(buf + 1, 2));
    for (int p = 3; p + 3 <= std::min<int>(end, sizeof buf) && buf[p] != isc_info_end;) {
      const char kind = buf[p];
      const int len = static_cast<int>(isc_vax_integer(buf + p + 1, 2));
      if (len < 0 || len > 8 || p + 3 + len > static_cast<int>(sizeof buf)) break;
      const long v = isc_vax_integer(buf + p + 3, static_cast<short>(len));
      if (kind == isc_info_req_insert_count || kind == isc_info_req_update_count ||
          kind == isc_info_req_delete_count)
        total += v;
      p += 3 + len;
    }
    return total;
  }
};

// If Prepare throws, no destructor runs for this object, so the statement handle is dropped here
// before the exception is rethrown.
FbStatement::FbStatement(FbConnection* c, const std::string& sql, const std::vector<DbBindValue>& values)
    : conn(c) {
  ISC_STATUS_ARRAY s;
  if (isc_dsql_allocate_statement(s, &c->db_, &st)) c->Check(s);
  try {
    Prepare(sql, values);
  } catch (...) {
    isc_dsql_free_statement(s, &st, DSQL_drop);
    throw;
  }
}

void FbStatement::Prepare(const std::string& sql, const std::vector<DbBindValue>& values) {
  FbConnection* c = conn;
  ISC_STATUS_ARRAY s;
  // The first prepare fills at most 20 output slots; when sqld reports more, out grows and
  // describe fills it again.
  if (isc_dsql_prepare(s, &c->tr_, &st, 0, sql.c_str(), static_cast<unsigned short>(c->dialect_),
                       out.Get())) {
    std::string msg = StatusText(s);
    throw EDatabaseError(msg);
  }
  if (out.Get()->sqld > out.Get()->sqln) {
    out.Resize(out.Get()->sqld);
    if (isc_dsql_describe(s, &st, 1, out.Get())) c->Check(s);
  }
  char item = isc_info_sql_stmt_type, info[16];
  // The reply is the tag, a two-byte length, then the statement type in that many bytes; selects,
  // including SELECT FOR UPDATE, are marked is_select.
  if (!isc_dsql_sql_info(s, &st, 1, &item, sizeof info, info) && info[0] == isc_info_sql_stmt_type)
    is_select = isc_vax_integer(info + 3, static_cast<short>(isc_vax_integer(info + 1, 2))) ==
                    isc_info_sql_stmt_select ||
                isc_vax_integer(info + 3, static_cast<short>(isc_vax_integer(info + 1, 2))) ==
                    isc_info_sql_stmt_select_for_upd;
  // Inputs: every value travels as text (or as a blob), the server converts.
  if (isc_dsql_describe_bind(s, &st, 1, in.Get())) c->Check(s);
  if (in.Get()->sqld > in.Get()->sqln) {
    in.Resize(in.Get()->sqld);
    if (isc_dsql_describe_bind(s, &st, 1, in.Get())) c->Check(s);
  }
  const int nin = in.Get()->sqld;
  // The number of values must equal the statement's placeholder count exactly.
  if (nin != static_cast<int>(values.size()))
    throw EDatabaseError("Firebird: statement has " + std::to_string(nin) + " parameters, " +
                         std::to_string(values.size()) + " given");
  in_bufs.resize(static_cast<std::size_t>(nin));
  in_inds.resize(static_cast<std::size_t>(nin));
  in_blobs.resize(static_cast<std::size_t>(nin));
  for (int i = 0; i < nin; ++i) {
    XSQLVAR& v = in.Get()->sqlvar[i];
    const DbBindValue& b = values[static_cast<std::size_t>(i)];
    short& ind = in_inds[static_cast<std::size_t>(i)];
    v.sqlind = &ind;
    // An indicator of -1 sends NULL; the descriptor is given no data in that case.
    ind = b.kind == DbBindValue::Null ? -1 : 0;
    std::string& text = in_bufs[static_cast<std::size_t>(i)];
    switch (b.kind) {
      case DbBindValue::Null:
        break;
      case DbBindValue::Int:
        text = std::to_string(b.i);
        break;
      case DbBindValue::Bool:
        text = b.i ? "true" : "false";
        break;
      case DbBindValue::Float: {
        char buf[40];
        // %.17g keeps enough digits for a double to read back unchanged.
        std::snprintf(buf, sizeof buf, "%.17g", b.d);
        text = buf;
        break;
      }
      default:
        // Text, Blob and the three date kinds bind their s field, which holds ISO text for dates.
        text = b.s;
        break;
    }
    // Blob parameters are created in the connection's transaction and written in segments of at
    // most 32768 bytes; the parameter then points at the blob id kept in in_blobs.
    if ((v.sqltype & ~1) == SQL_BLOB) {
      v.sqltype = SQL_BLOB + 1;
      if (ind == 0) {
        ISC_QUAD& id = in_blobs[static_cast<std::size_t>(i)];
        isc_blob_handle bh = 0;
        if (isc_create_blob2(s, &c->db_, &c->tr_, &bh, &id, 0, nullptr)) c->Check(s);
        for (std::size_t off = 0; off < text.size(); off += 32768) {
          auto len = static_cast<unsigned short>(std::min<std::size_t>(32768, text.size() - off));
          if (isc_put_segment(s, &bh, len, text.data() + off)) {
            ISC_STATUS_ARRAY s2;
            isc_cancel_blob(s2, &bh);
            c->Check(s);
          }
        }
        if (isc_close_blob(s, &bh)) c->Check(s);
        v.sqldata = reinterpret_cast<ISC_SCHAR*>(&id);
      }
      v.sqllen = sizeof(ISC_QUAD);
    } else {
      // Every other parameter is declared as nullable SQL_TEXT pointing into in_bufs, and the
      // server converts it to the column's type; values over 32765 bytes are refused.
      if (text.size() > 32765) throw EDatabaseError("Firebird: parameter value too long");
      v.sqltype = SQL_TEXT + 1;
      v.sqlsubtype = 0;
      v.sqlscale = 0;
      v.sqldata = text.data();
      v.sqllen = static_cast<ISC_SHORT>(text.size());
    }
  }
  // Outputs: one buffer per column, in the server's own format.
  const int nout = out.Get()->sqld;
  out_bufs.resize(static_cast<std::size_t>(nout));
  out_inds.resize(static_cast<std::size_t>(nout));
  for (int i = 0; i < nout; ++i) {
    XSQLVAR& v = out.Get()->sqlvar[i];
    std::size_t len = v.sqllen;
    // VARYING data starts with a two-byte length, so its buffer needs two bytes beyond sqllen.
    if ((v.sqltype & ~1) == SQL_VARYING) len += 2;
    // Each buffer holds at least 16 bytes, which covers the fixed-size reads of up to 8 bytes in
    // FbCursor::Value.
    out_bufs[static_cast<std::size_t>(i)].assign(std::max<std::size_t>(len, 8) + 8, 0);
    v.sqldata = out_bufs[static_cast<std::size_t>(i)].data();
    v.sqlind = &out_inds[static_cast<std::size_t>(i)];
  }
}

FbStatement::~FbStatement() {
  ISC_STATUS_ARRAY s;
  if (st) isc_dsql_free_statement(s, &st, DSQL_drop);
}

void FbStatement::Execute() {
  ISC_STATUS_ARRAY s;
  XSQLDA* o = is_select || out.Get()->sqld == 0 ? nullptr : out.Get();  // EXECUTE PROCEDURE returns one row
  if (isc_dsql_execute2(s, &conn->tr_, &st, 1, in.Get()->sqld ? in.Get() : nullptr, o)) conn->Check(s);
}

// Maps a result column to a field type. sqlscale is negative for exact numerics: NUMERIC(15,2)
// stored as INT64 with sqlscale -2 becomes ftBCD with scale 2 and precision 18. Character columns
// report their byte length, so a UTF8 VARCHAR(10) with sqllen 40 gets size 10; octets columns
// become byte fields.
DbColumn ColumnOf(const XSQLVAR& v) {
  DbColumn c;
  c.name = SanitizeUtf8(std::string_view(v.aliasname, static_cast<std::size_t>(v.aliasname_length)));
  const int scale = -v.sqlscale;
  switch (v.sqltype & ~1) {
    case SQL_TEXT:
    case SQL_VARYING:
      if ((v.sqlsubtype & 0xff) == kOctets) {
        c.type = (v.sqltype & ~1) == SQL_TEXT ? ftBytes : ftVarBytes;
        c.size = v.sqllen;
      } else {
        c.type = ftString;
        c.size = v.sqllen / 4 > 0 ? v.sqllen / 4 : v.sqllen;  // UTF8: up to 4 bytes a character
      }
      break;
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
      if (scale > 0) {
        c.type = ftBCD;
        c.scale = scale;
        c.precision = (v.sqltype & ~1) == SQL_SHORT ? 4 : (v.sqltype & ~1) == SQL_LONG ? 9 : 18;
      } else {
        c.type = (v.sqltype & ~1) == SQL_SHORT  ? ftSmallint
                 : (v.sqltype & ~1) == SQL_LONG ? ftInteger
                                                : ftLargeint;
      }
      break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      c.type = ftFloat;
      break;
    case SQL_TIMESTAMP:
      c.type = ftDateTime;
      break;
    case SQL_TYPE_DATE:
      c.type = ftDate;
      break;
    case SQL_TYPE_TIME:
      c.type = ftTime;
      break;
    case SQL_BLOB:
      c.type = v.sqlsubtype == 1 ? ftMemo : ftBlob;
      break;
    case SQL_BOOLEAN:
      c.type = ftBoolean;
      break;
    default:
      c.type = ftString;
      c.size = 255;
      break;
  }
  return c;
}

// Day 0 of the server's dates is 1858-11-17; ours is 1899-12-30.
constexpr double kDateShift = 15018;

class FbCursor final : public DbCursor {
 public:
  // Columns are described from the prepared statement before it is executed, and the statement is
  // executed here, so rows are ready for the first fetch.
  explicit FbCursor(std::unique_ptr<FbStatement> s) : s_(std::move(s)) {
    const int n = s_->out.Get()->sqld;
    for (int i = 0; i < n; ++i) columns.push_back(ColumnOf(s_->out.Get()->sqlvar[i]));
    s_->Execute();
  }

 protected:
  // Fetch result 100 means no more rows: the cursor is closed with DSQL_close, which keeps the
  // statement prepared, and done_ stops further fetches. Any other nonzero result raises.
  bool FetchLive(std::vector<Variant>& row) override {
    if (done_) return false;
    ISC_STATUS_ARRAY st;
    ISC_STATUS rc = isc_dsql_fetch(st, &s_->st, 1, s_->out.Get());
    if (rc == 100) {
      done_ = true;
      ISC_STATUS_ARRAY s2;
      isc_dsql_free_statement(s2, &s_->st, DSQL_close);
      return false;
    }
    if (rc) s_->conn->Check(st);
    for (std::size_t i = 0; i < columns.size(); ++i) row[i] = Value(static_cast<int>(i));
    return true;
  }

 private:
  Variant Value(int i) {
    const XSQLVAR& v = s_->out.Get()->sqlvar[i];
    const DbColumn& c = columns[static_cast<std::size_t>(i)];
    // The indicator is checked only when the nullable bit (sqltype & 1) is set.
    if ((v.sqltype & 1) && *v.sqlind < 0) return Variant::Null();
    const char* d = v.sqldata;
    switch (v.sqltype & ~1) {
      case SQL_TEXT: {
        std::string_view t(d, static_cast<std::size_t>(v.sqllen));
        if (c.type == ftBytes) return Variant(t);
        // CHAR(n) in UTF8 is padded to n*4 bytes: cut to n characters.
        if (c.size > 0 && c.size * 4 == v.sqllen) {
          std::size_t chars = 0, p = 0;
          while (p < t.size() && chars < static_cast<std::size_t>(c.size)) {
            unsigned char b = static_cast<unsigned char>(t[p]);
            p += b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
            ++chars;
          }
          t = t.substr(0, std::min(p, t.size()));
        }
        return TextValue(t);
      }
      case SQL_VARYING: {
        unsigned short len;
        std::memcpy(&len, d, 2);
        std::string_view t(d + 2, std::min<std::size_t>(len, static_cast<std::size_t>(v.sqllen)));
        if (c.type == ftVarBytes) return Variant(t);
        return TextValue(t);
      }
      case SQL_SHORT:
      case SQL_LONG:
      case SQL_INT64: {
        std::int64_t x;
        if ((v.sqltype & ~1) == SQL_SHORT) {
          ISC_SHORT y;
          std::memcpy(&y, d, sizeof y);
          x = y;
        } else if ((v.sqltype & ~1) == SQL_LONG) {
          ISC_LONG y;
          std::memcpy(&y, d, sizeof y);
          x = y;
        } else {
          ISC_INT64 y;
          std::memcpy(&y, d, sizeof y);
          x = y;
        }
        if (c.type != ftBCD) return IntegerValue(x, c.type);
        // Scales up to 4 become Currency in units of 1/10000: NUMERIC value 123.45 arrives as
        // 12345 with scale 2, mul is 100, and Currency holds 1234500. Values that would overflow,
        // and scales above 4, become doubles.
        if (c.scale <= 4) {
          std::int64_t mul = 1;
          for (int k = c.scale; k < 4; ++k) mul *= 10;
          if (x > INT64_MAX / mul || x < INT64_MIN / mul)
            return Variant(static_cast<double>(x) * static_cast<double>(mul) / 10000.0);
          return Variant(Currency{x * mul});
        }
        return Variant(static_cast<double>(x) / std::pow(10.0, c.scale));
      }
      case SQL_FLOAT: {
        float f;
        std::memcpy(&f, d, sizeof f);
        return Variant(static_cast<double>(f));
      }
      case SQL_DOUBLE:
      case SQL_D_FLOAT: {
        double f;
        std::memcpy(&f, d, sizeof f);
        return Variant(f);
      }
      case SQL_TIMESTAMP: {
        ISC_TIMESTAMP ts;
        std::memcpy(&ts, d, sizeof ts);
        // Times are counted in units of 1/10000 second, 864000000 to a day. Before our day 0 the
        // time is subtracted, so day -1 at 06:00 becomes -1.25.
        double days = ts.timestamp_date - kDateShift;
        double time = ts.timestamp_time / 864000000.0;
        return Variant::FromDate(days < 0 ? days - time : days + time);
      }
      case SQL_TYPE_DATE: {
        ISC_DATE x;
        std::memcpy(&x, d, sizeof x);
        return Variant::FromDate(x - kDateShift);
      }
      case SQL_TYPE_TIME: {
        ISC_TIME x;
        std::memcpy(&x, d, sizeof x);
        return Variant::FromDate(x / 864000000.0);
      }
      case SQL_BOOLEAN:
        return Variant(*d != 0);
      case SQL_BLOB: {
        ISC_QUAD id;
        std::memcpy(&id, d, sizeof id);
        // The blob is read in full, in the connection's transaction, while the row is converted.
        std::string data = ReadBlob(id);
        if (c.type == ftMemo) return TextValue(data);
        return Variant(std::move(data));
      }
      default:
        return Variant::Null();
    }
  }

  // isc_segment marks a partly read segment, whose bytes are still appended; isc_segstr_eof ends
  // the blob. On any other error the blob is closed before Check raises.
  std::string ReadBlob(ISC_QUAD id) {
    ISC_STATUS_ARRAY st;
    isc_blob_handle bh = 0;
    if (isc_open_blob2(st, &s_->conn->db_, &s_->conn->tr_, &bh, &id, 0, nullptr)) s_->conn->Check(st);
    std::string out;
    char buf[32768];
    for (;;) {
      unsigned short got = 0;
      ISC_STATUS rc = isc_get_segment(st, &bh, &got, sizeof buf, buf);
      if (rc && rc != isc_segment) {
        if (rc == isc_segstr_eof) break;
        ISC_STATUS_ARRAY s2;
        isc_close_blob(s2, &bh);
        s_->conn->Check(st);
      }
      out.append(buf, got);
    }
    isc_close_blob(st, &bh);
    return out;
  }

  std::unique_ptr<FbStatement> s_;
  bool done_ = false;
};

std::unique_ptr<DbCursor> FbConnection::OpenCursor(const std::string& sql,
                                                   const std::vector<DbBindValue>& values) {
  // The cursor owns the statement, which is freed with DSQL_drop when the cursor is destroyed.
  return std::make_unique<FbCursor>(std::make_unique<FbStatement>(this, sql, values));
}

}  // namespace

// Raises EDatabaseError when attaching or starting the transaction fails.
std::unique_ptr<DbDriverConnection> OpenFirebird(const DbConnectionSettings& s) {
  return std::make_unique<FbConnection>(s);
}

}  // namespace lapora
