// The system module: conversions, formats, dates, strings, maths and the
// other standard functions of every script. Each category is served by one
// callback that switches on the function's number; the work itself is done
// by the base conversions and formats, so that a number or a date reads and
// prints the same in scripts, report expressions and display formats.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <random>

#include "base/conversions.h"
#include "base/error.h"
#include "base/format_settings.h"
#include "base/strings.h"
#include "script/lib_library.h"
#include "script/script.h"
#include "script/utf8_chars.h"
#include "script/variant_ops.h"

namespace lapora {

namespace {

// Largest string or array a library call builds on a script's request; a
// bigger request is refused with a clear error instead of exhausting memory.
constexpr std::int64_t kMaxLength = std::int64_t{256} << 20;

// Names every library function. Each category callback switches on these values, and kFunctions
// pairs each one with its declaration. The enum lives in an anonymous namespace and is used only
// as switch labels and table entries, so reordering it affects nothing outside this file.
enum Fn : int {
  // ctConv
  fIntToStr,
  fFloatToStr,
  fDateToStr,
  fTimeToStr,
  fDateTimeToStr,
  fBoolToStr,
  fStrToInt,
  fStrToInt64,
  fStrToFloat,
  fStrToDate,
  fStrToTime,
  fStrToDateTime,
  fStrToBool,
  // ctFormat
  fFormat,
  fFormatFloat,
  fFormatDateTime,
  fFormatMaskText,
  // ctDate
  fEncodeDate,
  fDecodeDate,
  fEncodeTime,
  fDecodeTime,
  fDate,
  fTime,
  fNow,
  fDayOfWeek,
  fIsLeapYear,
  fDaysInMonth,
  // ctString
  fLength,
  fCopy,
  fPos,
  fDelete,
  fInsert,
  fUppercase,
  fLowercase,
  fTrim,
  fNameCase,
  fCompareText,
  fChr,
  fOrd,
  fSetLength,
  // ctMath
  fRound,
  fTrunc,
  fInt,
  fFrac,
  fSqrt,
  fAbs,
  fSin,
  fCos,
  fArcTan,
  fTan,
  fExp,
  fLn,
  fPi,
  // ctOther
  fInc,
  fDec,
  fRaiseException,
  fShowMessage,
  fRandomize,
  fRandom,
  fValidInt,
  fValidFloat,
  fValidDate,
  fExtractFilePath,
  fCreateOleObject,
  fVarArrayCreate,
  fVarType,
  fVarToStr,
};

// Gives the narrowest integer Variant, so Round and Trunc results stay Integer when they fit.
// Example: 5 gives an Integer, while 3000000000 gives an Int64.
Variant IntValue(std::int64_t v) {
  if (v >= INT32_MIN && v <= INT32_MAX) return Variant(static_cast<int>(v));
  return Variant(static_cast<long long>(v));
}

// Checks the upper bound only (kMaxLength, 256 MiB) and returns n unchanged, so it can wrap an
// argument inline. Every caller passes a size, a clamped length or a product of at least 1, so
// negative values do not reach it.
std::int64_t CheckedLength(std::int64_t n, const char* what) {
  if (n > kMaxLength) throw Exception(std::string(what) + ": length " + std::to_string(n) + " is too large");
  return n;
}

// ---------------------------------------------------------------- ctConv

bool TextToBool(const std::string& s) {
  // Tests in order: True or False in any case, then an integer, then a float, all on the trimmed
  // text. " 0.5 " gives true, "0" gives false, and "yes" raises EConvertError.
  const std::string_view t = TrimView(s);
  if (SameText(t, "True")) return true;
  if (SameText(t, "False")) return false;
  std::int64_t i;
  if (TryStrToInt64(t, i)) return i != 0;
  double d;
  if (TryStrToFloat(t, d)) return d != 0;
  throw EConvertError("'" + s + "' is not a valid boolean value");
}

// A Fn from another category returns an unassigned Variant. Through kFunctions that does not
// occur, because each entry pairs its Fn with the callback that handles it.
Variant ConvFunctions(Fn f, TfsMethodCall& c) {
  switch (f) {
    case fIntToStr:
      return Variant(IntToStr(c[0].ToInt64()));
    case fFloatToStr:
      return Variant(FloatToStr(c[0].ToDouble()));
    case fDateToStr:
      return Variant(DateToStr(c[0].ToDouble()));
    case fTimeToStr:
      return Variant(TimeToStr(c[0].ToDouble()));
    case fDateTimeToStr:
      return Variant(DateTimeToStr(c[0].ToDouble()));
    case fBoolToStr:
      // True prints as "-1", not as "True" or "1".
      return Variant(c[0].ToBool() ? "-1" : "0");
    case fStrToInt:
      return Variant(StrToInt(c[0].ToString()));
    case fStrToInt64:
      return Variant(static_cast<long long>(StrToInt64(c[0].ToString())));
    case fStrToFloat:
      return Variant(StrToFloat(c[0].ToString()));
    case fStrToDate:
      return Variant::FromDate(StrToDate(c[0].ToString()));
    case fStrToTime:
      return Variant::FromDate(StrToTime(c[0].ToString()));
    case fStrToDateTime:
      return Variant::FromDate(StrToDateTime(c[0].ToString()));
    case fStrToBool:
      return Variant(TextToBool(c[0].ToString()));
    default:
      return Variant();
  }
}

// ---------------------------------------------------------------- ctFormat

// Edit masks: "mask;keep-literals;blank". In the mask, 0 9 # L l A a C c
// take one character of the value (required or optional digit, digit or
// sign, letter, letter or digit, any character), > and < switch the case of
// what follows (<> switches it off), \ makes the next character a literal,
// ! puts missing optional characters first, : and / are the regional time
// and date separators, _ stands for a blank, and any other character is a
// literal. With keep-literals "0" the value holds the data characters only
// and the literals are inserted; otherwise the value holds them already.
struct MaskPart {
  // True for a position filled from the value, false for a literal copied to the output as it is.
  bool data;
  char ch;   // the literal, or the mask character of a data position
  int kase;  // 0 as is, 1 upper, 2 lower
};

// Splits the mask into fields, turns the mask into parts, extracts the data characters of the
// value, then fills the data parts in order and copies the literals.
std::string FormatMaskText(const std::string& edit_mask, const std::string& value) {
  // The fields are separated by unescaped ';' characters.
  std::vector<std::string> fields(1);
  // Escapes are copied together with their backslash, so the mask loop below still sees them. Only
  // the first two unescaped ';' split. In "00;0;;" the third field is ";", which then serves as
  // the blank character.
  for (std::size_t i = 0; i < edit_mask.size(); ++i) {
    const char ch = edit_mask[i];
    if (ch == '\\' && i + 1 < edit_mask.size()) {
      fields.back() += ch;
      fields.back() += edit_mask[++i];
    } else if (ch == ';' && fields.size() < 3) {
      fields.emplace_back();
    } else {
      fields.back() += ch;
    }
  }
  const std::string& mask = fields[0];
  // An empty mask returns the value untouched.
  if (mask.empty()) return value;
  // The value is taken to contain its literals unless the second field starts with '0'; a missing
  // or empty second field means it does.
  const bool keep_literals = fields.size() < 2 || fields[1].empty() || fields[1][0] != '0';
  const char blank = fields.size() >= 3 && !fields[2].empty() ? fields[2][0] : ' ';

  std::vector<MaskPart> parts;
  bool leading_blanks = false;
  int kase = 0;
  // The case state set by > and < carries over every later data position until changed again.
  for (std::size_t i = 0; i < mask.size(); ++i) {
    const char ch = mask[i];
    switch (ch) {
      case '!':
        leading_blanks = true;
        break;
      case '>':
        kase = 1;
        break;
      case '<':
        if (i + 1 < mask.size() && mask[i + 1] == '>') {
          ++i;
          kase = 0;
        } else {
          kase = 2;
        }
        break;
      case '\\':
        // A backslash at the very end of the mask is dropped.
        if (i + 1 < mask.size()) parts.push_back({false, mask[++i], 0});
        break;
      case '0':
      case '9':
      case '#':
      case 'L':
      case 'l':
      case 'A':
      case 'a':
      case 'C':
      case 'c':
        // The mask letter marks only a data position. The value's character is copied whatever it
        // is, and only its case changes.
        parts.push_back({true, ch, kase});
        break;
      case ':':
        // The separators are read from Fmt() on each call, so they follow the current settings.
        parts.push_back({false, Fmt().TimeSeparator, 0});
        break;
      case '/':
        parts.push_back({false, Fmt().DateSeparator, 0});
        break;
      case '_':
        // '_' outputs a space, not the blank character of the third field.
        parts.push_back({false, ' ', 0});
        break;
      default:
        parts.push_back({false, ch, 0});
    }
  }

  // Data characters of the value, in order.
  std::string data;
  // A literal part consumes a value character only when it matches. Example: mask "(000)000" with
  // value "(123)456" skips "(" and ")" and yields data "123456". The value "123456" yields the
  // same data.
  if (keep_literals) {
    std::size_t v = 0;
    for (const MaskPart& p : parts) {
      if (v >= value.size()) break;
      if (p.data)
        data += value[v++];
      else if (value[v] == p.ch)
        ++v;
    }
  } else {
    data = value;
  }
  std::size_t slots = 0;
  for (const MaskPart& p : parts) slots += p.data;
  // Missing optional characters are moved to the front. Example: mask "!999" with data "7" has 3
  // slots and skips 2, giving "  7" with the default blank.
  std::size_t skip = leading_blanks && data.size() < slots ? slots - data.size() : 0;

  std::string out;
  std::size_t d = 0;
  for (const MaskPart& p : parts) {
    if (!p.data) {
      out += p.ch;
      continue;
    }
    if (skip > 0) {
      --skip;
      out += blank;
      continue;
    }
    // Short data is padded with the blank character; data beyond the last slot is dropped.
    if (d >= data.size()) {
      out += blank;
      continue;
    }
    char ch = data[d++];
    if (p.kase == 1) ch = AsciiUpper(ch);
    if (p.kase == 2) ch = AsciiLower(ch);
    out += ch;
  }
  return out;
}

Variant FormatFunctions(Fn f, TfsMethodCall& c) {
  switch (f) {
    // A single non-array argument is passed as a one-element list. An empty or null argument
    // passes no values at all.
    case fFormat: {
      const std::string fmt = c[0].ToString();
      const Variant& a = c[1];
      if (a.IsArray()) return Variant(Format(fmt, a.Items()));
      if (a.IsEmptyOrNull()) return Variant(Format(fmt, nullptr, 0));
      return Variant(Format(fmt, &a, 1));  // a single value stands for a one-element array
    }
    case fFormatFloat:
      return Variant(FormatFloat(c[0].ToString(), c[1].ToDouble()));
    case fFormatDateTime:
      return Variant(FormatDateTime(c[0].ToString(), c[1].ToDouble()));
    case fFormatMaskText:
      return Variant(FormatMaskText(c[0].ToString(), c[1].ToString()));
    default:
      return Variant();
  }
}

// ---------------------------------------------------------------- ctDate

Variant DateFunctions(Fn f, TfsMethodCall& c) {
  switch (f) {
    case fEncodeDate:
      return Variant::FromDate(EncodeDate(c[0].ToInt(), c[1].ToInt(), c[2].ToInt()));
    // DecodeDate and DecodeTime return nothing. They write their results into the var arguments
    // that follow the date.
    case fDecodeDate: {
      int y, m, d;
      DecodeDate(c[0].ToDouble(), y, m, d);
      c[1] = Variant(y);
      c[2] = Variant(m);
      c[3] = Variant(d);
      return Variant();
    }
    case fEncodeTime:
      return Variant::FromDate(EncodeTime(c[0].ToInt(), c[1].ToInt(), c[2].ToInt(), c[3].ToInt()));
    case fDecodeTime: {
      int h, m, s, ms;
      DecodeTime(c[0].ToDouble(), h, m, s, ms);
      c[1] = Variant(h);
      c[2] = Variant(m);
      c[3] = Variant(s);
      c[4] = Variant(ms);
      return Variant();
    }
    case fDate:
      return Variant::FromDate(Date());
    case fTime:
      return Variant::FromDate(Time());
    case fNow:
      return Variant::FromDate(Now());
    case fDayOfWeek:
      return Variant(DayOfWeek(c[0].ToDouble()));
    case fIsLeapYear:
      return Variant(IsLeapYear(c[0].ToInt()));
    case fDaysInMonth:
      return Variant(DaysInMonth(c[0].ToInt(), c[1].ToInt()));
    default:
      return Variant();
  }
}

// ---------------------------------------------------------------- ctString

// The text of a string argument without a copy when it is already narrow.
struct Text {
  // Holds the converted text when the argument is not a String Variant.
  std::string own;
  // Points into the Variant's own string or into own. A Text therefore must not outlive the
  // Variant it was built from.
  const std::string* s;
  explicit Text(const Variant& v) {
    if (v.Type() == VarType::String) {
      s = &v.RawString();
    } else {
      own = v.ToString();
      s = &own;
    }
  }
  const std::string& operator*() const { return *s; }
  const std::string* operator->() const { return s; }
};

// Lowercases the whole text, then uppercases the first character and each character right after a
// single space byte. It steps by whole UTF-8 sequences so multi-byte letters change as a unit.
// "JOHN smith" gives "John Smith", while "o'neil-ann" gives "O'neil-ann".
std::string NameCase(std::string_view s) {
  const std::string lower = AnsiLowerCase(s);
  std::string out;
  out.reserve(lower.size());
  bool start = true;
  std::size_t i = 0;
  while (i < lower.size()) {
    // One UTF-8 sequence: a lead byte and its continuation bytes.
    std::size_t j = i + 1;
    while (j < lower.size() && (static_cast<unsigned char>(lower[j]) & 0xC0) == 0x80) ++j;
    const std::string_view ch(lower.data() + i, j - i);
    if (start)
      out += AnsiUpperCase(ch);
    else
      out += ch;
    start = ch == " ";
    i = j;
  }
  return out;
}

// Compares the uppercased bytes. The first difference decides, else the length difference does.
// "abc" against "ABD" gives 'C' - 'D' = -1, and "ab" against "abc" gives -1.
int CompareLocaleText(std::string_view a, std::string_view b) {
  const std::string x = AnsiUpperCase(a), y = AnsiUpperCase(b);
  const std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return static_cast<unsigned char>(x[i]) - static_cast<unsigned char>(y[i]);
  return static_cast<int>(x.size()) - static_cast<int>(y.size());
}

// Positions are 1-based characters. When from < 1, count <= 0 or the start offset is not inside
// the text, nothing is erased. Even then the target is rewritten as a string.
void DeleteText(Variant& target, std::int64_t from, std::int64_t count) {
  std::string s = target.ToString();
  if (from >= 1 && count > 0) {
    const std::size_t a = utf8::Offset(s, from - 1);
    if (a < s.size()) s.erase(a, utf8::Offset(s, count, a) - a);
  }
  target = Variant(std::move(s));
}

Variant StringFunctions(Fn f, TfsMethodCall& c) {
  switch (f) {
    case fLength: {
      const Variant& v = c[0];
      // Arrays count elements. ASCII strings count bytes, and other text counts UTF-8 characters,
      // so "é" has length 1 although it is 2 bytes.
      if (v.IsArray()) return Variant(static_cast<int>(v.ArrayLength()));
      // Plain ASCII texts (known from the value itself) count bytes.
      if (v.IsAsciiString()) return Variant(static_cast<int>(v.RawString().size()));
      return Variant(static_cast<int>(utf8::Length(*Text(v))));
    }
    case fCopy: {
      const Variant& v = c[0];
      // from below 1 is moved to 1, so Copy('Hello', 0, 2) gives 'He'. Copy('Hello', 2, 3) gives
      // 'ell'. A count running past the end stops at the end.
      std::int64_t from = c[1].ToInt64(), count = c[2].ToInt64();
      if (from < 1) from = 1;
      if (count <= 0) return Variant("");
      if (v.IsAsciiString()) {
        const std::string& s = v.RawString();
        // The unsigned cast turns a start at or beyond the end into an empty result.
        if (static_cast<std::uint64_t>(from - 1) >= s.size()) return Variant("");
        return Variant::FromAscii(
            std::string_view(s).substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(count)));
      }
      const Text s(v);
      const std::size_t a = utf8::Offset(*s, from - 1);
      return Variant(std::string_view(*s).substr(a, utf8::Offset(*s, count, a) - a));
    }
    case fPos: {
      const Text sub(c[0]), s(c[1]);
      // An empty substring is reported as not found (0).
      if (sub->empty()) return Variant(0);
      const std::size_t at = s->find(*sub);
      if (at == std::string::npos) return Variant(0);
      // The byte offset found is turned into a 1-based character position. It equals the byte
      // offset plus one only for ASCII text.
      if (c[1].IsAsciiString()) return Variant(static_cast<int>(at + 1));
      return Variant(static_cast<int>(utf8::CharsBefore(*s, at) + 1));
    }
    case fDelete:
      DeleteText(c[0], c[1].ToInt64(), c[2].ToInt64());
      return Variant();
    // pos below 1 is moved to 1. The result goes back into the var argument: Insert('X', 'abc', 2)
    // leaves 'aXbc'.
    case fInsert: {
      const std::string s = c[0].ToString();
      std::string s2 = c[1].ToString();
      std::int64_t pos = c[2].ToInt64();
      if (pos < 1) pos = 1;
      CheckedLength(static_cast<std::int64_t>(s2.size() + s.size()), "Insert");
      s2.insert(utf8::Offset(s2, pos - 1), s);
      c[1] = Variant(std::move(s2));
      return Variant();
    }
    case fUppercase:
      return Variant(AnsiUpperCase(*Text(c[0])));
    case fLowercase:
      return Variant(AnsiLowerCase(*Text(c[0])));
    case fTrim:
      return Variant(TrimView(*Text(c[0])));
    case fNameCase:
      return Variant(NameCase(*Text(c[0])));
    case fCompareText:
      return Variant(CompareLocaleText(*Text(c[0]), *Text(c[1])));
    // Chr(321) gives the same character as Chr(65), since 321 & 0xFF = 65, and Chr(-1) gives code
    // 255.
    case fChr:
      // The code is taken modulo 256 and names that Latin-1 character.
      return Variant(utf8::FromCode(c[0].ToInt64() & 0xFF));
    case fOrd:
      return Variant(static_cast<int>(utf8::FirstCode(*Text(c[0]))));
    case fSetLength: {
      Variant& v = c[0];
      const std::int64_t l = c[1].ToInt64();
      // A wide string is padded with wide blanks or cut to exactly L code units. A negative L
      // empties it.
      if (v.Type() == VarType::UString) {
        std::u16string w = v.RawWideString();
        w.resize(static_cast<std::size_t>(CheckedLength(std::max<std::int64_t>(l, 0), "SetLength")), u' ');
        v = Variant(std::move(w));
      } else if (v.IsString()) {
        // Cut after the L-th character, or pad with blanks up to L characters.
        std::string s = v.RawString();
        const std::int64_t want = CheckedLength(std::max<std::int64_t>(l, 0), "SetLength");
        const std::size_t cut = utf8::Offset(s, want);
        if (cut < s.size()) {
          s.resize(cut);
        } else {
          const auto have = static_cast<std::int64_t>(utf8::Length(s));
          if (want > have) s.append(static_cast<std::size_t>(want - have), ' ');
        }
        v = Variant(std::move(s));
      } else {
        if (!v.IsArray()) throw EVariantError("Variant is not an array");
        // The new element count is L minus the array's low bound. With low bound 0, SetLength(A,
        // 3) leaves 3 elements, and added elements are unassigned Variants.
        const std::int64_t n = l - v.ArrayLowBound();
        if (n < 0) throw ERangeError("Variant array bound " + std::to_string(l - 1) + " is out of range");
        v.MutableItems().resize(static_cast<std::size_t>(CheckedLength(n, "SetLength")));
      }
      return Variant();
    }
    default:
      return Variant();
  }
}

// ---------------------------------------------------------------- ctMath

// Arguments are taken to four decimal places first (as a currency amount),
// which also bounds them to about ±9.2e14.
Currency MathArg(const Variant& v) {
  // A Currency value is used exactly. Any other value is converted to Currency first, so digits
  // finer than 0.0001 never reach the functions.
  if (v.Type() == VarType::Currency) return v.RawCurrency();
  return Variant::FromCurrencyDouble(v.ToDouble()).RawCurrency();
}

// NaN raises EInvalidOp, as Sqrt(-1) does. Infinity raises EZeroDivide when the caller marks a log
// of zero, and EOverflow otherwise, as for Exp of a large number.
double Checked(long double r, bool log_of_zero = false) {
  if (std::isnan(r)) throw EInvalidOp("Invalid floating point operation");
  if (std::isinf(r)) {
    if (log_of_zero) throw EZeroDivide("Floating point division by zero");
    throw EOverflow("Floating point overflow");
  }
  return static_cast<double>(r);
}

Variant MathFunctions(Fn f, TfsMethodCall& c) {
  // Handled first because Pi takes no argument, so c[0] must not be read.
  if (f == fPi) return Variant(3.1415926535897932385);
  const Currency a = MathArg(c[0]);
  // Integer division truncates toward zero, so -7.25 (scaled -72500) gives whole -7 and rest
  // -2500.
  const std::int64_t whole = a.scaled / 10000, rest = a.scaled % 10000;
  const long double x = static_cast<long double>(a.scaled) / 10000.0L;
  switch (f) {
    case fRound: {
      std::int64_t q = whole;
      const std::int64_t r = rest < 0 ? -rest : rest;
      // Exact halves go to the even neighbour, while other fractions round to the nearer integer.
      // 2.5 gives 2, 3.5 gives 4, -2.5 gives -2 and -3.5 gives -4, since (-3) & 1 is 1.
      if (r > 5000 || (r == 5000 && (q & 1))) q += a.scaled < 0 ? -1 : 1;
      return IntValue(q);
    }
    case fTrunc:
      return IntValue(whole);
    case fInt:
      // Returns a Double despite the declared Integer result, so large values are not narrowed to
      // 32 bits.
      return Variant(static_cast<double>(whole));
    case fFrac:
      // Keeps the sign of the argument: Frac(-1.25) is -0.25.
      return Variant(static_cast<double>(rest) / 10000.0);
    case fSqrt:
      return Variant(Checked(std::sqrt(x)));
    case fAbs:
      return Variant(static_cast<double>(std::fabs(x)));
    case fSin:
      return Variant(Checked(std::sin(x)));
    case fCos:
      return Variant(Checked(std::cos(x)));
    case fArcTan:
      return Variant(Checked(std::atan(x)));
    case fTan:
      // Computed as sin/cos in long double; an infinite quotient would be reported by Checked as
      // EOverflow.
      return Variant(Checked(std::sin(x) / std::cos(x)));
    case fExp:
      return Variant(Checked(std::exp(x)));
    case fLn:
      // Ln(0) gives -infinity, which is reported as a division by zero. A negative argument gives
      // NaN and EInvalidOp.
      return Variant(Checked(std::log(x), x == 0));
    default:
      return Variant();
  }
}

// ---------------------------------------------------------------- ctOther

std::mt19937_64& Generator() {
  // The fixed seed 0 makes Random repeat the same sequence in every run until Randomize is called.
  static std::mt19937_64 g(0);
  return g;
}

// Element value of a new variant array of the given element type code.
Variant ElementInit(int typ) {
  // Gives the initial value every element of a new array starts with: zero of the matching kind,
  // an empty string, false or unassigned. Any code not listed raises EVariantError before the
  // array is built.
  switch (typ) {
    case 2:
    case 3:
    case 16:
    case 17:
    case 18:
    case 19:
      return Variant(0);
    case 20:
    case 21:
      return Variant(0LL);
    case 4:
    case 5:
      return Variant(0.0);
    case 6:
      return Variant(Currency{0});
    case 7:
      return Variant::FromDate(0);
    case 8:
    case 0x100:
    case 0x102:
      return Variant("");
    case 11:
      return Variant(false);
    case 12:
      return Variant();
    default:
      throw EVariantError("Variant array of element type " + std::to_string(typ) + " is not supported");
  }
}

// Builds one dimension per recursion level. Each element of a non-last dimension is itself an
// array for the next pair of bounds, and every leaf is a copy of init. hi = lo - 1 gives an empty
// dimension.
Variant MakeArray(const std::vector<std::pair<std::int64_t, std::int64_t>>& bounds, std::size_t dim,
                  const Variant& init) {
  const auto [lo, hi] = bounds[dim];
  VariantArray items(static_cast<std::size_t>(hi - lo + 1));
  for (Variant& it : items) it = dim + 1 < bounds.size() ? MakeArray(bounds, dim + 1, init) : init;
  return Variant(std::move(items), static_cast<int>(lo));
}

// Example: bounds [0, 9, 1, 3] give an array of 10 elements (low bound 0), each an array of 3 with
// low bound 1.
Variant VarArrayCreate(const Variant& bounds_arg, int typ) {
  if (!bounds_arg.IsArray() || bounds_arg.ArrayLength() == 0 || bounds_arg.ArrayLength() % 2 != 0)
    throw EVariantError("VarArrayCreate expects the bounds as pairs of low and high bounds");
  std::vector<std::pair<std::int64_t, std::int64_t>> bounds;
  std::int64_t total = 1;
  for (std::size_t i = 0; i < bounds_arg.ArrayLength(); i += 2) {
    const std::int64_t lo = bounds_arg.At(i).ToInt(), hi = bounds_arg.At(i + 1).ToInt();
    if (hi < lo - 1)
      throw ERangeError("Variant array bounds " + std::to_string(lo) + ".." + std::to_string(hi) +
                        " are out of range");
    // An empty dimension counts as 1 in the product. The running total is checked after each pair,
    // so a huge size fails before any allocation.
    total *= std::max<std::int64_t>(hi - lo + 1, 1);
    CheckedLength(total, "VarArrayCreate");
    bounds.emplace_back(lo, hi);
  }
  return MakeArray(bounds, 0, ElementInit(typ));
}

Variant OtherFunctions(Fn f, TfsMethodCall& c) {
  switch (f) {
    case fInc:
      // Inc and Dec write back through the var argument using the script's own addition and
      // subtraction, so they also work on non-integer Variants.
      c[0] = VarBinary(TfsOp::Add, c[0], c[1]);
      return Variant();
    case fDec:
      c[0] = VarBinary(TfsOp::Sub, c[0], c[1]);
      return Variant();
    case fRaiseException:
      throw Exception(c[0].ToString());
    case fShowMessage:
      fsShowMessageBox(c[0].ToString());
      return Variant();
    case fRandomize:
      // Seeding from two clocks XORed gives a different sequence on each call, in contrast to the
      // fixed start seed.
      Generator().seed(
          static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
          static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
      return Variant();
    case fRandom:
      // The top 53 bits of the 64-bit output, times 2^-53, give a Double in [0, 1).
      return Variant(static_cast<double>(Generator()() >> 11) * 0x1.0p-53);
    case fValidInt: {
      std::int64_t i;
      // True only for whole integer text that fits in 32 bits, matching what StrToInt accepts for
      // Integer.
      return Variant(TryStrToInt64(c[0].ToString(), i) && i >= INT32_MIN && i <= INT32_MAX);
    }
    case fValidFloat: {
      double d;
      return Variant(TryStrToFloat(c[0].ToString(), d));
    }
    case fValidDate: {
      const Variant& v = c[0];
      // A date value is first printed with DateToStr, so it is tested as the text a script would
      // see.
      const std::string s = v.IsDate() ? DateToStr(v.RawDouble()) : v.ToString();
      double d;
      return Variant(TryStrToDate(s, d));
    }
    case fExtractFilePath: {
      const std::string s = c[0].ToString();
      // Keeps everything up to and including the last '/', '\' or ':'. "C:\dir\a.txt" gives
      // "C:\dir\", and a bare name gives "".
      const std::size_t at = s.find_last_of("/\\:");
      return Variant(at == std::string::npos ? std::string() : s.substr(0, at + 1));
    }
    case fCreateOleObject:
      throw Exception("OLE automation is not available: cannot create '" + c[0].ToString() + "'");
    case fVarArrayCreate:
      return VarArrayCreate(c[0], c[1].ToInt());
    case fVarType:
      // An array holds Variants: the classic code is array (0x2000) of variant (12).
      return Variant(c[0].IsArray() ? 0x200C : static_cast<int>(c[0].Type()));
    case fVarToStr:
      return Variant(c[0].ToString());
    default:
      return Variant();
  }
}

// ---------------------------------------------------------------- registration

using CategoryCallback = Variant (*)(Fn, TfsMethodCall&);

// One registered function: its category group, its script declaration, and the callback that
// serves its Fn.
struct Entry {
  const char* category;
  const char* declaration;
  Fn fn;
  CategoryCallback serve;
};

// Delete and DeleteStr share fDelete. VarToStr is listed under ctConv but served by
// OtherFunctions, since the category only names the group the function is registered in.
const Entry kFunctions[] = {
    {"ctConv", "function IntToStr(i: Integer): String", fIntToStr, ConvFunctions},
    {"ctConv", "function FloatToStr(e: Extended): String", fFloatToStr, ConvFunctions},
    {"ctConv", "function DateToStr(e: Extended): String", fDateToStr, ConvFunctions},
    {"ctConv", "function TimeToStr(e: Extended): String", fTimeToStr, ConvFunctions},
    {"ctConv", "function DateTimeToStr(e: Extended): String", fDateTimeToStr, ConvFunctions},
    {"ctConv", "function BoolToStr(B: Boolean): string;", fBoolToStr, ConvFunctions},
    {"ctConv", "function VarToStr(v: Variant): String", fVarToStr, OtherFunctions},
    {"ctConv", "function StrToInt(s: String): Integer", fStrToInt, ConvFunctions},
    {"ctConv", "function StrToInt64(s: String): Int64", fStrToInt64, ConvFunctions},
    {"ctConv", "function StrToFloat(s: String): Extended", fStrToFloat, ConvFunctions},
    {"ctConv", "function StrToDate(s: String): Extended", fStrToDate, ConvFunctions},
    {"ctConv", "function StrToTime(s: String): Extended", fStrToTime, ConvFunctions},
    {"ctConv", "function StrToDateTime(s: String): Extended", fStrToDateTime, ConvFunctions},
    {"ctConv", "function StrToBool(const S: string): Boolean;", fStrToBool, ConvFunctions},
    {"ctFormat", "function Format(Fmt: String; Args: array): String", fFormat, FormatFunctions},
    {"ctFormat", "function FormatFloat(Fmt: String; Value: Extended): String", fFormatFloat, FormatFunctions},
    {"ctFormat", "function FormatDateTime(Fmt: String; DateTime: TDateTime): String", fFormatDateTime,
     FormatFunctions},
    {"ctFormat", "function FormatMaskText(EditMask: string; Value: string): string", fFormatMaskText,
     FormatFunctions},
    {"ctDate", "function EncodeDate(Year, Month, Day: Word): TDateTime", fEncodeDate, DateFunctions},
    {"ctDate", "procedure DecodeDate(Date: TDateTime; var Year, Month, Day: Word)", fDecodeDate,
     DateFunctions},
    {"ctDate", "function EncodeTime(Hour, Min, Sec, MSec: Word): TDateTime", fEncodeTime, DateFunctions},
    {"ctDate", "procedure DecodeTime(Time: TDateTime; var Hour, Min, Sec, MSec: Word)", fDecodeTime,
     DateFunctions},
    {"ctDate", "function Date: TDateTime", fDate, DateFunctions},
    {"ctDate", "function Time: TDateTime", fTime, DateFunctions},
    {"ctDate", "function Now: TDateTime", fNow, DateFunctions},
    {"ctDate", "function DayOfWeek(aDate: TDateTime): Integer", fDayOfWeek, DateFunctions},
    {"ctDate", "function IsLeapYear(Year: Word): Boolean", fIsLeapYear, DateFunctions},
    {"ctDate", "function DaysInMonth(nYear, nMonth: Integer): Integer", fDaysInMonth, DateFunctions},
    {"ctString", "function Length(s: Variant): Integer", fLength, StringFunctions},
    {"ctString", "function Copy(s: String; from, count: Integer): String", fCopy, StringFunctions},
    {"ctString", "function Pos(substr, s: String): Integer", fPos, StringFunctions},
    {"ctString", "procedure Delete(var s: String; from, count: Integer)", fDelete, StringFunctions},
    {"ctString", "procedure DeleteStr(var s: String; from, count: Integer)", fDelete, StringFunctions},
    {"ctString", "procedure Insert(s: String; var s2: String; pos: Integer)", fInsert, StringFunctions},
    {"ctString", "function Uppercase(s: String): String", fUppercase, StringFunctions},
    {"ctString", "function Lowercase(s: String): String", fLowercase, StringFunctions},
    {"ctString", "function Trim(s: String): String", fTrim, StringFunctions},
    {"ctString", "function NameCase(s: String): String", fNameCase, StringFunctions},
    {"ctString", "function CompareText(s, s1: String): Integer", fCompareText, StringFunctions},
    {"ctString", "function Chr(i: Integer): Char", fChr, StringFunctions},
    {"ctString", "function Ord(ch: Char): Integer", fOrd, StringFunctions},
    {"ctString", "procedure SetLength(var S: Variant; L: Integer)", fSetLength, StringFunctions},
    {"ctMath", "function Round(e: Extended): Integer", fRound, MathFunctions},
    {"ctMath", "function Trunc(e: Extended): Integer", fTrunc, MathFunctions},
    {"ctMath", "function Int(e: Extended): Integer", fInt, MathFunctions},
    {"ctMath", "function Frac(X: Extended): Extended", fFrac, MathFunctions},
    {"ctMath", "function Sqrt(e: Extended): Extended", fSqrt, MathFunctions},
    {"ctMath", "function Abs(e: Extended): Extended", fAbs, MathFunctions},
    {"ctMath", "function Sin(e: Extended): Extended", fSin, MathFunctions},
    {"ctMath", "function Cos(e: Extended): Extended", fCos, MathFunctions},
    {"ctMath", "function ArcTan(X: Extended): Extended", fArcTan, MathFunctions},
    {"ctMath", "function Tan(X: Extended): Extended", fTan, MathFunctions},
    {"ctMath", "function Exp(X: Extended): Extended", fExp, MathFunctions},
    {"ctMath", "function Ln(X: Extended): Extended", fLn, MathFunctions},
    {"ctMath", "function Pi: Extended", fPi, MathFunctions},
    {"ctOther", "procedure Inc(var i: Integer; incr: Integer = 1)", fInc, OtherFunctions},
    {"ctOther", "procedure Dec(var i: Integer; decr: Integer = 1)", fDec, OtherFunctions},
    {"ctOther", "procedure RaiseException(Param: String)", fRaiseException, OtherFunctions},
    {"ctOther", "procedure ShowMessage(Msg: Variant)", fShowMessage, OtherFunctions},
    {"ctOther", "procedure Randomize", fRandomize, OtherFunctions},
    {"ctOther", "function Random: Extended", fRandom, OtherFunctions},
    {"ctOther", "function ValidInt(cInt: String): Boolean", fValidInt, OtherFunctions},
    {"ctOther", "function ValidFloat(cFlt: String): Boolean", fValidFloat, OtherFunctions},
    {"ctOther", "function ValidDate(cDate: String): Boolean", fValidDate, OtherFunctions},
    {"ctOther", "function ExtractFilePath(const FileName: string): string;", fExtractFilePath,
     OtherFunctions},
    {"ctOther", "function CreateOleObject(ClassName: String): Variant", fCreateOleObject, OtherFunctions},
    {"ctOther", "function VarArrayCreate(Bounds: Array; Typ: Integer): Variant", fVarArrayCreate,
     OtherFunctions},
    {"ctOther", "function VarType(V: Variant): Integer", fVarType, OtherFunctions},
};

TfsMessageSink& Sink() {
  // A single function-local static shared by all scripts in the process. It is empty until
  // fsSetMessageSink installs a sink.
  static TfsMessageSink sink;
  return sink;
}

}  // namespace

void fsSetMessageSink(TfsMessageSink sink) {
  Sink() = std::move(sink);
}

void fsShowMessageBox(const std::string& text) {
  // A host sink receives the whole text unchanged, without the line splitting below.
  if (Sink()) {
    Sink()(text);
    return;
  }
  // One line of stderr per line of the box.
  std::size_t i = 0;
  // Runs while i <= size, so an empty text prints one empty line and a trailing line break adds
  // one. CRLF counts as a single break: "a\r\nb" prints "a" and "b".
  while (i <= text.size()) {
    std::size_t j = text.find_first_of("\r\n", i);
    if (j == std::string::npos) j = text.size();
    std::cerr << std::string_view(text).substr(i, j - i) << '\n';
    if (j < text.size() && text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') ++j;
    i = j + 1;
  }
  std::cerr.flush();
}

// Each lambda captures its entry's Fn and callback by value, so every script method calls the
// right category callback with the right function number.
void fsAddSysFunctions(TfsScript& s) {
  for (const Entry& e : kFunctions) {
    const Fn fn = e.fn;
    const CategoryCallback serve = e.serve;
    s.AddMethod(
        e.declaration, [fn, serve](TfsMethodCall& c) { return serve(fn, c); }, e.category);
  }
}

}  // namespace lapora
