/*
 * Reads a script against a compiled grammar by recursive descent and turns the result into the
 * intermediate XML tree. Match walks the grammar elements, reads tokens through the shared
 * tokenizer and writes flat Line records into out_. When an element fails, Match rewinds the
 * tokenizer to the element's start, cuts back or removes the output it reserved, and keeps the
 * first recorded error. A uses rule hands its names to IncludeUnits, which reads each new unit
 * with a child parser that shares the grammar and unit list, then splices that unit's tree back in
 * as raw lines. BuildSyntaxTree is the entry point: it picks the language, resets the error and
 * output state, runs Match from the program element and, only on a clean success, replays the
 * lines into the tree with LinesToTree.
 */
#include "script/il_parser.h"

#include <sys/stat.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "base/error.h"
#include "base/stack_guard.h"
#include "base/strings.h"
#include "script/languages.h"

namespace lapora {

namespace {

// A path counts only when stat succeeds and it names a regular file, so a directory with the
// unit's name is passed over in the include-path search.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads the whole unit as raw bytes; line breaks are normalized afterwards by the caller.
std::string ReadUnitFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw EFileError("Cannot open file \"" + path + "\". No such file or directory");
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Splits text into lines (CR LF, LF or CR) and ends every line with CR LF.
std::string NormalizeLines(std::string_view s) {
  // Example: "a\nb\rc" becomes "a\r\nb\r\nc\r\n", and "a\r\n" stays as it is because a final break
  // starts no further line; empty input stays empty. The two extra bytes cover the CR LF added to
  // a last line that had none.
  std::string out;
  out.reserve(s.size() + 2);
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    while (j < s.size() && s[j] != '\r' && s[j] != '\n') ++j;
    out.append(s.substr(i, j - i));
    out += "\r\n";
    if (j < s.size() && s[j] == '\r') {
      ++j;
      if (j < s.size() && s[j] == '\n') ++j;
    } else if (j < s.size()) {
      ++j;
    }
    i = j;
  }
  return out;
}

// Raw lines keep all their attributes as one string, so one attribute is read by parsing that
// string into a scratch item.
std::string AttrOf(const std::string& attrs, std::string_view name) {
  TfsXMLItem tmp;
  tmp.SetText(attrs);
  return tmp.Prop(name);
}

}  // namespace

TfsILParser::TfsILParser() = default;

// Clearing the tokenizer first lets the new grammar's settings start from a clean state; the
// grammar itself is shared with the language registry through the shared pointer.
void TfsILParser::SelectLanguage(std::string_view name) {
  parser_.Clear();
  language_.assign(name);
  grammar_ = GetCompiledGrammar(name);
  grammar_->Configure(parser_, ExtendedCharset);
}

// Only the first error is kept until MatchLoop or BuildSyntaxTree clears it. Its position is the
// element's start after blanks, so the report points at the first token the element could not
// read; the element's term flag goes into err_term_ for MatchLoop to consult.
void TfsILParser::RecordError(const GElem* e, int p0) {
  if (!e->err || err_set_) return;
  parser_.SetPosition(p0);
  parser_.SkipSpaces();
  err_msg_ = *e->err;
  err_pos_ = Pos(parser_.Position());
  err_term_ = e->term;
  err_set_ = true;
}

// Leaf names point into the grammar or this file's constants, so those must outlive the lines.
void TfsILParser::EmitLeaf(const std::string* name, std::string_view escaped_text, int pos) {
  Line l;
  l.kind = Line::Leaf;
  l.name = name;
  l.text.assign(escaped_text);
  l.pos = pos;
  out_.push_back(std::move(l));
}

// Completes the opening tag reserved at l0 and closes the element.
void TfsILParser::CloseWrap(const GElem* e, int p0, std::size_t l0) {
  // The opening tag's position is the element's start past leading blanks, and for expr nodes pos1
  // records where the match ended. The tokenizer goes back to cur because the move was needed only
  // to find that position.
  const int cur = parser_.Position();
  parser_.SetPosition(p0);
  parser_.SkipSpaces();
  Line& open = out_[l0];
  open.pos = parser_.Position();
  if (e->is_expr) open.pos1 = cur;
  parser_.SetPosition(cur);
  Line close;
  close.kind = Line::Close;
  close.name = &e->node;
  out_.push_back(std::move(close));
}

bool TfsILParser::MatchTerminal(const GElem* e) {
  // tok_ keeps the token after the call so that Match can emit it as a leaf's text when the
  // element has no addtext.
  std::string& tok = tok_;
  tok.clear();
  switch (e->kind) {
    case GKind::Char:
      if (e->skip) parser_.SkipSpaces();
      tok.assign(parser_.ReadPunct());
      // With member_dot, a "." followed by another "." fails, which leaves ".." for a range token.
      if (e->member_dot && tok == "." && parser_.NextIs('.')) return false;
      break;
    case GKind::Keyword:
      tok.assign(parser_.ReadWord());
      break;
    case GKind::Ident:
      tok.assign(parser_.ReadIdent());
      break;
    case GKind::Number:
      tok = parser_.ReadNumber();
      break;
    case GKind::String:
      tok = parser_.ReadString();
      break;
    default:
      break;
  }
  // An empty token means nothing of this kind is at the position. An element without text accepts
  // any token of its kind; one with text accepts only that token, compared exactly or ignoring
  // case per the tokenizer's casesensitive flag.
  if (tok.empty()) return false;
  if (!e->text.empty()) {
    if (parser_.casesensitive ? tok != e->text : !SameText(tok, e->text)) return false;
  }
  return true;
}

// Repeats all children as one round until a child fails, the separator in text is missing, or a
// round consumes nothing; the last test stops a loop from spinning in place.
bool TfsILParser::MatchLoop(const GElem* e, int p0) {
  int rounds = 0;
  int c = p0;
  bool all = false;
  for (;;) {
    const int start = parser_.Position();
    ++rounds;
    all = true;
    for (const GElem* ch : e->children)
      if (!Match(ch)) {
        all = false;
        break;
      }
    // c marks where the round stopped; when the separator is missing the tokenizer returns to c so
    // the separator is not consumed.
    c = parser_.Position();
    if (!all) break;
    if (!e->text.empty()) {
      parser_.SkipSpaces();
      if (parser_.ReadPunct() != e->text) {
        parser_.SetPosition(c);
        break;
      }
    }
    if (parser_.Position() == start) break;
  }
  bool ok;
  // Two or more rounds mean an earlier round matched completely, so the loop succeeds. Errors
  // recorded by the failed last round are dropped when the skip flag is set or err_term_ is set.
  // With a single round the result is that round's own.
  if (rounds >= 2) {
    ok = true;
    parser_.SetPosition(c);
    if (e->skip || err_term_) {
      err_set_ = err_term_ = false;
      err_msg_.clear();
      err_pos_.clear();
    }
  } else {
    ok = all;
    parser_.SetPosition(c);
  }
  // An optional loop that matched nothing succeeds at its start position.
  if (!ok && e->kind == GKind::OptionalLoop) {
    parser_.SetPosition(p0);
    ok = true;
  }
  return ok;
}

namespace {
const std::string kDsgn = "dsgn", kNode = "node", kExpr = "expr", kString = "string";
}  // namespace

bool TfsILParser::Match(const GElem* e) {
  // Depth counts nested Match calls, and a child parser for a unit starts at its parent's depth.
  // Going past kMaxDepth, or running low on stack, unwinds the whole read as DepthError.
  if (++depth_ > kMaxDepth || StackSpaceLow()) {
    --depth_;
    throw DepthError{};
  }
  // The guard lowers depth_ on every return path and on exceptions.
  struct Guard {
    int& d;
    ~Guard() { --d; }
  } guard{depth_};
  // p0 and l0 are the backtrack points: a failure rewinds the tokenizer to p0, and the output is
  // cut back to l0 or loses its reserved tag.
  const int p0 = parser_.Position();
  const std::size_t l0 = out_.size();
  if (e->wraps) {
    // The opening tag is reserved now and completed on success, so wrapping
    // never shifts the output written in between.
    Line open;
    open.name = &e->node;
    out_.push_back(std::move(open));
  }
  bool ok;
  bool terminal = false;
  switch (e->kind) {
    // Rules and sequences read nothing themselves; their children are matched in order in the
    // common block below.
    case GKind::Rule:
    case GKind::Sequence:
      ok = true;
      break;
    case GKind::Ref:
      ok = Match(e->ref);
      break;
    case GKind::Switch:
    case GKind::OptionalSwitch:
      ok = false;
      // The first child that matches wins, and later alternatives are not tried.
      for (const GElem* ch : e->children)
        if (Match(ch)) {
          ok = true;
          break;
        }
      // Switches return here and skip the wrap, add and child handling below.
      if (ok || e->kind == GKind::OptionalSwitch) return true;
      RecordError(e, p0);
      parser_.SetPosition(p0);
      return false;
    case GKind::Optional:
      // An optional group either matches all its children or rewinds to p0, and it succeeds either
      // way.
      for (const GElem* ch : e->children)
        if (!Match(ch)) {
          parser_.SetPosition(p0);
          break;
        }
      return true;
    case GKind::Loop:
    case GKind::OptionalLoop:
      return MatchLoop(e, p0);
    case GKind::Eol:
      ok = parser_.SkipLineBreaks();
      break;
    case GKind::FRString: {
      // An FR string becomes a small designator: a dsgn element holding a node leaf "Get" and an
      // expr element holding the string as a quoted, escaped leaf. All six lines carry the
      // position after the string; LinesToTree pops on Close without reading its name.
      const std::string body(parser_.ReadFRString());
      const int at = parser_.Position();
      Line l;
      l.pos = at;
      l.name = &kDsgn;
      out_.push_back(l);
      l.kind = Line::Leaf;
      l.name = &kNode;
      l.text = "Get";
      out_.push_back(l);
      l.kind = Line::Open;
      l.name = &kExpr;
      l.text.clear();
      out_.push_back(l);
      l.kind = Line::Leaf;
      l.name = &kString;
      l.text = fsStrToXML("'" + body + "'");
      out_.push_back(l);
      l.kind = Line::Close;
      l.text.clear();
      out_.push_back(l);
      l.name = &kDsgn;
      out_.push_back(l);
      // An empty body counts as no match.
      ok = !body.empty();
      break;
    }
    default:
      ok = MatchTerminal(e);
      terminal = true;
      break;
  }
  bool wrapped = false;
  if (ok) {
    // Rules are left out here because they complete their own tag after their children.
    if (e->wraps && e->kind != GKind::Rule) {
      CloseWrap(e, p0, l0);
      wrapped = true;
    }
    // The add leaf carries addtext, or, for a terminal without addtext, the escaped token just
    // read. The temporary escaped string lives until EmitLeaf has copied it.
    if (!e->add.empty())
      EmitLeaf(
          &e->add,
          e->addtext.empty() && terminal ? std::string_view(fsStrToXML(tok_)) : std::string_view(e->addtext),
          parser_.Position());
    // Children are matched after the element's own match, so for Ref, Eol, FR string and terminal
    // elements they act as a continuation.
    for (const GElem* ch : e->children)
      if (!Match(ch)) {
        ok = false;
        break;
      }
  }
  if (!ok) {
    RecordError(e, p0);
    parser_.SetPosition(p0);
  }
  // A failed rule with a node drops all output since l0. A uses rule turns its output into
  // included units, and any other rule completes its tag.
  if (e->kind == GKind::Rule && !e->node.empty()) {
    if (!ok) {
      out_.resize(l0);
    } else if (e->is_uses) {
      IncludeUnits(l0);
    } else {
      CloseWrap(e, p0, l0);
    }
  } else if (e->wraps && !wrapped) {
    // A reserved tag that was never completed is removed, so no half-open element reaches the
    // tree.
    out_.erase(out_.begin() + static_cast<std::ptrdiff_t>(l0));
  }
  return ok;
}

void TfsILParser::TreeToLines(const TfsXMLItem& root, std::vector<Line>& out) {
  // Uses an explicit stack instead of recursion, so a deep unit tree does not deepen the call
  // stack. An idx of -1 means the item's own line is not written yet; otherwise idx is the next
  // child to visit.
  std::vector<std::pair<const TfsXMLItem*, int>> stack{{&root, -1}};
  while (!stack.empty()) {
    auto& [item, idx] = stack.back();
    if (idx == -1) {
      Line l;
      l.raw = true;
      l.raw_name = item->Name();
      l.text = item->Text();
      // A childless item becomes a leaf and needs no Close.
      if (item->Count() == 0) {
        l.kind = Line::Leaf;
        out.push_back(std::move(l));
        stack.pop_back();
        continue;
      }
      out.push_back(std::move(l));
      idx = 0;
    }
    if (idx < item->Count()) {
      // idx is advanced before emplace_back because the push can move the vector and leave the idx
      // reference dangling.
      const TfsXMLItem* c = item->Item(idx++);
      stack.emplace_back(c, -1);
      continue;
    }
    Line c;
    c.kind = Line::Close;
    out.push_back(std::move(c));
    stack.pop_back();
  }
}

void TfsILParser::IncludeUnits(std::size_t l0) {
  // Moves the uses rule's output out and rebuilds that range as one raw uses block per new unit.
  // Because it iterates from the back while inserting at an advancing at, the blocks end up in the
  // reverse of the order in which the names were written.
  std::vector<Line> files(std::make_move_iterator(out_.begin() + static_cast<std::ptrdiff_t>(l0)),
                          std::make_move_iterator(out_.end()));
  out_.resize(l0);
  std::size_t at = l0;
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    // Raw lines take the name from their text attribute, and the others hold escaped leaf text.
    // One pair of surrounding single quotes is stripped, so 'Utils' becomes Utils.
    std::string name = it->raw ? AttrOf(it->text, "text") : fsXMLToStr(it->text);
    if (name.size() >= 2 && name.front() == '\'' && name.back() == '\'')
      name = name.substr(1, name.size() - 2);
    bool seen = false;
    // Units already read in this compilation are skipped, ignoring case. The name is recorded
    // before its text is read, so a unit that includes itself stops there.
    for (const auto& u : Units)
      if (SameText(u, name)) seen = true;
    if (seen) continue;
    Units.push_back(name);
    // Each nested level of units counts; past kMaxUnitDepth the read ends as "Nesting too deep".
    if (unit_depth_ >= kMaxUnitDepth) throw DepthError{};

    std::string text;
    // A host callback supplies the text when one is set. Otherwise the include path is searched in
    // order and the first directory holding the file wins, with a '/' added between directory and
    // name when needed.
    if (OnGetUnit) {
      OnGetUnit(name, text);
    } else {
      std::string path;
      for (const auto& dir : IncludePath) {
        path = dir;
        if (!path.empty() && path.back() != '/') path += '/';
        path += name;
        if (FileExists(path)) break;
      }
      // When no directory holds the file, the last candidate path is tried and ReadUnitFile
      // raises.
      text = ReadUnitFile(path);
    }
    text = NormalizeLines(text);

    std::vector<Line> content;
    if (!text.empty()) {
      // The unit is read by a child parser that shares the grammar, the settings and the unit list
      // and starts at the current depth, one unit level deeper. The child gets the tokenizer
      // settings applied here because SelectLanguage is not called on it.
      TfsILParser unit;
      unit.OnGetUnit = OnGetUnit;
      unit.IncludePath = IncludePath;
      unit.ExtendedCharset = ExtendedCharset;
      unit.Units = Units;
      unit.depth_ = depth_;
      unit.unit_depth_ = unit_depth_ + 1;
      unit.grammar_ = grammar_;
      unit.language_ = language_;
      grammar_->Configure(unit.parser_, ExtendedCharset);
      if (unit.BuildSyntaxTree(text)) {
        // Units read by the child are taken back so later names skip them too, and the child's
        // tree is flattened into raw lines.
        Units = unit.Units;
        TreeToLines(*unit.Tree().Root(), content);
      } else {
        // A unit's error replaces ours unless we already have one and the unit has no message.
        // ErrorUnit names the first unit that fails, or the innermost one when the unit reports
        // its own.
        if (!err_set_ || !unit.ErrorMessage.empty()) {
          err_msg_ = unit.ErrorMessage;
          err_pos_ = unit.ErrorPosition;
          err_set_ = !err_msg_.empty();
          err_term_ = false;
        }
        if (ErrorUnit.empty()) ErrorUnit = unit.ErrorUnit.empty() ? name : unit.ErrorUnit;
      }
    }
    // Every included unit, even one with empty text, is wrapped as <uses unit="name"> ... </uses>.
    std::vector<Line> block;
    block.reserve(content.size() + 2);
    Line open;
    open.raw = true;
    open.raw_name = "uses";
    open.text = "unit=\"" + fsStrToXML(name) + "\"";
    block.push_back(std::move(open));
    for (auto& l : content) block.push_back(std::move(l));
    Line close;
    close.kind = Line::Close;
    block.push_back(std::move(close));
    out_.insert(out_.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(block.begin()),
                std::make_move_iterator(block.end()));
    at += block.size();
  }
}

void TfsILParser::AppendPos(std::string& out, const char* attr, int pos) const {
  int line, col;
  parser_.PosToLineCol(pos, line, col);
  char num[16];
  out += attr;
  out.append(num, static_cast<std::size_t>(std::to_chars(num, num + sizeof num, line).ptr - num));
  out += ':';
  out.append(num, static_cast<std::size_t>(std::to_chars(num, num + sizeof num, col).ptr - num));
  out += '"';
}

void TfsILParser::LinesToTree() {
  // The lines are replayed onto a stack of open items under a program root; a Close never pops the
  // root, so surplus Close lines cannot climb above it.
  tree_.Clear();
  TfsXMLItem* root = tree_.Root();
  root->SetName("program");
  std::vector<TfsXMLItem*> stack{root};
  std::string attrs;
  for (auto& l : out_) {
    if (l.kind == Line::Close) {
      if (stack.size() > 1) stack.pop_back();
      continue;
    }
    TfsXMLItem* n = stack.back()->Add();
    // Raw lines keep their name and attribute text. Their strings are moved out, which is why out_
    // is cleared afterwards.
    if (l.raw) {
      n->SetName(std::move(l.raw_name));
      n->SetText(std::move(l.text));
    } else {
      n->SetName(*l.name);
      attrs.clear();
      // Generated lines get text="..." for leaves, whose text is already escaped, then pos, then
      // pos1 when it is set.
      if (l.kind == Line::Leaf) {
        attrs += "text=\"";
        attrs += l.text;
        attrs += "\" ";
      }
      AppendPos(attrs, "pos=\"", l.pos);
      if (l.pos1) AppendPos(attrs, " pos1=\"", l.pos1);
      n->SetText(attrs);
    }
    if (l.kind == Line::Open) stack.push_back(n);
  }
  out_.clear();
  // The grammar's types section is copied in as the program's last child.
  if (grammar_->types) {
    TfsXMLItem* t = root->Add();
    t->Assign(*grammar_->types);
  }
}

bool TfsILParser::BuildSyntaxTree(std::string_view text) {
  // Without a selected language, the PascalScript grammar is used.
  if (!grammar_) SelectLanguage("PascalScript");
  parser_.SetText(text);
  int start = 1;
  // A "#language Name" header picks the grammar. Positions are 1-based, so 2 is the character
  // after '#', and Position()-1 is the 0-based index after the word. Example: "#language
  // X\r\nbegin" gives cr 11 and start 14, the 'b' of the next line; without a CR the read starts
  // past the end.
  if (!text.empty() && text[0] == '#') {
    parser_.SetPosition(2);
    if (SameText(parser_.ReadWord(), "language")) {
      const std::size_t from = static_cast<std::size_t>(parser_.Position() - 1);
      std::size_t cr = text.find('\r', from);
      const std::string lang =
          Trim(text.substr(from, (cr == std::string_view::npos ? text.size() : cr) - from));
      SelectLanguage(lang);
      // SelectLanguage cleared the tokenizer, so the text is set again.
      parser_.SetText(text);
      start = cr == std::string_view::npos ? static_cast<int>(text.size()) + 1 : static_cast<int>(cr) + 3;
      if (start > static_cast<int>(text.size()) + 1) start = static_cast<int>(text.size()) + 1;
    }
  }
  parser_.SetPosition(start);
  err_set_ = err_term_ = false;
  err_msg_.clear();
  err_pos_.clear();
  out_.clear();
  tree_.Clear();
  bool ok;
  // DepthError is the only exception handled here. Its message is placed at the position reached,
  // past blanks, and partial output is dropped.
  try {
    ok = Match(grammar_->program);
  } catch (const DepthError&) {
    ok = false;
    parser_.SkipSpaces();
    err_msg_ = "Nesting too deep";
    err_pos_ = Pos(parser_.Position());
    err_set_ = true;
    out_.clear();
  }
  // A match that still has a recorded error counts as a failure, so the tree is built only when
  // both checks agree.
  if (ok && !err_set_) LinesToTree();
  out_.clear();
  ErrorMessage = err_msg_;
  ErrorPosition = err_pos_;
  return ok && !err_set_;
}

}  // namespace lapora
