/*
 * Compiles an XML language definition into a grammar tree and sets up the lexer from it.
 * CompileGrammar loads the text and builds each top-level element other than "parser" and "types"
 * as a rule. Builder turns each element into a GElem owned by the grammar, one per element, and
 * notes the elements whose names are not built-in kinds. Those are then bound to the rule of that
 * lowercase name. Configure later copies the "parser" section's lexical settings into a TfsParser.
 */
#include "script/grammar.h"

#include <unordered_map>

#include "base/error.h"
#include "base/strings.h"
#include "script/parser.h"

namespace lapora {

namespace {

// Any name missing from the table is read as a reference to a rule; for example "expr" gives
// GKind::Ref and is resolved later by rule name.
GKind KindOf(const std::string& lname) {
  static const std::unordered_map<std::string, GKind> kinds = {
      {"char", GKind::Char},         {"keyword", GKind::Keyword},
      {"ident", GKind::Ident},       {"number", GKind::Number},
      {"string", GKind::String},     {"frstring", GKind::FRString},
      {"eol", GKind::Eol},           {"sequence", GKind::Sequence},
      {"switch", GKind::Switch},     {"optionalswitch", GKind::OptionalSwitch},
      {"loop", GKind::Loop},         {"optionalloop", GKind::OptionalLoop},
      {"optional", GKind::Optional},
  };
  auto it = kinds.find(lname);
  return it == kinds.end() ? GKind::Ref : it->second;
}

class Builder {
 public:
  Builder(TfsGrammar& g, const TfsXMLItem* errors) : g_(g), errors_(errors) {}

  // Appends the node to g_.elems, which owns it, so the returned pointer stays valid for the
  // grammar's lifetime.
  GElem* Make(const TfsXMLItem& x, GKind kind) {
    g_.elems.push_back(std::make_unique<GElem>());
    GElem* e = g_.elems.back().get();
    e->kind = kind;
    e->text = LowerCase(x.Prop("text"));
    e->node = x.Prop("node");
    e->add = x.Prop("add");
    const std::string addtext = x.Prop("addtext");
    e->addtext = fsStrToXML(addtext);
    e->term = x.Prop("term") == "1";
    const std::string skip = x.Prop("skip");
    // Char elements skip unless skip is "0", while every other kind skips only when it is "1". A
    // char with no skip attribute is therefore skipped.
    e->skip = kind == GKind::Char ? skip != "0" : skip == "1";
    e->is_uses = e->node == "uses";
    e->is_expr = e->node == "expr";
    const std::string err = x.Prop("err");
    // The message comes from the matching child of the "errors" section and is empty when none
    // matches. Each message is heap-held, so e->err survives growth of g_.errors.
    if (!err.empty()) {
      std::string msg;
      if (errors_)
        if (const TfsXMLItem* ei = errors_->Find(err)) msg = ei->Prop("text");
      g_.errors.push_back(std::make_unique<std::string>(std::move(msg)));
      e->err = g_.errors.back().get();
    }
    return e;
  }

  // Element trees are bounded by the reader's depth limit, so recursion is safe here.
  GElem* Build(const TfsXMLItem& x, bool rule) {
    GElem* e;
    if (rule) {
      e = Make(x, GKind::Rule);
    } else {
      const GKind k = KindOf(LowerCase(x.Name()));
      e = Make(x, k);
      // References are collected rather than bound here, because the rule they name may appear
      // later in the document.
      if (k == GKind::Ref) refs_.emplace_back(e, LowerCase(x.Name()));
    }
    for (int i = 0; i < x.Count(); ++i) e->children.push_back(Build(*x.Item(i), false));
    // A "." char marks itself member_dot when the next sibling is a keyword or ident, as in "a.b".
    for (std::size_t i = 0; i + 1 < e->children.size(); ++i) {
      const GElem* next = e->children[i + 1];
      if (e->children[i]->kind == GKind::Char && e->children[i]->text == "." &&
          (next->kind == GKind::Keyword || next->kind == GKind::Ident))
        const_cast<GElem*>(e->children[i])->member_dot = true;
    }
    const GKind k = e->kind;
    // Only nodes with a name, other than "uses", and not a switch, optional or loop kind wrap
    // their parse result.
    e->wraps = !e->node.empty() && !e->is_uses && k != GKind::Switch && k != GKind::OptionalSwitch &&
               k != GKind::Optional && k != GKind::Loop && k != GKind::OptionalLoop;
    return e;
  }

  std::vector<std::pair<GElem*, std::string>> refs_;

 private:
  TfsGrammar& g_;
  const TfsXMLItem* errors_;
};

}  // namespace

void TfsGrammar::Configure(TfsParser& p, bool extended_charset) const {
  // Clearing first keeps settings and keywords from a previously configured grammar from
  // lingering.
  p.Clear();
  const TfsXMLItem* parser = doc->Root()->Find("parser");
  if (parser) {
    if (const TfsXMLItem* kw = parser->Find("keywords"))
      for (int i = 0; i < kw->Count(); ++i) p.AddKeyword(kw->Item(i)->Name());
    for (int i = 0; i < parser->Count(); ++i) {
      const TfsXMLItem* s = parser->Item(i);
      const std::string n = LowerCase(s->Name());
      // The errors section is only used when compiling messages, not by the parser.
      if (n == "keywords" || n == "errors") continue;
      const std::string t = s->Prop("text");
      if (n == "identchars")
        p.SetIdentChars(t);
      else if (n == "commentline1")
        p.commentline1 = t;
      else if (n == "commentline2")
        p.commentline2 = t;
      else if (n == "commentblock1")
        p.SetCommentBlock1(t);
      else if (n == "commentblock2")
        p.SetCommentBlock2(t);
      else if (n == "stringquotes")
        p.stringquotes = t;
      else if (n == "hexsequence")
        p.hexsequence = t;
      else if (n == "skipchar")
        p.skipchar = t;
      else if (n == "specstrchar")
        p.specstrchar = t == "1";
      else if (n == "casesensitive")
        p.casesensitive = t == "1";
      else if (n == "skipeol")
        p.skipeol = t != "0";
    }
  }
  // Keywords are sorted after all have been added, including any added before the loop.
  p.SortKeywords();
  // Bytes 128 to 255 all become identifier characters, so 8-bit letters can form identifiers.
  if (extended_charset)
    for (int c = 128; c < 256; ++c) p.AddIdentChar(static_cast<unsigned char>(c));
}

std::shared_ptr<const TfsGrammar> CompileGrammar(std::string_view name, std::string_view text) {
  auto g = std::make_shared<TfsGrammar>();
  g->name.assign(name);
  g->doc = std::make_unique<TfsXMLDocument>();
  g->doc->LoadFromString(text);
  const TfsXMLItem* root = g->doc->Root();
  const TfsXMLItem* parser = root->Find("parser");
  const TfsXMLItem* errors = parser ? parser->Find("errors") : nullptr;
  if (parser)
    if (const TfsXMLItem* dv = parser->Find("declarevars")) g->declare_vars = dv->Prop("text") != "0";
  g->types = root->Find("types");
  Builder b(*g, errors);
  std::unordered_map<std::string, GElem*> rules;
  for (int i = 0; i < root->Count(); ++i) {
    const TfsXMLItem* r = root->Item(i);
    const std::string n = LowerCase(r->Name());
    if (n == "parser" || n == "types") continue;
    GElem* e = b.Build(*r, true);
    // emplace leaves an existing entry in place, so a duplicate name never replaces the first
    // rule.
    rules.emplace(n, e);  // the first rule of a name wins
  }
  // Binding happens only after every rule is built, so forward references work; any unknown name
  // aborts compilation.
  for (auto& [e, n] : b.refs_) {
    auto it = rules.find(n);
    if (it == rules.end()) throw Exception("Invalid language definition");
    e->ref = it->second;
  }
  // "program" is the entry rule, and a definition without it is rejected.
  auto it = rules.find("program");
  if (it == rules.end()) throw Exception("Invalid language definition");
  g->program = it->second;
  return g;
}

}  // namespace lapora
