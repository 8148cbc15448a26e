#include "engine/memo_content.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/conversions.h"
#include "base/error.h"
#include "base/format_settings.h"
#include "base/strings.h"
#include "engine/expression_walk.h"
#include "engine/report_runtime.h"
#include "model/datasets.h"
#include "model/views.h"
#include "script/variant_ops.h"

namespace lapora {
namespace {

// A display format as FormatData reads it; inline formats make one without
// building a collection item.
struct FormatSpec {
  TfrxFormatKind Kind = TfrxFormatKind::fkText;
  std::string_view FormatStr, DecimalSeparator, ThousandSeparator;
};

FormatSpec SpecOf(const TfrxFormat* f) {
  FormatSpec s;
  if (!f) return s;
  s.Kind = f->Kind;
  s.FormatStr = f->FormatStr;
  s.DecimalSeparator = f->DecimalSeparator;
  s.ThousandSeparator = f->ThousandSeparator;
  return s;
}

// One character of text (one code point, whatever its UTF-8 length).
bool IsOneChar(std::string_view s) {
  if (s.empty()) return false;
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n == 1;
}

bool IsTrue(const Variant& v) {
  if (v.IsBoolean()) return v.RawBool();
  if (v.IsEmptyOrNull()) return false;
  try {
    return VarCompare(TfsCmp::Eq, v, Variant(true));
  } catch (const Exception&) {
    return false;
  }
}

// HideZeros: numbers equal to 0; texts (even "0"), Booleans and dates stay.
bool IsZeroNumber(const Variant& v) {
  if (v.IsOrdinal()) return v.RawInt() == 0;
  if (v.IsFloat()) return v.RawDouble() == 0;
  if (v.Type() == VarType::Currency) return v.RawCurrency().scaled == 0;
  return false;
}

void PlainText(const Variant& v, std::string& out) {
  try {
    out = v.ToString();
  } catch (const Exception&) {
    out.clear();  // a value without a text form (an array) prints as nothing
  }
}

// Replaces the locale's separators of a formatted number by the format's own.
// Both are replaced in one pass over the text as it was formatted, so that a
// new thousand separator equal to the locale's decimal one is not mistaken
// for the decimal separator afterwards.
void ReplaceSeparators(std::string& text, const FormatSpec& f) {
  const FormatSettings& fs = Fmt();
  const bool thousand = IsOneChar(f.ThousandSeparator) &&
                        !(f.ThousandSeparator.size() == 1 && f.ThousandSeparator[0] == fs.ThousandSeparator);
  const bool decimal = IsOneChar(f.DecimalSeparator) &&
                       !(f.DecimalSeparator.size() == 1 && f.DecimalSeparator[0] == fs.DecimalSeparator);
  if (!thousand && !decimal) return;
  const std::size_t dec = decimal ? text.rfind(fs.DecimalSeparator) : std::string::npos;
  if (!thousand && dec == std::string::npos) return;
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == dec)
      out += f.DecimalSeparator;
    else if (thousand && text[i] == fs.ThousandSeparator)
      out += f.ThousandSeparator;
    else
      out += text[i];
  }
  text.swap(out);
}

void FormatNumber(const Variant& value, const FormatSpec& f, std::string& out) {
  const std::string_view fs = f.FormatStr;
  if (fs.empty()) {
    PlainText(value, out);
    return;
  }
  if (fs.find('#') != std::string_view::npos || fs[0] == '0') {
    out = value.Type() == VarType::Currency ? FormatCurr(fs, value.RawCurrency())
                                            : FormatFloat(fs, value.ToDouble());
  } else if (std::any_of(fs.begin(), fs.end(),
                         [](char c) { return c == 'd' || c == 'D' || c == 'u' || c == 'U'; })) {
    const Variant arg(static_cast<long long>(value.ToInt64()));
    out = Format(fs, &arg, 1);
  } else {
    const Variant arg(value.ToDouble());
    out = Format(fs, &arg, 1);
  }
  ReplaceSeparators(out, f);
}

void FormatBoolean(const Variant& value, const FormatSpec& f, std::string& out) {
  const std::size_t comma = f.FormatStr.find(',');
  const std::string_view yes = f.FormatStr.substr(0, comma);
  const std::string_view no =
      comma == std::string_view::npos ? std::string_view() : f.FormatStr.substr(comma + 1);
  out.assign(IsTrue(value) ? yes : no);
}

void FormatDataTo(const Variant& value, const FormatSpec& f, std::string& out) {
  out.clear();
  if (value.IsNull() || value.IsEmpty()) return;
  try {
    switch (f.Kind) {
      case TfrxFormatKind::fkNumeric:
        FormatNumber(value, f, out);
        return;
      case TfrxFormatKind::fkDateTime:
        out = FormatDateTime(f.FormatStr, value.ToDate());
        return;
      case TfrxFormatKind::fkBoolean:
        FormatBoolean(value, f, out);
        return;
      case TfrxFormatKind::fkText:
        break;
    }
  } catch (const Exception&) {
    // A value the format cannot take prints as its plain text.
  }
  PlainText(value, out);
}

// Appends UTF-8 text to wide text; ASCII goes straight across.
void AppendWide(std::u16string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  const std::size_t old = out.size();
  out.resize(old + i);
  for (std::size_t k = 0; k < i; ++k) out[old + k] = static_cast<char16_t>(s[k]);
  if (i < s.size()) out += Utf8ToUtf16(s.substr(i));
}

void AssignNarrow(std::string& out, std::u16string_view s) {
  out.clear();
  std::size_t i = 0;
  while (i < s.size() && s[i] < 0x80) ++i;
  out.resize(i);
  for (std::size_t k = 0; k < i; ++k) out[k] = static_cast<char>(s[k]);
  if (i < s.size()) out += Utf16ToUtf8(s.substr(i));
}

bool SameTextWide(std::u16string_view a, std::string_view upperAscii) {
  if (a.size() != upperAscii.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t c = a[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    if (c != static_cast<unsigned char>(upperAscii[i])) return false;
  }
  return true;
}

// The memo's lines joined by CR LF into `out`.
void JoinInto(const std::vector<std::u16string>& lines, std::u16string& out) {
  out.clear();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += u"\r\n";
    out += lines[i];
  }
}

// Splits `text` into the memo's lines, reusing the lines' storage.
void SetLines(std::vector<std::u16string>& lines, std::u16string_view text) {
  std::size_t n = 0, start = 0;
  auto put = [&](std::u16string_view line) {
    if (n < lines.size())
      lines[n].assign(line);
    else
      lines.emplace_back(line);
    ++n;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r' || text[i] == u'\n') {
      put(text.substr(start, i - start));
      if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) put(text.substr(start));
  lines.resize(n);
}

void CopyLines(std::vector<std::u16string>& to, const std::vector<std::u16string>& from) {
  // Element-wise so that lines keep their storage from one print to the next.
  to.resize(from.size());
  for (std::size_t i = 0; i < from.size(); ++i) to[i].assign(from[i]);
}

// The first " #" outside quoted parts: where an inline format begins.
std::size_t FindInlineFormat(std::u16string_view e) {
  bool inSingle = false, inDouble = false;
  for (std::size_t i = 0; i + 1 < e.size(); ++i) {
    const char16_t c = e[i];
    if (c == u'\'' && !inDouble)
      inSingle = !inSingle;
    else if (c == u'"' && !inSingle)
      inDouble = !inDouble;
    else if (c == u' ' && e[i + 1] == u'#' && !inSingle && !inDouble)
      return i;
  }
  return std::u16string_view::npos;
}

bool IsFieldBound(const TfrxCustomMemoView& m) {
  return !As<TfrxSysMemoView>(&m) && m.DataSet() && !m.DataField.empty();
}

struct CurrentObject {
  CurrentObject(ReportRuntime& r, TfrxComponent* c) : rt(r), saved(r.CurObject) { r.CurObject = c; }
  ~CurrentObject() { rt.CurObject = saved; }
  ReportRuntime& rt;
  TfrxComponent* saved;
};

}  // namespace

// One bracketed expression as it is evaluated: the text (UTF-8) without its
// inline format, the inline format itself, or the placeholder it stands for.
struct TfrxMemoContent::Expression {
  std::string text;
  int placeholder = 0;          // 1: "[TotalPages#]", 2: "[CopyName#]"
  bool fieldReference = false;  // may be a whole field reference (Orders."Amount")
  bool inlineFormat = false;
  TfrxFormatKind kind = TfrxFormatKind::fkText;
  std::string formatStr, decimalSeparator;

  FormatSpec Spec() const {
    FormatSpec s;
    s.Kind = kind;
    s.FormatStr = formatStr;
    s.DecimalSeparator = decimalSeparator;
    return s;
  }
};

// A memo's text split at its expressions: plain text and expressions in
// turn, then the plain text after the last expression.
struct TfrxMemoContent::Template {
  std::vector<std::u16string> source;  // the lines it was made from
  std::string delimiters;              // and the memo's delimiters (not for system memos)
  bool sys = false;
  bool expands = false;  // the text holds the opening delimiter: it is rebuilt
  struct Part {
    std::u16string before;
    Expression expression;
  };
  std::vector<Part> parts;
  std::u16string tail;
};

namespace {

// Splits an expression into what is evaluated and its inline format: a
// blank and "#" outside quotes start a format specification unless the
// specification holds ")" (then the whole text is the expression).
void SplitExpression(std::u16string_view expression, TfrxMemoContent::Expression& e) {
  std::u16string_view expr = expression;
  e.inlineFormat = false;
  e.kind = TfrxFormatKind::fkText;
  e.formatStr.clear();
  e.decimalSeparator.clear();
  if (const std::size_t hash = FindInlineFormat(expr); hash != std::u16string_view::npos) {
    const std::u16string_view s = expr.substr(hash + 2);
    if (s.find(u')') == std::u16string_view::npos) {
      expr = expr.substr(0, hash);
      e.inlineFormat = true;
      AssignNarrow(e.formatStr, s.empty() ? s : s.substr(1));
      const char16_t kind = s.empty() ? u' ' : s[0];
      if (kind == u'B' || kind == u'b') {
        e.kind = TfrxFormatKind::fkBoolean;
      } else if (kind == u'D' || kind == u'd' || kind == u'T' || kind == u't') {
        e.kind = TfrxFormatKind::fkDateTime;
      } else if (kind == u'N' || kind == u'n') {
        e.kind = TfrxFormatKind::fkNumeric;
        for (char& c : e.formatStr)
          if (c == ',' || c == '-' || c == '.') {
            e.decimalSeparator.assign(1, c);
            c = '.';
          }
      }
    }
  }
  e.placeholder = SameTextWide(expr, "TOTALPAGES#") ? 1 : SameTextWide(expr, "COPYNAME#") ? 2 : 0;
  AssignNarrow(e.text, expr);
  e.fieldReference = e.text.find(".\"") != std::string::npos;
}

}  // namespace

std::size_t FindExpressionEnd(std::u16string_view text, std::u16string_view open, std::u16string_view close) {
  if (open.empty() || close.empty()) return std::u16string_view::npos;
  detail::ExpressionWalk<char16_t> walk(open, close);
  return walk.Match(text, 0);
}

std::size_t FindExpressionEnd(std::string_view text, std::string_view open, std::string_view close) {
  if (open.empty() || close.empty()) return std::string_view::npos;
  detail::ExpressionWalk<char> walk(open, close);
  return walk.Match(text, 0);
}

void MemoDelimiters(const TfrxCustomMemoView& memo, std::u16string& open, std::u16string& close) {
  if (As<TfrxSysMemoView>(&memo)) {
    open = u"[";
    close = u"]";
    return;
  }
  const std::string& d = memo.ExpressionDelimiters;
  if (d == "[,]") {
    open.assign(1, u'[');
    close.assign(1, u']');
    return;
  }
  const std::size_t comma = d.find(',');
  if (comma == std::string::npos) {
    // Without a closing text no expression can end: the text stays as it is.
    open.clear();
    close.clear();
    return;
  }
  open = Utf8ToUtf16(std::string_view(d).substr(0, comma));
  close = Utf8ToUtf16(std::string_view(d).substr(comma + 1));
}

std::string FormatData(const Variant& value, const TfrxFormat* format) {
  std::string out;
  FormatDataTo(value, SpecOf(format), out);
  return out;
}

// ------------------------------------------------------------------ TfrxMemoContent

TfrxMemoContent::TfrxMemoContent(ReportRuntime& runtime) : runtime_(runtime) {}
TfrxMemoContent::~TfrxMemoContent() = default;

void TfrxMemoContent::BeforePrint(TfrxCustomMemoView& memo) {
  ViewBeforePrint(memo);
  if (IsFieldBound(memo)) return;
  CopyLines(memo.SavedMemo, memo.Memo);
  memo.TextSaved = true;
}

void TfrxMemoContent::AfterPrint(TfrxCustomMemoView& memo) {
  if (memo.TextSaved) {
    // The printed lines go to the saved side, where the next print's copy of
    // the template reuses their storage.
    memo.Memo.swap(memo.SavedMemo);
    memo.TextSaved = false;
  }
  if (memo.SavedLook) {
    TfrxMemoLook& look = *memo.SavedLook;
    memo.Font()->Assign(look.Font);
    memo.SetParentFont(look.ParentFont);
    memo.Frame()->Assign(look.Frame);
    memo.FillHolder().Assign(look.Fill);
    memo.SetVisible(look.Visible);
    memo.SavedLook.reset();
  }
  ViewAfterPrint(memo);
}

void TfrxMemoContent::ViewBeforePrint(TfrxView& view) {
  view.SavedTagStr = view.TagStr;
  view.SavedHyperlinkValue = view.HyperlinkOrDefault().Value;
  view.ViewPartSaved = true;
}

void TfrxMemoContent::ViewAfterPrint(TfrxView& view) {
  if (!view.ViewPartSaved) return;
  view.TagStr = view.SavedTagStr;
  if (view.HasHyperlink()) view.Hyperlink()->Value = view.SavedHyperlinkValue;
  view.ViewPartSaved = false;
}

std::string TfrxMemoContent::ExpandPlain(std::string_view text) {
  std::string out;
  detail::ExpressionWalk<char> walk("[", "]");
  walk.Run(
      text, [&](std::string_view t) { out += t; },
      [&](std::string_view e) { out += runtime_.Calc(e).ToString(); });
  return out;
}

void TfrxMemoContent::GetViewData(TfrxView& view) {
  CurrentObject current(runtime_, &view);
  if (view.TagStr.find('[') != std::string::npos) view.TagStr = ExpandPlain(view.TagStr);
  if (!view.HasHyperlink()) return;  // no link: nothing to expand
  TfrxHyperlink& link = *view.Hyperlink();
  if (link.Value.find('[') != std::string::npos) link.Value = ExpandPlain(link.Value);
  if (!link.Expression.empty()) {
    const Variant v = runtime_.Calc(link.Expression);
    if (v.IsString()) {
      // The value is read back as a script literal of the report's language.
      const std::string s = v.ToString();
      const bool pascal = SameText(runtime_.Report().ScriptLanguage, "PascalScript");
      const char quote = pascal ? '\'' : '"';
      const char escape = pascal ? '\'' : '\\';
      std::string q;
      q.reserve(s.size() + 8);
      q.push_back(quote);
      for (char c : s) {
        if (c == quote) q.push_back(escape);
        q.push_back(c);
      }
      q.push_back(quote);
      link.Value = std::move(q);
    } else {
      link.Value = v.ToString();
    }
  }
}

namespace {

bool SameLines(const std::vector<std::u16string>& a, const std::vector<std::u16string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].size() != b[i].size() ||
        std::memcmp(a[i].data(), b[i].data(), a[i].size() * sizeof(char16_t)) != 0)
      return false;
  return true;
}

}  // namespace

const TfrxMemoContent::Template& TfrxMemoContent::TemplateOf(const TfrxCustomMemoView& memo, bool sys) {
  std::unique_ptr<Template>& slot = templates_[&memo];
  if (slot && slot->sys == sys && (sys || slot->delimiters == memo.ExpressionDelimiters) &&
      SameLines(slot->source, memo.Memo))
    return *slot;
  if (!slot) slot = std::make_unique<Template>();
  Template& t = *slot;
  t.source = memo.Memo;
  t.sys = sys;
  t.delimiters = sys ? std::string() : memo.ExpressionDelimiters;
  t.parts.clear();
  t.tail.clear();
  std::u16string open, close, text;
  MemoDelimiters(memo, open, close);
  JoinInto(memo.Memo, text);
  t.expands = !open.empty() && text.find(open) != std::u16string::npos;
  if (!t.expands) return t;
  detail::ExpressionWalk<char16_t> walk(open, close);
  walk.Run(
      text, [&](std::u16string_view piece) { t.tail += piece; },
      [&](std::u16string_view e) {
        Template::Part& part = t.parts.emplace_back();
        part.before.swap(t.tail);
        SplitExpression(e, part.expression);
      });
  return t;
}

void TfrxMemoContent::Expand(TfrxCustomMemoView& memo, const Template& t) {
  // A memo printed from inside an expression must not write over the outer
  // memo's text being built.
  std::u16string nested;
  std::u16string& out = depth_ > 1 ? nested : out_;
  out.clear();
  const TfrxFormats& formats = memo.FormatsOrEmpty();
  int n = 0;
  for (const Template::Part& part : t.parts) {
    out += part.before;
    const int count = formats.Count();
    const TfrxFormat* f = count ? formats.Items(std::min(n, count - 1)) : nullptr;
    ++n;
    Evaluate(memo, part.expression, f, out);
  }
  out += t.tail;
  if (!out.empty() &&
      std::none_of(out.begin(), out.end(), [](char16_t c) { return c == u'\r' || c == u'\n'; })) {
    // One line: it takes the text's storage (and leaves its own for the next memo).
    memo.Memo.resize(1);
    memo.Memo[0].swap(out);
  } else {
    SetLines(memo.Memo, out);
  }
}

void TfrxMemoContent::GetData(TfrxCustomMemoView& memo) {
  CurrentObject current(runtime_, &memo);
  if (depth_ == 0 && templates_.size() > 4096) templates_.clear();  // memos made at run time
  ++depth_;
  struct Depth {
    int& d;
    ~Depth() { --d; }
  } depth{depth_};
  GetViewData(memo);
  memo.DisplayFormat();  // one format always exists
  const bool sys = As<TfrxSysMemoView>(&memo) != nullptr;
  if (!sys && memo.DataSet() && !memo.DataField.empty()) {
    GetFieldData(memo);
  } else if (sys || memo.AllowExpressions) {
    const Template& t = TemplateOf(memo, sys);
    if (t.expands) Expand(memo, t);
  }
  runtime_.SetCurrentValue(memo.Value);
  ApplyHighlights(memo);
  if (memo.SuppressRepeated) {
    JoinInto(memo.Memo, text_);
    if (memo.LastValue.Type() == VarType::UString && memo.LastValue.RawWideString() == text_)
      memo.Memo.clear();
    else
      memo.LastValue = Variant(std::u16string_view(text_));
  }
  Flow(memo);
}

void TfrxMemoContent::GetFieldData(TfrxCustomMemoView& memo) {
  auto* ds = As<TfrxDataSet>(memo.DataSet());
  if (!ds) return;
  const std::string& field = memo.DataField;
  if (ds->IsBlobField(field)) {
    std::string raw;
    ds->AssignBlobTo(field, raw);
    SetLines(memo.Memo, Utf8ToUtf16(raw));
    return;
  }
  memo.Value = ds->Value(field);
  const TfrxFormat* f = memo.DisplayFormat();
  if (f->Kind != TfrxFormatKind::fkText)
    FormatDataTo(memo.Value, SpecOf(f), formatted_);
  else
    formatted_ = ds->DisplayText(field);
  if (memo.HideZeros && IsZeroNumber(memo.Value)) formatted_.clear();
  out_.clear();
  AppendWide(out_, formatted_);
  SetLines(memo.Memo, out_);
}

void TfrxMemoContent::ApplyHighlights(TfrxCustomMemoView& memo) {
  const TfrxHighlights& list = memo.HighlightsOrEmpty();
  for (int i = 0; i < list.Count(); ++i) {
    TfrxHighlight& h = *list.Items(i);
    if (TrimView(h.Condition).empty()) continue;
    if (!IsTrue(runtime_.Calc(h.Condition))) continue;
    if (!memo.SavedLook) {
      auto look = std::make_unique<TfrxMemoLook>();
      look->Font.Assign(*memo.Font());
      look->ParentFont = memo.ParentFont();
      look->Frame.Assign(*memo.Frame());
      look->Fill.Assign(memo.FillHolder());
      look->Visible = memo.Visible();
      memo.SavedLook = std::move(look);
    }
    if (h.ApplyFont) memo.Font()->Assign(*h.Font());
    if (h.ApplyFill) memo.FillHolder().Assign(h.FillHolder());
    if (h.ApplyFrame) memo.Frame()->Assign(*h.Frame());
    memo.SetVisible(h.Visible);
    return;  // the first true condition wins
  }
}

// The lines that fit the memo's own height stay; the rest becomes the text
// of the target memo, which prints it as it is (its expressions are off: the
// text is already expanded). A target that is the memo itself is ignored.
void TfrxMemoContent::Flow(TfrxCustomMemoView& memo) {
  TfrxCustomMemoView* target = memo.FlowTo();
  if (!target || target == &memo) return;
  std::u16string rest;
  bool insideParagraph = false;
  if (!memo.Memo.empty()) {
    const bool continued = memo.FirstParaBreak;  // the memo may itself be a flow's target
    memo.SaveForSplit();
    memo.FirstParaBreak = continued;
    memo.SplitPart();
    rest = std::move(memo.PartText);
    memo.PartText.clear();
    insideParagraph = !rest.empty() && memo.LastParaBreak;
  }
  memo.LastParaBreak = insideParagraph;
  target->AllowExpressions = false;
  target->FirstParaBreak = insideParagraph;
  target->SetText(rest);
}

void TfrxMemoContent::ExpandExpressions(TfrxCustomMemoView& memo, std::u16string_view text,
                                        std::u16string_view open, std::u16string_view close,
                                        std::u16string& out) {
  out.clear();
  out.reserve(text.size() + 32);
  const TfrxFormats& formats = memo.FormatsOrEmpty();
  int n = 0;
  detail::ExpressionWalk<char16_t> walk(open, close);
  walk.Run(
      text, [&](std::u16string_view t) { out += t; },
      [&](std::u16string_view e) {
        const int count = formats.Count();
        const TfrxFormat* f = count ? formats.Items(std::min(n, count - 1)) : nullptr;
        ++n;
        AppendCalcAndFormat(memo, e, f, out);
      });
}

std::u16string TfrxMemoContent::CalcAndFormat(TfrxCustomMemoView& memo, std::u16string_view expression,
                                              const TfrxFormat* format) {
  std::u16string out;
  AppendCalcAndFormat(memo, expression, format, out);
  return out;
}

void TfrxMemoContent::AppendCalcAndFormat(TfrxCustomMemoView& memo, std::u16string_view expression,
                                          const TfrxFormat* format, std::u16string& out) {
  Expression e;
  SplitExpression(expression, e);
  Evaluate(memo, e, format, out);
}

void TfrxMemoContent::Evaluate(TfrxCustomMemoView& memo, const Expression& e, const TfrxFormat* format,
                               std::u16string& out) {
  if (e.placeholder == 1) {
    out += u"[TotalPages#]";
    return;
  }
  if (e.placeholder == 2) {
    out += u"[CopyName#]";
    return;
  }
  // A field reference is what Calc would look up first; asking for it
  // directly spares the evaluation its way there.
  if (!e.fieldReference || !runtime_.FieldValue(e.text, memo.Value)) memo.Value = runtime_.Calc(e.text);
  if (memo.HideZeros && IsZeroNumber(memo.Value)) return;
  const FormatSpec spec = e.inlineFormat ? e.Spec() : SpecOf(format);
  if (spec.Kind == TfrxFormatKind::fkText) {
    // Texts and integers, the usual field values, go straight across.
    const Variant& v = memo.Value;
    if (v.Type() == VarType::String) {
      AppendWide(out, v.RawString());
      return;
    }
    if (v.IsOrdinal() && v.Type() != VarType::UInt64) {
      char digits[24];
      const auto r = std::to_chars(digits, digits + sizeof digits, v.RawInt());
      AppendWide(out, std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)));
      return;
    }
  }
  // Formatting may evaluate nothing, but keep the scratch text out of reach
  // of a nested print all the same.
  std::string nested;
  std::string& formatted = depth_ > 1 ? nested : formatted_;
  FormatDataTo(memo.Value, spec, formatted);
  AppendWide(out, formatted);
}

}  // namespace lapora
