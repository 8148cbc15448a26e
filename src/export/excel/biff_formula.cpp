// Formula lexer, parser and code emitter.
#include "export/excel/biff_formula.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/strings.h"

namespace lapora {

namespace {

// Every lexing, parsing and emitting error leaves through this one exception type.
[[noreturn]] void Fail(const std::string& message) {
  throw EBiffFormulaError(message);
}

bool IsSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}
bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}
bool IsLetter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}
// Characters of names (function names, unquoted sheet names, references).
bool IsNameChar(char16_t c) {
  // Every code unit from 0x80 up counts, so names with non-ASCII letters need no quotes.
  return IsLetter(c) || IsDigit(c) || c == u'_' || c == u'.' || c == u'$' || c >= 0x80;
}

// Largest zero-based column and row of a sheet, and the longest string literal.
constexpr std::uint32_t kMaxColumn = 255;
constexpr std::uint32_t kMaxRow = 65535;
constexpr std::size_t kMaxString = 255;

// Reads an A1-style reference ("B7", "$B$7", "b$7") that makes up all of
// `s`; false when `s` has another shape. Shapes that are references but lie
// outside the sheet raise the bounds errors.
bool ParseCell(std::u16string_view s, TBiffLexToken& t) {
  std::size_t i = 0;
  t.ColRel = true;
  t.RowRel = true;
  // A leading $ makes the column absolute; a $ between letters and digits makes the row absolute.
  if (i < s.size() && s[i] == u'$') t.ColRel = false, ++i;
  const std::size_t letters_at = i;
  while (i < s.size() && IsLetter(s[i])) ++i;
  const std::size_t letters = i - letters_at;
  if (letters == 0) return false;
  if (i < s.size() && s[i] == u'$') t.RowRel = false, ++i;
  const std::size_t digits_at = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  const std::size_t digits = i - digits_at;
  if (digits == 0 || i != s.size()) return false;
  // Only up to three letters are summed; more fail as out of bounds.
  if (letters > 3) Fail("Column index is out of bounds");
  std::uint32_t col = 0;
  for (std::size_t k = letters_at; k < letters_at + letters; ++k)
    col = col * 26 + static_cast<std::uint32_t>((s[k] | 0x20) - u'a' + 1);
  if (col - 1 > kMaxColumn) Fail("Column index is out of bounds");
  std::uint64_t row = 0;
  for (std::size_t k = digits_at; k < digits_at + digits; ++k) {
    row = row * 10 + static_cast<std::uint64_t>(s[k] - u'0');
    // Checking inside the loop stops long digit runs before they can overflow; 65536 is the last
    // accepted row.
    if (row > kMaxRow + 1) Fail("Row index is out of bounds");
  }
  if (row == 0) return false;  // "A0" is no reference
  // Col and Row are stored zero-based.
  t.Col = col - 1;
  t.Row = static_cast<std::uint32_t>(row - 1);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Lexer

std::vector<TBiffLexToken> TBiffFormulaLexer::Tokenize(std::u16string_view s) {
  // Scans left to right; spaces only separate tokens and are never kept.
  std::vector<TBiffLexToken> out;
  std::size_t i = 0;
  auto push = [&out](TBiffLexToken t) {
    // The token count is capped at kMaxTokens.
    if (out.size() >= kMaxTokens) Fail("Cannot compile formula");
    out.push_back(std::move(t));
  };
  auto skip_spaces = [&] {
    while (i < s.size() && IsSpace(s[i])) ++i;
  };
  // After "sheet!": the reference it qualifies.
  auto read_qualified_cell = [&](std::u16string sheet, std::size_t start) {
    const std::size_t from = i;
    while (i < s.size() && IsNameChar(s[i])) ++i;
    TBiffLexToken t;
    t.Kind = TBiffLexKind::Cell;
    t.Pos = start;
    // The text after the ! must be a reference by itself; anything else fails.
    if (!ParseCell(s.substr(from, i - from), t)) Fail("Invalid formula");
    t.HasSheet = true;
    // The sheet name goes into Text with HasSheet set, and Pos is the start of the whole qualified
    // token.
    t.Text = std::move(sheet);
    push(std::move(t));
  };

  for (;;) {
    skip_spaces();
    if (i >= s.size()) break;
    const std::size_t start = i;
    const char16_t c = s[i];
    TBiffLexToken t;
    t.Pos = start;
    // A number may start with a digit or with a point followed by a digit, as in ".5".
    if (IsDigit(c) || (c == u'.' && i + 1 < s.size() && IsDigit(s[i + 1]))) {
      std::string num;
      while (i < s.size() && IsDigit(s[i])) num += static_cast<char>(s[i++]);
      if (i < s.size() && s[i] == u'.') {
        num += '.', ++i;
        while (i < s.size() && IsDigit(s[i])) num += static_cast<char>(s[i++]);
      }
      // The exponent is taken only when digits follow the e and an optional sign; otherwise the e
      // stays for the next token.
      if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == u'+' || s[j] == u'-')) ++j;
        if (j < s.size() && IsDigit(s[j])) {
          num += 'e';
          // A + sign in the exponent is dropped and a - sign copied.
          if (s[i + 1] == u'-') num += '-';
          i = j;
          while (i < s.size() && IsDigit(s[i])) num += static_cast<char>(s[i++]);
        }
      }
      // Numbers longer than 400 characters are refused before conversion.
      if (num.size() > 400) Fail("Invalid formula");
      t.Kind = TBiffLexKind::Number;
      t.Num = std::strtod(num.c_str(), nullptr);
      // Overflow to infinity, as in 1e999, is refused.
      if (!std::isfinite(t.Num)) Fail("Invalid formula");
      push(std::move(t));
    } else if (c == u'"') {
      ++i;
      std::u16string text;
      for (;;) {
        // An unterminated string fails; a doubled quote inside stands for one.
        if (i >= s.size()) Fail("Invalid formula");
        if (s[i] == u'"') {
          if (i + 1 < s.size() && s[i + 1] == u'"') {
            text += u'"', i += 2;
            continue;
          }
          ++i;
          break;
        }
        text += s[i++];
        // The length is counted after unescaping, so at most 255 characters remain.
        if (text.size() > kMaxString) Fail("String is too long");
      }
      t.Kind = TBiffLexKind::String;
      t.Text = std::move(text);
      push(std::move(t));
    } else if (c == u'\'') {
      // A quoted sheet name: 'Page 1'!A1 (a doubled quote stands for one).
      ++i;
      std::u16string sheet;
      for (;;) {
        if (i >= s.size()) Fail("Invalid formula");
        if (s[i] == u'\'') {
          if (i + 1 < s.size() && s[i + 1] == u'\'') {
            sheet += u'\'', i += 2;
            continue;
          }
          ++i;
          break;
        }
        sheet += s[i++];
      }
      // The quoted name must have 1 to 31 characters and be followed directly by !.
      if (sheet.empty() || sheet.size() > 31 || i >= s.size() || s[i] != u'!') Fail("Invalid formula");
      ++i;
      read_qualified_cell(std::move(sheet), start);
    } else if (IsNameChar(c)) {
      while (i < s.size() && IsNameChar(s[i])) ++i;
      const std::u16string_view name = s.substr(start, i - start);
      // A name followed directly by ! is a sheet name; no space may stand between them.
      if (i < s.size() && s[i] == u'!') {
        if (name.size() > 31) Fail("Invalid formula");
        ++i;
        read_qualified_cell(std::u16string(name), start);
        continue;
      }
      // The lookahead skips spaces without consuming them, so "SUM (" is still a call and the (
      // stays as a separate token.
      std::size_t j = i;
      while (j < s.size() && IsSpace(s[j])) ++j;
      if (j < s.size() && s[j] == u'(') {
        t.Kind = TBiffLexKind::Function;
        t.Text = std::u16string(name);
      } else if (WideUpperCase(name) == u"TRUE" || WideUpperCase(name) == u"FALSE") {
        t.Kind = TBiffLexKind::Bool;
        t.Num = WideUpperCase(name) == u"TRUE" ? 1 : 0;
      } else {
        // Any other name must be a reference, so unknown words fail here.
        t.Kind = TBiffLexKind::Cell;
        if (!ParseCell(name, t)) Fail("Invalid formula");
      }
      push(std::move(t));
    } else {
      ++i;
      switch (c) {
        case u'(':
          t.Kind = TBiffLexKind::LParen;
          break;
        case u')':
          t.Kind = TBiffLexKind::RParen;
          break;
        // Comma and semicolon both separate arguments.
        case u',':
        case u';':
          t.Kind = TBiffLexKind::Separator;
          break;
        case u'+':
        case u'-':
        case u'*':
        case u'/':
        case u'^':
        case u'&':
        case u'=':
        case u'%':
        case u':':
          t.Op = static_cast<char>(c);
          break;
        // Two-character comparisons get one-letter codes: <= becomes L and <> becomes N; >=
        // becomes G below. The parser and BinaryPtg read these codes.
        case u'<':
          t.Op = '<';
          if (i < s.size() && s[i] == u'=')
            t.Op = 'L', ++i;
          else if (i < s.size() && s[i] == u'>')
            t.Op = 'N', ++i;
          break;
        case u'>':
          t.Op = '>';
          if (i < s.size() && s[i] == u'=') t.Op = 'G', ++i;
          break;
        default:
          Fail("Invalid formula");
      }
      push(std::move(t));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Parser: precedence climbing, from the loosest binding level down.
//   comparison  = < > <= >= <>
//   concat      &
//   additive    + -
//   term        * /
//   power       ^
//   percent     postfix %
//   unary       prefix + -
//   range       :
//   primary     number, string, TRUE/FALSE, reference, call, ( ... )

namespace {

// Builds the reverse Polish list by recursive descent; each item records its token index and how
// many operands it takes.
class Parser {
 public:
  explicit Parser(const std::vector<TBiffLexToken>& t) : t_(t) {}

  std::vector<TBiffRpnItem> Run() {
    // An empty token list fails, and so do tokens left after one full expression, as in "1 2".
    if (t_.empty()) Fail("Invalid formula");
    Comparison();
    if (pos_ != t_.size()) Fail("Invalid formula");
    return std::move(out_);
  }

 private:
  bool AtOp(std::string_view ops) const {
    return pos_ < t_.size() && t_[pos_].Kind == TBiffLexKind::Operator &&
           ops.find(t_[pos_].Op) != std::string_view::npos;
  }
  bool At(TBiffLexKind k) const { return pos_ < t_.size() && t_[pos_].Kind == k; }

  // Depth grows only through parentheses, calls and unary signs, since binary chains loop; past
  // kMaxDepth the formula is refused, which bounds the recursion.
  void Enter() {
    if (++depth_ > TBiffFormulaParser::kMaxDepth) Fail("Cannot compile formula");
  }
  void Leave() { --depth_; }

  // Left-associative: each operator is pushed after both of its operands, so 1-2-3 gives 1 2 - 3
  // -.
  template <typename Next>
  void Binary(std::string_view ops, Next next) {
    (this->*next)();
    while (AtOp(ops)) {
      const std::size_t op = pos_++;
      // An operator as the last token fails with its own message.
      if (pos_ >= t_.size()) Fail("Expression cannot end with an operator");
      (this->*next)();
      out_.push_back({TBiffRpnItem::Binary, op, 2});
    }
  }

  void Comparison() { Binary("=<>LGN", &Parser::Concat); }
  void Concat() { Binary("&", &Parser::Additive); }
  void Additive() { Binary("+-", &Parser::Term); }
  void Term() { Binary("*/", &Parser::Power); }
  void Power() { Binary("^", &Parser::Percent); }
  // % is postfix and may repeat: 50%% pushes two unary items.
  void Percent() {
    Unary();
    while (AtOp("%")) out_.push_back({TBiffRpnItem::Unary, pos_++, 1});
  }
  // Signs bind tighter than ^ here, so -2^2 is read as (-2)^2.
  void Unary() {
    if (AtOp("+-")) {
      const std::size_t op = pos_++;
      if (pos_ >= t_.size()) Fail("Expression cannot end with an operator");
      Enter();
      Unary();
      Leave();
      out_.push_back({TBiffRpnItem::Unary, op, 1});
      return;
    }
    Range();
  }
  // Range binds tightest of the operators, so A1:B2 forms before any sign or arithmetic applies.
  void Range() { Binary(":", &Parser::Primary); }

  void Primary() {
    if (pos_ >= t_.size()) Fail("Expression cannot end with an operator");
    const TBiffLexToken& tok = t_[pos_];
    switch (tok.Kind) {
      case TBiffLexKind::Number:
      case TBiffLexKind::String:
      case TBiffLexKind::Bool:
      case TBiffLexKind::Cell:
        out_.push_back({TBiffRpnItem::Operand, pos_++, 0});
        return;
      case TBiffLexKind::LParen: {
        ++pos_;
        // Empty parentheses fail.
        if (At(TBiffLexKind::RParen)) Fail("Invalid formula");
        Enter();
        Comparison();
        Leave();
        if (!At(TBiffLexKind::RParen)) Fail("Invalid formula");
        ++pos_;
        // The Paren item keeps the group as one operand for the emitter, which writes it as a
        // paren token.
        out_.push_back({TBiffRpnItem::Paren, 0, 1});
        return;
      }
      case TBiffLexKind::Function:
        Call();
        return;
      default:
        Fail("Invalid formula");
    }
  }

  void Call() {
    const std::size_t name = pos_++;
    const TBiffFormulaFunc* f = TBiffFormulaFuncList::Find(t_[name].Text);
    // Unknown names fail at parse time, with the name in upper case in the message.
    if (f == nullptr) Fail("Function " + Utf16ToUtf8(WideUpperCase(t_[name].Text)) + " is not supported");
    ++pos_;  // the "(" the lexer saw after the name
    Enter();
    int args = 0;
    if (At(TBiffLexKind::RParen)) {
      ++pos_;
    } else {
      // A leading, doubled or trailing separator fails with the matching message.
      if (At(TBiffLexKind::Separator)) Fail("Argument expected after \"(\"");
      for (;;) {
        Comparison();
        ++args;
        if (At(TBiffLexKind::RParen)) {
          ++pos_;
          break;
        }
        if (!At(TBiffLexKind::Separator)) Fail("Invalid formula");
        ++pos_;
        if (pos_ >= t_.size() || At(TBiffLexKind::Separator) || At(TBiffLexKind::RParen))
          Fail("Argument expected after \",\"");
      }
    }
    Leave();
    // The argument count is checked against the function's MinArgs and MaxArgs only after the
    // whole list is read.
    if (args < f->MinArgs || args > f->MaxArgs)
      Fail("Function " + std::string(f->Name) + " cannot be called with " + std::to_string(args) +
           " arguments");
    // The call item points at the name token and carries the argument count.
    out_.push_back({TBiffRpnItem::Call, name, args});
  }

  const std::vector<TBiffLexToken>& t_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::vector<TBiffRpnItem> out_;
};

}  // namespace

std::vector<TBiffRpnItem> TBiffFormulaParser::Parse(const std::vector<TBiffLexToken>& tokens) {
  return Parser(tokens).Run();
}

// ---------------------------------------------------------------------------
// Code emitter: the reverse Polish list is rebuilt into a tree so that every
// operand knows the class its consumer expects (reference, value or array).

namespace {

// Parsed-expression token numbers (base values; operands add their class).
enum : std::uint8_t {
  kPtgAdd = 0x03,
  kPtgSub = 0x04,
  kPtgMul = 0x05,
  kPtgDiv = 0x06,
  kPtgPower = 0x07,
  kPtgConcat = 0x08,
  kPtgLt = 0x09,
  kPtgLe = 0x0A,
  kPtgEq = 0x0B,
  kPtgGe = 0x0C,
  kPtgGt = 0x0D,
  kPtgNe = 0x0E,
  kPtgRange = 0x11,
  kPtgUplus = 0x12,
  kPtgUminus = 0x13,
  kPtgPercent = 0x14,
  kPtgParen = 0x15,
  kPtgStr = 0x17,
  kPtgBool = 0x1D,
  kPtgInt = 0x1E,
  kPtgNum = 0x1F,
  kPtgFunc = 0x01,
  kPtgFuncVar = 0x02,
  kPtgRef = 0x04,
  kPtgArea = 0x05,
  kPtgRef3d = 0x1A,
  kPtgArea3d = 0x1B,
};

// One tree node: its RPN item and its operands in order.
struct Node {
  const TBiffRpnItem* Item;
  std::vector<std::unique_ptr<Node>> Kids;
};

class Emitter {
 public:
  Emitter(const std::vector<TBiffLexToken>& t, TBiffLinkTable* links) : t_(t), links_(links) {}

  std::vector<std::uint8_t> Run(const std::vector<TBiffRpnItem>& rpn) {
    std::vector<std::unique_ptr<Node>> stack;
    for (const TBiffRpnItem& item : rpn) {
      auto node = std::make_unique<Node>();
      node->Item = &item;
      const int need = item.Kind == TBiffRpnItem::Operand  ? 0
                       : item.Kind == TBiffRpnItem::Binary ? 2
                       : item.Kind == TBiffRpnItem::Call   ? item.Args
                                                           : 1;
      if (need < 0 || static_cast<std::size_t>(need) > stack.size()) Fail("RPN stack failed");
      // Kids are taken from the top of the stack in their original order, so for "1 2 +" Kids[0]
      // is 1 and Kids[1] is 2.
      for (auto it = stack.end() - need; it != stack.end(); ++it) node->Kids.push_back(std::move(*it));
      stack.erase(stack.end() - need, stack.end());
      stack.push_back(std::move(node));
    }
    // Exactly one tree must remain; the root is then emitted as a value.
    if (stack.size() != 1) Fail("RPN stack failed");
    Emit(*stack.front(), TBiffTokenClass::Value);
    // The size limit applies to the whole emitted code.
    if (out_.size() > TBiffFormulaCodeEmitter::kMaxTokenBytes) Fail("Cannot compile formula");
    return std::move(out_);
  }

 private:
  void Byte(std::uint32_t b) { out_.push_back(static_cast<std::uint8_t>(b)); }
  // Values are written little-endian, low byte first.
  void U16(std::uint32_t v) {
    Byte(v);
    Byte(v >> 8);
  }

  // Column field: 14 bits of column, bit 14 column relative, bit 15 row relative.
  static std::uint32_t ColField(const TBiffLexToken& c) {
    // Col is at most 255 after ParseCell, so it never reaches the flag bits.
    return c.Col | (c.ColRel ? 0x4000u : 0) | (c.RowRel ? 0x8000u : 0);
  }

  std::uint16_t SheetIndex(const TBiffLexToken& c) {
    // 3-D references need the link table, which answers the index for the sheet name.
    if (links_ == nullptr) Fail("Link table is not assigned");
    return links_->AddSheet(c.Text);
  }

  void Operand(const TBiffLexToken& tok, TBiffTokenClass cls) {
    switch (tok.Kind) {
      case TBiffLexKind::Number:
        // Whole numbers that fit 16 bits as integers; the sign is a separate
        // unary minus, so literals are never negative here.
        if (tok.Num >= 0 && tok.Num <= 65535 && std::floor(tok.Num) == tok.Num) {
          Byte(kPtgInt);
          U16(static_cast<std::uint32_t>(tok.Num));
        } else {
          Byte(kPtgNum);
          std::uint8_t b[8];
          std::memcpy(b, &tok.Num, 8);  // little-endian IEEE double
          for (std::uint8_t x : b) Byte(x);
        }
        return;
      case TBiffLexKind::String: {
        bool wide = false;
        // A single character above 0xFF makes the whole string two bytes per character, and the
        // flag byte says which. The length fits one byte because the lexer caps strings at 255.
        for (char16_t ch : tok.Text) wide = wide || ch > 0xFF;
        Byte(kPtgStr);
        Byte(static_cast<std::uint32_t>(tok.Text.size()));
        Byte(wide ? 1 : 0);
        for (char16_t ch : tok.Text) wide ? U16(ch) : Byte(ch);
        return;
      }
      case TBiffLexKind::Bool:
        Byte(kPtgBool);
        Byte(tok.Num != 0 ? 1 : 0);
        return;
      case TBiffLexKind::Cell:
        if (tok.HasSheet) {
          const std::uint16_t ixti = SheetIndex(tok);
          // The operand class bits are ORed into the base token number.
          Byte(kPtgRef3d | static_cast<std::uint8_t>(cls));
          U16(ixti);
        } else {
          Byte(kPtgRef | static_cast<std::uint8_t>(cls));
        }
        // Row and column field follow, after the sheet index for 3-D references.
        U16(tok.Row);
        U16(ColField(tok));
        return;
      default:
        Fail("Not all tokens produced by parser are supported by compiler");
    }
  }

  // Whether a node yields a reference: a cell, a range, a function with a
  // reference result, or one of these in parentheses.
  bool IsReference(const Node& n) const {
    switch (n.Item->Kind) {
      case TBiffRpnItem::Operand:
        return t_[n.Item->Token].Kind == TBiffLexKind::Cell;
      case TBiffRpnItem::Paren:
        return IsReference(*n.Kids[0]);
      case TBiffRpnItem::Binary:
        return t_[n.Item->Token].Op == ':';
      case TBiffRpnItem::Call: {
        const TBiffFormulaFunc* f = TBiffFormulaFuncList::Find(t_[n.Item->Token].Text);
        return f != nullptr && f->Result == TBiffTokenClass::Reference;
      }
      default:
        return false;
    }
  }

  // "A1:B2" and "Sheet!A1:B2" as one area token.
  bool TryArea(const Node& n, TBiffTokenClass cls) {
    // Only two plain cell operands qualify; anything else falls back to the general range
    // operator.
    if (n.Kids.size() != 2) return false;
    const Node& a = *n.Kids[0];
    const Node& b = *n.Kids[1];
    if (a.Item->Kind != TBiffRpnItem::Operand || b.Item->Kind != TBiffRpnItem::Operand) return false;
    const TBiffLexToken& x = t_[a.Item->Token];
    const TBiffLexToken& y = t_[b.Item->Token];
    if (x.Kind != TBiffLexKind::Cell || y.Kind != TBiffLexKind::Cell) return false;
    // The second corner may repeat the sheet of the first, or name none.
    if (y.HasSheet && (!x.HasSheet || WideUpperCase(x.Text) != WideUpperCase(y.Text))) return false;
    if (x.HasSheet) {
      const std::uint16_t ixti = SheetIndex(x);
      Byte(kPtgArea3d | static_cast<std::uint8_t>(cls));
      U16(ixti);
    } else {
      Byte(kPtgArea | static_cast<std::uint8_t>(cls));
    }
    // Corners in either order describe the same area.
    const TBiffLexToken& top = x.Row <= y.Row ? x : y;
    const TBiffLexToken& bottom = x.Row <= y.Row ? y : x;
    const TBiffLexToken& left = x.Col <= y.Col ? x : y;
    const TBiffLexToken& right = x.Col <= y.Col ? y : x;
    U16(top.Row);
    U16(bottom.Row);
    // Each flag travels with its corner: "$B2:A$7" covers rows 2 to 7 and columns A to B, with
    // column B and row 7 absolute.
    U16(left.Col | (left.ColRel ? 0x4000u : 0) | (top.RowRel ? 0x8000u : 0));
    U16(right.Col | (right.ColRel ? 0x4000u : 0) | (bottom.RowRel ? 0x8000u : 0));
    return true;
  }

  // Maps the lexer's operator codes, including L, G and N, to token numbers; an unknown code
  // fails.
  static std::uint8_t BinaryPtg(char op) {
    switch (op) {
      case '+':
        return kPtgAdd;
      case '-':
        return kPtgSub;
      case '*':
        return kPtgMul;
      case '/':
        return kPtgDiv;
      case '^':
        return kPtgPower;
      case '&':
        return kPtgConcat;
      case '<':
        return kPtgLt;
      case 'L':
        return kPtgLe;
      case '=':
        return kPtgEq;
      case 'G':
        return kPtgGe;
      case '>':
        return kPtgGt;
      case 'N':
        return kPtgNe;
      case ':':
        return kPtgRange;
      default:
        Fail("Unsupported binary operator " + std::to_string(static_cast<int>(op)));
    }
  }

  void Emit(const Node& n, TBiffTokenClass cls) {
    const TBiffRpnItem& item = *n.Item;
    switch (item.Kind) {
      case TBiffRpnItem::Operand:
        Operand(t_[item.Token], cls);
        return;
      case TBiffRpnItem::Paren:
        // A parenthesised group passes its consumer's class on, and the paren token follows the
        // inner code.
        Emit(*n.Kids[0], cls);
        Byte(kPtgParen);
        return;
      case TBiffRpnItem::Unary: {
        const char op = t_[item.Token].Op;
        if (op != '+' && op != '-' && op != '%')
          Fail("Unsupported unary operator " + std::to_string(static_cast<int>(op)));
        // Unary operands are always emitted as values.
        Emit(*n.Kids[0], TBiffTokenClass::Value);
        Byte(op == '+' ? kPtgUplus : op == '-' ? kPtgUminus : kPtgPercent);
        return;
      }
      case TBiffRpnItem::Binary: {
        const char op = t_[item.Token].Op;
        if (op == ':') {
          // Two plain cells become one area token; otherwise both sides must be references and are
          // emitted as such before the range operator.
          if (TryArea(n, cls)) return;
          // Both sides of a range must be references; "A1:5" would give
          // tokens that spreadsheet programs refuse to load.
          if (!IsReference(*n.Kids[0]) || !IsReference(*n.Kids[1])) Fail("Invalid formula");
          Emit(*n.Kids[0], TBiffTokenClass::Reference);
          Emit(*n.Kids[1], TBiffTokenClass::Reference);
          Byte(kPtgRange);
          return;
        }
        const std::uint8_t ptg = BinaryPtg(op);
        // Arithmetic, comparison and concatenation operands are emitted as values.
        Emit(*n.Kids[0], TBiffTokenClass::Value);
        Emit(*n.Kids[1], TBiffTokenClass::Value);
        Byte(ptg);
        return;
      }
      case TBiffRpnItem::Call: {
        const TBiffFormulaFunc* f = TBiffFormulaFuncList::Find(t_[item.Token].Text);
        if (f == nullptr) Fail("Not all tokens produced by parser are supported by compiler");
        const std::size_t params = std::strlen(f->Params);
        for (std::size_t i = 0; i < n.Kids.size(); ++i) {
          // Params holds one letter per argument: R for reference, A for array, anything else for
          // value. The last letter covers any further arguments, and an empty string makes all of
          // them values; with "RV" and four arguments the classes are R, V, V, V.
          const char p = params == 0 ? 'V' : f->Params[std::min(i, params - 1)];
          Emit(*n.Kids[i], p == 'R'   ? TBiffTokenClass::Reference
                           : p == 'A' ? TBiffTokenClass::Array
                                      : TBiffTokenClass::Value);
        }
        const auto result = static_cast<std::uint8_t>(f->Result);
        // Fixed-arity functions use the plain function token; variable-arity ones also carry a
        // byte with the argument count.
        if (f->MinArgs == f->MaxArgs) {
          Byte(kPtgFunc | result);
          U16(f->Number);
        } else {
          Byte(kPtgFuncVar | result);
          Byte(static_cast<std::uint32_t>(item.Args));
          U16(f->Number);
        }
        return;
      }
    }
    // Reached only for an item kind the switch does not handle.
    Fail("Unsupported " + std::to_string(item.Args) + "-ary operator " +
         std::to_string(static_cast<int>(item.Kind)));
  }

  const std::vector<TBiffLexToken>& t_;
  TBiffLinkTable* links_;
  std::vector<std::uint8_t> out_;
};

}  // namespace

std::vector<std::uint8_t> TBiffFormulaCodeEmitter::Emit(const std::vector<TBiffLexToken>& tokens,
                                                        const std::vector<TBiffRpnItem>& rpn,
                                                        TBiffLinkTable* links) {
  return Emitter(tokens, links).Run(rpn);
}

// ---------------------------------------------------------------------------

std::vector<std::uint8_t> TBiffFormulaCompiler::Compile(std::u16string_view formula) const {
  // Lexer, parser and emitter run in this order; the emitter reads tokens by the indexes in the
  // RPN list, so both lists must come from the same formula.
  const std::vector<TBiffLexToken> tokens = TBiffFormulaLexer::Tokenize(formula);
  const std::vector<TBiffRpnItem> rpn = TBiffFormulaParser::Parse(tokens);
  return TBiffFormulaCodeEmitter::Emit(tokens, rpn, links_);
}

std::vector<std::uint8_t> TBiffFormulaCompiler::Compile(std::string_view formula_utf8) const {
  // The UTF-8 text is converted to UTF-16 and compiled the same way.
  return Compile(Utf8ToUtf16(formula_utf8));
}

}  // namespace lapora
