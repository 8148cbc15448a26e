// The worksheet functions formulas may call, and the sheet link table.
#include <algorithm>

#include "export/excel/biff_formula.h"

namespace lapora {

namespace {

using C = TBiffTokenClass;

// Name, function number, argument counts, result class, parameter classes.
constexpr TBiffFormulaFunc kFunctions[] = {
    {"COUNT", 0, 1, 30, C::Value, "R"},
    {"IF", 1, 2, 3, C::Reference, "VRR"},
    {"ISNA", 2, 1, 1, C::Value, "V"},
    {"ISERROR", 3, 1, 1, C::Value, "V"},
    {"SUM", 4, 1, 30, C::Value, "R"},
    {"AVERAGE", 5, 1, 30, C::Value, "R"},
    {"MIN", 6, 1, 30, C::Value, "R"},
    {"MAX", 7, 1, 30, C::Value, "R"},
    {"ROW", 8, 0, 1, C::Value, "R"},
    {"COLUMN", 9, 0, 1, C::Value, "R"},
    {"NA", 10, 0, 0, C::Value, "V"},
    {"DOLLAR", 13, 1, 2, C::Value, "V"},
    {"FIXED", 14, 1, 3, C::Value, "V"},
    {"SQRT", 20, 1, 1, C::Value, "V"},
    {"EXP", 21, 1, 1, C::Value, "V"},
    {"LN", 22, 1, 1, C::Value, "V"},
    {"LOG10", 23, 1, 1, C::Value, "V"},
    {"ABS", 24, 1, 1, C::Value, "V"},
    {"INT", 25, 1, 1, C::Value, "V"},
    {"SIGN", 26, 1, 1, C::Value, "V"},
    {"ROUND", 27, 2, 2, C::Value, "V"},
    {"LOOKUP", 28, 2, 3, C::Value, "VR"},
    {"INDEX", 29, 2, 4, C::Reference, "RV"},
    {"REPT", 30, 2, 2, C::Value, "V"},
    {"MID", 31, 3, 3, C::Value, "V"},
    {"LEN", 32, 1, 1, C::Value, "V"},
    {"VALUE", 33, 1, 1, C::Value, "V"},
    {"TRUE", 34, 0, 0, C::Value, "V"},
    {"FALSE", 35, 0, 0, C::Value, "V"},
    {"AND", 36, 1, 30, C::Value, "R"},
    {"OR", 37, 1, 30, C::Value, "R"},
    {"NOT", 38, 1, 1, C::Value, "V"},
    {"MOD", 39, 2, 2, C::Value, "V"},
    {"TEXT", 48, 2, 2, C::Value, "V"},
    {"RAND", 63, 0, 0, C::Value, "V"},
    {"MATCH", 64, 2, 3, C::Value, "VRR"},
    {"DATE", 65, 3, 3, C::Value, "V"},
    {"TIME", 66, 3, 3, C::Value, "V"},
    {"DAY", 67, 1, 1, C::Value, "V"},
    {"MONTH", 68, 1, 1, C::Value, "V"},
    {"YEAR", 69, 1, 1, C::Value, "V"},
    {"WEEKDAY", 70, 1, 2, C::Value, "V"},
    {"HOUR", 71, 1, 1, C::Value, "V"},
    {"MINUTE", 72, 1, 1, C::Value, "V"},
    {"SECOND", 73, 1, 1, C::Value, "V"},
    {"NOW", 74, 0, 0, C::Value, "V"},
    {"AREAS", 75, 1, 1, C::Value, "R"},
    {"ROWS", 76, 1, 1, C::Value, "A"},
    {"COLUMNS", 77, 1, 1, C::Value, "A"},
    {"OFFSET", 78, 3, 5, C::Reference, "RV"},
    {"ABSREF", 79, 2, 2, C::Reference, "VR"},
    {"RELREF", 80, 2, 2, C::Reference, "R"},
    {"SEARCH", 82, 2, 3, C::Value, "V"},
    {"TRANSPOSE", 83, 1, 1, C::Array, "A"},
    {"ERROR", 84, 0, 2, C::Value, "V"},
    {"TYPE", 86, 1, 1, C::Value, "V"},
    {"DEREF", 90, 1, 1, C::Value, "R"},
    {"CHOOSE", 100, 2, 30, C::Reference, "VR"},
    {"HLOOKUP", 101, 3, 4, C::Value, "VRRV"},
    {"VLOOKUP", 102, 3, 4, C::Value, "VRRV"},
    {"ISREF", 105, 1, 1, C::Value, "R"},
    {"LOG", 109, 1, 2, C::Value, "V"},
    {"CHAR", 111, 1, 1, C::Value, "V"},
    {"LOWER", 112, 1, 1, C::Value, "V"},
    {"UPPER", 113, 1, 1, C::Value, "V"},
    {"LEFT", 115, 1, 2, C::Value, "V"},
    {"RIGHT", 116, 1, 2, C::Value, "V"},
    {"EXACT", 117, 2, 2, C::Value, "V"},
    {"TRIM", 118, 1, 1, C::Value, "V"},
    {"REPLACE", 119, 4, 4, C::Value, "V"},
    {"SUBSTITUTE", 120, 3, 4, C::Value, "V"},
    {"CODE", 121, 1, 1, C::Value, "V"},
    {"FIND", 124, 2, 3, C::Value, "V"},
    {"CELL", 125, 1, 2, C::Value, "VR"},
    {"ISERR", 126, 1, 1, C::Value, "V"},
    {"ISTEXT", 127, 1, 1, C::Value, "V"},
    {"ISNUMBER", 128, 1, 1, C::Value, "V"},
    {"ISBLANK", 129, 1, 1, C::Value, "V"},
    {"T", 130, 1, 1, C::Value, "R"},
    {"N", 131, 1, 1, C::Value, "R"},
    {"DATEVALUE", 140, 1, 1, C::Value, "V"},
    {"TIMEVALUE", 141, 1, 1, C::Value, "V"},
    {"TEXTREF", 147, 1, 2, C::Reference, "V"},
    {"INDIRECT", 148, 1, 2, C::Reference, "V"},
    {"CLEAN", 162, 1, 1, C::Value, "V"},
    {"COUNTA", 169, 1, 30, C::Value, "R"},
    {"ISNONTEXT", 190, 1, 1, C::Value, "V"},
    {"TRUNC", 197, 1, 2, C::Value, "V"},
    {"ISLOGICAL", 198, 1, 1, C::Value, "V"},
    {"FINDB", 205, 2, 3, C::Value, "V"},
    {"SEARCHB", 206, 2, 3, C::Value, "V"},
    {"REPLACEB", 207, 4, 4, C::Value, "V"},
    {"LEFTB", 208, 1, 2, C::Value, "V"},
    {"RIGHTB", 209, 1, 2, C::Value, "V"},
    {"MIDB", 210, 3, 3, C::Value, "V"},
    {"LENB", 211, 1, 1, C::Value, "V"},
    {"ROUNDUP", 212, 2, 2, C::Value, "V"},
    {"ROUNDDOWN", 213, 2, 2, C::Value, "V"},
    {"ADDRESS", 219, 2, 5, C::Value, "V"},
    {"TODAY", 221, 0, 0, C::Value, "V"},
    {"EVALUATE", 257, 1, 1, C::Value, "V"},
    {"ERROR.TYPE", 261, 1, 1, C::Value, "V"},
    {"CONFIDENCE", 277, 3, 3, C::Value, "V"},
    {"EVEN", 279, 1, 1, C::Value, "V"},
    {"FLOOR", 285, 2, 2, C::Value, "V"},
    {"CEILING", 288, 2, 2, C::Value, "V"},
    {"ODD", 298, 1, 1, C::Value, "V"},
    {"CONCATENATE", 336, 1, 30, C::Value, "V"},
    {"POWER", 337, 2, 2, C::Value, "V"},
    {"SUBTOTAL", 344, 2, 30, C::Value, "VR"},
    {"SUMIF", 345, 2, 3, C::Value, "RVR"},
    {"COUNTIF", 346, 2, 2, C::Value, "RV"},
    {"COUNTBLANK", 347, 1, 1, C::Value, "R"},
    {"ISPMT", 350, 4, 4, C::Value, "V"},
    {"DATEIF", 351, 3, 3, C::Value, "V"},
    {"DATESTRING", 352, 1, 1, C::Value, "V"},
    {"NUMBERSTRING", 353, 2, 2, C::Value, "V"},
    {"HYPERLINK", 359, 1, 2, C::Value, "V"},
    {"MAXA", 362, 1, 30, C::Value, "R"},
    {"MINA", 363, 1, 30, C::Value, "R"},
};

// Compares a formula name with an upper-case table name. Only a-z in `a` are raised, so "sum" and
// "Sum" both match "SUM". Every other character must equal the byte exactly, so "ERROR.TYPE" needs
// its dot, and non-ASCII text matches no table name.
bool SameAsciiText(std::u16string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t c = a[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    // The cast keeps the byte in 0-255, so it is compared as a code value and not as a possibly
    // negative char.
    if (c != static_cast<unsigned char>(b[i])) return false;
  }
  return true;
}

// Only a-z are folded. "Blatt" and "BLATT" count as one sheet, but an accented letter in two
// different cases makes two sheets.
char16_t FoldAscii(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

// Names of different length differ without a scan; "Sheet2" and "SHEET2" are the same sheet.
bool SameSheetName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// Appends the low 16 bits of `v`, low byte first, and drops higher bits: 0x12345 is written as 45
// 23.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

}  // namespace

// Scans the table in order and returns a pointer into the static table, which stays valid for the
// whole run. The alias takes one extra step, because "DATEIF" is a table entry.
const TBiffFormulaFunc* TBiffFormulaFuncList::Find(std::u16string_view name) {
  for (const TBiffFormulaFunc& f : kFunctions)
    if (SameAsciiText(name, f.Name)) return &f;
  // The function's usual spelling, beside the table's own.
  if (SameAsciiText(name, "DATEDIF")) return Find(u"DATEIF");
  return nullptr;
}

std::size_t TBiffFormulaFuncList::Count() {
  return std::size(kFunctions);
}

// `i` must be below Count(); together with Count this lets callers walk the whole table.
const TBiffFormulaFunc& TBiffFormulaFuncList::At(std::size_t i) {
  return kFunctions[i];
}

std::uint16_t TBiffLinkTable::AddSheet(std::u16string_view sheet) {
  // The lock covers both the search and the append. Two threads adding the same new name therefore
  // get one index, and the name is stored once.
  std::lock_guard<std::mutex> guard(lock_);
  // The first spelling seen is the one kept: after "Sheet2", a later "SHEET2" also gets 0, and
  // Sheets() still reports "Sheet2".
  for (std::size_t i = 0; i < sheets_.size(); ++i)
    if (SameSheetName(sheets_[i], sheet)) return static_cast<std::uint16_t>(i);
  // EXTERNSHEET holds at most 65,535 entries; more distinct sheet names than
  // that cannot be referred to.
  if (sheets_.size() >= 0xFFFF) throw EBiffFormulaError("Cannot compile formula");
  // Entries are only appended, so an index once returned keeps naming the same sheet; at most
  // 65,535 names leaves indices 0-65534, which fit in 16 bits.
  sheets_.emplace_back(sheet);
  return static_cast<std::uint16_t>(sheets_.size() - 1);
}

std::size_t TBiffLinkTable::Count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return sheets_.size();
}

std::vector<std::u16string> TBiffLinkTable::Sheets() const {
  std::lock_guard<std::mutex> guard(lock_);
  // Returns a copy made under the lock, so the caller can go through it while other threads keep
  // adding names.
  return sheets_;
}

// Four bytes: the sheet count low byte first, then the two marker bytes; three sheets give 03 00
// 01 04.
std::vector<std::uint8_t> TBiffLinkTable::SupBookData(std::uint16_t sheet_count) {
  std::vector<std::uint8_t> out;
  Put16(out, sheet_count);
  out.push_back(1);  // 0x0401: this workbook
  out.push_back(4);
  return out;
}

std::vector<std::uint8_t> TBiffLinkTable::ExternSheetData(
    const std::function<int(std::u16string_view)>& sheet_index) const {
  // `sheet_index` runs while the lock is held, so it must not call AddSheet, Count or Sheets on
  // this table. Locking a std::mutex again from the same thread is undefined. The result is a
  // 2-byte count plus 6 bytes per name, so two names give 14 bytes.
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::uint8_t> out;
  // The count fits in 16 bits because AddSheet stops at 65,535 names.
  Put16(out, static_cast<std::uint32_t>(sheets_.size()));
  for (const auto& name : sheets_) {
    const int index = sheet_index(name);
    // 0xFFFF marks a sheet that does not exist: readers show #REF!.
    const std::uint32_t tab = index >= 0 && index < 0xFFFF ? static_cast<std::uint32_t>(index) : 0xFFFF;
    Put16(out, 0);  // the first (only) SUPBOOK
    // The first and last tab are the same, so each entry names exactly one sheet.
    Put16(out, tab);
    Put16(out, tab);
  }
  return out;
}

}  // namespace lapora
