// The syntax reader with the PascalScript grammar: intermediate trees (as XML
// text, without the trailing types element), syntax errors with positions,
// included units, and hostile input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/error.h"
#include "script/il_parser.h"
#include "script/languages.h"

using namespace lapora;

namespace {

// Concatenates the XML of each child of the root and skips the one named "types", so the expected
// strings start at the first declaration or statement. The root element itself is never written.
std::string TreeText(TfsILParser& p) {
  std::string out;
  TfsXMLItem* root = p.Tree().Root();
  for (int i = 0; i < root->Count(); ++i)
    if (root->Item(i)->Name() != "types") WriteXMLItem(*root->Item(i), out, false);
  return out;
}

// Answers the tree text, or "ERROR position message" when reading fails. A caller may pass its own
// parser so that its OnGetUnit handler, IncludePath, Units and ErrorUnit stay available for checks
// after the call.
std::string Read(const std::string& script, TfsILParser* parser = nullptr) {
  TfsILParser local;
  TfsILParser& p = parser ? *parser : local;
  // The grammar is selected before each read because a "#language" line in an earlier script
  // leaves that language selected, as LanguageName shows below.
  p.SelectLanguage("PascalScript");
  if (!p.BuildSyntaxTree(script)) return "ERROR " + p.ErrorPosition + " " + p.ErrorMessage;
  return TreeText(p);
}

}  // namespace

// Positions are "line:column". A name or token node points one column past its last character: in
// "var a, b: Integer;" the "a" at column 5 is recorded as 1:6, and "Integer" (columns 11 to 17) as
// 1:18. A doubled quote inside a literal is kept as one quote, so 'a''b' appears as 'a'b'. A form
// like <DS."F"> becomes a call of Get with the quoted text.
TEST(Syntax, Trees) {
  struct Case {
    const char* script;
    const char* tree;
  } cases[] = {
      {"begin end.", R"~(<compoundstmt pos="1:1"/>)~"},
      {"var a, b: Integer; begin end.",
       R"~(<var pos="1:5"><ident text="a" pos="1:6"/><ident text="b" pos="1:9"/><type text="Integer" pos="1:18"/></var><compoundstmt pos="1:20"/>)~"},
      {"begin a := -1 + 2 * (3 - b) end.",
       R"~(<compoundstmt pos="1:1"><assignstmt pos="1:7"><dsgn pos="1:7"><node text="a" pos="1:8"/></dsgn><expr pos="1:12" pos1="1:28"><op text="unminus" pos="1:13"/><number text="1" pos="1:14"/><op text="+" pos="1:16"/><number text="2" pos="1:18"/><op text="*" pos="1:20"/><op text="(" pos="1:22"/><expr pos="1:22" pos1="1:27"><number text="3" pos="1:23"/><op text="-" pos="1:25"/><dsgn pos="1:26"><node text="b" pos="1:27"/></dsgn></expr><op text=")" pos="1:28"/></expr></assignstmt></compoundstmt>)~"},
      {"begin if X >= 'a''b' then else Y.Z[1](2) end.",
       R"~(<compoundstmt pos="1:1"><ifstmt pos="1:7"><expr pos="1:10" pos1="1:21"><dsgn pos="1:10"><node text="X" pos="1:11"/></dsgn><op text="&#62;=" pos="1:14"/><string text="'a'b'" pos="1:21"/></expr><thenstmt pos="1:27"/><elsestmt pos="1:32"><callstmt pos="1:32"><dsgn pos="1:32"><node text="Y" pos="1:33"/><node text="Z" pos="1:35"/><node text="[" pos="1:36"/><expr pos="1:36" pos1="1:37"><number text="1" pos="1:37"/></expr><expr pos="1:39" pos1="1:40"><number text="2" pos="1:40"/></expr></dsgn></callstmt></elsestmt></ifstmt></compoundstmt>)~"},
      {"begin case x of 1, 3..5: a; 2: b else c end end.",
       R"~(<compoundstmt pos="1:1"><casestmt pos="1:7"><expr pos="1:12" pos1="1:13"><dsgn pos="1:12"><node text="x" pos="1:13"/></dsgn></expr><caseselector pos="1:17"><set pos="1:17"><expr pos="1:17" pos1="1:18"><number text="1" pos="1:18"/></expr><expr pos="1:20" pos1="1:21"><number text="3" pos="1:21"/></expr><range text="." pos="1:22"/><expr pos="1:23" pos1="1:24"><number text="5" pos="1:24"/></expr></set><callstmt pos="1:26"><dsgn pos="1:26"><node text="a" pos="1:27"/></dsgn></callstmt></caseselector><caseselector pos="1:29"><set pos="1:29"><expr pos="1:29" pos1="1:30"><number text="2" pos="1:30"/></expr></set><callstmt pos="1:32"><dsgn pos="1:32"><node text="b" pos="1:33"/></dsgn></callstmt></caseselector><callstmt pos="1:39"><dsgn pos="1:39"><node text="c" pos="1:40"/></dsgn></callstmt></casestmt></compoundstmt>)~"},
      {"begin for i := 3 downto 1 do ; while not f do break end.",
       R"~(<compoundstmt pos="1:1"><forstmt pos="1:7"><ident text="i" pos="1:12"/><expr pos="1:16" pos1="1:17"><number text="3" pos="1:17"/></expr><downto pos="1:18"/><expr pos="1:25" pos1="1:26"><number text="1" pos="1:26"/></expr></forstmt><whilestmt pos="1:32"><expr pos="1:38" pos1="1:43"><op text="not" pos="1:41"/><dsgn pos="1:42"><node text="f" pos="1:43"/></dsgn></expr><break pos="1:47"/></whilestmt></compoundstmt>)~"},
      {"begin try x := <DS.\"F\"> finally exit end end.",
       R"~(<compoundstmt pos="1:1"><trystmt pos="1:7"><assignstmt pos="1:11"><dsgn pos="1:11"><node text="x" pos="1:12"/></dsgn><expr pos="1:16" pos1="1:24"><dsgn pos="1:23"><node text="Get" pos="1:23"/><expr pos="1:23"><string text="'DS.&#34;F&#34;'" pos="1:23"/></expr></dsgn></expr></assignstmt><finallystmt pos="1:33"><exit pos="1:33"/></finallystmt></trystmt></compoundstmt>)~"},
      {"function F(var a: Integer; b: String = 'x'): Boolean; begin Result := @a end; begin end.", R"~(<function pos="1:1"><name text="F" pos="1:11"/><parameters pos="1:11"><varparams pos="1:12"/><var pos="1:16"><ident text="a" pos="1:17"/><type text="Integer" pos="1:26"/></var><var pos="1:28"><ident text="b" pos="1:29"/><type text="String" pos="1:37"/><init pos="1:38"><expr pos="1:40" pos1="1:43"><string text="'x'" pos="1:43"/></expr></init></var></parameters><type text="Boolean" pos="1:53"/><compoundstmt pos="1:55"><assignstmt pos="1:61"><dsgn pos="1:61"><node text="Result" pos="1:67"/></dsgn><expr pos="1:71" pos1="1:73"><dsgn pos="1:71"><addr text="@" pos="1:72"/><node text="a" pos="1:73"/></dsgn></expr></assignstmt></compoundstmt></function><compoundstmt pos="1:79"/>)~"},
      {"const N = $10; var A: array[0..N, 2] of Integer; begin with a, b do repeat until x in [1] end.",
       R"~(<const pos="1:7"><ident text="N" pos="1:8"/><expr pos="1:11" pos1="1:14"><number text="$10" pos="1:14"/></expr></const><var pos="1:20"><ident text="A" pos="1:21"/><array pos="1:23"><dim pos="1:29"><expr pos="1:29" pos1="1:30"><number text="0" pos="1:30"/></expr><expr pos="1:32" pos1="1:33"><dsgn pos="1:32"><node text="N" pos="1:33"/></dsgn></expr></dim><dim pos="1:35"><expr pos="1:35" pos1="1:36"><number text="2" pos="1:36"/></expr></dim></array><type text="Integer" pos="1:48"/></var><compoundstmt pos="1:50"><with pos="1:56"><dsgn pos="1:61"><node text="a" pos="1:62"/></dsgn><dsgn pos="1:64"><node text="b" pos="1:65"/></dsgn><repeatstmt pos="1:69"><expr pos="1:82" pos1="1:90"><dsgn pos="1:82"><node text="x" pos="1:83"/></dsgn><op text="in" pos="1:86"/><set pos="1:88"><expr pos="1:88" pos1="1:89"><number text="1" pos="1:89"/></expr></set></expr></repeatstmt></with></compoundstmt>)~"},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.script), c.tree) << c.script;
}

TEST(Syntax, Errors) {
  struct Case {
    const char* script;
    const char* error;
  } cases[] = {
      {"begin x := 1 end", "ERROR 1:17 '.' expected"},
      {"begin x := end.", "ERROR 1:12 Expression expected"},
      {"begin\r\n  if x y\r\nend.", "ERROR 2:8 'THEN' expected"},
      {"begin x := 1\r\n y := 2 end.", "ERROR 2:2 ';' expected"},
      {"var begin end.", "ERROR 1:5 Identifier expected"},
      {"var a begin end.", "ERROR 1:7 ':' expected"},
      {"begin for i := 1 up 3 do end.", "ERROR 1:18 'TO' or 'DOWNTO' expected"},
      {"begin try x finally end.", "ERROR 1:24 ';' expected"},  // END closed the try
      {"begin try x end.", "ERROR 1:13 'FINALLY' or 'EXCEPT' expected"},
      {"begin x := (1 + 2; end.", "ERROR 1:18 ')' expected"},
      {"begin x := <abc end.", "ERROR 1:21 '>' expected"},
      {"procedure P begin end; begin end.", "ERROR 1:13 ';' expected"},
      {"x", "ERROR 1:1 'BEGIN' expected"},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.script), c.error) << c.script;
}

// A single parser reads every script, and the language is selected again before each one. The
// handler answers every unit with an empty program, so the "uses 'u.pas'" line resolves without
// any file.
TEST(Syntax, AcceptedForms) {
  const char* ok[] = {
      "begin case x of 1: a; 2: b end end.",  // no ";" after the last selector
      "begin case x of 1: a; 2: b; end end.",
      "begin if x then end.",  // empty then branch
      "program P; uses 'u.pas'; begin end.",
      "BEGIN If X THEN Y ElSe z END.",
      "begin f(); g(1, 2,); end.",
  };
  TfsILParser p;
  // The handler fills text with the unit's source and returns true to accept it.
  p.OnGetUnit = [](const std::string&, std::string& text) {
    text = "begin end.";
    return true;
  };
  for (const char* s : ok) {
    p.SelectLanguage("PascalScript");
    EXPECT_TRUE(p.BuildSyntaxTree(s)) << s << ": " << p.ErrorPosition << " " << p.ErrorMessage;
  }
  // The types element closes the tree.
  p.BuildSyntaxTree("begin end.");
  // After a successful read the root is "program" and its last child is "types", which is the
  // element TreeText leaves out.
  TfsXMLItem* root = p.Tree().Root();
  EXPECT_EQ(root->Name(), "program");
  EXPECT_EQ(root->Item(root->Count() - 1)->Name(), "types");
}

// Unit a uses b, and b uses a again and c, yet a is expanded only once and Units ends with three
// entries. Each uses element wraps the unit's whole program, including its own types element, and
// positions inside a unit count from that unit's text.
TEST(Syntax, Units) {
  std::map<std::string, std::string> units = {
      {"a", "uses 'b'; procedure A1; begin end; begin end."},
      {"b", "uses 'a', 'c'; begin end."},  // a includes b includes a again: read once
      {"c", "var C1: Integer; begin end."},
      {"bad", "begin x := end."},
  };
  TfsILParser p;
  // Names found in the map answer their text. Any other name answers empty text and is still
  // accepted.
  p.OnGetUnit = [&](const std::string& name, std::string& text) {
    text = units.count(name) ? units[name] : "";
    return true;
  };
  EXPECT_EQ(
      Read("uses 'a'; begin end.", &p),
      R"~(<uses unit="a"><program><uses unit="b"><program><uses unit="c"><program><var pos="1:5"><ident text="C1" pos="1:7"/><type text="Integer" pos="1:16"/></var><compoundstmt pos="1:18"/><types/></program></uses><compoundstmt pos="1:16"/><types/></program></uses><procedure pos="1:11"><name text="A1" pos="1:23"/><compoundstmt pos="1:25"/></procedure><compoundstmt pos="1:36"/><types/></program></uses><compoundstmt pos="1:11"/>)~");
  EXPECT_EQ(p.Units.size(), 3u);

  // Units is emptied so that "bad" is read fresh, with no unit recorded from the first read.
  p.Units.clear();
  // Position 1:12 lies inside the unit's own text ("end" in "begin x := end."), not in the main
  // script, and ErrorUnit names the unit it came from.
  EXPECT_EQ(Read("uses 'bad'; begin end.", &p), "ERROR 1:12 Expression expected");
  EXPECT_EQ(p.ErrorUnit, "bad");

  // Units from files along the include path; a missing file raises.
  const auto dir = std::filesystem::temp_directory_path() / ("lapora_units_test_" + std::to_string(getpid()));
  // The directory name carries the process id, so test runs at the same time do not share files.
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "f.pas") << "#language PascalScript\nconst K = 1;\nbegin end.";
  TfsILParser f;
  // The first entry does not exist, so the unit can only be found through the second entry. The
  // check looks for the start of the unit's tree, not for the whole text.
  f.IncludePath = {"/nonexistent", dir.string()};
  EXPECT_NE(Read("uses 'f.pas'; begin end.", &f).find("<uses unit=\"f.pas\"><program><const pos=\"2:7\">"),
            std::string::npos);
  TfsILParser m;
  m.IncludePath = {dir.string()};
  m.SelectLanguage("PascalScript");
  // This parser has no OnGetUnit handler, and a unit missing from every include path entry raises
  // an Exception instead of returning false.
  EXPECT_THROW(m.BuildSyntaxTree("uses 'missing.pas'; begin end."), Exception);
  std::filesystem::remove_all(dir);
}

TEST(Syntax, LanguageLineAndRegistry) {
  RegisterLanguage("@Tiny",
                   R"~(<?xml version="1.0"?><language><parser><keywords><go/></keywords></parser>)~"
                   R"~(<program><keyword text="go" node="go"/><ident add="name"/></program></language>)~");
  TfsILParser p;
  p.SelectLanguage("PascalScript");
  ASSERT_TRUE(p.BuildSyntaxTree("#language @Tiny\r\nGO x"));
  EXPECT_EQ(TreeText(p), R"~(<go pos="2:1"/><name text="x" pos="2:5"/>)~");
  EXPECT_EQ(p.LanguageName(), "@Tiny");
  // Names that begin with '@' never appear in the language list, even after they are registered.
  for (const auto& n : GetLanguageList()) EXPECT_NE(n[0], '@');
  EXPECT_THROW(p.SelectLanguage("Klingon"), Exception);
  try {
    GetLanguageGrammar("Klingon");
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Language 'Klingon' not found");
  }
  // Registering a grammar that names an unknown rule does not throw. The error comes only when
  // that grammar is selected.
  RegisterLanguage("@Broken",
                   R"~(<?xml version="1.0"?><language><program><nosuchrule/></program></language>)~");
  try {
    p.SelectLanguage("@Broken");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid language definition");
  }
}

// Input nested 100000 levels deep must end in "Nesting too deep", not a crash. The same parser is
// reused, and each read fails on its own.
TEST(Syntax, HostileInput) {
  std::string parens = "begin x := ";
  parens += std::string(100000, '(');
  parens += "1 end.";
  TfsILParser p;
  p.SelectLanguage("PascalScript");
  EXPECT_FALSE(p.BuildSyntaxTree(parens));
  EXPECT_EQ(p.ErrorMessage, "Nesting too deep");

  std::string blocks;
  for (int i = 0; i < 100000; ++i) blocks += "begin ";
  EXPECT_FALSE(p.BuildSyntaxTree(blocks));
  EXPECT_EQ(p.ErrorMessage, "Nesting too deep");
  // Running out of input still gives the failure a position.
  EXPECT_FALSE(p.ErrorPosition.empty());

  // Every byte value: a tree or a positioned error, never a crash.
  std::string bytes;
  // The 256 byte values in order.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // Shifts 0, 17, …, 255 make 16 rotations, each holding all 256 bytes but starting at a different
  // one.
  for (int shift = 0; shift < 256; shift += 17) {
    std::string s =
        bytes.substr(static_cast<std::size_t>(shift)) + bytes.substr(0, static_cast<std::size_t>(shift));
    if (!p.BuildSyntaxTree(s)) {
      // A failed read must give a position unless its message is empty.
      EXPECT_TRUE(p.ErrorMessage.empty() || !p.ErrorPosition.empty());
    }
  }
}
