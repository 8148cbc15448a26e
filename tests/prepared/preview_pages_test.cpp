/*
 * Tests the prepared page store. Pages and bands appended from template pages are stored as
 * differences against registered source pages, then rebuilt by InstantiatePage and compared with
 * the templates through text dumps of their properties. A Fixture loads a designer template,
 * points the store at a FakeEngine, prepares the store and registers the first report page. Tests
 * then append pages and objects, call Finish and read pages back. The engine's running and
 * finalPass flags steer caching and pass handling. Further tests cover whole-document saving and
 * reading, the file, page and picture caches, cut and paste, passes, logical numbers, anchors,
 * outline, editing, merging, and damaged or hand-written saved documents.
 */
#include "prepared/preview_pages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/strings.h"
#include "model/bands.h"
#include "model/pages.h"
#include "model/prop_stream.h"
#include "model/report.h"
#include "model/views.h"
#include "model/xml_serializer.h"

namespace lapora {
namespace {

// LAPORA_SOURCE_DIR anchors the path at the source tree, so the result does not depend on the
// current directory.
std::string DataPath(const std::string& name) {
  return std::string(LAPORA_SOURCE_DIR) + "/tests/model/data/" + name;
}

// Every published property of an object and its sub-objects, as text. The
// data binding is left out: the store's copies drop it on purpose.
void Dump(const TPersistent* obj, const std::string& prefix, std::string& out) {
  // Walks the class's property table in its order, so two objects of one class dump their
  // properties in the same sequence and equal strings mean equal textual values.
  for (const PropInfo& p : obj->ClassType().Props) {
    if (p.Name == "DataSet" || p.Name == "DataSetName" || p.Name == "DataField") continue;
    if (p.Kind == PropKind::Object) {
      // Skipped as a whole, sub-properties included, so neither of these two objects takes part in
      // the comparison.
      if (p.Name == "DisplayFormat" || p.Name == "Highlight") continue;  // created on demand
      // Sub-object properties get the owning property's name as prefix, for example Font.Name, and
      // a null sub-object adds no lines.
      if (const TPersistent* sub = p.GetObj(obj)) Dump(sub, prefix + std::string(p.Name) + ".", out);
      continue;
    }
    // Collections and component references stay out of the generic walk; the memo's display
    // formats are added by hand below.
    if (p.Kind == PropKind::Collection || p.Kind == PropKind::Component) continue;
    // GetPropText gives each value as text, so the comparison is of textual forms, one line per
    // property.
    out += prefix + std::string(p.Name) + "=" + GetPropText(obj, p) + "\n";
  }
  // Pictures add their graphic class and the hex of their bytes, so a picture that differs in a
  // single byte changes the dump.
  if (auto* pic = As<TfrxPictureData>(obj))
    out += prefix + "graphic=" + pic->GraphicClass + ":" + BytesToHex(pic->Data) + "\n";
  // Memo text and each display format are added explicitly, the formats under the F. prefix.
  if (auto* m = As<TfrxCustomMemoView>(obj)) {
    out += prefix + "text=" + Utf16ToUtf8(m->Text()) + "\n";
    for (int i = 0; i < m->Formats()->Count(); ++i) Dump(m->Formats()->Items(i), prefix + "F.", out);
  }
}

// Every object under root is headed by its class name and its parent's name, so a tree with an
// object of another class or under another parent gives a different string.
std::string DumpTree(const TfrxComponent* root) {
  std::string out;
  std::vector<TfrxComponent*> all;
  root->AllObjects(all);
  for (TfrxComponent* c : all) {
    // A parentless object writes an empty parent name.
    out += "-- " + std::string(c->ClassName()) + " parent=" + (c->Parent() ? c->Parent()->Name() : "") + "\n";
    Dump(c, "", out);
  }
  return out;
}

// Returns the first page of the report that is a report page, or null when the report has none.
TfrxReportPage* FirstReportPage(TfrxReport& r) {
  for (int i = 0; i < r.PagesCount(); ++i)
    if (auto* p = As<TfrxReportPage>(r.Pages(i))) return p;
  return nullptr;
}

// A stand-in for the band engine's state.
struct FakeEngine : TfrxPreviewPagesEngine {
  // Read through IsRunning; true makes the store build every page afresh, false lets
  // InstantiatePage use the page cache, as PageCacheKeepsTheMostRecentlyUsedPages shows.
  bool running = true;
  // Read through IsFinalPass; false makes appended objects carry base differences only, as
  // DoublePassWritesBaseDifferencesAndDiscardsTheFirstPass checks.
  bool finalPass = true;
  bool IsRunning() const override { return running; }
  bool IsFinalPass() const override { return finalPass; }
};

struct Fixture {
  TfrxReport report;
  // Declared after report so the report exists when the store is built with its address; members
  // are destroyed in reverse order, so the store goes before the report.
  TfrxPreviewPages pages{&report};
  FakeEngine engine;
  TfrxReportPage* page = nullptr;

  // Order matters: the engine is set and the store prepared before the source page is registered;
  // a failed load is reported without stopping the test.
  explicit Fixture(const char* file) {
    EXPECT_TRUE(report.LoadFromFile(DataPath(file), true));
    page = FirstReportPage(report);
    pages.Engine = &engine;
    pages.PrepareStore();
    pages.RegisterSourcePage(page);
  }
  // One prepared page holding every band of the template page.
  void AppendAll() {
    // AppendPage starts a new prepared page from the template; each top-level object of the
    // template, its bands, is then appended together with the objects it holds.
    pages.AppendPage(page);
    for (TfrxComponent* band : page->Objects()) pages.AppendObject(band);
  }
  void Finish() {
    // Preparation is finished while the engine still reports running; only then is running
    // cleared, which lets later reads use the page cache.
    pages.FinishPreparation();
    engine.running = false;
  }
};

// WriteTo writes the whole prepared document into the stream; the report's Compressed option
// decides whether it is packed, as SavedReportReadsBackByteForByte relies on.
std::string Save(TfrxPreviewPages& p) {
  std::ostringstream s;
  p.WriteTo(s);
  return s.str();
}

// ---------------------------------------------------------------- round trips

TEST(PreviewPages, PagesFromDesignerFixturesComeBackWithEveryProperty) {
  // Each fixture gets exactly one prepared page, so InstantiatePage(0) must rebuild the whole
  // template tree with equal dumps and the template page's name.
  for (const char* file : {"invoice.fr3", "master_detail.fr3", "pictures.fr3"}) {
    SCOPED_TRACE(file);
    Fixture f(file);
    f.AppendAll();
    f.Finish();
    ASSERT_EQ(f.pages.PageCount(), 1);
    TfrxReportPage* got = f.pages.InstantiatePage(0);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(DumpTree(got), DumpTree(f.page));
    EXPECT_EQ(got->Name(), f.page->Name());
  }
}

// Every published property, stored or not, of an object and its sub-objects.
void FullDump(const TPersistent* obj, const std::string& prefix, std::string& out) {
  // Unlike Dump, nothing is skipped by name: data bindings, DisplayFormat, Highlight and component
  // references all appear, and memos add their line count plus every format and highlight under
  // C.; only collections stay out of the generic walk.
  for (const PropInfo& p : obj->ClassType().Props) {
    if (p.Kind == PropKind::Object) {
      if (const TPersistent* sub = p.GetObj(obj)) FullDump(sub, prefix + std::string(p.Name) + ".", out);
      continue;
    }
    if (p.Kind == PropKind::Collection) continue;
    out += prefix + std::string(p.Name) + "=" + GetPropText(obj, p) + "\n";
  }
  if (auto* m = As<TfrxCustomMemoView>(obj)) {
    // Memo.size() counts the lines of the memo's text list.
    out += prefix + "lines=" + std::to_string(m->Memo.size()) + "\n";
    for (const TfrxCollection* c : {static_cast<const TfrxCollection*>(m->Formats()),
                                    static_cast<const TfrxCollection*>(m->Highlights())})
      for (int i = 0; i < c->Count(); ++i) FullDump(c->Items(i), prefix + "C.", out);
  }
}

// The element of `name` among the descendants of a saved source page.
TfrxXMLItem* FindNamed(TfrxXMLItem* item, const std::string& name) {
  // Depth first in document order: a child is tested before its descendants and before the next
  // sibling, so the first match is returned; item itself is never tested, and no match gives null.
  for (int i = 0; i < item->Count(); ++i) {
    TfrxXMLItem* c = item->Items(i);
    if (c->Prop("Name") == name) return c;
    if (TfrxXMLItem* f = FindNamed(c, name)) return f;
  }
  return nullptr;
}

// A page read back equals, property for property, what the template reader
// makes of the saved form: each object created from its source object's
// saved attributes followed by its differences. Pages are built for every
// page of the designer-saved templates, with objects changed in between;
// pages from the third on go through the file cache.
TEST(PreviewPages, InstancesEqualAFreshReadOfTheirSavedForm) {
  const char* files[] = {"invoice.fr3", "master_detail.fr3", "pictures.fr3",
                         "base.fr3",    "inherited.fr3",     "old_version.fr3"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    TfrxReport report;
    ASSERT_TRUE(report.LoadFromFile(DataPath(file), true));
    // UseFileCache with MaxMemSize 0 puts every page over the memory limit, so from the third page
    // on pages go to the temporary file, the first two staying in memory.
    report.EngineOptions()->UseFileCache = true;
    report.EngineOptions()->MaxMemSize = 0;
    TfrxPreviewPages pages(&report);
    FakeEngine engine;
    pages.Engine = &engine;
    pages.PrepareStore();
    std::vector<TfrxReportPage*> sources;
    for (int i = 0; i < report.PagesCount(); ++i)
      if (auto* p = As<TfrxReportPage>(report.Pages(i))) sources.push_back(p);
    for (TfrxReportPage* p : sources) pages.RegisterSourcePage(p);
    // Three rounds: round 0 appends the templates as loaded, and after each round every memo is
    // changed, so rounds 1 and 2 carry differences; TagStr includes the round number, so the two
    // rounds differ from each other.
    for (int round = 0; round < 3; ++round) {
      for (TfrxReportPage* p : sources) {
        pages.AppendPage(p);
        for (TfrxComponent* band : p->Objects()) pages.AppendObject(band);
      }
      // The later rounds carry differences in every memo, each round others.
      std::vector<TfrxComponent*> all;
      for (TfrxReportPage* p : sources) p->AllObjects(all);
      for (TfrxComponent* c : all)
        if (auto* m = As<TfrxCustomMemoView>(c)) {
          // The ampersand, angle brackets and line break make the saved attribute need escaping
          // and hold more than one line.
          m->SetText(u"changed & <" + Utf8ToUtf16(m->Name()) + u">\r\nline");
          m->SetLeft(m->Left() + 3.25);
          m->Font()->SetStyle(fsItalic);
          m->SetParentFont(false);
          m->Frame()->Typ = ftLeft | ftTop;
          m->HAlign = TfrxHAlign::haRight;
          m->TagStr = "tag " + m->Name() + std::to_string(round);
          // A 300-character value with an ampersand tests long and escaped attribute values.
          m->Hyperlink()->Value = std::string(300, 'h') + "&" + m->Name();  // a long value
        }
    }
    pages.FinishPreparation();
    engine.running = false;
    std::ostringstream saved;
    pages.WriteTo(saved);
    TfrxXMLDocument doc;
    // The saved document is parsed again to pair each page element with its dictionary alias and
    // its source element.
    doc.LoadFromString(saved.str());
    TfrxXMLItem* dict = doc.Root()->FindItem("dictionary");
    TfrxXMLItem* sourceItems = doc.Root()->FindItem("sourcepages");
    TfrxXMLItem* pageItems = doc.Root()->FindItem("previewpages");
    ASSERT_EQ(pageItems->Count(), pages.PageCount());
    int compared = 0;
    for (int i = 0; i < pages.PageCount(); ++i) {
      TfrxReportPage* got = pages.InstantiatePage(i);
      ASSERT_NE(got, nullptr);
      // A detached copy of the page read back, used only as the top parent for freshly read
      // objects, so they sit under a page as the instance's objects do.
      TfrxReportPage ref(nullptr);
      ref.Assign(*got);
      TfrxXMLSerializer ser(&report);
      // Walks the saved page element and the page read back side by side.
      std::vector<std::tuple<TfrxComponent*, TfrxComponent*, std::string>> pairs;
      // Each entry holds a saved element, the instance object built from it, and the fresh parent
      // under which that element's children are read.
      std::vector<std::tuple<TfrxXMLItem*, TfrxComponent*, TfrxComponent*>> stack{
          {pageItems->Items(i), got, &ref}};
      while (!stack.empty()) {
        auto [item, inst, refParent] = stack.back();
        stack.pop_back();
        // Each saved element must have one child element per instance child, in the same order, so
        // the k-th element pairs with the k-th object.
        ASSERT_EQ(static_cast<int>(inst->Objects().size()), item->Count());
        for (int k = 0; k < item->Count(); ++k) {
          TfrxXMLItem* el = item->Items(k);
          TfrxComponent* obj = inst->Objects()[static_cast<std::size_t>(k)];
          // Element names are aliases; the dictionary maps each to a name of the form
          // PageN.ObjectName.
          const std::string source = dict->Items(dict->Find(el->Name))->Prop("name");
          const std::size_t dot = source.find('.');
          // substr(4, dot - 4) takes the digits after the four-letter Page prefix:
          // Page0.ReportTitle1 gives source page 0, where ReportTitle1 is then searched.
          TfrxXMLItem* srcEl =
              FindNamed(sourceItems->Items(std::stoi(source.substr(4, dot - 4))), source.substr(dot + 1));
          ASSERT_NE(srcEl, nullptr) << source;
          // The fresh object is created from the source element's class, then read from the source
          // attributes followed by the page element's attributes in one string.
          auto* fresh = static_cast<TfrxComponent*>(FindClass(srcEl->Name)->Create(nullptr));
          fresh->SetParent(refParent);
          ser.XMLToObj(srcEl->Text + " " + el->Text, fresh);
          // Pictures come from the picture cache, not from the attributes.
          if (auto* pv = As<TfrxPictureView>(fresh)) pages.PictureCache().Get(pv->ImageIndex, *pv->Picture());
          pairs.emplace_back(obj, fresh, source + " on page " + std::to_string(i));
          stack.emplace_back(el, obj, fresh);
        }
      }
      // References are resolved only once every object of the page has been read, since one object
      // may point at another read later.
      ser.FixupReferences();
      for (auto& [obj, fresh, where] : pairs) {
        std::string a, b;
        FullDump(obj, "", a);
        FullDump(fresh, "", b);
        EXPECT_EQ(a, b) << where;
        ++compared;
      }
      // Clearing the cache makes the next InstantiatePage build its page from the store again.
      pages.ClearCache();
    }
    EXPECT_GT(compared, 0);
    // A count above zero shows that pages really went through the file cache.
    EXPECT_GT(pages.PagesUnloaded, 0u);

    // An instance changed by its reader leaves the next one of the same
    // alias untouched.
    TfrxReportPage* first = pages.InstantiatePage(0);
    std::vector<TfrxComponent*> firstAll;
    first->AllObjects(firstAll);
    std::string before;
    for (TfrxComponent* c : firstAll) FullDump(c, "", before);
    for (TfrxComponent* c : firstAll) {
      c->SetTop(c->Top() + 99);
      c->Font()->SetName("Courier New");
      if (auto* v = As<TfrxView>(c)) {
        v->Frame()->SetWidth(7);
        v->Hyperlink()->Value = "x";
      }
      if (auto* m = As<TfrxCustomMemoView>(c)) m->SetText(u"mutated");
    }
    pages.ClearCache();
    std::vector<TfrxComponent*> againAll;
    pages.InstantiatePage(0)->AllObjects(againAll);
    std::string after;
    for (TfrxComponent* c : againAll) FullDump(c, "", after);
    EXPECT_EQ(after, before);
  }
}

// Changes to a memo's text, with quotes, ampersand, angle brackets, a line break and a non-ASCII
// letter, and to its font, frame, fill, alignment, hyperlink and visibility, and to a band's
// height, must all come back.
TEST(PreviewPages, ChangedObjectsComeBackChanged) {
  Fixture f("invoice.fr3");
  auto* memo = As<TfrxMemoView>(f.report.FindObject("Memo3"));
  auto* band = As<TfrxBand>(f.report.FindObject("GroupHeader1"));
  ASSERT_TRUE(memo && band);
  memo->SetText(u"Pelanggan \"A\" & <B>\r\nbaris dua ü");
  memo->SetLeft(12.5);
  memo->Font()->SetStyle(fsBold | fsItalic);
  memo->Font()->SetColor(255);
  memo->Frame()->Typ = ftLeft | ftBottom;
  memo->Frame()->SetWidth(2.5);
  memo->SetFillType(TfrxFillType::ftGradient);
  memo->HAlign = TfrxHAlign::haCenter;
  memo->Hyperlink()->Value = "https://example.org/?a=1&b=2";
  memo->Visibility = vsPreview | vsExport;
  band->SetHeight(40);
  f.pages.AppendPage(f.page);
  for (TfrxComponent* b : f.page->Objects()) f.pages.AppendObject(b);
  f.Finish();
  TfrxReportPage* got = f.pages.InstantiatePage(0);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(DumpTree(got), DumpTree(f.page));
}

TEST(PreviewPages, SavedReportReadsBackByteForByte) {
  // The same round trip runs once plain and once compressed.
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed);
    Fixture f("pictures.fr3");
    f.report.ReportOptions()->Compressed = compressed;
    for (int i = 0; i < 3; ++i) f.AppendAll();
    // Anchors and outline items take the current page, the third; anchor names match regardless of
    // case, so FIRST finds first, and the page comes back 1-based as 3.
    f.pages.AddAnchor("first", 10.4);
    f.pages.Outline()->AddItem("Bab & \"1\"", 20);
    f.Finish();
    const std::string before = DumpTree(f.pages.InstantiatePage(2));
    const std::string saved = Save(f.pages);
    if (compressed) {
      // The compressed form must begin with the two-byte header checked here.
      EXPECT_EQ(saved.substr(0, 2), "\x1F\x8B");
    }

    TfrxReport other;
    other.ReportOptions()->Compressed = compressed;
    TfrxPreviewPages back(&other);
    std::istringstream in(saved);
    // Read into a store of another report, so nothing comes from the first report's objects.
    back.ReadFrom(in);
    EXPECT_EQ(back.PageCount(), 3);
    // Saving what was read gives the same bytes, so reading keeps everything the writer emits.
    EXPECT_EQ(Save(back), saved);
    EXPECT_EQ(DumpTree(back.InstantiatePage(2)), before);
    EXPECT_EQ(back.GetAnchorPage("FIRST"), 3);
    std::string text;
    int page = -1, top = -1;
    // The outline item added on the third page reads back as page 2, counted from 0, unlike the
    // anchor page above.
    back.Outline()->GetItem(0, text, page, top);
    EXPECT_EQ(text, "Bab & \"1\"");
    EXPECT_EQ(page, 2);
    EXPECT_EQ(top, 20);
  }
}

TEST(PreviewPages, SavedDocumentHasTheDocumentedSections) {
  Fixture f("invoice.fr3");
  f.AppendAll();
  f.Finish();
  const std::string saved = Save(f.pages);
  TfrxXMLDocument doc;
  doc.LoadFromString(saved);
  ASSERT_EQ(doc.Root()->Name, "preparedreport");
  for (const char* s :
       {"previewpages", "logicalpagenumbers", "report", "sourcepages", "dictionary", "picturecache"})
    EXPECT_GE(doc.Root()->Find(s), 0) << s;
  TfrxXMLItem* pageItem = doc.Root()->FindItem("previewpages")->Items(0);
  // Page elements are named page followed by a 0-based index.
  EXPECT_EQ(pageItem->Name, "page0");
  // The first band is written under its alias with its top always present.
  EXPECT_EQ(pageItem->Items(0)->Name, "b1");
  // The band's element carries t, the attribute for its top.
  EXPECT_TRUE(pageItem->Items(0)->PropExists("t"));
  TfrxXMLItem* memo = pageItem->Items(0)->Items(0);
  EXPECT_EQ(memo->Name, "m1");
  // The text is written even when it equals the template's.
  EXPECT_EQ(memo->Prop("u"), "INVOICE [Company]");
  // No l attribute, since the memo's left equals the template's; apart from the text, only
  // differing properties are written.
  EXPECT_FALSE(memo->PropExists("l"));
  TfrxXMLItem* dict = doc.Root()->FindItem("dictionary");
  EXPECT_EQ(dict->Items(0)->Name, "b1");
  // Dictionary entries map each alias to PageIndex.ObjectName: b1 is ReportTitle1 on source page
  // 0.
  EXPECT_EQ(dict->Items(0)->Prop("name"), "Page0.ReportTitle1");
  TfrxXMLItem* rep = doc.Root()->FindItem("report")->Items(0);
  EXPECT_EQ(rep->Name, "TfrxReport");
  // Report options are saved with dotted names for sub-properties.
  EXPECT_TRUE(rep->PropExists("PreviewOptions.OutlineWidth"));
}

// ---------------------------------------------------------------- differences

TEST(PreviewPages, DifferencesFollowTheToleranceAndAlwaysCarryText) {
  Fixture f("invoice.fr3");
  auto* memo = As<TfrxMemoView>(f.report.FindObject("Memo5"));
  ASSERT_NE(memo, nullptr);
  f.pages.AppendPage(f.page);
  const double left = memo->Left();
  // An offset of 0.00005 writes no l attribute while 0.5 writes one, so left is compared with a
  // tolerance lying between the two.
  memo->SetLeft(left + 0.00005);  // below the tolerance
  f.pages.AppendObject(memo->Parent());
  memo->SetLeft(left + 0.5);
  f.pages.AppendObject(memo->Parent());
  // Read straight from the store's XML before preparation ends; each AppendObject added one band
  // element, and the memo is the second child in each.
  TfrxXMLItem* pageItem = f.pages.XML().Root()->FindItem("previewpages")->Items(0);
  TfrxXMLItem* first = pageItem->Items(0)->Items(1);
  TfrxXMLItem* second = pageItem->Items(1)->Items(1);
  EXPECT_FALSE(first->PropExists("l"));
  EXPECT_TRUE(second->PropExists("l"));
  EXPECT_TRUE(first->PropExists("u"));
  // Exactly one display format travels with the memo.
  EXPECT_EQ(first->Prop("DisplayFormat.FormatStr"), "%2.2n");
}

// Aliases are numbered per kind across every registered source page, and runtime objects join the
// same numbering.
TEST(PreviewPages, AliasesAreUniqueAcrossSourcePagesAndRuntimeObjects) {
  TfrxReport r;
  auto* p1 = new TfrxReportPage(&r);
  p1->SetName("Page1");
  auto* p2 = new TfrxReportPage(&r);
  p2->SetName("Page2");
  auto* b1 = new TfrxMasterData(p1);
  b1->SetName("Band1");
  auto* m1 = new TfrxMemoView(b1);
  m1->SetName("MemoA");
  auto* b2 = new TfrxMasterData(p2);
  b2->SetName("Band2");
  auto* m2 = new TfrxMemoView(b2);
  m2->SetName("MemoB");
  TfrxPreviewPages pages(&r);
  pages.RegisterSourcePage(p1);
  pages.RegisterSourcePage(p2);
  pages.AppendPage(p2);
  auto* extra = new TfrxMemoView(nullptr);  // made at run time, outside the report's names
  extra->SetName("MemoB");                  // taken on the last source page
  extra->SetParent(b2);
  extra->SetText(u"late");
  // Registering the runtime object gives it an alias of its own, next after those of the source
  // pages.
  pages.RegisterRuntimeObject(extra);
  pages.AppendObject(b2);
  TfrxXMLItem* pageItem = pages.XML().Root()->FindItem("previewpages")->Items(0);
  // The page element is named after its source page's index: Page2 was registered second, so index
  // 1.
  EXPECT_EQ(pageItem->Name, "page1");
  ASSERT_EQ(pageItem->Items(0)->Count(), 2);
  EXPECT_EQ(pageItem->Items(0)->Name, "b2");
  EXPECT_EQ(pageItem->Items(0)->Items(0)->Name, "m2");
  // MemoA took m1 and MemoB m2, so the runtime memo gets m3 although its name repeats MemoB.
  EXPECT_EQ(pageItem->Items(0)->Items(1)->Name, "m3");
  TfrxReportPage* got = pages.InstantiatePage(0);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->Name(), "Page2");
  auto* late = As<TfrxMemoView>(got->Objects()[0]->Objects()[1]);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->Text(), u"late");
  // The runtime memo comes back with its text but named Memo1, not its duplicate name MemoB.
  EXPECT_EQ(late->Name(), "Memo1");
}

// ---------------------------------------------------------------- caches

TEST(PreviewPages, FileCacheMovesPagesOutAndBringsThemBackIntact) {
  Fixture f("invoice.fr3");
  f.report.EngineOptions()->UseFileCache = true;
  f.report.EngineOptions()->MaxMemSize = 0;  // every page past the limit
  auto* memo = As<TfrxMemoView>(f.report.FindObject("Memo4"));
  std::vector<std::string> dumps;
  // Twelve pages, each with a different Memo4 text; the template's dump after each append is that
  // page's expected result.
  for (int i = 0; i < 12; ++i) {
    memo->SetText(u"row " + Utf8ToUtf16(std::to_string(i)));
    f.AppendAll();
    dumps.push_back(DumpTree(f.page));
  }
  EXPECT_GT(f.pages.PagesUnloaded, 0u);
  const std::string temp = f.pages.XML().TempFileName();
  ASSERT_FALSE(temp.empty());
  EXPECT_TRUE(std::filesystem::exists(temp));
  TfrxXMLItem* pagesItem = f.pages.XML().Root()->FindItem("previewpages");
  // The first two pages always stay in memory.
  EXPECT_TRUE(pagesItem->Items(0)->Loaded);
  EXPECT_TRUE(pagesItem->Items(1)->Loaded);
  // Page 5 lies past the first two, so it has been moved to the temporary file.
  EXPECT_FALSE(pagesItem->Items(5)->Loaded);
  f.Finish();
  // Reading every page back, as writers do, keeps the moved pages out of
  // memory; after the last page joined them the file no longer grows,
  // however often pages are read.
  std::uintmax_t fileSize = 0;
  for (int round = 0; round < 3; ++round) {
    // The size is taken after the first full reading round; rounds 1 and 2 must leave it
    // unchanged.
    if (round == 1) fileSize = std::filesystem::file_size(temp);
    for (int i = 0; i < 12; ++i) {
      EXPECT_EQ(DumpTree(f.pages.InstantiatePage(i)), dumps[static_cast<std::size_t>(i)]) << i;
      f.pages.ClearCache();
    }
    // After each round pages 2 to 11 are out of memory again.
    for (int i = 2; i < 12; ++i) EXPECT_FALSE(pagesItem->Items(i)->Loaded) << i;
  }
  EXPECT_EQ(std::filesystem::file_size(temp), fileSize);
  // ResetStore deletes the temporary file.
  f.pages.ResetStore();
  EXPECT_FALSE(std::filesystem::exists(temp));
}

// Even with MaxMemSize 0, two pages never leave memory and no temporary file is created.
TEST(PreviewPages, OnePageReportNeverMovesItsPage) {
  Fixture f("invoice.fr3");
  f.report.EngineOptions()->UseFileCache = true;
  f.report.EngineOptions()->MaxMemSize = 0;
  f.AppendAll();
  f.AppendAll();
  EXPECT_EQ(f.pages.PagesUnloaded, 0u);
  EXPECT_TRUE(f.pages.XML().TempFileName().empty());
}

// PagesInCache 2 limits how many built pages are kept; PagesBuilt counts real builds, so hits
// leave it unchanged.
TEST(PreviewPages, PageCacheKeepsTheMostRecentlyUsedPages) {
  Fixture f("invoice.fr3");
  f.report.PreviewOptions()->PagesInCache = 2;
  for (int i = 0; i < 4; ++i) f.AppendAll();
  f.Finish();
  TfrxReportPage* p0 = f.pages.InstantiatePage(0);
  f.pages.InstantiatePage(1);
  EXPECT_EQ(f.pages.PagesBuilt, 2u);
  EXPECT_EQ(f.pages.InstantiatePage(0), p0);  // a hit: not built again
  EXPECT_EQ(f.pages.PagesBuilt, 2u);
  f.pages.InstantiatePage(2);  // evicts page 1, the least recently used
  EXPECT_EQ(f.pages.InstantiatePage(0), p0);
  EXPECT_EQ(f.pages.PagesBuilt, 3u);
  // Trace: after 0 and 1 are built, touching 0 leaves 1 least recent; building 2 evicts 1 for a
  // count of 3; 0 is still a hit; 1 is built again for 4, evicting 2.
  f.pages.InstantiatePage(1);
  EXPECT_EQ(f.pages.PagesBuilt, 4u);
  // While the engine runs, pages are always built afresh.
  f.engine.running = true;
  // A page in the cache is still built again while the engine runs, raising the count to 5.
  f.pages.InstantiatePage(1);
  EXPECT_EQ(f.pages.PagesBuilt, 5u);
}

TEST(PreviewPages, PicturesAreStoredOnceAndReadBackExactly) {
  // Runs with the picture cache kept in memory and kept in a file.
  for (bool inFile : {false, true}) {
    SCOPED_TRACE(inFile);
    TfrxReport report;
    ASSERT_TRUE(report.LoadFromFile(DataPath("pictures.fr3"), true));
    report.PreviewOptions()->PictureCacheInFile = inFile;
    TfrxPreviewPages pages(&report);
    pages.PrepareStore();
    TfrxReportPage* page = FirstReportPage(report);
    pages.RegisterSourcePage(page);
    std::vector<std::string> originals;
    for (const char* n : {"Picture1", "Picture2", "Picture3"}) {
      auto* pv = As<TfrxPictureView>(report.FindObject(n));
      // Each picture is recorded as its graphic class plus its raw data, taken from the template
      // before any page is appended.
      originals.push_back(pv->Picture()->GraphicClass + ":" + pv->Picture()->Data);
    }
    for (int i = 0; i < 3; ++i) {
      pages.AppendPage(page);
      for (TfrxComponent* b : page->Objects()) pages.AppendObject(b);
    }
    // Three pages of three pictures each still give three cache entries: each picture is stored
    // once and shared by its appearances.
    EXPECT_EQ(pages.PictureCache().Count(), 3);
    pages.FinishPreparation();
    for (int i = 0; i < 3; ++i) {
      TfrxReportPage* got = pages.InstantiatePage(i);
      ASSERT_NE(got, nullptr);
      const auto& band = got->Objects()[0]->Objects();
      for (int k = 0; k < 3; ++k) {
        auto* pv = As<TfrxPictureView>(band[static_cast<std::size_t>(k)]);
        ASSERT_NE(pv, nullptr);
        EXPECT_EQ(pv->Picture()->GraphicClass + ":" + pv->Picture()->Data,
                  originals[static_cast<std::size_t>(k)]);
      }
    }
    // ResetStore releases the store, including any picture cache file.
    pages.ResetStore();
  }
}

// ---------------------------------------------------------------- engine operations

TEST(PreviewPages, CutAndPasteMovesTheTailToNewPositions) {
  Fixture f("invoice.fr3");
  f.pages.AppendPage(f.page);
  auto* gh = f.report.FindObject("GroupHeader1");
  auto* md = f.report.FindObject("MasterData1");
  f.pages.AppendObject(f.report.FindObject("PageHeader1"));
  gh->SetTop(500);
  f.pages.AppendObject(gh);
  md->SetTop(530);
  f.pages.AppendObject(md);
  // CutTail(1) leaves only the first appended band, the page header, on the current page.
  EXPECT_EQ(f.pages.CutTail(1), 3);
  EXPECT_EQ(f.pages.ObjectCount(), 1);
  f.pages.AppendPage(f.page);
  EXPECT_EQ(f.pages.ObjectCount(), 0);
  // PasteTail(0, 100) places the cut bands on the new page so that the first lands at 100: group
  // header 500 to 100, master data 530 to 130, keeping their 30-unit gap.
  f.pages.PasteTail(0, 100);
  ASSERT_EQ(f.pages.ObjectCount(), 2);
  EXPECT_DOUBLE_EQ(f.pages.LowestBandBottom(0), 130 + md->Height());
  // No cutted element remains in the document after pasting.
  EXPECT_LT(f.pages.XML().Root()->Find("cutted"), 0);
  f.Finish();
  TfrxReportPage* got = f.pages.InstantiatePage(1);
  EXPECT_DOUBLE_EQ(got->Objects()[0]->Top(), 100);
  EXPECT_DOUBLE_EQ(got->Objects()[1]->Top(), 130);
  // The master data band comes back with both objects it holds.
  EXPECT_EQ(got->Objects()[1]->Objects().size(), 2u);
}

TEST(PreviewPages, LowestBandBottomSkipsFootersAndOtherColumns) {
  Fixture f("invoice.fr3");
  f.pages.AppendPage(f.page);
  EXPECT_DOUBLE_EQ(f.pages.LowestBandBottom(0), 0);  // nothing yet: the remembered last Y
  auto* footer = f.report.FindObject("PageFooter1");
  auto* md = f.report.FindObject("MasterData1");
  auto* title = f.report.FindObject("ReportTitle1");
  f.pages.AppendObject(title);
  // The page footer at 1000 lies lower but is not counted.
  footer->SetTop(1000);
  f.pages.AppendObject(footer);
  // Moving the master data to left 300 puts it in another column.
  md->SetLeft(300);
  md->SetTop(400);
  f.pages.AppendObject(md);
  EXPECT_DOUBLE_EQ(f.pages.LowestBandBottom(0), 400 + md->Height());
  // Another column: only that column's bands and the title count.
  EXPECT_DOUBLE_EQ(f.pages.LowestBandBottom(5), title->Top() + title->Height());
  // For column 300 the master data bottom counts, as on the first call.
  EXPECT_DOUBLE_EQ(f.pages.LowestBandBottom(300), 400 + md->Height());
}

TEST(PreviewPages, DoublePassWritesBaseDifferencesAndDiscardsTheFirstPass) {
  Fixture f("invoice.fr3");
  f.report.EngineOptions()->DoublePass = true;
  f.engine.finalPass = false;
  // StartPass marks the point where DiscardFirstPass later cuts back, here both appended pages and
  // the outline item.
  f.pages.StartPass();
  auto* memo = As<TfrxMemoView>(f.report.FindObject("Memo1"));
  f.AppendAll();
  f.AppendAll();
  TfrxXMLItem* pagesItem = f.pages.XML().Root()->FindItem("previewpages");
  // In the first pass the memo element carries no u attribute for its text.
  EXPECT_FALSE(pagesItem->Items(0)->Items(0)->Items(0)->PropExists("u"));  // base differences only
  f.pages.Outline()->AddItem("x", 0);
  f.pages.DiscardFirstPass();
  EXPECT_EQ(f.pages.PageCount(), 0);
  // With all pages gone no page is current, shown as -1.
  EXPECT_EQ(f.pages.CurPage(), -1);
  f.engine.finalPass = true;
  f.pages.StartPass();
  memo->SetText(u"final");
  f.AppendAll();
  EXPECT_EQ(f.pages.PageCount(), 1);
  // The outline item added during the first pass is gone as well.
  EXPECT_EQ(f.pages.XML().Root()->FindItem("outline")->Count(), 0);
  f.Finish();
  EXPECT_EQ(As<TfrxMemoView>(f.pages.InstantiatePage(0)->Objects()[0]->Objects()[0])->Text(), u"final");
}

// Only what came after StartPass is removed: the first page stays current as page 0 with all its
// bands, while the band appended after StartPass and the second page are gone.
TEST(PreviewPages, DiscardFirstPassKeepsWhatCameBeforeThePass) {
  Fixture f("invoice.fr3");
  f.AppendAll();
  f.pages.StartPass();
  f.pages.AppendObject(f.report.FindObject("MasterData1"));
  f.AppendAll();
  f.pages.DiscardFirstPass();
  EXPECT_EQ(f.pages.PageCount(), 1);
  EXPECT_EQ(f.pages.CurPage(), 0);
  EXPECT_EQ(f.pages.ObjectCount(), static_cast<int>(f.page->Objects().size()));
}

// CloseLogicalGroup ends a group, and numbers restart at 1 in each: pages 1 and 2 form a group of
// 2, pages 3 to 5 a group of 3, and while the second group is open the current page reads 3.
TEST(PreviewPages, LogicalPageNumbersFollowGroups) {
  Fixture f("invoice.fr3");
  f.pages.StartPass();
  f.AppendAll();
  f.AppendAll();
  f.pages.CloseLogicalGroup();
  f.AppendAll();
  f.AppendAll();
  f.AppendAll();
  EXPECT_EQ(f.pages.LogicalPageNumber(), 3);
  f.pages.CloseLogicalGroup();
  const int expected[][2] = {{1, 2}, {2, 2}, {1, 3}, {2, 3}, {3, 3}};
  for (int i = 0; i < 5; ++i) {
    f.pages.SetCurPage(i);
    EXPECT_EQ(f.pages.LogicalPageNumber(), expected[i][0]) << i;
    EXPECT_EQ(f.pages.LogicalPageTotal(), expected[i][1]) << i;
  }
}

TEST(PreviewPages, AnchorsAndOutline) {
  Fixture f("invoice.fr3");
  // An anchor that was never added gives page 1.
  EXPECT_EQ(f.pages.GetAnchorPage("never"), 1);
  f.AppendAll();
  f.pages.AddAnchor("a", 10.5);
  f.AppendAll();
  f.pages.AddAnchor("A", 20);
  f.pages.AddAnchor("b", 30);
  f.pages.AddAnchor("c", 50);
  EXPECT_EQ(f.pages.GetAnchorPage("a"), 2);  // the last match wins
  // Four anchors were added, indexes 0 to 3.
  EXPECT_EQ(f.pages.LastAnchorIndex(), 3);
  // Anchors after index 1 are moved so that the first lands at top 5, keeping their gaps: b 30 to
  // 5, c 50 to 25.
  f.pages.ShiftAnchorsAfter(1, 5);
  TfrxXMLItem* anchors = f.pages.XML().Root()->FindItem("anchors");
  EXPECT_EQ(anchors->Items(0)->Prop("top"), "10");  // round half to even
  EXPECT_EQ(anchors->Items(2)->Prop("page"), "2");
  EXPECT_EQ(anchors->Items(2)->Prop("top"), "5");
  EXPECT_EQ(anchors->Items(3)->Prop("top"), "25");

  TfrxOutline* o = f.pages.Outline();
  o->AddItem("Top", 0);
  o->AddItem("Child 1", 10);
  // Child 2 is added under Top after the level goes back up; Grandchild then goes under Child 2.
  o->LevelUp();
  o->AddItem("Child 2", 30);
  o->AddItem("Grandchild", 40);
  o->LevelRoot();
  EXPECT_EQ(o->Count(), 1);
  o->LevelDown(0);
  EXPECT_EQ(o->Count(), 2);
  EXPECT_EQ(o->GetCurPosition(), 1);
  // Child 2 moves from 30 to 5 and its Grandchild from 40 to 15, the same 25-unit shift.
  o->ShiftItems(o->CurItem(), 0, 5);
  std::string text;
  int page = 0, top = 0;
  o->GetItem(1, text, page, top);
  EXPECT_EQ(text, "Child 2");
  EXPECT_EQ(page, 2);
  EXPECT_EQ(top, 5);
  o->LevelDown(1);
  o->GetItem(0, text, page, top);
  EXPECT_EQ(page, 2);
  EXPECT_EQ(top, 15);
  o->LevelUp();
  o->LevelUp();
  o->LevelUp();  // stays at the root
  EXPECT_EQ(o->Count(), 1);
}

TEST(PreviewPages, EditingAndMerging) {
  Fixture f("invoice.fr3");
  f.AppendAll();
  f.AppendAll();
  f.pages.AddAnchor("x", 1);
  f.pages.Outline()->AddItem("o", 2);
  f.Finish();
  // InsertEmptyPage(1) adds a page without objects at index 1, and RemovePage(1) takes it out
  // again.
  f.pages.InsertEmptyPage(1);
  EXPECT_EQ(f.pages.PageCount(), 3);
  EXPECT_TRUE(f.pages.InstantiatePage(1)->Objects().empty());
  f.pages.RemovePage(1);
  EXPECT_EQ(f.pages.PageCount(), 2);
  const std::string first = DumpTree(f.pages.InstantiatePage(0));
  TfrxReportPage* p1 = f.pages.InstantiatePage(1);
  std::string second = DumpTree(p1);
  // ReplacePage(0, p1) stores p1's contents as page 0.
  f.pages.ReplacePage(0, p1);
  EXPECT_EQ(DumpTree(f.pages.InstantiatePage(0)), second);

  TfrxReport other;
  TfrxPreviewPages merged(&other);
  // Each AppendReport copies both pages of the first store; anchor x sat on that store's page 2,
  // so the second copy's anchor is on page 4, and the last match wins.
  merged.AppendReport(f.pages);
  merged.AppendReport(f.pages);
  EXPECT_EQ(merged.PageCount(), 4);
  EXPECT_EQ(DumpTree(merged.InstantiatePage(3)), second);
  EXPECT_EQ(merged.GetAnchorPage("x"), 4);
  // Removing the last page is refused.
  for (int i = 0; i < 5; ++i) merged.RemovePage(0);
  EXPECT_EQ(merged.PageCount(), 1);
  (void)first;
}

TEST(PreviewPages, PageSizeOfValidAndInvalidIndexes) {
  Fixture f("master_detail.fr3");
  f.AppendAll();
  int w = -1, h = -1;
  f.pages.PageSize(0, w, h);
  // The size is the page's width and height rounded to the nearest integer.
  EXPECT_EQ(w, static_cast<int>(std::nearbyint(f.page->Width())));
  EXPECT_EQ(h, static_cast<int>(std::nearbyint(f.page->Height())));
  // An index past the end gives 0 by 0 instead of failing.
  f.pages.PageSize(7, w, h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(f.pages.InstantiatePage(-1), nullptr);
}

// ---------------------------------------------------------------- untrusted saved reports

TEST(PreviewPages, DamagedSavedReportsEndInAClearErrorOrTheDocumentedOutcome) {
  Fixture f("pictures.fr3");
  f.AppendAll();
  f.Finish();
  // The same finished store is saved once compressed and once plain.
  f.report.ReportOptions()->Compressed = true;
  const std::string packed = Save(f.pages);
  f.report.ReportOptions()->Compressed = false;
  const std::string plain = Save(f.pages);

  TfrxReport r;
  // simReThrow makes read errors reach the test as Exception.
  r.EngineOptions()->NewSilentMode = TfrxSilentMode::simReThrow;
  TfrxPreviewPages p(&r);
  // A damaged compressed stream: the store's message, and an empty store.
  std::string broken = packed;
  // One byte in the middle is flipped and the last six bytes cut off.
  broken[broken.size() / 2] ^= 0x55;
  broken.resize(broken.size() - 6);
  std::istringstream in1(broken);
  try {
    p.ReadFrom(in1);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "The following error(s) have occured:\r\nStream decompress error");
  }
  // After each failed read the store is left with no pages.
  EXPECT_EQ(p.PageCount(), 0);
  // Truncated plain XML.
  std::istringstream in2(plain.substr(0, plain.size() / 2));
  EXPECT_THROW(p.ReadFrom(in2), Exception);
  EXPECT_EQ(p.PageCount(), 0);
  // A gzip bomb beyond the inflation limit.
  p.MaxInflatedSize = 1 << 20;
  std::istringstream in3(CompressTemplate(std::string(4 << 20, ' ')));
  EXPECT_THROW(p.ReadFrom(in3), Exception);
  EXPECT_EQ(p.PageCount(), 0);
}

// A memo text that does not decode is left out as the reader leaves it: the
// memo keeps its source's text, and reading the page does not fail.
TEST(PreviewPages, UndecodableMemoTextKeepsTheSourceText) {
  Fixture f("invoice.fr3");
  auto* memo = As<TfrxMemoView>(f.report.FindObject("Memo4"));
  ASSERT_NE(memo, nullptr);
  const std::u16string sourceText = memo->Text();
  memo->SetText(u"changed");
  f.AppendAll();
  f.Finish();
  std::string saved = Save(f.pages);
  const std::size_t at = saved.find(" u=\"changed\"");
  ASSERT_NE(at, std::string::npos);
  // at + 4 is just past the four characters space, u, equals sign and quote, so the broken
  // character reference starts the text value.
  saved.insert(at + 4, "&#9z;");
  TfrxReport r;
  TfrxPreviewPages p(&r);
  std::istringstream in(saved);
  p.ReadFrom(in);
  TfrxReportPage* page = nullptr;
  ASSERT_NO_THROW(page = p.InstantiatePage(0));
  ASSERT_NE(page, nullptr);
  auto* got = As<TfrxMemoView>(page->FindObject("Memo4"));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->Text(), sourceText);
}

TEST(PreviewPages, UnknownAliasesAndPictureIndexesAreHandled) {
  const std::string doc =
      "<?xml version=\"1.0\"?><preparedreport><previewpages>"
      "<page0><TfrxMasterData Name=\"B\" Height=\"20\">"
      "<TfrxMemoView Name=\"M\" Text=\"plain\"/>"
      "<zz9 l=\"5\"/>"
      "<TfrxPictureView ImageIndex=\"7\"/>"
      "<TfrxReport/><TfrxReportPage/><TfrxZeosDatabase Connected=\"True\"/><TfrxUserDataSet/>"
      "</TfrxMasterData></page0><page99/><page0><s1/><d1/></page0></previewpages>"
      "<sourcepages><TfrxReportPage Name=\"P\"><TfrxMasterData Name=\"S\"/>"
      "<TfrxZeosDatabase Name=\"Db\" Connected=\"True\"/></TfrxReportPage></sourcepages>"
      "<dictionary><s1 name=\"Page0.S\"/><d1 name=\"Page0.Db\"/><x1 name=\"Page7.S\"/><y1 name=\"junk\"/>"
      "</dictionary><picturecache><item stream=\"0G\"/></picturecache></preparedreport>";
  TfrxReport r;
  TfrxPreviewPages p(&r);
  std::istringstream in(doc);
  p.ReadFrom(in);
  // Three page elements, including the empty page99 and a second page0, give three pages.
  ASSERT_EQ(p.PageCount(), 3);
  TfrxReportPage* page = p.InstantiatePage(0);
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->Objects().size(), 1u);
  const auto& kids = page->Objects()[0]->Objects();
  ASSERT_EQ(kids.size(), 2u);  // the unknown element, a nested report, page and data components are left out
  EXPECT_EQ(As<TfrxMemoView>(kids[0])->Text(), u"plain");
  // ImageIndex 7 has no cache entry, so the picture stays empty.
  EXPECT_TRUE(As<TfrxPictureView>(kids[1])->Picture()->Empty());
  EXPECT_NE(p.InstantiatePage(1), nullptr);  // a page without a source page is a default page
  // Aliases resolve to printable source objects only; the database never appears.
  TfrxReportPage* third = p.InstantiatePage(2);
  ASSERT_NE(third, nullptr);
  // The third page element holds aliases s1 and d1: s1 resolves to S on source page P, while d1's
  // database component is dropped; x1 and y1 point at nothing any page uses.
  EXPECT_EQ(third->Name(), "P");
  ASSERT_EQ(third->Objects().size(), 1u);
  EXPECT_EQ(third->Objects()[0]->Name(), "S");
  EXPECT_EQ(p.PictureCache().Count(), 1);  // an undecodable picture is an empty one
}

TEST(PreviewPages, ManyPagesLoadPartiallyAndReadOnDemand) {
  Fixture f("invoice.fr3");
  for (int i = 0; i < 300; ++i) f.AppendAll();
  f.Finish();
  // A file in the temporary directory named with the process id, so runs in parallel do not share
  // it.
  const std::string dir =
      std::filesystem::temp_directory_path() / ("lapora_store_test_" + std::to_string(getpid()) + ".fp3");
  f.pages.WriteFile(dir);
  TfrxReport r;
  TfrxPreviewPages p(&r);
  ASSERT_TRUE(p.ReadFile(dir));
  EXPECT_EQ(p.PageCount(), 300);
  TfrxXMLItem* pagesItem = p.XML().Root()->FindItem("previewpages");
  // Page 200 is not loaded by ReadFile; InstantiatePage reads it on demand, and it must match the
  // writer's page 200.
  EXPECT_FALSE(pagesItem->Items(200)->Loaded);
  EXPECT_EQ(DumpTree(p.InstantiatePage(200)), DumpTree(f.pages.InstantiatePage(200)));
  std::filesystem::remove(dir);
  // Once the file is removed, ReadFile returns false.
  EXPECT_FALSE(p.ReadFile(dir));
}

}  // namespace
}  // namespace lapora
