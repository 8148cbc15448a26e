// The database layer: connections, queries and tables over the native client
// libraries (SQLite, PostgreSQL, MySQL/MariaDB, Firebird, SQL Server through
// FreeTDS), presented as one dataset interface with fields, parameters,
// bookmarks, filters and master-detail links.
//
// Row storage. A dataset reads rows from the server as it moves forward, never
// all at once when opened:
//  - Unidirectional datasets keep only the current row. First after the first
//    row, a bookmark of an earlier row and RecordCount re-run the query (the
//    count as SELECT COUNT(*) over it); Prior raises.
//  - Other datasets (the default) keep every row read so far in a compact
//    encoded store (DbRowStore: in memory up to a budget, then in a temporary
//    file), so Prior and bookmarks never re-run the query while memory stays
//    bounded; RecordCount reads the rest of the rows.
// Drivers whose connection serves one result at a time (PostgreSQL, MySQL,
// SQL Server) read the rest of a streaming result ahead only when another
// statement needs the same connection (a detail query opened while its master
// streams); those rows wait in a row store of their own, bounded like the
// dataset's.
// Temporary files of both stores go to TempDir (or the system's temporary
// folder) and have no name there: they vanish with the dataset, also when it
// fails or the process ends abruptly.
//
// Values. Every field value is a Variant: Integer for integer columns up to 32
// bits (Int64 when a value does not fit), Int64 for 64-bit columns, Double for
// approximate numerics, Currency for exact numerics with at most 4 decimals and
// 18 digits (Double beyond that), Date for dates, times and time stamps (days
// since 1899-12-30), Boolean, String (UTF-8; invalid sequences from the server
// become U+FFFD) and, for binary columns, String holding the raw bytes. Null
// is Null in every type.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/variant.h"
#include "platform/db/row_store.h"

namespace lapora {

LAPORA_DECLARE_ERROR(EDatabaseError, Exception);

// Field data types of the dataset interface (the classic numbering, which
// templates store by name, e.g. "ftString").
enum class TFieldType : std::uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
  ftFixedWideChar,
  ftWideMemo,
  ftOraTimeStamp,
  ftOraInterval,
  ftLongWord,
  ftShortint,
  ftByte,
  ftExtended,
  ftConnection,
  ftParams,
  ftStream,
  ftTimeStampOffset,
  ftObject,
  ftSingle
};
using enum TFieldType;

const char* FieldTypeName(TFieldType t);                         // "ftString"
bool FieldTypeFromName(std::string_view name, TFieldType& out);  // case ignored
bool IsBlobType(TFieldType t);                                   // blob, memo and their relatives
bool IsStringType(TFieldType t);    // string, fixed char, wide string, memo, wide memo, guid
bool IsDateTimeType(TFieldType t);  // date, time, date-time, time stamp

// Which client library serves a connection.
enum class DbDriverKind { Unknown, SQLite, PostgreSQL, MySQL, Firebird, MSSQL };

// Maps a protocol ("sqlite-3", "postgresql-8", "mysql-5", "firebird-2.1",
// "interbase-6", "mssql", "sybase") or a driver name ("Sqlite", "PostgreSQL",
// "MySQL", "Interbase", "Firebird", "MSSQL") to its client; case ignored.
DbDriverKind DriverKindFromName(std::string_view protocol);
const char* DriverKindName(DbDriverKind k);

struct DbConnectionSettings {
  std::string protocol;  // protocol or driver name, see DriverKindFromName
  std::string host;      // empty: the client's default (local socket / localhost)
  int port = 0;          // 0 or less: the client's default port
  std::string database;  // database name, or the file for SQLite
  std::string user;
  std::string password;
  // Extra "Name=Value" lines. Understood: "timeout" / "connect_timeout"
  // (seconds, default 10), "codepage" / "charset" (client character set;
  // default UTF-8), "Dialect" (Firebird SQL dialect, default 3). Others are
  // ignored.
  std::vector<std::string> params;

  // Value of a "Name=Value" line of params (case ignored), empty when absent.
  std::string Param(std::string_view name) const;
  int ConnectTimeoutSeconds() const;
};

class DbCursor;
class DbDriverConnection;
struct DbBindValue;

// One database connection. Not copyable; datasets keep a pointer to it and
// must be closed or destroyed before it is.
class DbConnection {
 public:
  DbConnection();
  ~DbConnection();
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;

  DbConnectionSettings& Settings() { return settings_; }
  const DbConnectionSettings& Settings() const { return settings_; }
  DbDriverKind Kind() const { return DriverKindFromName(settings_.protocol); }

  // Opens with the settings; a failure raises EDatabaseError with the client's
  // message. Connecting is bounded by the connect timeout.
  void Open();
  void Close();  // closes every dataset that runs on this connection first
  bool Connected() const { return driver_ != nullptr; }

  // Runs a statement that returns no rows; returns the rows affected when known.
  std::int64_t ExecSQL(std::string_view sql);

  // Internal: the driver of the open connection (raises when not connected).
  DbDriverConnection& Driver();
  void Attach(class DbDataSet* ds);
  void Detach(class DbDataSet* ds);

 private:
  DbConnectionSettings settings_;
  std::unique_ptr<DbDriverConnection> driver_;
  std::vector<class DbDataSet*> datasets_;
};

class DbDataSet;

// One field of an open dataset; it reads the dataset's current row.
class DbField {
 public:
  const std::string& FieldName() const { return name_; }
  TFieldType DataType() const { return type_; }
  int Size() const { return size_; }            // characters of string fields, else 0
  int Precision() const { return precision_; }  // digits of exact numerics
  int Scale() const { return scale_; }          // decimals of exact numerics
  int Index() const { return index_; }
  bool Visible() const { return visible_; }
  void SetVisible(bool v) { visible_ = v; }
  bool IsBlob() const { return IsBlobType(type_); }

  bool IsNull() const { return Value().IsNull(); }
  const Variant& Value() const;  // Null when null or when there is no current row
  // Text as the field shows it: numbers and dates in the regional format,
  // Booleans "True"/"False", text and memos as they are, binary "(BLOB)",
  // Null as "".
  std::string DisplayText() const;
  std::string AsString() const;  // like DisplayText, but binary fields give their bytes
  std::int64_t AsLargeInt() const;
  double AsFloat() const;
  Currency AsCurrency() const;
  double AsDateTime() const;
  bool AsBoolean() const;
  int DisplayWidth() const;
  // Writes the raw bytes of the value (text as UTF-8) to out.
  void SaveToString(std::string& out) const;

 private:
  friend class DbDataSet;
  DbDataSet* owner_ = nullptr;
  std::string name_;
  TFieldType type_ = ftUnknown;
  int size_ = 0, precision_ = 0, scale_ = 0, index_ = 0;
  bool visible_ = true;
};

// A query parameter. DataType ftUnknown binds by the kind of Value.
class DbParam {
 public:
  std::string Name;
  TFieldType DataType = ftUnknown;
  Variant Value;
  bool Bound = false;  // an unbound parameter takes its value from the master

  void Clear() {
    Value = Variant::Null();
    Bound = false;
  }
  void SetValue(const Variant& v) {
    Value = v;
    Bound = true;
  }
  void SetAsString(std::string_view s) {
    Value = Variant(s);
    Bound = true;
  }
  std::string AsString() const { return Value.ToString(); }
};

class DbParams {
 public:
  std::size_t Count() const { return items_.size(); }
  DbParam& operator[](std::size_t i) { return items_[i]; }
  const DbParam& operator[](std::size_t i) const { return items_[i]; }
  DbParam* FindParam(std::string_view name);  // first of that name, case ignored
  // Raises EDatabaseError "Parameter "Name" not found".
  DbParam& ParamByName(std::string_view name);
  void Clear() { items_.clear(); }
  DbParam& Add(std::string name) {
    items_.emplace_back();
    items_.back().Name = std::move(name);
    return items_.back();
  }
  // Rebuilds the list from the names in SQL text, keeping type, value and
  // bound flag of parameters that stay; duplicates are kept once.
  void ParseSQL(std::string_view sql);

 private:
  std::vector<DbParam> items_;
};

// SQL text with ":Name" markers turned into the driver's placeholders.
// Quoted strings ('...'), quoted names ("...", `...`, [...]), comments (-- and
// /* */) are copied as they are; "::" stays "::" (a type cast, never a
// marker); ":"Quoted Name"" names a parameter with blanks.
struct ParsedSql {
  std::string text;                // placeholders in place of markers
  std::vector<std::string> names;  // one per placeholder, in order (repeats included)
};
enum class PlaceholderStyle { Question, Dollar, AtP };  // ?, $1.., @P1..
ParsedSql ParseSqlParams(std::string_view sql, PlaceholderStyle style);
// The distinct parameter names of SQL text, in order of first use.
std::vector<std::string> SqlParamNames(std::string_view sql);

using DbBookmark = std::int64_t;  // -1: none
class DbFilter;

// A dataset over a query or a table.
class DbDataSet {
 public:
  virtual ~DbDataSet();
  DbDataSet(const DbDataSet&) = delete;
  DbDataSet& operator=(const DbDataSet&) = delete;

  void SetConnection(DbConnection* c);
  DbConnection* Connection() const { return connection_; }

  // Keep only the current row (see the top of this file). Set before Open.
  bool Unidirectional = false;
  // Folder for the temporary file of rows kept past the memory budget; empty
  // or not a folder: the system's temporary folder. Taken at each Open.
  std::string TempDir;

  void Open();
  void Close();
  bool Active() const { return active_; }
  void SetActive(bool v) { v ? Open() : Close(); }
  void Refresh();  // re-runs the query, keeping the settings

  void First();
  void Next();
  void Prior();  // raises on a unidirectional dataset
  void Last();
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const { return active_ && row_count_known_ && rows_seen_ == 0; }
  int RecNo() const { return static_cast<int>(recno_) + 1; }  // 1-based; 0 when empty
  // Number of rows (those passing the filter). Reads or counts all rows.
  std::int64_t RecordCount();

  DbBookmark GetBookmark() const;
  void GotoBookmark(DbBookmark b);
  bool BookmarkValid(DbBookmark b) const { return b >= 0; }
  static int CompareBookmarks(DbBookmark a, DbBookmark b) { return a < b ? -1 : a > b ? 1 : 0; }
  void FreeBookmark(DbBookmark) {}

  std::size_t FieldCount() const { return fields_.size(); }
  DbField& Fields(std::size_t i) { return *fields_[i]; }
  DbField* FindField(std::string_view name);       // case ignored; nullptr if absent
  DbField& FieldByName(std::string_view name);     // raises "Field 'X' not found"
  std::vector<std::string> GetFieldNames() const;  // visible fields, in column order
  std::vector<std::string> GetAggregateFieldNames() const { return {}; }

  // Filter text: comparisons (= <> < > <= >=, LIKE with % and _) of field
  // names (bare or [bracketed]) with 'strings', numbers, NULL and other
  // fields; IS [NOT] NULL; AND, OR, NOT and parentheses. Takes effect on the
  // next Open (or at once when active). A bad filter raises EDatabaseError.
  void SetFilter(std::string_view text);
  const std::string& Filter() const { return filter_text_; }
  void SetFiltered(bool v);
  bool Filtered() const { return filtered_; }

  // Master-detail: a query gets values of parameters the caller left unbound
  // from the master's fields of the same names; a table gets MasterFields.
  // The detail re-opens whenever the master moves to another row.
  void SetMasterSource(DbDataSet* master);
  DbDataSet* MasterSource() const { return master_; }

  std::function<void(DbDataSet&)> AfterOpen;
  std::function<void(DbDataSet&)> BeforeClose;

  // Internal, for DbField: the value of column i in the current row.
  const Variant& CurrentValue(int i) const {
    if (recno_ < 0 || !active_) return NullValue();
    return current_[static_cast<std::size_t>(i)];
  }
  static const Variant& NullValue();

 protected:
  DbDataSet();
  // Gives the statement, with the driver's placeholders, and one value per
  // placeholder; may raise.
  virtual void BuildStatement(std::string& sql, std::vector<DbBindValue>& values) = 0;
  virtual void MasterChanged();
  void CheckInactive(const char* what) const;

 private:
  friend class DbConnection;
  void OpenCursor();
  void DoClose(bool notify);
  bool FetchRow();            // stores / makes current the next accepted row; false at the end
  void Seek(std::int64_t r);  // buffered datasets: row r (already read) becomes current
  bool ReadAccepted(std::vector<Variant>& row);
  void NotifyDetails();
  void Rewind();  // unidirectional: re-run to before the first row
  std::int64_t CountByQuery();

  DbConnection* connection_ = nullptr;
  std::unique_ptr<DbCursor> cursor_;
  std::vector<std::unique_ptr<DbField>> fields_;
  DbRowStore store_;               // rows read so far (not for unidirectional datasets)
  std::vector<Variant> current_;   // values of the current row
  std::int64_t loaded_ = -1;       // which stored row current_ holds
  std::vector<Variant> scratch_;   // the row fetched last
  std::int64_t scratch_row_ = -1;  // its position in the store; -1: none
  std::int64_t recno_ = -1;        // 0-based position of the current row; -1: none
  std::int64_t rows_seen_ = 0;     // accepted rows read from the cursor so far
  bool row_count_known_ = false;
  bool active_ = false, eof_ = true, bof_ = true;
  std::string filter_text_;
  bool filtered_ = false;
  std::unique_ptr<DbFilter> filter_;
  DbDataSet* master_ = nullptr;
  std::vector<DbDataSet*> details_;
};

class DbQuery : public DbDataSet {
 public:
  DbQuery();
  ~DbQuery() override;
  // SQL text; setting it closes the query and rebuilds Params.
  void SetSQL(std::string_view sql);
  const std::string& SQL() const { return sql_; }
  DbParams& Params() { return params_; }
  DbParam& ParamByName(std::string_view n) { return params_.ParamByName(n); }
  // Runs a statement without rows (parameters bound as for Open).
  std::int64_t ExecSQL();

 protected:
  void BuildStatement(std::string& sql, std::vector<DbBindValue>& values) override;

 private:
  std::string sql_;
  DbParams params_;
};

class DbTable : public DbDataSet {
 public:
  DbTable();
  ~DbTable() override;
  void SetTableName(std::string_view n) {
    CheckInactive("TableName");
    table_ = n;
  }
  const std::string& TableName() const { return table_; }
  // Index name: recorded; rows follow IndexFieldNames.
  std::string IndexName;
  void SetIndexFieldNames(std::string_view n) {
    CheckInactive("IndexFieldNames");
    index_fields_ = n;
  }
  const std::string& IndexFieldNames() const { return index_fields_; }
  // "DetailField=MasterField;..." (a bare name links fields of one name).
  void SetMasterFields(std::string_view f) { master_fields_ = f; }
  const std::string& MasterFields() const { return master_fields_; }

 protected:
  void BuildStatement(std::string& sql, std::vector<DbBindValue>& values) override;

 private:
  std::string table_, index_fields_, master_fields_;
};

inline const Variant& DbField::Value() const {
  return owner_->CurrentValue(index_);
}

// Display helpers shared with the drivers.
std::string FormatFieldValue(const Variant& v, TFieldType t);

}  // namespace lapora
