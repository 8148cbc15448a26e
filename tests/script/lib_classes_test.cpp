// Scripts that use the general classes end to end: string lists, lists,
// collections, memory and file streams, components and the XML classes,
// including references to freed objects and out-of-range indices.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/error.h"
#include "base/format_settings.h"
#include "script/lib_library.h"
#include "script/script.h"

using namespace lapora;

namespace {

// Fixture that gives each test its own scratch directory. Its Run helper compiles and executes one
// script and reports the script variable R as text.
class Classes : public ::testing::Test {
 protected:
  void SetUp() override {
    ApplyRegionalSettings();
    fsRegisterStandardLibrary();
    // The directory name joins the gtest random seed and the current test name, so each test
    // writes to its own path. TearDown deletes it together with every file the scripts created.
    dir = std::filesystem::temp_directory_path() /
          ("lapora_lib_classes_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  // remove_all also runs after failed expectations, so files such as a.txt or d.xml never reach
  // another test.
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Runs a program and answers its variable R as text (or the error).
  std::string Run(const std::string& text) {
    TfsScript p;
    p.AddRTTI();
    // Dir ends with '/', so scripts build paths as Dir + 'a.txt' without adding a separator
    // themselves.
    p.SetVariable("Dir", Variant(dir.string() + "/"));
    p.SetText(text);
    // A compile failure is returned as text starting with COMPILE, so a broken script shows its
    // position and message in the failed expectation.
    if (!p.Compile()) return "COMPILE " + p.ErrorPosition + " " + p.ErrorMessage;
    try {
      p.Execute();
    } catch (const Exception& e) {
      // After a runtime error, R's value at that moment follows the message. This shows how far
      // the script got: "| R=-1-1" means two checks ran before the failing call.
      return std::string("ERR ") + e.Message() + " | R=" + p.GetVariable("R").ToString();
    }
    return p.GetVariable("R").ToString();
  }
  std::filesystem::path dir;
};

}  // namespace

// CommaText 'a, "b c",,"d""e"' yields four items: a, then b c, then an empty one, then d"e. Text
// splits 'x' CR LF 'y' LF 'z' CR into three lines. Text then reads back as 9 characters, which is
// three one-letter lines, each followed by a two-character break.
TEST_F(Classes, StringLists) {
  // The sorted list ignores case and drops the duplicate 'APPLE'. Add therefore returns the
  // existing index 0, and Count stays 3. Once the list is unsorted, Values adds 'key=v 1' at index
  // 3. Insert, Move(0, 4) and Delete(0) leave banana,cherry,"key=v 1",first, so IndexOf gives 1
  // and IndexOfName gives 2. Assigning an empty value removes the pair, so Count drops back to 3.
  EXPECT_EQ(
      Run("var sl: TStringList; R: String; i: Integer;\n"
          "begin\n"
          "  sl := TStringList.Create;\n"
          "  try\n"
          "    sl.Add('banana'); sl.Add('Apple'); sl.Add('cherry');\n"
          "    sl.Sorted := True;\n"
          "    R := sl.CommaText;\n"
          "    i := sl.Add('APPLE');\n"
          "    R := R + '|' + IntToStr(i) + IntToStr(sl.Count);\n"
          "    if sl.Find('Cherry', i) then R := R + '|' + IntToStr(i);\n"
          "    sl.Sorted := False;\n"
          "    sl.Values['key'] := 'v 1';\n"
          "    R := R + '|' + sl.Values['KEY'] + '|' + sl.Names[3] + '|' + sl[3] + '|' + sl.Strings[0];\n"
          "    sl.Insert(0, 'first');\n"
          "    sl.Move(0, 4);\n"
          "    sl.Delete(0);\n"
          "    R := R + '|' + sl.CommaText + '|' + IntToStr(sl.IndexOf('CHERRY')) + "
          "IntToStr(sl.IndexOfName('Key'));\n"
          "    sl.Values['key'] := '';\n"
          "    R := R + '|' + IntToStr(sl.Count);\n"
          "  finally\n"
          "    sl.Free;\n"
          "  end;\n"
          "end."),
      "Apple,banana,cherry|03|2|v 1|key|key=v 1|Apple|banana,cherry,\"key=v 1\",first|12|3");
  // Text and CommaText parse quotes, blanks, empty items and every line break.
  EXPECT_EQ(Run("var sl, t: TStringList; R: String;\n"
                "begin\n"
                "  sl := TStringList.Create; t := TStringList.Create;\n"
                "  sl.CommaText := 'a, \"b c\",,\"d\"\"e\"';\n"
                "  R := IntToStr(sl.Count) + '[' + sl[1] + '][' + sl[2] + '][' + sl[3] + ']';\n"
                "  sl.Text := 'x' + Chr(13) + Chr(10) + 'y' + Chr(10) + 'z' + Chr(13);\n"
                "  t.Assign(sl);\n"
                "  R := R + IntToStr(t.Count) + t[2] + IntToStr(Length(t.Text));\n"
                "  sl.Free; t.Free\n"
                "end."),
            "4[b c][][d\"e]3z9");
}

// Each row runs its body against a freshly created TStringList and expects the run to stop with
// the given message.
TEST_F(Classes, StringListErrors) {
  struct Row {
    const char* body;
    const char* error;
  } rows[] = {
      {"sl.Add('a'); R := sl[5]", "List index out of bounds (5)"},
      {"R := sl[-1]", "List index out of bounds (-1)"},
      {"sl.Delete(0)", "List index out of bounds (0)"},
      {"sl.Insert(3, 'x')", "List index out of bounds (3)"},
      {"sl.Sorted := True; sl.Insert(0, 'x')", "Operation not allowed on sorted list"},
      {"sl.Sorted := True; sl.Duplicates := dupError; sl.Add('a'); sl.Add('A')",
       "String list does not allow duplicates"},
      {"sl.Free; sl.Add('x')", "Invalid object reference in 'ADD' (freed or unknown object)"},
      {"sl.Free; R := sl.ClassName", "Invalid object reference in 'CLASSNAME' (freed or unknown object)"},
      {"sl := nil; sl.Add('x')", "Cannot access 'Add' of a nil object"},
      {"sl.LoadFromFile(Dir + 'missing.txt')", "Cannot open file \""},
      {"sl.Assign(TCollection.Create)", "Cannot assign a TCollection to a TStringList"},
  };
  for (const Row& r : rows) {
    // The body sits between creating sl and end. Rows that free sl or set it to nil therefore
    // still start from a live list.
    const std::string out = Run(
        std::string("var sl: TStringList; R: String; begin sl := TStringList.Create; ") + r.body + " end.");
    // rfind(x, 0) == 0 tests for a prefix. A row may therefore give only the start of a message,
    // as the LoadFromFile row does, where the file path follows.
    EXPECT_EQ(out.rfind(std::string("ERR ") + r.error, 0), 0u) << r.body << " -> " << out;
  }
}

TEST_F(Classes, ListsCollectionsAndComponents) {
  // After Add(a), Add(b) and Insert(0, b), the list is b,a,b. IndexOf finds the first b at 0, and
  // Remove deletes that one and returns 0, leaving a,b. BoolToStr gives -1 for True and 0 for
  // False, so the two is checks and the comparison read -10-1. l[0] := b then Delete(1) leaves
  // only b, so IndexOf(a) is -1.
  EXPECT_EQ(
      Run("var l: TList; a: TObject; b: TStringList; R: String;\n"
          "begin\n"
          "  l := TList.Create; a := TObject.Create; b := TStringList.Create;\n"
          "  l.Add(a); l.Add(b); l.Insert(0, b);\n"
          "  R := IntToStr(l.IndexOf(b)) + IntToStr(l.Remove(b)) + IntToStr(l.Count) + l[1].ClassName;\n"
          "  R := R + ' ' + BoolToStr(b is TStrings) + BoolToStr(a is TStrings) + BoolToStr(l[0] = a);\n"
          "  l[0] := b; l.Delete(1);\n"
          "  R := R + ' ' + l[0].ClassName + IntToStr(l.IndexOf(a));\n"
          "  l.Clear; R := R + IntToStr(l.Count);\n"
          "  l.Free; a.Free; b.Free\n"
          "end."),
      "002TStringList -10-1 TStringList-10");
  // Freeing an item takes it out of its collection, so Count goes from 2 to 1 before Clear empties
  // it.
  EXPECT_EQ(Run("var c: TCollection; R: String;\n"
                "begin\n"
                "  c := TCollection.Create; c.Add; c.Add;\n"
                "  R := IntToStr(c.Count) + c[1].ClassName;\n"
                "  c[0].Free; R := R + IntToStr(c.Count);\n"
                "  c.Clear; R := R + IntToStr(c.Count);\n"
                "  c.Free\n"
                "end."),
            "2TCollectionItem10");
  // An owner frees what it owns; the owned one is gone afterwards.
  EXPECT_EQ(Run("var o, c: TComponent; R: String;\n"
                "begin\n"
                "  o := TComponent.Create(nil); c := TComponent.Create(o);\n"
                "  R := BoolToStr(c.Owner = o) + BoolToStr(o.Owner = nil);\n"
                "  o.Free;\n"
                "  R := R + c.ClassName\n"
                "end."),
            "ERR Invalid object reference in 'CLASSNAME' (freed or unknown object) | R=-1-1");
  // The list holds a single nil entry, so index 3 fails the bounds check before ClassName is
  // reached. R is still empty.
  EXPECT_EQ(Run("var l: TList; R: String; begin l := TList.Create; l.Add(nil); R := l[3].ClassName end."),
            "ERR List index out of bounds (3) | R=");
}

// In the file part, CopyFrom with count 0 copies the whole source and returns its 8 bytes. Writing
// to a stream opened with fmOpenRead fails with Stream write error. SaveToFile ends one, two and
// three each with CR LF, so b.txt is 3+2+3+2+5+2 = 17 bytes.
TEST_F(Classes, Streams) {
  // Write returns the bytes actually written, capped by the string's length: 5 + 1 = 6, with Size
  // and Position also 6. Reading 3 from position 1 gives ell. An oversized Read returns only the 2
  // bytes left, o!. Seek(-2, soFromEnd) answers 4. Writing at position 10 grows Size to 11, and
  // Clear brings it back to 0.
  EXPECT_EQ(Run("var m: TMemoryStream; s: String; R: String; n: Integer;\n"
                "begin\n"
                "  m := TMemoryStream.Create;\n"
                "  n := m.Write('hello world', 5) + m.Write('!', 100);\n"
                "  R := IntToStr(n) + IntToStr(m.Size) + IntToStr(m.Position);\n"
                "  m.Seek(1, soFromBeginning);\n"
                "  n := m.Read(s, 3);\n"
                "  R := R + ' ' + s + IntToStr(n);\n"
                "  n := m.Read(s, 2000000000);\n"
                "  R := R + ' ' + s + IntToStr(n) + IntToStr(m.Seek(-2, soFromEnd));\n"
                "  m.Position := 10; m.Write('x', 1);\n"
                "  R := R + ' ' + IntToStr(m.Size);\n"
                "  m.Clear; R := R + IntToStr(m.Size);\n"
                "  m.Free\n"
                "end."),
            "666 ell3 o!24 110");
  // A seek to before the start raises an error instead of being clamped to 0.
  EXPECT_EQ(Run("var m: TMemoryStream; R: String; begin m := TMemoryStream.Create; m.Seek(-1, 0) end."),
            "ERR Invalid stream position -1 | R=");
  // Origin 7 is none of soFromBeginning, soFromCurrent or soFromEnd, which are 0, 1 and 2.
  EXPECT_EQ(Run("var m: TMemoryStream; R: String; begin m := TMemoryStream.Create; m.Seek(0, 7) end."),
            "ERR Invalid seek origin 7 | R=");
  // Writing one byte at a position near two billion must raise the stream's own out-of-memory
  // error.
  EXPECT_EQ(Run("var m: TMemoryStream; R: String; begin m := TMemoryStream.Create; m.Position := 2000000000;"
                " m.Write('x', 1) end."),
            "ERR Out of memory while expanding memory stream | R=");

  // Files: write with fmCreate, copy into memory, read back line by line.
  EXPECT_EQ(Run("var f: TFileStream; m: TMemoryStream; sl: TStringList; R: String;\n"
                "begin\n"
                "  f := TFileStream.Create(Dir + 'a.txt', fmCreate);\n"
                "  f.Write('one' + Chr(13) + Chr(10) + 'two', 8);\n"
                "  f.Free;\n"
                "  f := TFileStream.Create(Dir + 'a.txt', fmOpenRead or fmShareDenyNone);\n"
                "  m := TMemoryStream.Create;\n"
                "  R := IntToStr(m.CopyFrom(f, 0)) + IntToStr(f.Size);\n"
                "  try f.Write('x', 1) except R := R + ' ' + ExceptionMessage end;\n"
                "  f.Free;\n"
                "  m.Position := 0;\n"
                "  sl := TStringList.Create; sl.LoadFromStream(m);\n"
                "  R := R + ' ' + sl.CommaText;\n"
                "  sl.Add('three'); sl.SaveToFile(Dir + 'b.txt');\n"
                "  m.LoadFromFile(Dir + 'b.txt');\n"
                "  R := R + ' ' + IntToStr(m.Size);\n"
                "  m.SaveToFile(Dir + 'c.txt'); sl.LoadFromFile(Dir + 'c.txt');\n"
                "  R := R + ' ' + sl[2];\n"
                "  m.Free; sl.Free\n"
                "end."),
            "88 Stream write error one,two 17 three");
  const std::string missing = Run(
      "var f: TFileStream; R: String; begin f := TFileStream.Create(Dir + 'none/x.txt', fmOpenRead) end.");
  // The directory none does not exist, so the open fails. The expected prefix carries the full
  // path in quotes and the closing period.
  EXPECT_EQ(missing.rfind("ERR Cannot open file \"" + dir.string() + "/none/x.txt\".", 0), 0u) << missing;
  // After Position := 1, only 2 of the 3 bytes remain, so asking CopyFrom for 5 raises a read
  // error.
  EXPECT_EQ(
      Run("var a, b: TMemoryStream; R: String; begin a := TMemoryStream.Create; b := TMemoryStream.Create;"
          " a.Write('abc', 3); a.Position := 1; b.CopyFrom(a, 5) end."),
      "ERR Stream read error | R=");
}

TEST_F(Classes, XmlDocuments) {
  // ch.Root climbs through band to the root, which gives report7band. Freeing the document frees
  // ch, so reading its Name raises and ' gone' is appended. After reloading, the text x="1" comes
  // back as Prop['x'] = '1', and height keeps its < and >. Find answers 0 for band and -1 for
  // none. Freeing it[0] removes memo from band, so Count is 0. first was inserted before band, so
  // the reloaded file has band at index 1 of 2.
  EXPECT_EQ(
      Run("var doc: TfsXMLDocument; it, ch: TfsXMLItem; ms: TMemoryStream; R: String;\n"
          "begin\n"
          "  doc := TfsXMLDocument.Create;\n"
          "  doc.Root.Name := 'report';\n"
          "  it := doc.Root.Add; it.Name := 'band'; it.Prop['height'] := '20 <cm>';\n"
          "  ch := TfsXMLItem.Create; ch.Name := 'memo'; ch.Text := 'x=\"1\"'; ch.Data := 7;\n"
          "  it.AddItem(ch);\n"
          "  R := ch.Root.Name + IntToStr(ch.Data) + ch.Parent.Name;\n"
          "  ms := TMemoryStream.Create;\n"
          "  doc.SaveToStream(ms);\n"
          "  doc.Free;\n"
          "  try R := R + ch.Name except R := R + ' gone' end;\n"
          "  doc := TfsXMLDocument.Create;\n"
          "  ms.Position := 0;\n"
          "  doc.LoadFromStream(ms);\n"
          "  it := doc.Root.FindItem('band');\n"
          "  R := R + ' ' + doc.Root.Name + IntToStr(doc.Root.Count) + ' ' + it.Prop['height'] + ' ' +\n"
          "    it[0].Prop['x'] + IntToStr(doc.Root.Find('band')) + IntToStr(doc.Root.Find('none'));\n"
          "  ch := TfsXMLItem.Create; ch.Name := 'first';\n"
          "  doc.Root.InsertItem(0, ch);\n"
          "  it[0].Free;\n"
          "  R := R + ' ' + doc.Root[0].Name + IntToStr(it.Count);\n"
          "  doc.SaveToFile(Dir + 'd.xml'); doc.Free;\n"
          "  doc := TfsXMLDocument.Create; doc.LoadFromFile(Dir + 'd.xml');\n"
          "  R := R + ' ' + doc.Root[1].Name + IntToStr(doc.Root.Count);\n"
          "  doc.Free; ms.Free\n"
          "end."),
      "report7band gone report1 20 <cm> 10-1 first0 band2");
  // A new document's root has no children, hence the bounds error on doc.Root[0]. Clear frees the
  // items it removes, so a reference kept from Add goes invalid. '<a><b></a>' is all 10 bytes
  // written, and its unmatched tags make loading fail.
  struct Row {
    const char* body;
    const char* error;
  } rows[] = {
      {"it := doc.Root.Add; it.AddItem(doc.Root)", "Cannot add an XML item to its own subtree"},
      {"it := doc.Root.Add; it.AddItem(it)", "Cannot add an XML item to its own subtree"},
      {"it := TfsXMLItem.Create; it.AddItem(doc.Root)", "Cannot move the root item of a document"},
      {"doc.Root.Free", "Cannot free the root item of a document"},
      {"it := doc.Root[0]", "List index out of bounds (0)"},
      {"doc.Root.InsertItem(5, TfsXMLItem.Create)", "List index out of bounds (5)"},
      {"it := doc.Root.Add; doc.Root.Clear; it.Name := 'x'", "Invalid object reference in 'NAME'"},
      {"ms := TMemoryStream.Create; ms.Write('<a><b></a>', 10); ms.Position := 0; doc.LoadFromStream(ms)",
       "Invalid file format"},
      {"doc.LoadFromFile(Dir + 'missing.xml')", "Cannot open file"},
  };
  for (const Row& r : rows) {
    const std::string out =
        Run(std::string("var doc: TfsXMLDocument; it: TfsXMLItem; ms: TMemoryStream; R: String; "
                        "begin doc := TfsXMLDocument.Create; ") +
            r.body + " end.");
    // Prefix match again, so rows such as Cannot open file need not spell out the path that
    // follows.
    EXPECT_EQ(out.rfind(std::string("ERR ") + r.error, 0), 0u) << r.body << " -> " << out;
  }
  // An object of the wrong class reached through a Variant is refused by the member.
  EXPECT_EQ(
      Run("var v: Variant; sl: TStringList; R: String; begin v := TList.Create; sl := v; sl.Add('x') end."),
      "ERR Object of class TList does not support 'ADD' | R=");
}

TEST_F(Classes, ConstantsAndEnumerations) {
  // Pins the numeric values of the file mode, seek origin, duplicate and orientation constants.
  // Each %d prints one of them as a plain integer, in the order listed.
  EXPECT_EQ(Run("var R: String; begin R := Format('%d %d %d %d %d %d %d %d %d %d', [fmCreate, fmOpenRead, "
                "fmOpenWrite, fmOpenReadWrite, fmShareExclusive, fmShareDenyWrite, fmShareDenyNone, "
                "soFromBeginning, soFromCurrent, soFromEnd]) + Format(' %d%d%d %d%d', [dupIgnore, dupAccept, "
                "dupError, poPortrait, poLandscape]) end."),
            "65535 0 1 2 16 32 64 0 1 2 012 01");
}
