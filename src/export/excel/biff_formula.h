// Worksheet formulas for binary workbooks: a formula text such as
// "SUM(A1:A3)*2" (without its leading "=") is split into tokens, parsed with
// the usual spreadsheet operator precedence into reverse Polish order and
// emitted as the parsed-expression bytes of a FORMULA record.
//
// Formula texts come from report templates and are untrusted: anything that
// does not compile raises EBiffFormulaError, and the caller writes the text
// as it is instead.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lapora {

LAPORA_DECLARE_ERROR(EBiffFormulaError, Exception);

// The sheets that formulas refer to by name ("Sheet2!A1"), in order of first
// use; the position of a name is its index in the EXTERNSHEET record. Shared
// by all sheets of a workbook, which may be compiled on several threads.
class TBiffLinkTable {
 public:
  // The index of `sheet` (compared without regard to ASCII case), added on
  // first use.
  std::uint16_t AddSheet(std::u16string_view sheet);
  std::size_t Count() const;
  std::vector<std::u16string> Sheets() const;

  // SUPBOOK data: a reference to this workbook with `sheet_count` sheets.
  static std::vector<std::uint8_t> SupBookData(std::uint16_t sheet_count);
  // EXTERNSHEET data: one entry per named sheet; `sheet_index` gives the
  // position of a sheet in the workbook or -1 when there is no such sheet
  // (the reference then reads as a deleted sheet, #REF!).
  std::vector<std::uint8_t> ExternSheetData(const std::function<int(std::u16string_view)>& sheet_index) const;

 private:
  mutable std::mutex lock_;
  std::vector<std::u16string> sheets_;
};

// Token classes of operands and function results.
enum class TBiffTokenClass : std::uint8_t { Reference = 0x20, Value = 0x40, Array = 0x60 };

// One worksheet function the compiler knows.
struct TBiffFormulaFunc {
  const char* Name;  // upper case
  std::uint16_t Number;
  std::uint8_t MinArgs;
  std::uint8_t MaxArgs;
  TBiffTokenClass Result;
  // Class of each parameter; parameters past the end take the last one.
  const char* Params;  // 'R' reference, 'V' value, 'A' array
};

class TBiffFormulaFuncList {
 public:
  // The function called `name` (any case), or nullptr.
  static const TBiffFormulaFunc* Find(std::u16string_view name);
  static std::size_t Count();
  static const TBiffFormulaFunc& At(std::size_t i);
};

// Lexical tokens of a formula text.
enum class TBiffLexKind : std::uint8_t {
  Number,    // Num
  String,    // Text (quotes removed, doubled quotes undone)
  Bool,      // Num 1 or 0
  Cell,      // Row, Col, RowRel, ColRel; HasSheet and Text: the sheet before "!"
  Function,  // Text: the name; the '(' that follows is its own token
  Operator,  // Op: one of + - * / ^ & = < > % : and 'L' <=, 'G' >=, 'N' <>
  LParen,
  RParen,
  Separator,  // ',' or ';'
};

struct TBiffLexToken {
  TBiffLexKind Kind = TBiffLexKind::Operator;
  char Op = 0;
  double Num = 0;
  std::u16string Text;
  std::uint32_t Row = 0;
  std::uint32_t Col = 0;
  bool RowRel = true;
  bool ColRel = true;
  bool HasSheet = false;
  std::size_t Pos = 0;  // offset in the formula text
};

class TBiffFormulaLexer {
 public:
  // Longer formulas cannot fit a record's token limit anyway.
  static constexpr std::size_t kMaxTokens = 2000;
  // Raises EBiffFormulaError for characters or literals it cannot read.
  static std::vector<TBiffLexToken> Tokenize(std::u16string_view text);
};

// A parsed formula in reverse Polish order.
struct TBiffRpnItem {
  enum Kind : std::uint8_t { Operand, Unary, Binary, Call, Paren } Kind;
  std::size_t Token = 0;  // index into the lexer's tokens (operands, operators, calls)
  int Args = 0;           // argument count of a call
};

class TBiffFormulaParser {
 public:
  // Nesting deeper than this (parentheses, calls, unary signs) is refused, so
  // that hostile texts cannot exhaust the stack.
  static constexpr int kMaxDepth = 64;
  static std::vector<TBiffRpnItem> Parse(const std::vector<TBiffLexToken>& tokens);
};

class TBiffFormulaCodeEmitter {
 public:
  // Formulas whose tokens exceed this many bytes are refused: spreadsheet
  // programs do not load longer ones.
  static constexpr std::size_t kMaxTokenBytes = 1800;
  // `links` may be null as long as no operand names a sheet.
  static std::vector<std::uint8_t> Emit(const std::vector<TBiffLexToken>& tokens,
                                        const std::vector<TBiffRpnItem>& rpn, TBiffLinkTable* links);
};

class TBiffFormulaCompiler {
 public:
  explicit TBiffFormulaCompiler(TBiffLinkTable* links = nullptr) : links_(links) {}
  void SetLinkTable(TBiffLinkTable* links) { links_ = links; }

  // The parsed-expression bytes of `formula` (without the leading "=").
  // Raises EBiffFormulaError when it does not compile.
  std::vector<std::uint8_t> Compile(std::u16string_view formula) const;
  std::vector<std::uint8_t> Compile(std::string_view formula_utf8) const;

 private:
  TBiffLinkTable* links_;
};

}  // namespace lapora
