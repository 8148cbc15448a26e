// Datasets: row navigation over a driver cursor, fields, bookmarks, filters
// and master-detail links; queries and tables.
#include <algorithm>

#include "base/conversions.h"
#include "base/strings.h"
#include "platform/db/driver.h"
#include "platform/db/filter.h"

namespace lapora {

namespace {

// Raised by navigation and counting methods when the dataset is not open.
[[noreturn]] void ClosedError() {
  throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

// A name usable without quotes: letters, digits, '_', '$' and '.' (schema
// prefixes). Anything else is quoted by the driver's rules.
bool IsPlainName(std::string_view n) {
  // An empty name is never plain, so the driver's quoting rules handle it.
  if (n.empty()) return false;
  for (char c : n)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.')) return false;
  return true;
}

// Splits on sep, trims each item and drops the empty ones. For example, "a; ;b;" gives {"a","b"},
// and an empty string gives an empty list.
std::vector<std::string> SplitList(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t b = 0;
  // The `<=` lets the item after the last separator be read. The loop ends once b passes the end,
  // one step beyond the final separator.
  while (b <= s.size()) {
    std::size_t e = s.find(sep, b);
    if (e == std::string_view::npos) e = s.size();
    std::string item = Trim(s.substr(b, e - b));
    if (!item.empty()) out.push_back(std::move(item));
    b = e + 1;
  }
  return out;
}

}  // namespace

// A single shared Null, so CurrentValue can return a reference even when there is no current row.
const Variant& DbDataSet::NullValue() {
  static const Variant kNull = Variant::Null();
  return kNull;
}

// --- DbField ---------------------------------------------------------------

std::string DbField::DisplayText() const {
  return FormatFieldValue(Value(), type_);
}

std::string DbField::AsString() const {
  const Variant& v = Value();
  // String values come back as stored, without going through the type's display formatting.
  if (v.Type() == VarType::String) return v.RawString();
  return FormatFieldValue(v, type_);
}

std::int64_t DbField::AsLargeInt() const {
  const Variant& v = Value();
  // Null or empty values convert to 0, and the sibling converters give 0.0, an empty Currency or
  // false, rather than converting the Null.
  return v.IsEmptyOrNull() ? 0 : v.ToInt64();
}

double DbField::AsFloat() const {
  const Variant& v = Value();
  return v.IsEmptyOrNull() ? 0.0 : v.ToDouble();
}

Currency DbField::AsCurrency() const {
  const Variant& v = Value();
  return v.IsEmptyOrNull() ? Currency{} : v.ToCurrency();
}

double DbField::AsDateTime() const {
  const Variant& v = Value();
  return v.IsEmptyOrNull() ? 0.0 : v.ToDate();
}

bool DbField::AsBoolean() const {
  const Variant& v = Value();
  return v.IsEmptyOrNull() ? false : v.ToBool();
}

int DbField::DisplayWidth() const {
  switch (type_) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
      // String types use their declared character count; a size of 0 or less falls back to 20.
      return size_ > 0 ? size_ : 20;
    case ftDateTime:
    case ftTimeStamp:
      return 20;
    case ftLargeint:
      return 15;
    default:
      return 10;
  }
}

void DbField::SaveToString(std::string& out) const {
  const Variant& v = Value();
  // Null or empty clears out, so a Null field and an empty string give the same result.
  if (v.IsEmptyOrNull()) {
    out.clear();
  } else if (v.Type() == VarType::String) {
    out = v.RawString();
  } else {
    out = v.ToString();
  }
}

// --- DbDataSet -------------------------------------------------------------

DbDataSet::DbDataSet() = default;

DbDataSet::~DbDataSet() {
  // Subclasses close in their own destructors (BeforeClose may use them).
  for (DbDataSet* d : details_) d->master_ = nullptr;
  if (master_) std::erase(master_->details_, this);
  if (connection_) connection_->Detach(this);
}

void DbDataSet::CheckInactive(const char* what) const {
  if (active_) throw EDatabaseError(std::string("Cannot change ") + what + " of an open dataset");
}

void DbDataSet::SetConnection(DbConnection* c) {
  // Assigning the same connection does nothing; any other change closes the dataset first, because
  // its cursor belongs to the old connection's driver.
  if (c == connection_) return;
  Close();
  if (connection_) connection_->Detach(this);
  connection_ = c;
  if (connection_) connection_->Attach(this);
}

void DbDataSet::SetFilter(std::string_view text) {
  filter_text_ = text;
  // When inactive or unfiltered, only the text is stored; it is parsed at the next Open.
  if (active_ && filtered_) Refresh();
}

void DbDataSet::SetFiltered(bool v) {
  if (v == filtered_) return;
  filtered_ = v;
  if (active_) Refresh();
}

void DbDataSet::SetMasterSource(DbDataSet* master) {
  if (master == master_) return;
  // Walks up the proposed master's chain. Example: with A as B's master, calling B.SetMasterSource
  // on A is fine, but A.SetMasterSource(B) reaches A through B and raises.
  for (DbDataSet* m = master; m; m = m->master_)
    if (m == this) throw EDatabaseError("Circular datalinks are not allowed");
  if (master_) std::erase(master_->details_, this);
  master_ = master;
  if (master_) master_->details_.push_back(this);
  if (active_) Refresh();
}

void DbDataSet::MasterChanged() {
  if (active_) Refresh();
}

void DbDataSet::NotifyDetails() {
  for (std::size_t i = 0; i < details_.size(); ++i) details_[i]->MasterChanged();
}

void DbDataSet::OpenCursor() {
  if (!connection_) throw EDatabaseError("No database connection is assigned to the dataset");
  if (!connection_->Connected()) connection_->Open();
  // The old cursor is released before the statement is built. FreeForStatement then lets the
  // driver set aside a result still streaming on the same connection before the new one starts.
  cursor_.reset();
  std::string sql;
  std::vector<DbBindValue> values;
  BuildStatement(sql, values);
  DbDriverConnection& drv = connection_->Driver();
  drv.FreeForStatement();
  cursor_ = drv.OpenCursor(sql, values);
  cursor_->SetTempFolder(TempDir);
}

void DbDataSet::Open() {
  if (active_) return;
  OpenCursor();
  const auto& cols = cursor_->columns;
  // Field objects survive a re-open with the same columns, so that callers
  // may keep pointers to them across master-detail refreshes.
  bool same = fields_.size() == cols.size();
  // Columns are compared position by position on name and type; any difference rebuilds every
  // field object.
  for (std::size_t i = 0; same && i < cols.size(); ++i)
    same = fields_[i]->name_ == cols[i].name && fields_[i]->type_ == cols[i].type;
  if (!same) {
    fields_.clear();
    for (std::size_t i = 0; i < cols.size(); ++i) {
      auto f = std::make_unique<DbField>();
      f->owner_ = this;
      f->name_ = cols[i].name;
      f->type_ = cols[i].type;
      f->size_ = cols[i].size;
      f->precision_ = cols[i].precision;
      f->scale_ = cols[i].scale;
      f->index_ = static_cast<int>(i);
      fields_.push_back(std::move(f));
    }
  }
  filter_.reset();
  // The filter is parsed against the new column list. If parsing fails, the cursor is dropped so
  // no statement stays open while the dataset remains inactive.
  try {
    if (filtered_ && !TrimView(filter_text_).empty())
      filter_ = std::make_unique<DbFilter>(filter_text_, cols);
  } catch (...) {
    cursor_.reset();
    throw;
  }
  store_.Clear();
  store_.SetTempFolder(TempDir);
  scratch_.assign(cols.size(), Variant());
  current_.assign(cols.size(), Variant());
  // -1 marks that current_ holds no stored row and that no fetched row waits in scratch_.
  loaded_ = scratch_row_ = -1;
  recno_ = -1;
  rows_seen_ = 0;
  row_count_known_ = false;
  active_ = true;
  try {
    // The first row is read at once, so Eof is known immediately. With no rows, recno_ stays -1,
    // RecNo gives 0 and Eof is true.
    if (FetchRow()) {
      Seek(0);
      eof_ = false;
    } else {
      eof_ = true;
    }
    bof_ = true;
  } catch (...) {
    // notify=false: BeforeClose is skipped and details are not told, since the open never
    // completed.
    DoClose(false);
    throw;
  }
  if (AfterOpen) AfterOpen(*this);
  // Details are notified after AfterOpen, so they re-open against the master's first row.
  NotifyDetails();
}

void DbDataSet::Close() {
  DoClose(true);
}

void DbDataSet::DoClose(bool notify) {
  if (!active_) return;
  // Only Close passes notify=true. Refresh and a failed Open close quietly, so BeforeClose and
  // detail refreshes do not fire twice.
  if (notify && BeforeClose) BeforeClose(*this);
  cursor_.reset();
  store_.Clear();
  current_.clear();
  // Releases the row buffer's memory while closed.
  current_.shrink_to_fit();
  scratch_.clear();
  loaded_ = scratch_row_ = -1;
  filter_.reset();
  active_ = false;
  eof_ = bof_ = true;
  recno_ = -1;
  if (notify) NotifyDetails();
}

void DbDataSet::Refresh() {
  if (!active_) {
    Open();
    return;
  }
  // The quiet close followed by Open means details are refreshed once, by Open.
  DoClose(false);
  Open();
}

bool DbDataSet::ReadAccepted(std::vector<Variant>& row) {
  // Once the cursor is exhausted, every later call returns false without touching the driver.
  if (row_count_known_ || !cursor_) return false;
  while (cursor_->Fetch(row)) {
    // Rows the filter rejects are skipped here, so rows_seen_, store indexes and recno_ count
    // accepted rows only.
    if (!filter_ || filter_->Accepts(row)) return true;
  }
  row_count_known_ = true;
  cursor_.reset();  // frees the connection for other statements at once
  return false;
}

bool DbDataSet::FetchRow() {
  // scratch_ may have been swapped with current_; this keeps one slot per field before the cursor
  // fills it.
  if (scratch_.size() != fields_.size()) scratch_.assign(fields_.size(), Variant());
  if (!ReadAccepted(scratch_)) {
    scratch_row_ = -1;
    return false;
  }
  ++rows_seen_;
  // Unidirectional: the fetched row becomes current_ at once and nothing is kept. Buffered: the
  // row is appended, and scratch_row_ records its store index so Seek can take it without
  // decoding.
  if (Unidirectional) {
    current_.swap(scratch_);
  } else {
    store_.Append(scratch_);
    scratch_row_ = static_cast<std::int64_t>(store_.Size()) - 1;
  }
  return true;
}

void DbDataSet::Seek(std::int64_t r) {
  recno_ = r;
  // Unidirectional rows are already in current_ from FetchRow. A row that is already loaded is not
  // read again.
  if (Unidirectional || r == loaded_) return;
  if (r == scratch_row_) {
    // The row just fetched: its values are at hand, no decoding needed.
    current_.swap(scratch_);
    scratch_row_ = -1;
  } else {
    // An earlier row is decoded from the row store into current_.
    store_.Read(static_cast<std::size_t>(r), current_);
  }
  loaded_ = r;
}

void DbDataSet::Rewind() {
  // Re-runs the query; the current row becomes the first one.
  OpenCursor();
  row_count_known_ = false;
  rows_seen_ = 0;
  recno_ = -1;
  // The re-run cursor's first accepted row is already current_, because unidirectional fetches
  // swap straight into it.
  if (FetchRow()) {
    recno_ = 0;
    eof_ = false;
  } else {
    eof_ = true;
  }
  bof_ = true;
}

void DbDataSet::First() {
  if (!active_) ClosedError();
  if (Unidirectional) {
    // Re-runs only when past the first row; at row 0 the current row is already the first. Eof
    // follows from recno_ < 0, which means the result is empty.
    if (recno_ > 0) Rewind();
    eof_ = recno_ < 0;
  } else {
    // Open reads the first row whenever one exists, so an empty store means an empty result.
    if (store_.Size() == 0) {
      recno_ = -1;
    } else {
      Seek(0);
    }
    eof_ = store_.Size() == 0;
  }
  bof_ = true;
  NotifyDetails();
}

void DbDataSet::Next() {
  if (!active_) ClosedError();
  if (eof_) return;
  bool moved = false;
  // Buffered: when a later row is already stored (after Prior, First or a bookmark), no fetch is
  // needed. Otherwise the fetched row is appended at recno_+1. Example: with 3 rows stored and
  // recno_ 2, the fetch stores row 3 and Seek(3) swaps it in.
  if (!Unidirectional && recno_ + 1 < static_cast<std::int64_t>(store_.Size())) {
    moved = true;
  } else {
    moved = FetchRow();
  }
  if (moved) {
    Seek(recno_ + 1);
    bof_ = false;
    NotifyDetails();
  } else {
    // Reaching the end leaves the current row where it was and sets only Eof.
    eof_ = true;
  }
}

void DbDataSet::Prior() {
  if (!active_) ClosedError();
  if (Unidirectional) throw EDatabaseError("Operation not allowed on a unidirectional dataset");
  // At the first row, Prior sets only Bof; it neither moves nor notifies details.
  if (recno_ > 0) {
    Seek(recno_ - 1);
    eof_ = false;
    NotifyDetails();
  } else {
    bof_ = true;
  }
}

void DbDataSet::Last() {
  if (!active_) ClosedError();
  bool moved = false;
  if (Unidirectional) {
    // Each fetch overwrites current_; recno_ counts the rows passed. Example: at row 0 with four
    // more rows, recno_ ends at 4.
    while (FetchRow()) {
      ++recno_;
      moved = true;
    }
  } else {
    while (FetchRow()) moved = true;
    if (store_.Size() > 0) {
      const auto last = static_cast<std::int64_t>(store_.Size()) - 1;
      // Details are told when rows were read or when the position changes to the last stored row.
      moved = moved || recno_ != last;
      Seek(last);
    }
  }
  eof_ = true;
  // Bof holds when the last row is also the first, or when there are no rows.
  bof_ = recno_ <= 0;
  if (moved) NotifyDetails();
}

std::int64_t DbDataSet::RecordCount() {
  if (!active_) ClosedError();
  if (!Unidirectional) {
    // Reads every remaining row into the store. FetchRow does not move the position, so the
    // current row stays.
    while (FetchRow()) {
    }
    return static_cast<std::int64_t>(store_.Size());
  }
  // Once the cursor is exhausted, rows_seen_ is exact. Otherwise a separate statement counts,
  // leaving the streaming cursor in place.
  if (row_count_known_) return rows_seen_;
  return CountByQuery();
}

std::int64_t DbDataSet::CountByQuery() {
  // A second run of the statement, counting the accepted rows; the current
  // position stays. The server counts when no filter applies.
  std::string sql;
  std::vector<DbBindValue> values;
  BuildStatement(sql, values);
  DbDriverConnection& drv = connection_->Driver();
  if (!filter_) {
    std::string inner = sql;
    // Trailing semicolons and blanks are stripped so the text fits inside the parentheses.
    // Example: "SELECT * FROM t;\n" becomes "SELECT COUNT(*) FROM (SELECT * FROM t\n)
    // lapora_count". The newline keeps a trailing -- comment from hiding the ")".
    while (!inner.empty() && (inner.back() == ';' || static_cast<unsigned char>(inner.back()) <= ' '))
      inner.pop_back();
    try {
      drv.FreeForStatement();
      auto c = drv.OpenCursor("SELECT COUNT(*) FROM (" + inner + "\n) lapora_count", values);
      std::vector<Variant> row(c->columns.size());
      // If the wrapped count yields no row, control falls through to the row-by-row count.
      if (c->Fetch(row) && !row.empty()) return row[0].ToInt64();
    } catch (const Exception&) {
      // Not a statement that can be wrapped: count its rows instead.
    }
  }
  // Reached with a filter or when wrapping fails: the statement runs again and the client counts
  // the rows the filter accepts.
  drv.FreeForStatement();
  auto c = drv.OpenCursor(sql, values);
  std::vector<Variant> row(c->columns.size());
  std::int64_t n = 0;
  while (c->Fetch(row))
    if (!filter_ || filter_->Accepts(row)) ++n;
  return n;
}

DbBookmark DbDataSet::GetBookmark() const {
  // A bookmark is the 0-based accepted-row position, so it stays valid only while the rows and the
  // filter stay the same.
  if (!active_ || recno_ < 0) return -1;
  return recno_;
}

void DbDataSet::GotoBookmark(DbBookmark b) {
  if (!active_) ClosedError();
  if (b < 0) throw EDatabaseError("Record not found");
  // The current row needs no move, so details are not notified.
  if (b == recno_) return;
  if (Unidirectional) {
    // Going back re-runs the query and fetches forward. Example: from recno_ 5 to bookmark 2,
    // Rewind lands on row 0 and two fetches follow; a result too short raises.
    if (b < recno_) Rewind();
    while (recno_ < b) {
      if (!FetchRow()) throw EDatabaseError("Record not found");
      ++recno_;
    }
  } else {
    // Reads forward until row b is stored; a bookmark past the last row raises.
    while (b >= static_cast<std::int64_t>(store_.Size())) {
      if (!FetchRow()) throw EDatabaseError("Record not found");
    }
    Seek(b);
  }
  eof_ = false;
  bof_ = recno_ == 0;
  NotifyDetails();
}

DbField* DbDataSet::FindField(std::string_view name) {
  for (auto& f : fields_)
    if (SameText(f->name_, name)) return f.get();
  return nullptr;
}

DbField& DbDataSet::FieldByName(std::string_view name) {
  if (DbField* f = FindField(name)) return *f;
  throw EDatabaseError("Field '" + std::string(name) + "' not found");
}

std::vector<std::string> DbDataSet::GetFieldNames() const {
  std::vector<std::string> r;
  r.reserve(fields_.size());
  for (const auto& f : fields_)
    if (f->visible_) r.push_back(f->name_);
  return r;
}

// --- DbQuery ---------------------------------------------------------------

DbQuery::DbQuery() = default;
DbQuery::~DbQuery() {
  Close();
}

void DbQuery::SetSQL(std::string_view sql) {
  // Closing first means the open cursor never belongs to text other than sql_. ParseSQL keeps the
  // values of parameters that remain.
  Close();
  sql_ = sql;
  params_.ParseSQL(sql_);
}

void DbQuery::BuildStatement(std::string& sql, std::vector<DbBindValue>& values) {
  if (TrimView(sql_).empty()) throw EDatabaseError("SQL statement is empty");
  // names has one entry per placeholder, repeats included, so ":id ... :id" yields two bind values
  // in placeholder order.
  ParsedSql parsed = ParseSqlParams(sql_, Connection()->Driver().Style());
  DbDataSet* master = MasterSource();
  values.clear();
  values.reserve(parsed.names.size());
  for (const auto& name : parsed.names) {
    DbParam* p = params_.FindParam(name);
    // A bound parameter, or any parameter of a query without a master, supplies its own value.
    if (p && (p->Bound || !master)) {
      values.push_back(MakeBindValue(p->DataType, p->Value));
      continue;
    }
    // Unbound: the master's field of the same name gives the value.
    DbField* f = master && master->Active() ? master->FindField(name) : nullptr;
    if (f) {
      // A declared parameter type takes precedence over the master field's type.
      TFieldType t = p && p->DataType != ftUnknown ? p->DataType : f->DataType();
      values.push_back(MakeBindValue(t, f->Value()));
    } else {
      // With no master field, the parameter's own value is used; a name absent from params binds
      // an empty value.
      values.push_back(p ? MakeBindValue(p->DataType, p->Value) : DbBindValue{});
    }
  }
  sql = std::move(parsed.text);
}

std::int64_t DbQuery::ExecSQL() {
  // Runs independently of Open: the dataset's state and cursor are not changed.
  if (!Connection()) throw EDatabaseError("No database connection is assigned to the dataset");
  if (!Connection()->Connected()) Connection()->Open();
  std::string sql;
  std::vector<DbBindValue> values;
  BuildStatement(sql, values);
  DbDriverConnection& drv = Connection()->Driver();
  drv.FreeForStatement();
  return drv.Execute(sql, values);
}

// --- DbTable ---------------------------------------------------------------

DbTable::DbTable() = default;
DbTable::~DbTable() {
  Close();
}

void DbTable::BuildStatement(std::string& sql, std::vector<DbBindValue>& values) {
  if (TrimView(table_).empty()) throw EDatabaseError("Missing TableName");
  DbDriverConnection& drv = Connection()->Driver();
  // Plain names such as "dbo.orders" go out unquoted; names such as "Order Items" are quoted by
  // the driver's rules.
  auto name = [&](const std::string& n) { return IsPlainName(n) ? n : drv.QuoteName(n); };
  sql = "SELECT * FROM " + name(table_);
  values.clear();
  std::vector<std::string> order = SplitList(index_fields_, ';');
  DbDataSet* master = MasterSource();
  if (master && !TrimView(master_fields_).empty()) {
    std::vector<std::string> detail_fields;
    std::string where;
    int n = 0;
    // Each entry is "Detail=Master" or a bare name. Example: "CustId=Id;Region" binds CustId to
    // the master's Id and Region to Region.
    for (const auto& pair : SplitList(master_fields_, ';')) {
      std::size_t eq = pair.find('=');
      std::string detail = Trim(pair.substr(0, eq));
      std::string master_name = eq == std::string::npos ? detail : Trim(pair.substr(eq + 1));
      // Against a closed master, the condition still gets a placeholder but binds an empty value.
      // An active master lacking the field raises.
      DbField* f = master->Active() ? master->FindField(master_name) : nullptr;
      if (master->Active() && !f) throw EDatabaseError("Field '" + master_name + "' not found");
      where += where.empty() ? " WHERE " : " AND ";
      where += name(detail);
      ++n;
      // Placeholders are numbered per condition. With the Dollar style, two pairs give " WHERE a =
      // $1 AND b = $2".
      switch (drv.Style()) {
        case PlaceholderStyle::Question:
          where += " = ?";
          break;
        case PlaceholderStyle::Dollar:
          where += " = $" + std::to_string(n);
          break;
        case PlaceholderStyle::AtP:
          where += " = @P" + std::to_string(n);
          break;
      }
      values.push_back(f ? MakeBindValue(f->DataType(), f->Value()) : DbBindValue{});
      detail_fields.push_back(detail);
    }
    sql += where;
    // Without IndexFieldNames, rows are ordered by the detail link fields.
    if (order.empty()) order = detail_fields;
  }
  for (std::size_t i = 0; i < order.size(); ++i) sql += (i ? ", " : " ORDER BY ") + name(order[i]);
}

}  // namespace lapora
