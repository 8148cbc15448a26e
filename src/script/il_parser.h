// TfsILParser: the generic syntax reader. It walks a language grammar over the
// script text through the tokenizer and writes the intermediate tree, an XML
// document whose elements carry their source positions as line:column.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/grammar.h"
#include "script/parser.h"
#include "script/xml_document.h"

namespace lapora {

// Supplies the text of an included unit; answers false when it has none.
using TfsGetUnitEvent = std::function<bool(const std::string& unit_name, std::string& text)>;

class TfsILParser {
 public:
  TfsILParser();

  // Loads a grammar; raises "Language '%s' not found" or "Invalid language definition".
  void SelectLanguage(std::string_view name);
  // Reads a script text into the intermediate tree; false on a syntax error
  // (then ErrorMessage/ErrorPosition, and ErrorUnit for an included unit).
  bool BuildSyntaxTree(std::string_view text);

  TfsXMLDocument& Tree() { return tree_; }
  const TfsGrammar* Grammar() const { return grammar_.get(); }
  const std::string& LanguageName() const { return language_; }
  bool DeclareVars() const { return grammar_ ? grammar_->declare_vars : true; }

  std::string ErrorMessage, ErrorPosition, ErrorUnit;

  // Settings taken from the script that compiles.
  TfsGetUnitEvent OnGetUnit;
  std::vector<std::string> IncludePath{std::string()};
  bool ExtendedCharset = false;
  // Units already included during this compilation (each is read once).
  std::vector<std::string> Units;

  // Deepest nesting of grammar elements while reading (parentheses, blocks,
  // included units all count); deeper text ends with "Nesting too deep".
  static constexpr int kMaxDepth = 6000;
  static constexpr int kMaxUnitDepth = 32;

 private:
  // One tag of the output. Names point into the grammar; positions stay
  // numbers until the tree is built. Raw lines (copied from an included
  // unit's tree) carry their name and attribute text as strings.
  struct Line {
    enum Kind : std::uint8_t { Open, Close, Leaf } kind = Open;
    bool raw = false;
    const std::string* name = nullptr;
    std::string text;  // leaf: the escaped text; raw: the attribute text
    std::string raw_name;
    int pos = 0;
    int pos1 = 0;  // 0: no pos1 attribute
  };
  struct DepthError {};

  bool Match(const GElem* e);
  bool MatchTerminal(const GElem* e);
  bool MatchLoop(const GElem* e, int p0);
  void EmitLeaf(const std::string* name, std::string_view escaped_text, int pos);
  void CloseWrap(const GElem* e, int p0, std::size_t l0);
  void AppendPos(std::string& out, const char* attr, int pos) const;
  void RecordError(const GElem* e, int p0);
  void IncludeUnits(std::size_t l0);
  std::string Pos(int p) const { return parser_.PosToLineCol(p); }
  void LinesToTree();
  static void TreeToLines(const TfsXMLItem& item, std::vector<Line>& out);

  std::shared_ptr<const TfsGrammar> grammar_;
  std::string language_;
  TfsParser parser_;
  TfsXMLDocument tree_;
  std::vector<Line> out_;
  std::string tok_;  // the last terminal's token
  std::string err_msg_, err_pos_;
  bool err_set_ = false;
  bool err_term_ = false;
  int depth_ = 0;
  int unit_depth_ = 0;
};

}  // namespace lapora
