/*
 * Finds the SUM, AVG, MIN, MAX and COUNT calls written inside the expression delimiters of memos
 * and keeps one accumulator item per distinct call, then feeds and answers those accumulators
 * while a report prints. The page scan chooses which bands' memos are read and which data band a
 * call without a band argument counts. The Scanner walks each bracketed expression, follows report
 * variables by name, and hands every call to AddItem, which drops duplicates. During printing
 * AddValue adds records, GetValue finds the item for the band being printed and Reset clears it
 * after that band. StartKeep, EndKeep and UndoLastValue keep additions apart or take them back
 * while the layout engine moves a block to another page.
 */
#include "engine/aggregates.h"

#include <unordered_set>

#include "base/conversions.h"
#include "base/error.h"
#include "base/strings.h"
#include "engine/expression_walk.h"
#include "engine/memo_content.h"
#include "engine/report_runtime.h"
#include "model/bands.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"
#include "script/variant_ops.h"

namespace lapora {
namespace {

// Variables that name variables: how deep the scan follows them.
constexpr int kMaxNameDepth = 16;

// True for characters that start no word: anything at or below a space as an unsigned byte,
// digits, and the listed operator and punctuation signs. Walk steps over these one at a time, so a
// number such as 12.5 never reaches the word branch.
bool IsSkipChar(char c) {
  if (static_cast<unsigned char>(c) <= ' ') return true;
  if (c >= '0' && c <= '9') return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '*':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case '=':
    case '[':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Ends a word: the skip characters other than digits, quotes and brackets.
bool EndsWord(char c) {
  // Digits are tested before IsSkipChar so that a name such as Field1 stays one word, although a
  // digit on its own is skipped.
  if (c >= '0' && c <= '9') return false;
  if (IsSkipChar(c)) return true;
  switch (c) {
    case '\'':
    case '"':
    case '(':
    case ')':
    case '<':
    case '>':
      return true;
    default:
      return false;
  }
}

// Offset of the closing character that matches the opening one at `from`
// (nested pairs counted, quoted parts skipped), or npos.
std::size_t MatchPair(std::string_view s, std::size_t from, char open, char close) {
  // Depth counts from the opening character at `from` itself. Example: in "f(a(b)c)" from index 1,
  // depth goes 1, 2, 1, 0 and the answer is 7.
  int depth = 0;
  for (std::size_t i = from; i < s.size(); ++i) {
    const char c = s[i];
    // A quote jumps to its partner, so brackets inside string literals are not counted; a quote
    // with no partner means there is no match.
    if (c == '\'' || c == '"') {
      const std::size_t q = s.find(c, i + 1);
      if (q == std::string_view::npos) return std::string_view::npos;
      i = q;
    } else if (c == open) {
      ++depth;
    } else if (c == close) {
      if (--depth == 0) return i;
    }
  }
  return std::string_view::npos;
}

// Arguments split at top-level commas (parentheses counted, quoted parts whole).
std::vector<std::string_view> SplitArgs(std::string_view s) {
  // Example: "x, f(a,b), 'c,d'" gives "x", " f(a,b)" and " 'c,d'"; callers trim the pieces. The
  // last piece is always pushed, so empty text still yields one empty argument.
  std::vector<std::string_view> out;
  int depth = 0;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(s.substr(start));
  return out;
}

// Recognises Name."Field": a `."` after at least one character, and the text ending in a quote
// after it. Such text is a field read, not a call, so Expression does not walk it.
bool IsFieldReference(std::string_view s) {
  const std::size_t p = s.find(".\"");
  return p != std::string_view::npos && p > 0 && s.size() >= p + 3 && s.back() == '"';
}

// a combined with b as the item's kind does: SUM and AVG add, MIN keeps the
// smaller, MAX the larger; Null on either side changes nothing.
void Combine(TfrxAggregateFunction kind, Variant& acc, const Variant& v) {
  // The first non-null value seeds the accumulator for every kind, so MIN and MAX start from a
  // real value instead of zero.
  if (acc.IsNull() || acc.IsEmpty()) {
    acc = v;
    return;
  }
  if (v.IsNull() || v.IsEmpty()) return;
  switch (kind) {
    case TfrxAggregateFunction::agSum:
    case TfrxAggregateFunction::agAvg:
      // AVG keeps a running sum here; Answer divides it by the count.
      acc = VarBinary(TfsOp::Add, acc, v);
      break;
    case TfrxAggregateFunction::agMin:
      if (VarCompare(TfsCmp::Lt, v, acc)) acc = v;
      break;
    case TfrxAggregateFunction::agMax:
      if (VarCompare(TfsCmp::Gt, v, acc)) acc = v;
      break;
    case TfrxAggregateFunction::agCount:
      break;
  }
}

// Every value raises the count except that AVG skips Null and Empty. Example: AVG over 4, Null, 6
// counts 2 and answers 10 / 2 = 5.
bool Counts(TfrxAggregateFunction kind, const Variant& v) {
  return kind != TfrxAggregateFunction::agAvg || !(v.IsNull() || v.IsEmpty());
}

}  // namespace

bool AggregateKindOf(std::string_view name, TfrxAggregateFunction& kind) {
  // Blanks around the name are dropped and SameText ignores case, so " Sum " gives agSum.
  name = TrimView(name);
  if (SameText(name, "SUM"))
    kind = TfrxAggregateFunction::agSum;
  else if (SameText(name, "AVG"))
    kind = TfrxAggregateFunction::agAvg;
  else if (SameText(name, "MIN"))
    kind = TfrxAggregateFunction::agMin;
  else if (SameText(name, "MAX"))
    kind = TfrxAggregateFunction::agMax;
  else if (SameText(name, "COUNT"))
    kind = TfrxAggregateFunction::agCount;
  else
    return false;
  return true;
}

// ------------------------------------------------------------------ item

void TfrxAggregateItem::Reset() {
  // Saved and keep state stay as they are; ClearValues resets those as well.
  Count = 0;
  Value = Variant::Null();
  VValues.clear();
  VCounts.clear();
}

Variant TfrxAggregateItem::Answer(int vColumn) const {
  int count = Count;
  Variant value = Value;
  // A column that has data answers its own count and value. AddValue never fills index 0, so the
  // column arrays are read from 1.
  if (vColumn >= 1 && static_cast<std::size_t>(vColumn) < VCounts.size()) {
    count = VCounts[static_cast<std::size_t>(vColumn)];
    value = VValues[static_cast<std::size_t>(vColumn)];
  } else if (vColumn >= 1 && !VCounts.empty()) {
    count = 0;
    value = Variant::Null();
  }
  Variant r;
  switch (Kind) {
    case TfrxAggregateFunction::agAvg:
      // Example: value 30 over count 4 gives 7.5, since the division is a float division.
      if (count == 0 || value.IsNull())
        r = Variant::Null();
      else
        r = VarBinary(TfsOp::DivFloat, value, Variant(count));
      break;
    case TfrxAggregateFunction::agCount:
      r = Variant(count);
      break;
    default:
      r = value;
      break;
  }
  if (r.IsNull() || r.IsEmpty()) return Variant(0);
  return r;
}

// ------------------------------------------------------------------ scanning

class TfrxAggregateList::Scanner {
 public:
  // Holds what one memo scan shares, so every call found in any nested group or variable gets the
  // same shown band, default data band and memo.
  Scanner(TfrxAggregateList& list, TfrxCustomMemoView& memo, TfrxBand* parent, TfrxComponent* defaultBand)
      : list_(list),
        report_(list.runtime_.Report()),
        memo_(memo),
        parent_(parent),
        defaultBand_(defaultBand) {}

  // One bracketed expression of the memo.
  void Expression(std::string_view text, int depth) {
    // Depth grows only through Variable, so a variable whose value names itself stops after
    // kMaxNameDepth levels instead of recursing without end.
    if (depth > kMaxNameDepth) return;
    const std::string_view name = TrimView(text);
    if (Variable(name, depth)) return;
    if (IsFieldReference(name)) return;
    Walk(text, depth);
  }

 private:
  // A report variable's value is scanned in place of its name.
  bool Variable(std::string_view name, int depth) {
    if (name.empty()) return false;
    TfrxVariables& vars = *report_.Variables();
    // A negative index means no variable has the name; the text is then handled as an ordinary
    // word or expression.
    const int i = vars.IndexOf(name);
    if (i < 0) return false;
    std::string value;
    try {
      value = vars.Items(i)->Value.ToString();
    } catch (const Exception&) {
      return true;  // a value without a text holds no call
    }
    // The value is scanned as a new expression one level deeper, so a variable holding "SUM(<x>)"
    // adds an item just as the call written in the memo would.
    Expression(value, depth + 1);
    return true;
  }

  void Walk(std::string_view s, int depth) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
      const char c = s[i];
      // Closing ')' and '>' reach this branch only when unbalanced and are stepped over.
      if (IsSkipChar(c) || c == ')' || c == '>') {
        ++i;
      } else if (c == '\'' || c == '"') {
        const std::size_t q = s.find(c, i + 1);
        i = q == std::string_view::npos ? n : q + 1;
      } else if (c == '(' || c == '<') {
        // Angle brackets nest like parentheses: their inside is walked at the same depth, and an
        // unclosed group runs to the end of the text.
        const std::size_t e = MatchPair(s, i, c, c == '(' ? ')' : '>');
        const std::size_t end = e == std::string_view::npos ? n : e;
        Walk(s.substr(i + 1, end - i - 1), depth);
        i = end + 1;
      } else {
        std::size_t j = i;
        while (j < n && !EndsWord(s[j])) ++j;
        const std::string_view word = s.substr(i, j - i);
        TfrxAggregateFunction kind;
        // A word is a call only when '(' follows it directly: in "SUM (x)" the space ends the
        // word, "SUM" is tried as a variable name and "(x)" is walked as a group.
        if (j < n && s[j] == '(' && AggregateKindOf(word, kind)) {
          const std::size_t close = MatchPair(s, j, '(', ')');
          if (close == std::string_view::npos) return;  // an unclosed call holds nothing to add
          // The call text runs from the function name through its closing bracket, e.g.
          // "SUM(<x>,Band1)", and becomes the item's Text.
          Call(kind, s.substr(j + 1, close - j - 1), s.substr(i, close + 1 - i));
          // The call's arguments are not walked, so a call nested in another call's arguments adds
          // no item of its own.
          i = close + 1;
        } else {
          // Any other word may be a report variable whose value holds calls.
          Variable(word, depth);
          i = j;
        }
      }
    }
  }

  void Call(TfrxAggregateFunction kind, std::string_view argText, std::string_view callText) {
    const std::vector<std::string_view> args = SplitArgs(argText);
    auto arg = [&](std::size_t k) { return k < args.size() ? TrimView(args[k]) : std::string_view(); };
    // COUNT has no expression, so its band and flags sit one place earlier: COUNT(Band1, 2)
    // against SUM(x, Band1, 2).
    const bool count = kind == TfrxAggregateFunction::agCount;
    auto item = std::make_unique<TfrxAggregateItem>();
    item->Kind = kind;
    if (!count) item->Expression = std::string(arg(0));
    const std::string_view band = arg(count ? 0 : 1);
    const std::string_view flags = arg(count ? 1 : 2);
    // An empty band argument falls back to the default band of the memo's place; a named band is
    // looked up through FindObject.
    item->DataBand = band.empty() ? defaultBand_ : report_.FindObject(band);
    std::int64_t f = 0;
    // Flags that do not parse as an integer count as 0. Example: "3" sets both IncludeInvisible
    // and RunningTotal.
    if (!flags.empty() && !TryStrToInt64(flags, f)) f = 0;
    item->IncludeInvisible = (f & kAggIncludeInvisible) != 0;
    item->RunningTotal = (f & kAggRunningTotal) != 0;
    item->ParentBand = parent_;
    // IsPageFooter marks the items StartKeep switches into keep mode.
    item->IsPageFooter = As<TfrxPageFooter>(parent_) != nullptr;
    item->Text = std::string(TrimView(callText));
    item->MemoName = memo_.Name();
    item->Memo = &memo_;
    // AddItem may drop the item when an equal call already exists on the same band.
    list_.AddItem(std::move(item));
  }

  TfrxAggregateList& list_;
  TfrxReport& report_;
  TfrxCustomMemoView& memo_;
  TfrxBand* parent_;
  TfrxComponent* defaultBand_;
};

// ------------------------------------------------------------------ list

TfrxAggregateList::TfrxAggregateList(ReportRuntime& runtime) : runtime_(runtime) {}
TfrxAggregateList::~TfrxAggregateList() = default;

void TfrxAggregateList::Clear() {
  items_.clear();
}

void TfrxAggregateList::AddItem(std::unique_ptr<TfrxAggregateItem> item) {
  // The same call twice on one band needs one accumulator.
  for (const auto& it : items_)
    if (it->ParentBand == item->ParentBand && it->Kind == item->Kind && it->DataBand == item->DataBand &&
        it->Flags() == item->Flags() && SameText(it->Expression, item->Expression))
      return;
  // Text and Memo take no part in the comparison, so a kept item keeps the Memo and Text of the
  // first memo where the call appears, and AddValue evaluates the expression with that memo as
  // current object.
  items_.push_back(std::move(item));
}

void TfrxAggregateList::AddAggregatesOfMemo(TfrxCustomMemoView& memo, TfrxBand* parent,
                                            TfrxComponent* defaultBand) {
  // System memos are scanned whether or not AllowExpressions is set; other memos only when it is.
  const bool sys = As<TfrxSysMemoView>(&memo) != nullptr;
  if (!sys && !memo.AllowExpressions) return;
  std::u16string open, close;
  MemoDelimiters(memo, open, close);
  if (open.empty()) return;
  const std::u16string text = memo.Text();
  // Without the opening delimiter in the text there is no bracketed expression to scan.
  if (text.find(open) == std::u16string::npos) return;
  Scanner scanner(*this, memo, parent, defaultBand);
  detail::ExpressionWalk<char16_t> walk(open, close);
  // Only the bracketed parts reach the scanner; the empty handler drops the plain text between
  // them. Each part is converted to UTF-8 and scanned from depth 0.
  walk.Run(
      text, [](std::u16string_view) {},
      [&](std::u16string_view e) { scanner.Expression(Utf16ToUtf8(e), 0); });
}

void TfrxAggregateList::AddAggregatesOfPage(TfrxReportPage& page, const TfrxBandLinks& links) {
  // The horizontal bands a memo of a vertical band may stand over: such a
  // memo shows its totals when that band prints.
  std::vector<TfrxBand*> hosts;
  TfrxBand* pageFooter = nullptr;
  TfrxBand* columnFooter = nullptr;
  TfrxBand* summary = nullptr;
  // Only the first page footer, column footer and summary of the page are kept for the page-level
  // scan below.
  for (TfrxComponent* c : page.Objects()) {
    auto* b = As<TfrxBand>(c);
    if (!b || b->Vertical) continue;
    if (As<TfrxPageFooter>(b) && !pageFooter) pageFooter = b;
    if (As<TfrxColumnFooter>(b) && !columnFooter) columnFooter = b;
    if (As<TfrxReportSummary>(b) && !summary) summary = b;
    if (As<TfrxReportSummary>(b) || As<TfrxPageFooter>(b) || As<TfrxFooter>(b) || As<TfrxGroupFooter>(b))
      hosts.push_back(b);
  }
  // A memo of a horizontal band is shown by that band. A memo of a vertical band is shown by the
  // first host whose vertical span, with a 0.0001 tolerance, holds the memo's absolute top, or by
  // the vertical band itself when none does.
  auto parentOf = [&](TfrxCustomMemoView& memo, TfrxBand* band) -> TfrxBand* {
    if (!band->Vertical) return band;
    const double top = memo.AbsTop();
    for (TfrxBand* h : hosts)
      if (top >= h->Top() - 0.0001 && top < h->Top() + h->Height() + 0.0001) return h;
    return band;
  };
  auto scanBand = [&](TfrxBand* band, TfrxComponent* defaultBand) {
    for (TfrxComponent* c : band->Objects())
      if (auto* m = As<TfrxCustomMemoView>(c)) AddAggregatesOfMemo(*m, parentOf(*m, band), defaultBand);
  };

  std::unordered_set<const TfrxComponent*> seen;
  auto scanData = [&](auto&& self, TfrxDataBand* db) -> void {
    // Each data band is scanned once, even when it is reached both from the page and as a sub
    // band.
    if (!db || !seen.insert(db).second) return;
    // The footer and the bands that follow it as children.
    std::unordered_set<const TfrxBand*> chain;
    // The set stops the child walk when a chain of children leads back to a band already visited.
    for (TfrxBand* b = links.Footer(*db); b && chain.insert(b).second; b = b->Child()) scanBand(b, db);
    for (TfrxGroupHeader* g : links.Groups(*db))
      if (TfrxBand* f = g ? links.GroupFooter(*g) : nullptr) scanBand(f, db);
    // A vertical data band's own memos can show totals of its records.
    if (db->Vertical) scanBand(db, db);
    for (TfrxDataBand* sub : links.SubBands(*db)) self(self, sub);
  };

  const auto horizontal = links.PageDataBands(page, false);
  const auto vertical = links.PageDataBands(page, true);
  for (TfrxDataBand* db : horizontal) scanData(scanData, db);
  for (TfrxDataBand* db : vertical) scanData(scanData, db);

  // Page-level calls with no band argument count the page's first data band, a horizontal one
  // before a vertical one.
  TfrxComponent* first = !horizontal.empty() ? horizontal.front()
                         : !vertical.empty() ? vertical.front()
                                             : nullptr;
  // A page with no data band scans neither its page footer, column footer nor summary.
  if (!first) return;
  for (TfrxBand* b : {pageFooter, columnFooter, summary})
    if (b) scanBand(b, first);
}

void TfrxAggregateList::AddValue(TfrxComponent* dataBand, int vColumn) {
  if (!dataBand) return;
  for (const auto& p : items_) {
    TfrxAggregateItem& it = *p;
    // Only items counting this data band take the record.
    if (it.DataBand != dataBand) continue;
    if (!dataBand->Visible() && !it.IncludeInvisible) continue;
    Variant v = Variant::Null();
    if (it.Kind != TfrxAggregateFunction::agCount) {
      // The item's memo is the current object while its expression is evaluated; the previous
      // object comes back afterwards, also when evaluation throws.
      TfrxComponent* saved = runtime_.CurObject;
      runtime_.CurObject = it.Memo;
      try {
        // A plain field reference is read directly; anything else is calculated as an expression.
        if (!runtime_.FieldValue(it.Expression, v)) v = runtime_.Calc(it.Expression);
      } catch (...) {
        runtime_.CurObject = saved;
        throw;
      }
      runtime_.CurObject = saved;
      // A condition counts the records where it holds.
      if (v.IsBoolean()) v = Variant(v.RawBool() ? 1 : 0);
    }
    if (vColumn >= 1) {
      // Columns past kMaxVColumn add nothing, which caps the arrays at 1001 slots.
      if (vColumn > TfrxAggregateItem::kMaxVColumn) continue;
      const auto k = static_cast<std::size_t>(vColumn);
      if (it.VCounts.size() <= k) {
        // Both arrays grow together up to index k; new columns start at count 0 and Null.
        it.VCounts.resize(k + 1, 0);
        it.VValues.resize(k + 1, Variant::Null());
      }
      if (Counts(it.Kind, v)) ++it.VCounts[k];
      Combine(it.Kind, it.VValues[k], v);
    } else if (it.KeepMode) {
      if (Counts(it.Kind, v)) ++it.KeepCount;
      Combine(it.Kind, it.KeepValue, v);
    } else {
      // The state before this addition is saved so UndoLastValue can take back exactly this one
      // record.
      it.SavedCount = it.Count;
      it.SavedValue = it.Value;
      if (Counts(it.Kind, v)) ++it.Count;
      Combine(it.Kind, it.Value, v);
    }
  }
}

Variant TfrxAggregateList::GetValue(TfrxComponent* currentBand, int vColumn, TfrxComponent* band, int flags,
                                    std::string_view expression, std::string_view kindName) const {
  TfrxAggregateFunction kind;
  // An unknown function name answers Empty, the same as when no item matches.
  if (!AggregateKindOf(kindName, kind)) return Variant();
  const std::string_view expr = TrimView(expression);
  for (const auto& p : items_) {
    const TfrxAggregateItem& it = *p;
    if (it.ParentBand != currentBand || it.Kind != kind) continue;
    if (!SameText(it.Expression, expr)) continue;
    // A null band matches an item of any data band.
    if (band && it.DataBand != band) continue;
    // Only the two known bits of the caller's flags take part. Example: flags 6 gives 6 & 3 = 2
    // and matches an item that is a running total and excludes invisible bands.
    if (it.Flags() != (flags & (kAggIncludeInvisible | kAggRunningTotal))) continue;
    return it.Answer(vColumn);
  }
  return Variant();
}

void TfrxAggregateList::Reset(TfrxComponent* band) {
  if (!band) return;
  for (const auto& p : items_)
    if (p->ParentBand == band && !(p->RunningTotal && p->Count != 0)) p->Reset();
}

void TfrxAggregateList::UndoLastValue(TfrxComponent* dataBand) {
  for (const auto& p : items_)
    if (p->DataBand == dataBand) {
      // Only the overall count and value come back; keep state and column arrays stay, and a
      // second call restores the same saved state again.
      p->Count = p->SavedCount;
      p->Value = p->SavedValue;
    }
}

void TfrxAggregateList::StartKeep() {
  for (const auto& p : items_)
    if (p->IsPageFooter && !p->KeepMode) {
      p->KeepMode = true;
      p->KeepCount = 0;
      p->KeepValue = Variant::Null();
    }
}

void TfrxAggregateList::EndKeep() {
  for (const auto& p : items_) {
    TfrxAggregateItem& it = *p;
    if (!it.KeepMode) continue;
    it.KeepMode = false;
    // Kept additions join the main state: counts add and values combine by kind, e.g. SUM 10 with
    // kept 5 gives 15, MAX 10 with kept 12 gives 12.
    it.Count += it.KeepCount;
    Combine(it.Kind, it.Value, it.KeepValue);
    it.KeepCount = 0;
    it.KeepValue = Variant::Null();
  }
}

void TfrxAggregateList::ClearValues() {
  for (const auto& p : items_) {
    p->Reset();
    p->SavedCount = 0;
    p->SavedValue = Variant::Null();
    p->KeepMode = false;
    p->KeepCount = 0;
    p->KeepValue = Variant::Null();
  }
}

}  // namespace lapora
