// Filling a memo while its band is printed: the template text becomes the
// printed text (expressions between the delimiters replaced by their
// formatted values, or the bound field's text), highlights are applied and
// repeated values suppressed; afterwards the memo gets its template text and
// its own appearance back.
//
// The document model's memo holds the text and the run-time state; the
// evaluation lives here because it needs the report's expressions. The band
// engine calls BeforePrint, GetData and AfterPrint for every memo it prints.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/variant.h"

namespace lapora {

class ReportRuntime;
class TfrxCustomMemoView;
class TfrxFormat;
class TfrxView;

// Where a bracketed expression ends. `text` starts right after an opening
// delimiter; answers the offset of the matching closing delimiter, counting
// nested openings and ignoring delimiters inside single- or double-quoted
// parts, or npos when it has none.
std::size_t FindExpressionEnd(std::u16string_view text, std::u16string_view open, std::u16string_view close);
std::size_t FindExpressionEnd(std::string_view text, std::string_view open, std::string_view close);

// A memo's opening and closing delimiters ("[,]" split at its first comma);
// a system memo always uses "[" and "]".
void MemoDelimiters(const TfrxCustomMemoView& memo, std::u16string& open, std::u16string& close);

// A value as a display format shows it. Null gives an empty text; a value the
// format cannot take (a text with a numeric format) gives its plain text.
// Without a format: the plain text.
std::string FormatData(const Variant& value, const TfrxFormat* format);

class TfrxMemoContent {
 public:
  struct Expression;  // one expression of a memo's text, split once
  struct Template;    // a memo's text split at its expressions

  explicit TfrxMemoContent(ReportRuntime& runtime);
  ~TfrxMemoContent();
  TfrxMemoContent(const TfrxMemoContent&) = delete;
  TfrxMemoContent& operator=(const TfrxMemoContent&) = delete;

  // Keeps the template text (not for a memo bound to a data field).
  void BeforePrint(TfrxCustomMemoView& memo);
  // Produces the printed text: view part (TagStr, hyperlink), field text or
  // expanded expressions, the report variable Value, highlights, repeat
  // suppression and the text that flows on to FlowTo.
  void GetData(TfrxCustomMemoView& memo);
  // Gives back the template text and undoes an applied highlight.
  void AfterPrint(TfrxCustomMemoView& memo);

  // The view part every view shares: bracketed expressions of TagStr and of
  // the hyperlink's value replaced, the hyperlink expression evaluated.
  // ViewBeforePrint keeps both as the template has them; ViewAfterPrint
  // gives them back (the memo operations do both themselves).
  void ViewBeforePrint(TfrxView& view);
  void GetViewData(TfrxView& view);
  void ViewAfterPrint(TfrxView& view);

  // One expression with its display format: an inline format (" #N...",
  // " #D...", " #B...") overrides `format`; "TotalPages#" and "CopyName#"
  // give placeholders that are filled in when the page is written. Sets the
  // memo's value.
  std::u16string CalcAndFormat(TfrxCustomMemoView& memo, std::u16string_view expression,
                               const TfrxFormat* format);
  // The same, appending to `out` (no temporary text).
  void AppendCalcAndFormat(TfrxCustomMemoView& memo, std::u16string_view expression, const TfrxFormat* format,
                           std::u16string& out);
  // Replaces every bracketed expression of `text` (the n-th with the memo's
  // n-th format, the last format serving all further ones). An opening
  // delimiter without its closing one stays as it is.
  void ExpandExpressions(TfrxCustomMemoView& memo, std::u16string_view text, std::u16string_view open,
                         std::u16string_view close, std::u16string& out);

 private:
  // The memo's text split at its expressions, made when the memo is first
  // filled and again whenever its text or delimiters changed since.
  const Template& TemplateOf(const TfrxCustomMemoView& memo, bool sys);
  void Expand(TfrxCustomMemoView& memo, const Template& t);
  void Evaluate(TfrxCustomMemoView& memo, const Expression& e, const TfrxFormat* format, std::u16string& out);
  void GetFieldData(TfrxCustomMemoView& memo);
  void ApplyHighlights(TfrxCustomMemoView& memo);
  void Flow(TfrxCustomMemoView& memo);
  std::string ExpandPlain(std::string_view text);

  ReportRuntime& runtime_;
  // Reused between memos so that a print allocates nothing in steady state.
  std::u16string text_, out_;
  std::string formatted_;
  // Split texts by memo. A template depends only on the text and the
  // delimiters it was made from, so an entry whose memo is gone and whose
  // address was reused is made again or, with equal text, still right.
  std::unordered_map<const TfrxCustomMemoView*, std::unique_ptr<Template>> templates_;
  int depth_ = 0;  // GetData calls under way (an expression may print another memo)
};

}  // namespace lapora
