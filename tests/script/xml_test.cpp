/*
 * Checks the XML document and item classes: parse and save round trips with and without
 * indentation, attributes kept as one escaped string, child lookup and deep copy, and errors on
 * malformed or deeply nested input.
 */
#include <gtest/gtest.h>

#include "base/error.h"
#include "script/xml_document.h"

using namespace lapora;

TEST(TfsXML, ReadWriteRoundTrip) {
  TfsXMLDocument d;
  d.LoadFromString(
      "<?xml version=\"1.0\"?><!-- c <x> --><a x=\"1\"><b/>text<c y=\"&#60;&quot;&#38;\" /></a>");
  TfsXMLItem* a = d.Root();
  EXPECT_EQ(a->Name(), "a");
  ASSERT_EQ(a->Count(), 2);
  // Prop matches names without regard to case and decodes the entities to the raw characters.
  EXPECT_EQ(a->Item(1)->Prop("Y"), "<\"&");
  EXPECT_EQ(a->Prop("missing"), "");
  EXPECT_EQ(d.SaveToString(), "<?xml version=\"1.0\"?><a x=\"1\"><b/><c y=\"&#60;&quot;&#38;\"/></a>");
  // With AutoIndent set, each element ends its line with CRLF and children are indented by two
  // blanks.
  d.AutoIndent = true;
  EXPECT_EQ(d.SaveToString(),
            "<?xml version=\"1.0\"?>\r\n<a x=\"1\">\r\n  <b/>\r\n  <c y=\"&#60;&quot;&#38;\"/>\r\n</a>\r\n");
}

TEST(TfsXML, Attributes) {
  TfsXMLItem i("n");
  i.SetProp("text", "a\"b\r\n<>&x");
  EXPECT_EQ(i.Text(), "text=\"a&#34;b&#13;&#10;&#60;&#62;&#38;x\"");
  EXPECT_EQ(i.Prop("text"), "a\"b\r\n<>&x");
  i.SetProp("pos", "1:2");
  // A name differing only in case replaces the old entry, which moves to the end of the text.
  i.SetProp("TEXT", "y");
  EXPECT_EQ(i.Text(), "pos=\"1:2\" TEXT=\"y\"");
  EXPECT_EQ(i.Prop("text"), "y");
  // Only whole names match, so xtext is not taken for text.
  i.SetText("xtext=\"no\" text=\"yes\"");
  EXPECT_EQ(i.Prop("text"), "yes");
}

TEST(TfsXML, TreeOperations) {
  TfsXMLItem r("r");
  // FindItem adds a missing child, so this call gives r its one child.
  r.FindItem("a")->SetProp("v", "1");
  EXPECT_EQ(r.FindIndex("A"), 0);
  EXPECT_EQ(r.FindItem("a")->Prop("v"), "1");
  EXPECT_EQ(r.Count(), 1);
  TfsXMLItem copy;
  // The copy is deep: its child points back at it, and clearing r leaves it intact.
  copy.Assign(r);
  EXPECT_EQ(copy.Name(), "r");
  EXPECT_EQ(copy.Item(0)->Parent(), &copy);
  r.Clear();
  EXPECT_EQ(copy.Count(), 1);
}

TEST(TfsXML, MalformedDocuments) {
  const char* bad[] = {
      "<a/>",                 // no declaration
      "<?xml?><a><b></a>",    // wrong closing name
      "<?xml?><a x=\"<\"/>",  // "<" inside a tag
      "<?xml?><a",            // end inside a tag
      "<?xml?><a>",           // unclosed
      "",
  };
  for (const char* t : bad) {
    TfsXMLDocument d;
    EXPECT_THROW(d.LoadFromString(t), Exception) << t;
  }
  std::string deep = "<?xml?>";
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  TfsXMLDocument d;
  EXPECT_THROW(d.LoadFromString(deep), Exception);
}
