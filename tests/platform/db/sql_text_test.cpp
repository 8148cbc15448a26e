// Parameter markers in SQL text, parameter lists, and the conversion of
// client text into Variants and of parameter values into bind values.
#include <gtest/gtest.h>

#include "base/conversions.h"
#include "platform/db/driver.h"

namespace lapora {
namespace {

TEST(SqlParams, MarkersBecomePlaceholdersOutsideQuotesAndComments) {
  // Each text is parsed in both Question and Dollar styles. Every :name outside quotes and
  // comments becomes a placeholder, numbered in order for Dollar, so a repeated :ID gives $1 and
  // $2 and is listed twice in names.
  struct Case {
    const char* sql;
    const char* question;
    const char* dollar;
    std::vector<std::string> names;
  } cases[] = {
      {"select * from T where ID = :ID and A = :ID",
       "select * from T where ID = ? and A = ?",
       "select * from T where ID = $1 and A = $2",
       {"ID", "ID"}},
      {"select ':x', \":y\", `:z`, [:w] from t where a=:a",
       "select ':x', \":y\", `:z`, [:w] from t where a=?",
       "select ':x', \":y\", `:z`, [:w] from t where a=$1",
       {"a"}},
      {"select 'it''s :no', x::int from t where b = :b_1",
       "select 'it''s :no', x::int from t where b = ?",
       "select 'it''s :no', x::int from t where b = $1",
       {"b_1"}},
      {"select 1 -- :c\n, 2 /* :d */ from t where e=:e",
       "select 1 -- :c\n, 2 /* :d */ from t where e=?",
       "select 1 -- :c\n, 2 /* :d */ from t where e=$1",
       {"e"}},
      {"where n = :\"My Name\" and m=:m)",
       "where n = ? and m=?)",
       "where n = $1 and m=$2)",
       {"My Name", "m"}},
      {"select '10:30', : x, a: from t",
       "select '10:30', : x, a: from t",
       "select '10:30', : x, a: from t",
       {}},
      {"select 'unterminated :x", "select 'unterminated :x", "select 'unterminated :x", {}},
      {"insert into t values(:a,:b)", "insert into t values(?,?)", "insert into t values($1,$2)", {"a", "b"}},
  };
  // The cases cover four kinds of quoting, a doubled quote inside a string, the :: cast, both
  // comment forms, a quoted name with a space, colons not followed by a name, and an unterminated
  // string, whose rest is left as it is.
  for (const auto& c : cases) {
    ParsedSql q = ParseSqlParams(c.sql, PlaceholderStyle::Question);
    EXPECT_EQ(q.text, c.question) << c.sql;
    EXPECT_EQ(q.names, c.names) << c.sql;
    EXPECT_EQ(ParseSqlParams(c.sql, PlaceholderStyle::Dollar).text, c.dollar) << c.sql;
  }
  // AtP style numbers its placeholders @P1, @P2 in order of appearance.
  EXPECT_EQ(ParseSqlParams("a=:x and b=:y", PlaceholderStyle::AtP).text, "a=@P1 and b=@P2");
}

TEST(SqlParams, ListKeepsSettingsOfParametersThatStay) {
  DbParams ps;
  ps.ParseSQL("select * from T where ID = :ID and A = :id and B = :B");
  // :ID and :id count as one parameter, so three markers give two parameters.
  ASSERT_EQ(ps.Count(), 2u);  // one per name, case ignored
  // "b" and "B" find the same parameter.
  ps.ParamByName("b").DataType = ftInteger;
  ps.ParamByName("B").SetValue(Variant(5));
  // Re-parsing keeps B's type and value but takes the new spelling "b"; ID is dropped, and C is
  // new and unbound.
  ps.ParseSQL("select * from T where B = :b and C = :C");
  ASSERT_EQ(ps.Count(), 2u);
  EXPECT_EQ(ps[0].Name, "b");
  EXPECT_EQ(ps[0].DataType, ftInteger);
  EXPECT_TRUE(ps[0].Bound);
  EXPECT_EQ(ps[0].Value.ToInt(), 5);
  EXPECT_FALSE(ps[1].Bound);
  // ParamByName throws EDatabaseError for an unknown name; FAIL runs only if it returns.
  try {
    ps.ParamByName("Nope");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Parameter \"Nope\" not found");
  }
}

TEST(DbValues, ClientTextBecomesTheFieldsKind) {
  // scale is the column's number of decimals: for ftBCD, up to 4 gives Currency and more gives
  // Double, and a whole number beyond 64 bits also gives Double.
  struct Case {
    const char* text;
    TFieldType type;
    int scale;
    VarType kind;
    const char* as_string;  // ToString of the result ("" to skip)
  } cases[] = {
      {"42", ftInteger, 0, VarType::Integer, "42"},
      {"-32768", ftSmallint, 0, VarType::Integer, "-32768"},
      {"9223372036854775807", ftLargeint, 0, VarType::Int64, "9223372036854775807"},
      {"3000000000", ftInteger, 0, VarType::Int64, "3000000000"},  // wider than the column said
      {"4294967295", ftLongWord, 0, VarType::LongWord, "4294967295"},
      {"1.5", ftFloat, 0, VarType::Double, ""},
      {"1e308", ftFloat, 0, VarType::Double, ""},
      {"12345678901234.5678", ftBCD, 4, VarType::Currency, ""},
      {"-0.0001", ftBCD, 4, VarType::Currency, ""},
      {"1.23456", ftBCD, 5, VarType::Double, ""},  // more decimals than Currency keeps
      {"123456789012345678901", ftBCD, 0, VarType::Double, ""},
      {"t", ftBoolean, 0, VarType::Boolean, ""},
      {"0", ftBoolean, 0, VarType::Boolean, ""},
      {"2024-02-29", ftDate, 0, VarType::Date, ""},
      {"2024-02-30", ftDate, 0, VarType::String, "2024-02-30"},  // kept as text, never a crash
      {"23:59:59.5", ftTime, 0, VarType::Date, ""},
      {"2024-01-02 03:04:05.25+07", ftDateTime, 0, VarType::Date, ""},
      {"2024-01-02T03:04:05", ftDateTime, 0, VarType::Date, ""},
      {"abc", ftInteger, 0, VarType::String, "abc"},
      {"caf\xc3\xa9", ftString, 0, VarType::String, "caf\xc3\xa9"},
      {"a\xff"
       "b",
       ftString, 0, VarType::String,
       "a\xef\xbf\xbd"
       "b"},
      {"a\xff"
       "b",
       ftBlob, 0, VarType::String,
       "a\xff"
       "b"},  // bytes stay bytes
  };
  for (const auto& c : cases) {
    Variant v = TextToVariant(c.text, c.type, c.scale);
    EXPECT_EQ(v.Type(), c.kind) << c.text << " as " << FieldTypeName(c.type);
    // An empty as_string skips the text comparison.
    if (*c.as_string) {
      EXPECT_EQ(v.ToString(), c.as_string) << c.text;
    }
  }
  // Currency keeps four decimals as a scaled integer: 12345678901234.5678 × 10000 =
  // 123456789012345678, and -0.0001 is -1.
  EXPECT_EQ(TextToVariant("12345678901234.5678", ftBCD, 4).RawCurrency().scaled, 123456789012345678LL);
  EXPECT_EQ(TextToVariant("-0.0001", ftBCD, 4).RawCurrency().scaled, -1);
  // Noon adds 0.5 to the date's day number.
  EXPECT_DOUBLE_EQ(TextToVariant("2024-01-02 12:00:00", ftDateTime, 0).RawDouble(),
                   EncodeDate(2024, 1, 2) + 0.5);
  // -1.5 is noon on 1899-12-29: the whole part picks the day, and the fraction, without its sign,
  // is the time.
  EXPECT_DOUBLE_EQ(TextToVariant("1899-12-29 12:00", ftDateTime, 0).RawDouble(), -1.5);
  // 6 hours is 6/24 = 0.25 of a day.
  EXPECT_DOUBLE_EQ(TextToVariant("06:00", ftTime, 0).RawDouble(), 0.25);
}

TEST(DbValues, DatesRoundTripThroughIsoText) {
  // Covers a time of day, a negative date, year 1 and the zero value.
  for (double dt : {EncodeDate(2024, 12, 31) + 0.75, -1.5, EncodeDate(1, 1, 1), 0.0}) {
    double back;
    ASSERT_TRUE(ParseIsoDateTime(IsoDateTime(dt), back)) << IsoDateTime(dt);
    // 1e-8 of a day is under a millisecond, the finest unit IsoDateTime writes.
    EXPECT_NEAR(back, dt, 1e-8) << IsoDateTime(dt);
  }
  EXPECT_EQ(IsoDateTime(EncodeDate(2024, 3, 1) + 0.5), "2024-03-01 12:00:00.000");
}

TEST(DbValues, ParameterValuesFollowTheirDataType) {
  struct Case {
    TFieldType type;
    Variant value;
    DbBindValue::Kind kind;
    const char* text;  // s of the bind value ("" to skip)
    std::int64_t i;
  } cases[] = {
      {ftInteger, Variant("42"), DbBindValue::Int, "", 42},
      {ftInteger, Variant("4x"), DbBindValue::Text, "4x", 0},  // the server judges bad text
      {ftString, Variant(42), DbBindValue::Text, "42", 0},
      {ftUnknown, Variant(7), DbBindValue::Int, "", 7},
      {ftUnknown, Variant(true), DbBindValue::Bool, "", 1},
      {ftBoolean, Variant("True"), DbBindValue::Bool, "", 1},
      {ftDate, Variant::FromDate(EncodeDate(2024, 5, 6)), DbBindValue::Date, "2024-05-06", 0},
      {ftDateTime, Variant("2024-05-06 07:08:09"), DbBindValue::DateTime, "2024-05-06 07:08:09.000", 0},
      {ftCurrency, Variant(Currency{-12345}), DbBindValue::Text, "-1.2345", 0},
      {ftString, Variant::Null(), DbBindValue::Null, "", 0},
      {ftBlob, Variant(std::string("a\0b", 3)), DbBindValue::Blob, "", 0},
  };
  for (const auto& c : cases) {
    DbBindValue b = MakeBindValue(c.type, c.value);
    EXPECT_EQ(b.kind, c.kind) << FieldTypeName(c.type) << " " << c.value.ToString();
    if (*c.text) {
      EXPECT_EQ(b.s, c.text);
    }
    // i is compared only for Int and Bool, and true binds as 1.
    if (c.kind == DbBindValue::Int || c.kind == DbBindValue::Bool) {
      EXPECT_EQ(b.i, c.i);
    }
  }
  // The blob's embedded NUL must survive, so all 3 bytes reach s.
  EXPECT_EQ(MakeBindValue(ftBlob, Variant(std::string("a\0b", 3))).s.size(), 3u);
}

TEST(DbValues, FieldTypeNamesAndDriverKinds) {
  TFieldType t;
  // Name lookup ignores case, so "FTSTRING" finds ftString; FieldTypeName gives back the canonical
  // spelling.
  ASSERT_TRUE(FieldTypeFromName("FTSTRING", t));
  EXPECT_EQ(t, ftString);
  ASSERT_TRUE(FieldTypeFromName("ftLargeint", t));
  EXPECT_EQ(t, ftLargeint);
  EXPECT_STREQ(FieldTypeName(ftDateTime), "ftDateTime");
  EXPECT_FALSE(FieldTypeFromName("ftNothing", t));
  struct {
    const char* name;
    DbDriverKind kind;
  } kinds[] = {{"sqlite-3", DbDriverKind::SQLite},
               {"", DbDriverKind::SQLite},
               {"postgresql-8", DbDriverKind::PostgreSQL},
               {"PostgreSQL", DbDriverKind::PostgreSQL},
               {"mysql-5", DbDriverKind::MySQL},
               {"MySQL", DbDriverKind::MySQL},
               {"firebird-2.1", DbDriverKind::Firebird},
               {"interbase-6", DbDriverKind::Firebird},
               {"Interbase", DbDriverKind::Firebird},
               {"mssql", DbDriverKind::MSSQL},
               {"sybase", DbDriverKind::MSSQL},
               {"MSSQL", DbDriverKind::MSSQL},
               {"oracle", DbDriverKind::Unknown}};
  // Driver names match by family, with or without a version suffix and ignoring case. An empty
  // name means SQLite, interbase counts as Firebird, sybase counts as MSSQL, and anything else is
  // Unknown.
  for (const auto& k : kinds) EXPECT_EQ(DriverKindFromName(k.name), k.kind) << k.name;
}

}  // namespace
}  // namespace lapora
