// Field type names, value conversion between client text and Variant, and the
// display text of field values.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/conversions.h"
#include "base/strings.h"
#include "platform/db/driver.h"

namespace lapora {

namespace {

// A name's position must equal its TFieldType value: FieldTypeName indexes by the enum value, and
// FieldTypeFromName casts the index back to the enum.
const char* const kFieldTypeNames[] = {
    "ftUnknown",      "ftString",      "ftSmallint", "ftInteger",       "ftWord",
    "ftBoolean",      "ftFloat",       "ftCurrency", "ftBCD",           "ftDate",
    "ftTime",         "ftDateTime",    "ftBytes",    "ftVarBytes",      "ftAutoInc",
    "ftBlob",         "ftMemo",        "ftGraphic",  "ftFmtMemo",       "ftParadoxOle",
    "ftDBaseOle",     "ftTypedBinary", "ftCursor",   "ftFixedChar",     "ftWideString",
    "ftLargeint",     "ftADT",         "ftArray",    "ftReference",     "ftDataSet",
    "ftOraBlob",      "ftOraClob",     "ftVariant",  "ftInterface",     "ftIDispatch",
    "ftGuid",         "ftTimeStamp",   "ftFMTBcd",   "ftFixedWideChar", "ftWideMemo",
    "ftOraTimeStamp", "ftOraInterval", "ftLongWord", "ftShortint",      "ftByte",
    "ftExtended",     "ftConnection",  "ftParams",   "ftStream",        "ftTimeStampOffset",
    "ftObject",       "ftSingle"};
constexpr int kFieldTypeCount = sizeof(kFieldTypeNames) / sizeof(kFieldTypeNames[0]);

// Days since 1899-12-30 of a civil date (proleptic Gregorian), and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months 13 and 14 of the previous year, so a leap day falls at
  // the end of a counting year. For example, 1899-12-30 gives 0 and 1899-12-31 gives 1.
  y -= m <= 2;
  // Floors the division for negative years, so eras before year 0 count correctly.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468 + 25569;
}

// Inverse of DaysFromCivil: 0 gives 1899-12-30, and 2 gives 1900-01-01.
void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468 - 25569;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Requires exactly n ASCII digits at pos. On short input or any other character it returns false
// and leaves out untouched.
bool Digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Date part of a date-time: days, with the time of day added away from zero
// (the classic encoding of dates before 1899-12-30).
double Combine(double days, double time) {
  // For example, days -1 with time 0.25 gives -1.25, not -0.75.
  return days < 0 ? days - time : days + time;
}

// Splits a date-time into its day number and its time of day in milliseconds.
void Split(double dt, std::int64_t& days, std::int64_t& ms) {
  // Splits on the truncated value so negative dates keep a positive time, e.g. -1.25 gives days -1
  // and 21600000 ms.
  double whole = std::trunc(dt);
  ms = std::llround(std::fabs(dt - whole) * 86400000.0);
  days = static_cast<std::int64_t>(whole);
  // Rounding can reach a full day, e.g. 2.9999999999 rounds to 86400000 ms; that becomes the next
  // day at 0 ms.
  if (ms >= 86400000) {
    ms -= 86400000;
    days += dt < 0 ? -1 : 1;
  }
}

}  // namespace

// Values past the end of the name table give "ftUnknown".
const char* FieldTypeName(TFieldType t) {
  int i = static_cast<int>(t);
  return i < kFieldTypeCount ? kFieldTypeNames[i] : "ftUnknown";
}

// Case-insensitive; out is left untouched when the name is not found.
bool FieldTypeFromName(std::string_view name, TFieldType& out) {
  for (int i = 0; i < kFieldTypeCount; ++i) {
    if (SameText(name, kFieldTypeNames[i])) {
      out = static_cast<TFieldType>(i);
      return true;
    }
  }
  return false;
}

// Memo types count as both blob and string types; IsStringType also counts ftGuid.
bool IsBlobType(TFieldType t) {
  switch (t) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
    case ftWideMemo:
    case ftStream:
      return true;
    default:
      return false;
  }
}

bool IsStringType(TFieldType t) {
  switch (t) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftMemo:
    case ftFmtMemo:
    case ftWideMemo:
    case ftOraClob:
    case ftGuid:
      return true;
    default:
      return false;
  }
}

bool IsDateTimeType(TFieldType t) {
  return t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp || t == ftOraTimeStamp ||
         t == ftTimeStampOffset;
}

// Binary types keep their bytes as they are in TextToVariant and MakeBindValue, and are shown as
// "(BLOB)" by FormatFieldValue.
static bool IsBinaryType(TFieldType t) {
  return t == ftBytes || t == ftVarBytes || t == ftBlob || t == ftGraphic || t == ftTypedBinary ||
         t == ftOraBlob || t == ftStream || t == ftParadoxOle || t == ftDBaseOle;
}

// Needs "YYYY-MM-DD" at the start; characters after the tenth are left for ParseIsoDateTime to
// judge.
bool ParseIsoDate(std::string_view s, double& out) {
  int y, m, d;
  if (!Digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2, m) || s[7] != '-' ||
      !Digits(s, 8, 2, d))
    return false;
  double r;
  // TryEncodeDate rejects impossible dates such as 2023-02-30; the day number itself comes from
  // DaysFromCivil.
  if (!TryEncodeDate(y, m, d, r)) return false;
  out = static_cast<double>(DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)));
  return true;
}

// Takes "HH:MM", then an optional ":SS" and a fraction after '.' or ','. For example, "12:30:15.5"
// gives (43200 + 1800 + 15 + 0.5) / 86400.
bool ParseIsoTime(std::string_view s, double& out) {
  int h, mi, sec = 0;
  if (!Digits(s, 0, 2, h) || s.size() < 5 || s[2] != ':' || !Digits(s, 3, 2, mi)) return false;
  std::size_t p = 5;
  double frac = 0;
  if (p < s.size() && s[p] == ':') {
    if (!Digits(s, p + 1, 2, sec)) return false;
    p += 3;
    if (p < s.size() && (s[p] == '.' || s[p] == ',')) {
      double scale = 0.1;
      for (++p; p < s.size() && s[p] >= '0' && s[p] <= '9'; ++p, scale /= 10) frac += (s[p] - '0') * scale;
    }
  }
  // Anything after the time (a zone offset) is ignored.
  if (h > 24 || mi > 59 || sec > 60) return false;
  if (h == 24) h = 0;  // "24:00:00" is the end of the day
  // A leap second of 60 is counted as 59, so the result stays within the day.
  out = (h * 3600.0 + mi * 60.0 + std::min(sec, 59) + frac) / 86400.0;
  return true;
}

// Exactly ten characters gives midnight; a separator must be followed by a valid time, so
// "2024-01-02T" fails.
bool ParseIsoDateTime(std::string_view s, double& out) {
  double days;
  if (!ParseIsoDate(s, days)) return false;
  double time = 0;
  if (s.size() > 10) {
    if (s[10] != ' ' && s[10] != 'T') {
      // "2024-01-02 BC" and similar: not a date this system can represent.
      return false;
    }
    if (!ParseIsoTime(s.substr(11), time)) return false;
  }
  out = Combine(days, time);
  return true;
}

// Both IsoDate and IsoTime go through Split, so a time that rounds up to midnight moves the date
// too and the two halves agree. For example, -1.25 gives 1899-12-29.
std::string IsoDate(double dt) {
  std::int64_t days, ms;
  Split(dt, days, ms);
  int y, m, d;
  CivilFromDays(days, y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

// Always writes milliseconds with three digits, e.g. 0.5 gives "12:00:00.000".
std::string IsoTime(double dt) {
  std::int64_t days, ms;
  Split(dt, days, ms);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", static_cast<int>(ms / 3600000),
                static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60),
                static_cast<int>(ms % 1000));
  return buf;
}

std::string IsoDateTime(double dt) {
  return IsoDate(dt) + " " + IsoTime(dt);
}

// Valid UTF-8 is kept as it is; anything else is replaced by SanitizeUtf8's cleaned text.
Variant TextValue(std::string_view text) {
  if (IsValidUtf8(text)) return Variant(text);
  return Variant(SanitizeUtf8(text));
}

// For example, 3000000000 stays long long in an ftInteger field but becomes unsigned in an
// ftLongWord field.
Variant IntegerValue(std::int64_t v, TFieldType type) {
  if ((type == ftInteger || type == ftSmallint || type == ftWord || type == ftAutoInc || type == ftShortint ||
       type == ftByte) &&
      v >= INT32_MIN && v <= INT32_MAX)
    return Variant(static_cast<int>(v));
  if (type == ftLongWord && v >= 0 && v <= UINT32_MAX) return Variant(static_cast<unsigned>(v));
  return Variant(static_cast<long long>(v));
}

// For example, "-12.5" gives whole 12 and frac 5, padded to 5000, so scaled 125000 and Currency
// -125000. "1.23450" is still exact, but "1.23456" falls back to strtod.
Variant DecimalValue(std::string_view text) {
  // Exact parse into a 4-decimal fixed point when the value allows it.
  std::size_t p = 0;
  bool neg = false;
  if (p < text.size() && (text[p] == '-' || text[p] == '+')) neg = text[p++] == '-';
  std::int64_t whole = 0;
  bool ok = p < text.size(), any = false;
  int int_digits = 0;
  for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) {
    any = true;
    // Leading zeros are not counted, so "000012" has two integer digits.
    if (whole != 0 || text[p] != '0') ++int_digits;
    if (int_digits > 14)
      ok = false;  // beyond Currency's range: read as a double below
    else
      whole = whole * 10 + (text[p] - '0');
  }
  std::int64_t frac = 0;
  int frac_digits = 0;
  if (ok && p < text.size() && text[p] == '.') {
    for (++p; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) {
      any = true;
      const int digit = text[p] - '0';
      if (frac_digits < 4)
        frac = frac * 10 + digit;
      else if (digit != 0)
        ok = false;  // more than 4 decimals: not exact as Currency
      ++frac_digits;
    }
  }
  // Needs at least one digit and the whole text consumed; "." alone, "+" and "1e20" go on to
  // strtod.
  if (ok && any && p == text.size()) {
    for (int i = frac_digits; i < 4; ++i) frac *= 10;
    std::int64_t scaled = whole * 10000 + frac;
    return Variant(Currency{neg ? -scaled : scaled});
  }
  double d;
  std::string tmp(text);
  char* end = nullptr;
  d = std::strtod(tmp.c_str(), &end);
  // The whole text must be consumed: "1e20" becomes a double, while "12abc" stays text.
  if (end && *end == 0 && !tmp.empty()) return Variant(d);
  return TextValue(text);
}

// Turns a client's text into a Variant of the field type; text that does not fit the type is
// returned as text rather than rejected.
Variant TextToVariant(std::string_view text, TFieldType type, int scale) {
  switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftLongWord:
    case ftShortint:
    case ftByte: {
      std::int64_t v;
      auto r = std::from_chars(text.data(), text.data() + text.size(), v);
      // from_chars takes no leading '+' or fraction, so "+5", "12.0" or values beyond int64 go to
      // DecimalValue.
      if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return IntegerValue(v, type);
      return DecimalValue(text);  // out of range or not an integer after all
    }
    case ftFloat:
    case ftSingle:
    case ftExtended: {
      double v;
      auto r = std::from_chars(text.data(), text.data() + text.size(), v);
      if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return Variant(v);
      if (text == "NaN" || text == "Infinity" || text == "-Infinity" || text == "inf" || text == "-inf" ||
          text == "nan")
        return Variant(std::strtod(std::string(text).c_str(), nullptr));
      return TextValue(text);
    }
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
      // Beyond four decimals Currency cannot hold the value exactly, so a double is used; text
      // that fails here still goes to DecimalValue.
      if (scale > 4) {
        double v;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return Variant(v);
      }
      return DecimalValue(text);
    case ftBoolean:
      // The lone letters are matched in lower case only, while "true" and "false" match in any
      // case.
      if (text == "t" || text == "1" || SameText(text, "true") || text == "y") return Variant(true);
      if (text == "f" || text == "0" || SameText(text, "false") || text == "n") return Variant(false);
      return TextValue(text);
    case ftDate:
    case ftDateTime:
    case ftTimeStamp:
    case ftOraTimeStamp:
    case ftTimeStampOffset: {
      double dt;
      if (ParseIsoDateTime(text, dt)) return Variant::FromDate(dt);
      // Except for ftDate, a bare time is accepted and gives day 0 with that time.
      if (type != ftDate && ParseIsoTime(text, dt)) return Variant::FromDate(dt);
      return TextValue(text);
    }
    case ftTime: {
      double dt;
      if (ParseIsoTime(text, dt)) return Variant::FromDate(dt);
      return TextValue(text);
    }
    default:
      // Binary bytes stay as they are even when they are not valid UTF-8.
      if (IsBinaryType(type)) return Variant(text);  // raw bytes
      return TextValue(text);
  }
}

// Converts a field value into the form a driver binds; empty and null values return the
// default-constructed DbBindValue.
DbBindValue MakeBindValue(TFieldType type, const Variant& v) {
  DbBindValue b;
  if (v.IsEmptyOrNull()) return b;
  auto as_text = [&] {
    b.kind = DbBindValue::Text;
    b.s = v.ToString();
  };
  // Sets both the day number and its ISO text; SQLite's Bind sends the text, e.g. DateTime 2.5
  // gives "1900-01-01 12:00:00.000".
  auto as_date = [&](DbBindValue::Kind k) {
    double dt;
    if (v.IsString()) {
      std::string t = v.ToString();
      // ISO text is tried first (a bare time for the Time kind), then the regional format.
      if (!(k == DbBindValue::Time ? ParseIsoTime(t, dt) : ParseIsoDateTime(t, dt)))
        dt = StrToDateTime(t);  // the regional format; raises on bad text
    } else {
      dt = v.ToDate();
    }
    b.kind = k;
    b.d = dt;
    b.s = k == DbBindValue::Date ? IsoDate(dt) : k == DbBindValue::Time ? IsoTime(dt) : IsoDateTime(dt);
  };
  switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftLongWord:
    case ftShortint:
    case ftByte:
      if (v.IsString()) {
        std::int64_t i;
        // Text is trimmed and parsed as an integer; if it does not parse, it is sent as text.
        if (TryStrToInt64(TrimView(v.ToString()), i)) {
          b.kind = DbBindValue::Int;
          b.i = i;
        } else {
          as_text();  // let the server judge the text
        }
      } else {
        b.kind = DbBindValue::Int;
        b.i = v.ToInt64();
      }
      return b;
    case ftFloat:
    case ftSingle:
    case ftExtended:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
      if (v.IsString()) {
        as_text();
      } else if (v.Type() == VarType::Currency) {
        as_text();  // exact: "123.4567"
        std::int64_t sc = v.RawCurrency().scaled;
        char buf[40];
        // The sign is written apart from the digits, so -5000 gives "-0.5000" and -15000 gives
        // "-1.5000".
        std::snprintf(buf, sizeof buf, "%s%lld.%04lld", sc < 0 ? "-" : "",
                      static_cast<long long>(std::llabs(sc / 10000)),
                      static_cast<long long>(std::llabs(sc % 10000)));
        b.s = buf;
      } else {
        b.kind = DbBindValue::Float;
        b.d = v.ToDouble();
      }
      return b;
    case ftBoolean:
      b.kind = DbBindValue::Bool;
      if (v.IsString()) {
        std::string t = Trim(v.ToString());
        // Text other than these spellings binds as false.
        b.i = SameText(t, "true") || t == "1" || SameText(t, "t") || SameText(t, "y");
      } else {
        b.i = v.ToBool();
      }
      return b;
    case ftDate:
      as_date(DbBindValue::Date);
      return b;
    case ftTime:
      as_date(DbBindValue::Time);
      return b;
    case ftDateTime:
    case ftTimeStamp:
    case ftOraTimeStamp:
    case ftTimeStampOffset:
      as_date(DbBindValue::DateTime);
      return b;
    // Unknown and variant fields fall through to the value's own kind below.
    case ftUnknown:
    case ftVariant:
      break;
    default:
      if (IsBinaryType(type)) {
        b.kind = DbBindValue::Blob;
        b.s = v.ToString();
        return b;
      }
      as_text();
      return b;
  }
  // Unknown type: bind by the kind of the value.
  if (v.IsBoolean()) {
    b.kind = DbBindValue::Bool;
    b.i = v.RawBool();
  } else if (v.IsOrdinal()) {
    b.kind = DbBindValue::Int;
    b.i = v.ToInt64();
  } else if (v.IsFloat()) {
    b.kind = DbBindValue::Float;
    b.d = v.RawDouble();
  } else if (v.IsDate()) {
    // A whole number binds as a date, a value with no day part as a time, and anything else as a
    // date-time: 3.0, 0.25 and 2.5 respectively.
    double dt = v.RawDouble();
    double whole = std::trunc(dt);
    if (dt == whole)
      as_date(DbBindValue::Date);
    else if (whole == 0)
      as_date(DbBindValue::Time);
    else
      as_date(DbBindValue::DateTime);
  } else {
    as_text();
  }
  return b;
}

// Empty and null values give empty text. Dates follow the field type through the regional
// formatters, and binary text shows as "(BLOB)" instead of its bytes.
std::string FormatFieldValue(const Variant& v, TFieldType t) {
  if (v.IsEmptyOrNull()) return {};
  switch (v.Type()) {
    case VarType::Boolean:
      return v.RawBool() ? "True" : "False";
    case VarType::Date: {
      double dt = v.RawDouble();
      if (t == ftDate) return DateToStr(dt);
      if (t == ftTime) return TimeToStr(dt);
      return DateTimeToStr(dt);
    }
    case VarType::Double:
    case VarType::Single:
      return FloatToStr(v.RawDouble());
    case VarType::Currency:
      return CurrToStr(v.RawCurrency());
    case VarType::String:
      if (IsBinaryType(t)) return "(BLOB)";
      return v.RawString();
    default:
      return v.ToString();
  }
}

// --- cursors ---------------------------------------------------------------

DbCursor::~DbCursor() {
  // Ends streaming so that the connection's streaming_ pointer never refers to a destroyed cursor.
  EndStreaming();
}

// A connection has at most one streaming cursor. An earlier one reads its remaining rows into a
// row store before this cursor takes its place.
void DbCursor::BeginStreaming(DbDriverConnection* owner) {
  stream_owner_ = owner;
  if (owner->streaming_ && owner->streaming_ != this) owner->streaming_->DetachRest();
  owner->streaming_ = this;
}

// Clears the connection's pointer only while it still names this cursor, so a cursor that was
// already replaced leaves the newer one in place.
void DbCursor::EndStreaming() {
  if (stream_owner_ && stream_owner_->streaming_ == this) stream_owner_->streaming_ = nullptr;
  stream_owner_ = nullptr;
}

// Runs once, guarded by detached_. The remaining live rows are copied into held_; an Exception
// while reading is kept as a message for FetchHeld, and then the live result is released.
void DbCursor::DetachRest() {
  if (detached_) return;
  held_ = std::make_unique<DbRowStore>();
  held_->SetTempFolder(temp_folder_);
  // The row is sized once to the column count, as FetchLive writes by index.
  std::vector<Variant> row(columns.size());
  try {
    while (FetchLive(row)) held_->Append(row);
  } catch (const Exception& e) {
    held_error_ = e.Message();
    if (held_error_.empty()) held_error_ = "Reading the rest of the result failed";
  }
  detached_ = true;
  ReleaseLive();
  EndStreaming();
}

// Returns held rows in order. The store is freed right after the last row, and after that a saved
// error is thrown instead of reporting the end.
bool DbCursor::FetchHeld(std::vector<Variant>& row) {
  if (held_ && held_pos_ < held_->Size()) {
    held_->Read(held_pos_++, row);
    if (held_pos_ == held_->Size()) held_.reset();  // the memory and the file go at once
    return true;
  }
  held_.reset();
  if (!held_error_.empty()) throw EDatabaseError(held_error_);
  return false;
}

// Wraps the name in double quotes and doubles any quote inside it, so a"b gives "a""b".
std::string DbDriverConnection::QuoteName(std::string_view name) const {
  std::string r = "\"";
  for (char c : name) {
    if (c == '"') r += '"';
    r += c;
  }
  return r + "\"";
}

}  // namespace lapora
