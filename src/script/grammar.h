// A language grammar read once into matching elements: element kinds decided,
// texts lower-cased, error keys resolved to texts and rule references bound,
// so that the syntax reader never looks at grammar XML while it reads a script.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/xml_document.h"

namespace lapora {

class TfsParser;

enum class GKind : std::uint8_t {
  Rule,
  Sequence,
  Char,
  Keyword,
  Ident,
  Number,
  String,
  FRString,
  Eol,
  Switch,
  OptionalSwitch,
  Optional,
  Loop,
  OptionalLoop,
  Ref,
};

struct GElem {
  GKind kind = GKind::Sequence;
  bool term = false;
  bool skip = false;     // char: blanks skipped first; loops: errors discarded after a match
  bool is_uses = false;  // rule whose node is "uses"
  bool is_expr = false;  // node "expr" (carries pos1)
  bool wraps = false;    // a node that wraps the element's own output
  // A "." followed by a name (member access): it never takes the first dot
  // of "..", so that "a..b" reads as a range after an identifier too.
  bool member_dot = false;
  std::string text;  // lower-cased
  std::string node;
  std::string add;
  std::string addtext;               // escaped, ready for the output
  const std::string* err = nullptr;  // message text of the error key
  const GElem* ref = nullptr;
  std::vector<const GElem*> children;
};

struct TfsGrammar {
  std::string name;
  std::unique_ptr<TfsXMLDocument> doc;  // the grammar document as loaded
  std::vector<std::unique_ptr<GElem>> elems;
  std::vector<std::unique_ptr<std::string>> errors;
  const GElem* program = nullptr;
  const TfsXMLItem* types = nullptr;
  bool declare_vars = true;
  // Applies the tokenizer settings of the grammar's parser section.
  void Configure(TfsParser& p, bool extended_charset) const;
};

// Reads a grammar text; raises "Invalid file format" or "Invalid language definition".
std::shared_ptr<const TfsGrammar> CompileGrammar(std::string_view name, std::string_view text);

}  // namespace lapora
