/*
 * Tests the XML model: TfrxXMLDocument parses a header plus one root element into a tree of
 * TfrxXMLItem nodes and saves it back, and free functions escape and unescape text. Each node
 * keeps its tag name, its raw attribute text (Text) and its content (Value), and attributes are
 * read and written through Prop and SetProp. Elements marked Unloadable can be moved out to a
 * temporary file in TempDir with UnloadItem and brought back with LoadItem. SaveToFile writes such
 * elements back in full and then re-reads the file as stubs that record their Offset in it.
 */
#include "model/xml_document.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace lapora {
namespace {

const char kHeader[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

std::string Doc(const std::string& body) {
  // The header comes first so that each body is parsed in the mode that the full utf-8 header
  // selects.
  return kHeader + body;
}

TEST(XmlReader, ElementsAndContent) {
  struct Case {
    const char* body;
    const char* name;
    const char* text;
    int children;
  } cases[] = {
      {"<a/>", "a", "", 0},
      {"<a x=\"1\"/>", "a", "x=\"1\"", 0},
      {"<a x=\"1\"></a>", "a", "x=\"1\"", 0},
      {"<a>text</a>", "a", "", 0},
      {"<a><!-- x --><b/><!-- <c> --></a>", "a", "", 1},
      {"<a><b/><b y=\"2\"/></A>", "a", "", 2},
  };
  // Each case uses a fresh document. Text keeps the raw attribute text after the name, not parsed
  // pairs. Value stays empty because content such as "text" is not read back. Comments are skipped
  // even when they hold markup, and a closing tag that differs only in case ("</A>") is accepted.
  for (const Case& c : cases) {
    TfrxXMLDocument d;
    d.LoadFromString(Doc(c.body));
    EXPECT_EQ(d.Root()->Name, c.name) << c.body;
    EXPECT_EQ(d.Root()->Text, c.text) << c.body;
    EXPECT_EQ(d.Root()->Value, "") << c.body;
    EXPECT_EQ(d.Root()->Count(), c.children) << c.body;
  }
}

TEST(XmlReader, MalformedInputRaises) {
  const char* bad[] = {
      "<a><b></c></a>",             // closing tag does not match
      "<a x=\"<\"/>",               // '<' inside a tag
      "<a><b x=\"1\"",              // end of input inside a tag
      "<a><!-- never closed --->",  // three dashes do not end a comment
  };
  for (const char* b : bad) {
    TfrxXMLDocument d;
    EXPECT_THROW(d.LoadFromString(Doc(b)), TfrxInvalidXMLException) << b;
  }
  TfrxXMLDocument d;
  // A document without the XML header is rejected before its body is looked at.
  EXPECT_THROW(d.LoadFromString("<a/>"), TfrxInvalidXMLException);  // no header
  try {
    d.LoadFromString("<b/>");
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid file format");
  }
  // End of input outside a tag just ends the element.
  d.LoadFromString(Doc("<a><b/>"));
  // The unclosed <a> still gets its one finished child <b/>.
  EXPECT_EQ(d.Root()->Count(), 1);
}

TEST(XmlReader, HeaderDecidesStringMode) {
  TfrxXMLDocument d;
  // A header without an encoding sets OldVersion, and a header with encoding utf-8 clears it.
  d.LoadFromString("<?xml version=\"1.0\"?><a/>");
  EXPECT_TRUE(d.OldVersion);
  d.LoadFromString("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?><a/>");
  EXPECT_FALSE(d.OldVersion);
}

TEST(XmlReader, HostileInputEndsWithClearError) {
  // Deep nesting: an error, not a stack overflow.
  std::string deep = kHeader;
  // A million nested opening tags must raise the parser's own exception instead of exhausting the
  // call stack.
  for (int i = 0; i < 1000000; ++i) deep += "<a>";
  TfrxXMLDocument d;
  EXPECT_THROW(d.LoadFromString(deep), TfrxInvalidXMLException);
  // A tag longer than the limit.
  d.MaxTagSize = 1000;
  std::string big = Doc("<a x=\"" + std::string(5000, 'y') + "\"/>");
  // The same 5000-byte attribute must be rejected by both the string loader and the stream loader
  // once MaxTagSize is 1000.
  EXPECT_THROW(d.LoadFromString(big), TfrxInvalidXMLException);
  std::istringstream s(big);
  EXPECT_THROW(d.LoadFromStream(s), TfrxInvalidXMLException);
  // NUL bytes and invalid UTF-8 are plain bytes.
  d.MaxTagSize = 1 << 20;
  // The literal is 12 bytes long because it contains a NUL, so the length must be given
  // explicitly. The Text that is kept is x=" plus three raw bytes plus a closing quote, which is 7
  // bytes.
  std::string odd = Doc(std::string("<a x=\"\0\xff\xfe\"/>", 12));
  d.LoadFromString(odd);
  EXPECT_EQ(d.Root()->Text.size(), 7u);
  // Inputs found by fuzzing: a closing tag as the whole document, a header cut short.
  d.LoadFromString(Doc("</>"));
  // A lone closing tag loads as an element that saves back unchanged, and that output loads again.
  EXPECT_EQ(d.SaveToString(), Doc("</>"));
  d.LoadFromString(d.SaveToString());
  d.LoadFromString("<?xml version=><a/>");
  EXPECT_FALSE(d.OldVersion);
  // Every truncation of a valid document either loads or raises our error.
  std::string good = Doc("<r a=\"1\"><b x=\"&#60;\"><!-- c --><c/></b><d></d></r>");
  // Each prefix of the document, from the empty string upward, must either load or throw
  // TfrxInvalidXMLException. Any other exception or a crash fails the test.
  for (std::size_t i = 0; i < good.size(); ++i) {
    try {
      d.LoadFromString(good.substr(0, i));
    } catch (const TfrxInvalidXMLException&) {
    }
  }
}

TEST(XmlItem, PropReadWrite) {
  TfrxXMLItem it;
  // Prop matches a whole attribute name, ignoring case, so "name" finds Name but not xName, and
  // "ame" matches nothing. A missing attribute reads as an empty string.
  it.Text = "Name=\"Memo1\" xName=\"no\" Left=\"10\"";
  EXPECT_EQ(it.Prop("name"), "Memo1");
  EXPECT_TRUE(it.PropExists("LEFT"));
  EXPECT_FALSE(it.PropExists("ame"));
  EXPECT_EQ(it.Prop("Top"), "");
  // SetProp stores the value escaped (< becomes &#60;), replaces an existing attribute where it
  // stands, and appends a new one after a single space. Prop unescapes the value when reading it.
  it.SetProp("Left", "2<3");
  EXPECT_EQ(it.Text, "Name=\"Memo1\" xName=\"no\" Left=\"2&#60;3\"");
  it.SetProp("Name", "M");
  EXPECT_EQ(it.Text, "Name=\"M\" xName=\"no\" Left=\"2&#60;3\"");
  it.SetProp("Top", "5");
  EXPECT_EQ(it.Text, "Name=\"M\" xName=\"no\" Left=\"2&#60;3\" Top=\"5\"");
  EXPECT_EQ(it.Prop("left"), "2<3");
}

TEST(XmlItem, TreeOperations) {
  TfrxXMLItem root;
  TfrxXMLItem* a = root.Add();
  a->Name = "A";
  // FindItem on a name with no match appends a new child with that name, which is why Count
  // becomes 2. Find and FindItem both ignore case.
  TfrxXMLItem* b = root.FindItem("b");
  EXPECT_EQ(root.Count(), 2);
  EXPECT_EQ(root.Find("a"), 0);
  EXPECT_EQ(root.FindItem("B"), b);
  TfrxXMLItem other;
  other.AddItem(root.Extract(a));
  EXPECT_EQ(root.Count(), 1);
  // InsertItem takes the item out of its current parent, so `other` is left empty and Parent()
  // points to root again.
  root.InsertItem(0, a);  // moves it back from `other`
  EXPECT_EQ(other.Count(), 0);
  EXPECT_EQ(root.IndexOf(a), 0);
  EXPECT_EQ(a->Parent(), &root);
}

TEST(XmlEscaping, Table) {
  EXPECT_EQ(StrToXML("A&B<C"), "A&#38;B&#60;C");
  EXPECT_EQ(XMLToStr("A&#38;B&#60;C"), "A&B<C");
  // Quotes, <, >, CR and LF become numeric references, but the tab is kept as it is. The literal
  // &quot; is not treated as an entity: its & is escaped too.
  EXPECT_EQ(StrToXML("\"x\"&quot;>\r\n\t"), "&#34;x&#34;&#34;&#62;&#13;&#10;\t");
  EXPECT_EQ(StrToXML(std::string("a\0b", 3)), "a b");
  EXPECT_EQ(XMLToStr("&#65;"), "A");
  // Only one level of entities is decoded, so &amp;lt; gives &lt;, and an unknown entity such as
  // "&x" is kept as it is.
  EXPECT_EQ(XMLToStr("&amp;lt;"), "&lt;");
  EXPECT_EQ(XMLToStr("&quot;&lt;&gt;&x"), "\"<>&x");
  EXPECT_THROW(XMLToStr("&#6x;"), EConvertError);
  // Leading zeros are accepted. Values too large for the number type raise EConvertError instead
  // of wrapping. 4294967361 is 4294967296 + 65, which would give "A" if it wrapped at 32 bits.
  EXPECT_EQ(XMLToStr("&#0000000000065;"), "A");
  EXPECT_THROW(XMLToStr("&#10000000000000000000000000;"), EConvertError);  // no overflow
  EXPECT_THROW(XMLToStr("&#4294967361;"), EConvertError);
  EXPECT_EQ(ValueToXML(Variant(true)), "1");
  EXPECT_EQ(ValueToXML(Variant(42)), "42");
  EXPECT_EQ(ValueToXML(Variant("a<b")), "a&#60;b");
  EXPECT_EQ(ValueToXML(Variant::Null()), "");
}

TEST(XmlWriter, RoundTripIsByteExact) {
  // Each document must save back byte for byte, including a space before "/>" and attribute order.
  const std::string docs[] = {
      Doc("<r a=\"1\"><b x=\"&#60;\"/><c y=\"2\"><d/></c><e/></r>"),
      Doc("<r><p ld=\"0\"/></r>"),
      Doc("<TfrxReport Version=\"5.2\"><TfrxReportPage Name=\"Page1\" x=\"1\" /></TfrxReport>"),
  };
  for (const std::string& text : docs) {
    TfrxXMLDocument d;
    d.LoadFromString(text);
    EXPECT_EQ(d.SaveToString(), text);
  }
  // Text that already starts with a blank gets no separator of its own.
  TfrxXMLDocument blank;
  // The three blanks after "r" leave two blanks in Text, because one is taken as the separator.
  // When saving, a Text that starts with a blank gets no extra separator, so the output has two.
  blank.LoadFromString(Doc("<r   x=\"1\"/>"));
  EXPECT_EQ(blank.Root()->Text, "  x=\"1\"");
  EXPECT_EQ(blank.SaveToString(), Doc("<r  x=\"1\"/>"));
  TfrxXMLDocument d;
  d.AutoIndent = true;
  d.Root()->Name = "r";
  TfrxXMLItem* a = d.Root()->Add();
  a->Name = "a";
  a->Value = "v";
  d.Root()->Add()->Name = "b";
  const std::string indented = d.SaveToString();
  // With AutoIndent each line ends in CRLF and each level is indented two spaces. An item with a
  // Value is written with open and close tags, and one without a Value is written as an empty tag.
  EXPECT_EQ(indented, std::string(kHeader) + "\r\n<r>\r\n  <a>v</a>\r\n  <b/>\r\n</r>\r\n");
  TfrxXMLDocument again;
  again.AutoIndent = true;
  again.LoadFromString(indented);
  again.Root()->Items(0)->Value = "v";  // content is not read back
  EXPECT_EQ(again.SaveToString(), indented);
}

// Each test gets its own directory named after the process id, and TearDown removes the directory
// with everything left in it.
class XmlFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("lapora_xml_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(XmlFiles, UnloadSaveAndPartialLoad) {
  TfrxXMLDocument d;
  d.TempDir = dir_.string();
  d.Root()->Name = "pages";
  for (int p = 0; p < 3; ++p) {
    TfrxXMLItem* page = d.Root()->Add();
    page->Name = "page" + std::to_string(p);
    page->Text = "n=\"" + std::to_string(p) + "\"";
    page->Unloadable = true;
    for (int i = 0; i < 5; ++i) page->Add()->Name = "obj";
  }
  TfrxXMLItem* p1 = d.Root()->Items(1);
  // Unloading drops the children and sets Loaded to false, but keeps the attribute Text so the
  // stub can still be identified.
  d.UnloadItem(p1);
  EXPECT_FALSE(p1->Loaded);
  EXPECT_EQ(p1->Count(), 0);
  EXPECT_EQ(p1->Text, "n=\"1\"");
  ASSERT_FALSE(d.TempFileName().empty());
  // The temporary file is created in TempDir, and its name starts with "fr".
  EXPECT_EQ(std::filesystem::path(d.TempFileName()).filename().string().substr(0, 2), "fr");
  EXPECT_EQ(std::filesystem::path(d.TempFileName()).parent_path(), dir_);
  d.LoadItem(p1);
  EXPECT_TRUE(p1->Loaded);
  EXPECT_EQ(p1->Count(), 5);
  d.UnloadItem(p1);

  // Saving writes unloaded elements back in full, with the marker.
  const std::string file = (dir_ / "doc.xml").string();
  const std::string temp = d.TempFileName();
  d.SaveToFile(file);
  // Saving removes the temporary file and leaves no ".tmp" file next to the target.
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
  std::ifstream f(file, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(f)), {});
  // The unloaded page is written with its children and an added ld="0" attribute.
  EXPECT_NE(content.find("<page1 n=\"1\" ld=\"0\"><obj/>"), std::string::npos);

  // After SaveToFile the document is re-read with partial loading: stubs.
  for (int p = 0; p < 3; ++p) {
    TfrxXMLItem* page = d.Root()->Items(p);
    EXPECT_FALSE(page->Loaded);
    EXPECT_EQ(page->Count(), 0);
    // Offset is the byte position in the saved file where each page's opening tag starts.
    EXPECT_EQ(content.substr(page->Offset, 7), "<page" + std::to_string(p) + " ");
  }
  // Stubs from the file and stubs in the temporary file stay apart.
  d.LoadItem(d.Root()->Items(0));
  d.UnloadItem(d.Root()->Items(0));
  // Page 0 now lives in the temporary file, while page 2 is still a stub pointing into the saved
  // file, and both must load back correctly.
  d.LoadItem(d.Root()->Items(2));
  EXPECT_EQ(d.Root()->Items(2)->Count(), 5);
  d.LoadItem(d.Root()->Items(0));
  EXPECT_EQ(d.Root()->Items(0)->Count(), 5);
  EXPECT_EQ(d.Root()->Items(0)->Text, "n=\"0\"");
}

// Moved-out subtrees come back exactly: texts with markup characters,
// line breaks and NUL bytes, empty names and texts, nesting, and elements
// moved out more than once.
TEST_F(XmlFiles, UnloadedSubtreesComeBackExactly) {
  TfrxXMLDocument d;
  d.TempDir = dir_.string();
  TfrxXMLItem* page = d.Root()->Add();
  page->Name = "page0";
  page->Unloadable = true;
  // The texts include escaped markup, a NUL, CR and LF inside a 10-byte string, an empty text, and
  // a 70000-byte text. Each grandchild gets texts[3 - i], so it is paired with a different text
  // than its parent.
  const std::string texts[] = {"", " u=\"a&#34;b &lt;\"", std::string("x=\"\0<>&\r\n\"", 10),
                               std::string(70000, 'y')};
  std::string expected;
  for (int i = 0; i < 4; ++i) {
    TfrxXMLItem* c = page->Add();
    // The third child has an empty name.
    c->Name = i == 2 ? "" : "m" + std::to_string(i);
    c->Text = texts[i];
    TfrxXMLItem* g = c->Add();
    g->Name = "g";
    g->Text = texts[3 - i];
    g->Add()->Name = "deep";
  }
  // The dump walks the tree depth first, pushing children in reverse so they come off the stack in
  // order. It records the level, name, Text and Loaded flag of every node.
  auto dump = [](TfrxXMLItem* root) {
    std::string out;
    std::vector<std::pair<TfrxXMLItem*, int>> stack{{root, 0}};
    while (!stack.empty()) {
      auto [it, level] = stack.back();
      stack.pop_back();
      out += std::to_string(level) + "[" + it->Name + "|" + it->Text + "]" + (it->Loaded ? "L" : "-") + "\n";
      for (int i = it->Count(); i-- > 0;) stack.emplace_back(it->Items(i), level + 1);
    }
    return out;
  };
  expected = dump(page);
  // Three full unload/load rounds must each rebuild the same tree, so unloading an element more
  // than once must work.
  for (int round = 0; round < 3; ++round) {
    d.UnloadItem(page);
    ASSERT_FALSE(page->Loaded);
    ASSERT_EQ(page->Count(), 0);
    d.LoadItem(page);
    ASSERT_TRUE(page->Loaded);
    EXPECT_EQ(dump(page), expected) << round;
  }
  // A save writes the element that is out in full.
  d.UnloadItem(page);
  std::string xml = d.SaveToString();
  EXPECT_NE(xml.find("<g x=\""), std::string::npos);
  EXPECT_NE(xml.find("<deep/>"), std::string::npos);
}

}  // namespace
}  // namespace lapora
