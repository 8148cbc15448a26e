/*
 * Compiles a dataset filter expression into a tree of Node values once, then tests each row
 * against that tree. Parser reads the text by recursive descent through Or, And, Not, Compare and
 * Operand, so OR binds loosest and NOT tightest of the logical words. Field names are matched
 * case-insensitively when the expression is read and are stored as column indexes. Test walks the
 * tree for each row and reads fields by those indexes, so rows given to Accepts must follow the
 * column order given to the constructor. Blank text builds no tree, and every row is accepted.
 */
#include "platform/db/filter.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "base/conversions.h"
#include "base/strings.h"

namespace lapora {

// One expression node. Const holds value; Field holds a column index and its type; Or, And, Cmp
// and Like use both children; Not and IsNull use only a.
struct DbFilter::Node {
  enum Kind { Const, Field, Or, And, Not, Cmp, IsNull, Like } kind = Const;
  enum Op { Eq, Ne, Lt, Gt, Le, Ge } op = Eq;
  Variant value;  // Const
  int field = -1;
  TFieldType type = ftUnknown;
  bool negate = false;  // IS NOT NULL, NOT LIKE
  std::unique_ptr<Node> a, b;
};

namespace {

using Node = DbFilter::Node;

class Parser {
 public:
  // Keeps a view of the text and a reference to the columns, so both must outlive the parser;
  // DbFilter creates it and parses within one statement.
  Parser(std::string_view t, const std::vector<DbColumn>& cols) : s_(t), cols_(cols) {}

  std::unique_ptr<Node> Parse() {
    auto n = Or();
    Blank();
    // Text left after a complete expression, such as a stray ')', raises an error instead of being
    // ignored.
    if (p_ < s_.size()) Fail("unexpected text");
    return n;
  }

 private:
  // The reported position is 1-based, so a failure at p_ == 0 reports position 1.
  [[noreturn]] void Fail(const std::string& why) {
    throw EDatabaseError("Filter expression incorrect: " + why + " at position " + std::to_string(p_ + 1) +
                         " in \"" + std::string(s_) + "\"");
  }
  void Blank() {
    while (p_ < s_.size() && static_cast<unsigned char>(s_[p_]) <= ' ') ++p_;
  }
  // Matches a keyword case-insensitively, and only when no letter, digit or '_' follows, so the
  // "or" at the start of "order" is not taken as OR. Leading blanks are skipped even when the word
  // does not match.
  bool Word(std::string_view w) {
    Blank();
    if (s_.size() - p_ < w.size() || !SameText(s_.substr(p_, w.size()), w)) return false;
    std::size_t e = p_ + w.size();
    if (e < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[e])) || s_[e] == '_')) return false;
    p_ = e;
    return true;
  }
  // Exact byte match with no check of what follows; leading blanks are skipped first.
  bool Sym(std::string_view w) {
    Blank();
    if (s_.substr(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }
  static std::unique_ptr<Node> Make(Node::Kind k) {
    auto n = std::make_unique<Node>();
    n->kind = k;
    return n;
  }
  // The loop folds a chain to the left: "a or b or c" becomes Or(Or(a, b), c). And does the same
  // one level down.
  std::unique_ptr<Node> Or() {
    auto l = And();
    while (Word("or")) {
      auto n = Make(Node::Or);
      n->a = std::move(l);
      n->b = And();
      l = std::move(n);
    }
    return l;
  }
  std::unique_ptr<Node> And() {
    auto l = Not();
    while (Word("and")) {
      auto n = Make(Node::And);
      n->a = std::move(l);
      n->b = Not();
      l = std::move(n);
    }
    return l;
  }
  // NOT applies only to the next NOT or single comparison, so in "not a = 1 and b = 2" only the
  // first comparison is negated.
  std::unique_ptr<Node> Not() {
    if (Word("not")) {
      auto n = Make(Node::Not);
      n->a = Not();
      return n;
    }
    return Compare();
  }
  // A parenthesised group restarts at Or. Otherwise the operand must be followed by IS [NOT] NULL,
  // [NOT] LIKE or a comparison operator; a bare field or constant with nothing after it fails with
  // "comparison expected".
  std::unique_ptr<Node> Compare() {
    Blank();
    if (Sym("(")) {
      auto n = Or();
      if (!Sym(")")) Fail("')' expected");
      return n;
    }
    auto l = Operand();
    if (Word("is")) {
      auto n = Make(Node::IsNull);
      n->negate = Word("not");
      if (!Word("null")) Fail("NULL expected");
      n->a = std::move(l);
      return n;
    }
    bool neg = Word("not");
    if (Word("like")) {
      auto n = Make(Node::Like);
      n->negate = neg;
      n->a = std::move(l);
      n->b = Operand();
      return n;
    }
    if (neg) Fail("LIKE expected");
    // Two-character operators are tried first so that "<=" is not read as "<" followed by an
    // operand beginning with "=".
    static const struct {
      const char* s;
      Node::Op op;
    } kOps[] = {{"<>", Node::Ne}, {"!=", Node::Ne}, {"<=", Node::Le}, {">=", Node::Ge},
                {"=", Node::Eq},  {"<", Node::Lt},  {">", Node::Gt}};
    for (const auto& o : kOps) {
      if (Sym(o.s)) {
        auto n = Make(Node::Cmp);
        n->op = o.op;
        n->a = std::move(l);
        n->b = Operand();
        return n;
      }
    }
    Fail("comparison expected");
  }
  // Takes the first column whose name matches case-insensitively and records its index and type.
  // An unknown name raises EDatabaseError without a position.
  std::unique_ptr<Node> Field(std::string_view name) {
    for (std::size_t i = 0; i < cols_.size(); ++i) {
      if (SameText(cols_[i].name, name)) {
        auto n = Make(Node::Field);
        n->field = static_cast<int>(i);
        n->type = cols_[i].type;
        return n;
      }
    }
    throw EDatabaseError("Field '" + std::string(name) + "' not found");
  }
  std::unique_ptr<Node> Operand() {
    Blank();
    if (p_ >= s_.size()) Fail("operand expected");
    char c = s_[p_];
    // Either quote character may delimit a string, and a doubled quote inside stands for one:
    // 'it''s' yields it's.
    if (c == '\'' || c == '"') {
      std::string v;
      for (++p_;; ++p_) {
        if (p_ >= s_.size()) Fail("unterminated string");
        if (s_[p_] == c) {
          if (p_ + 1 < s_.size() && s_[p_ + 1] == c) {
            v += c;
            ++p_;
            continue;
          }
          ++p_;
          break;
        }
        v += s_[p_];
      }
      auto n = Make(Node::Const);
      n->value = Variant(v);
      return n;
    }
    // Everything up to the first ']' is the name, so names with blanks can be written; there is no
    // escape for ']'.
    if (c == '[') {
      std::size_t e = s_.find(']', p_);
      if (e == std::string_view::npos) Fail("']' expected");
      auto name = s_.substr(p_ + 1, e - p_ - 1);
      p_ = e + 1;
      return Field(name);
    }
    // A number starts with a digit, sign or dot and runs over digits, dots, 'e' and 'E'; strtod
    // must consume all of it. Text with no '.', 'e' or 'E' and a magnitude under 9e18 becomes a
    // 64-bit integer, so "42" is an integer and "4.5" a double.
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
      std::size_t b = p_;
      ++p_;
      while (p_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[p_])) || s_[p_] == '.' ||
                                s_[p_] == 'e' || s_[p_] == 'E'))
        ++p_;
      std::string num(s_.substr(b, p_ - b));
      char* end = nullptr;
      double d = std::strtod(num.c_str(), &end);
      if (!end || *end) Fail("bad number");
      auto n = Make(Node::Const);
      if (num.find_first_of(".eE") == std::string::npos && std::fabs(d) < 9e18)
        n->value = Variant(static_cast<long long>(std::strtoll(num.c_str(), nullptr, 10)));
      else
        n->value = Variant(d);
      return n;
    }
    // Bare words may contain dots and bytes of 0x80 and above, so dotted and UTF-8 names are read
    // whole. null, true and false in any letter case become constants; any other word is a field
    // name.
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80) {
      std::size_t b = p_;
      while (p_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[p_])) || s_[p_] == '_' ||
                                s_[p_] == '.' || static_cast<unsigned char>(s_[p_]) >= 0x80))
        ++p_;
      auto word = s_.substr(b, p_ - b);
      auto n = Make(Node::Const);
      if (SameText(word, "null"))
        n->value = Variant::Null();
      else if (SameText(word, "true"))
        n->value = Variant(true);
      else if (SameText(word, "false"))
        n->value = Variant(false);
      else
        return Field(word);
      return n;
    }
    Fail("operand expected");
  }

  std::string_view s_;
  const std::vector<DbColumn>& cols_;
  std::size_t p_ = 0;
};

// Returns a reference into row or to the node's own value, without copying; n.field must be a
// valid index into row.
const Variant& Eval(const Node& n, const std::vector<Variant>& row) {
  return n.kind == Node::Field ? row[static_cast<std::size_t>(n.field)] : n.value;
}

// Compares byte by byte and case-sensitively, so '_' stands for one byte of a multi-byte
// character. After a mismatch, the last '%' is made to take one more byte: for "abcd" against
// "a%d", the '%' takes b, then bc, before 'd' matches.
bool LikeMatch(std::string_view s, std::string_view p) {
  // % any run, _ one byte; iterative with one back-track point.
  std::size_t si = 0, pi = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '_' || p[pi] == s[si])) {
      ++si;
      ++pi;
    } else if (pi < p.size() && p[pi] == '%') {
      star = pi++;
      mark = si;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '%') ++pi;
  // Trailing '%' may match nothing, so "ab" matches "ab%".
  return pi == p.size();
}

// Three-way comparison; false in ok when the values cannot be compared.
int CompareValues(const Variant& a, const Variant& b, bool& ok) {
  ok = true;
  // Booleans count as 1 and 0; strings are tried as numbers first, then as ISO date-time or time.
  auto num = [](const Variant& v, double& d) {
    if (v.IsNumeric() || v.IsBoolean() || v.IsDate()) {
      d = v.IsBoolean() ? (v.RawBool() ? 1 : 0) : v.ToDouble();
      return true;
    }
    if (v.IsString()) {
      double x;
      if (TryStrToFloat(Trim(v.ToString()), x)) {
        d = x;
        return true;
      }
      std::string t = v.ToString();
      if (ParseIsoDateTime(t, x) || ParseIsoTime(t, x)) {
        d = x;
        return true;
      }
    }
    return false;
  };
  // Numeric comparison is used when at least one side is not a string and both convert: a field
  // value 10 against '9' compares as 10 > 9. Two strings, or any side that does not convert,
  // compare as text byte by byte, where '10' sorts before '9'.
  if (!a.IsString() || !b.IsString()) {
    double x, y;
    if (num(a, x) && num(b, y)) return x < y ? -1 : x > y ? 1 : 0;
  }
  std::string x = a.ToString(), y = b.ToString();
  return x.compare(y) < 0 ? -1 : x.compare(y) > 0 ? 1 : 0;
}

bool Test(const Node& n, const std::vector<Variant>& row) {
  switch (n.kind) {
    case Node::Or:
      // OR and AND short-circuit, so the second side is not tested once the first decides.
      return Test(*n.a, row) || Test(*n.b, row);
    case Node::And:
      return Test(*n.a, row) && Test(*n.b, row);
    case Node::Not:
      return !Test(*n.a, row);
    case Node::IsNull:
      // Empty values count as null; negate turns IS NULL into IS NOT NULL.
      return Eval(*n.a, row).IsEmptyOrNull() != n.negate;
    case Node::Like: {
      const Variant& a = Eval(*n.a, row);
      const Variant& b = Eval(*n.b, row);
      // A null on either side rejects the row for both LIKE and NOT LIKE.
      if (a.IsEmptyOrNull() || b.IsEmptyOrNull()) return false;
      return LikeMatch(a.ToString(), b.ToString()) != n.negate;
    }
    case Node::Cmp: {
      const Variant& a = Eval(*n.a, row);
      const Variant& b = Eval(*n.b, row);
      if (a.IsEmptyOrNull() || b.IsEmptyOrNull()) {
        // "field = NULL" / "field <> NULL" test for Null; otherwise a Null
        // value is neither equal nor unequal to anything.
        bool literal = (n.a->kind == Node::Const && n.a->value.IsNull()) ||
                       (n.b->kind == Node::Const && n.b->value.IsNull());
        // Example: [Qty] = NULL accepts rows where Qty is null, [Qty] <> NULL accepts the rest,
        // and [Qty] > NULL accepts none. Without a literal NULL, a null fails every operator, <>
        // included.
        if (!literal) return false;
        bool both = a.IsEmptyOrNull() && b.IsEmptyOrNull();
        if (n.op == Node::Eq) return both;
        if (n.op == Node::Ne) return !both;
        return false;
      }
      // 'Abc*' compared for equality with a text matches by prefix.
      if (n.op == Node::Eq || n.op == Node::Ne) {
        // The pattern side is b when b is a constant, else a, so the literal may stand on either
        // side. The prefix test is case-sensitive: 'Ab*' accepts "Abc" and "Ab" but not "ab".
        const Variant& lit = n.b->kind == Node::Const ? b : a;
        const Variant& other = n.b->kind == Node::Const ? a : b;
        if (lit.IsString() && !lit.RawString().empty() && lit.RawString().back() == '*') {
          std::string_view prefix(lit.RawString());
          prefix.remove_suffix(1);
          bool m = other.ToString().starts_with(prefix);
          return n.op == Node::Eq ? m : !m;
        }
      }
      bool ok;
      // ok is not consulted; the three-way result alone decides.
      int c = CompareValues(a, b, ok);
      switch (n.op) {
        case Node::Eq:
          return c == 0;
        case Node::Ne:
          return c != 0;
        case Node::Lt:
          return c < 0;
        case Node::Gt:
          return c > 0;
        case Node::Le:
          return c <= 0;
        case Node::Ge:
          return c >= 0;
      }
      return false;
    }
    case Node::Const:
    // A lone constant or field is true when it converts to a true boolean; a null, or a value
    // whose conversion throws, gives false.
    case Node::Field: {
      const Variant& v = Eval(n, row);
      if (v.IsEmptyOrNull()) return false;
      try {
        return v.ToBool();
      } catch (const Exception&) {
        return false;
      }
    }
  }
  return false;
}

}  // namespace

// Whitespace-only text leaves root_ empty, which Accepts treats as accepting every row.
DbFilter::DbFilter(std::string_view text, const std::vector<DbColumn>& columns) {
  if (TrimView(text).empty()) return;
  root_ = Parser(text, columns).Parse();
}

DbFilter::~DbFilter() = default;

bool DbFilter::Accepts(const std::vector<Variant>& row) const {
  return !root_ || Test(*root_, row);
}

}  // namespace lapora
