// The writer protocol driven over hand-built pages, watched by a writer that
// records every call.
#include "export/export_filter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/strings.h"
#include "export/export_progress.h"
#include "model/bands.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"
#include "pseudo_terminal.h"

namespace lapora {
namespace {

namespace fs = std::filesystem;

// Pages made by hand: each has a page header, a master data band with two
// memos and a page footer.
class HandPages : public TfrxExportPageSource {
 public:
  // Errors are set to be rethrown, so a failing writer reaches the test as an exception. The
  // margins 10, 20, 5 and 15 are the values the offset test computes with.
  explicit HandPages(int count) {
    report.EngineOptions()->NewSilentMode = TfrxSilentMode::simReThrow;
    for (int i = 0; i < count; ++i) {
      auto* page = new TfrxReportPage(&report);
      page->SetName("Page" + std::to_string(i + 1));
      page->LeftMargin = 10;
      page->RightMargin = 20;
      page->TopMargin = 5;
      page->BottomMargin = 15;
      // Bands sit at tops 0, 40 and 200, and each is 700 wide and 20 high; the two memos go into
      // the data band.
      Band<TfrxPageHeader>(page, "Header", 0);
      TfrxBand* data = Band<TfrxMasterData>(page, "Data", 40);
      Memo(data, "MemoA", u"row");
      Memo(data, "MemoB", u"value");
      Band<TfrxPageFooter>(page, "Footer", 200);
      pages.push_back(page);
    }
  }
  // The page is pushed only after its bands are made, so pages.size() + 1 is the current page's
  // 1-based number; this yields names such as Header1 and Data2.
  template <class B>
  TfrxBand* Band(TfrxReportPage* page, const std::string& name, double top) {
    auto* b = new B(page);
    b->SetName(name + std::to_string(pages.size() + 1));
    b->SetBounds(0, top, 700, 20);
    return b;
  }
  TfrxMemoView* Memo(TfrxComponent* band, const std::string& name, const std::u16string& text) {
    auto* m = new TfrxMemoView(band);
    m->SetName(name + std::to_string(pages.size() + 1));
    // Placed relative to the band, so on the page a memo sits 10 right of the left margin and 40 +
    // 2 below the top margin.
    m->SetBounds(10, 2, 100, 16);
    m->SetText(text);
    return m;
  }

  // Clearing withReport lets a test present a source without a report.
  TfrxReport* Report() const override { return withReport ? &report : nullptr; }
  int PageCount() override { return static_cast<int>(pages.size()); }
  // Counts every call and returns no page for index skip, which the protocol then leaves out.
  TfrxReportPage* InstantiatePage(int index) override {
    ++instantiated;
    return skip == index ? nullptr : pages[static_cast<std::size_t>(index)];
  }
  // Counted so a test can check that the cache is emptied once for each exported page.
  void ClearPageCache() override { ++cleared; }

  // Mutable so the const Report() can hand out a non-const pointer.
  mutable TfrxReport report;
  std::vector<TfrxReportPage*> pages;
  bool withReport = true;
  // -1 skips nothing, because page indices start at 0.
  int skip = -1;
  int instantiated = 0, cleared = 0;
};

// Records the protocol as lines; optionally fails at a chosen object.
class Recorder : public TfrxCustomExportFilter {
 public:
  // With the dialog off, ExportPages does not ask for settings.
  Recorder() { ShowDialog = false; }
  bool BeginDocument() override {
    // Logged before the base call, so the frame still shows BeginDocument when the base refuses to
    // start.
    log.push_back("BeginDocument");
    if (!TfrxCustomExportFilter::BeginDocument()) return false;
    // An output is opened only when there is a target. Otherwise out stays null and WriteObject
    // records names in the log only.
    if (!FileName.empty() || Stream) out = &OpenOutput();
    return true;
  }
  void BeginPage(TfrxReportPage*, int index) override { log.push_back("BeginPage " + std::to_string(index)); }
  void WriteObject(TfrxComponent* obj) override {
    // Objects are logged with a two-space indent, which Frame and Objects use to tell them apart
    // from page and document lines. The throw comes after logging, so the failing object is the
    // last one listed for its page.
    log.push_back("  " + obj->Name());
    if (obj->Name() == failAt) throw Exception("writer broke at " + obj->Name());
    if (out) *out << obj->Name() << '\n';
  }
  void EndPage(TfrxReportPage*, int index) override { log.push_back("EndPage " + std::to_string(index)); }
  void EndDocument() override { log.push_back("EndDocument"); }

  // Only the page and document calls, as one text.
  std::string Frame() const {
    std::string s;
    for (const auto& l : log)
      if (l[0] != ' ') s += l + ";";
    return s;
  }
  // The objects passed for page `index`.
  std::vector<std::string> Objects(int index) const {
    std::vector<std::string> r;
    bool in = false;
    for (const auto& l : log) {
      if (l == "BeginPage " + std::to_string(index))
        in = true;
      else if (l.rfind("EndPage", 0) == 0)
        in = false;
      else if (in && l[0] == ' ')
        r.push_back(l.substr(2));
    }
    return r;
  }

  std::vector<std::string> log;
  std::string failAt;
  std::ostream* out = nullptr;
};

// Exports count pages with the given page text and returns the 0-based index of each BeginPage
// followed by a comma; for example, "1,3-4" over 5 pages gives "0,2,3,". The stream gives the
// document a target so that pages are written at all.
std::string Exported(const std::string& numbers, int count = 5) {
  HandPages pages(count);
  Recorder r;
  r.PageNumbers = numbers;
  std::ostringstream sink;
  r.Stream = &sink;
  EXPECT_TRUE(ExportPages(pages, &r));
  std::string s;
  for (const auto& l : r.log)
    if (l.rfind("BeginPage ", 0) == 0) s += l.substr(10) + ",";
  return s;
}

// The text counts pages from 1 and the result from 0. Pages come out in store order whatever the
// order of the text, duplicates once, and ranges are clipped to the page count. A reversed range
// or 0 selects nothing, "2-" runs to the last page and an empty text selects every page.
TEST(ExportPageSelection, SelectsPagesInStoreOrder) {
  struct Case {
    const char* text;
    const char* pages;  // 0-based indices exported
  } cases[] = {
      {"1,3-4", "0,2,3,"},
      {"2-", "1,2,3,4,"},
      {"", "0,1,2,3,4,"},
      {" 5 - 3 ", ""},
      {"3,1", "0,2,"},
      {"4-9", "3,4,"},
      {"1-2000000000", "0,1,2,3,4,"},
      {"0", ""},
      {" 2 , 2 ", "1,"},
  };
  for (const Case& c : cases) EXPECT_EQ(Exported(c.text), c.pages) << '"' << c.text << '"';
}

// Each malformed text throws EConvertError before any writer call, which is why the log stays
// empty.
TEST(ExportPageSelection, BadTextFailsBeforeTheDocumentIsOpened) {
  for (const char* text : {"x", "1;2", "1,,2", "-3", "1-x"}) {
    HandPages pages(3);
    Recorder r;
    r.PageNumbers = text;
    std::ostringstream sink;
    r.Stream = &sink;
    EXPECT_THROW(ExportPages(pages, &r), EConvertError) << text;
    EXPECT_TRUE(r.log.empty()) << text;
  }
  try {
    TfrxPageSelection("x", 3);
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'x' is not a valid integer value");
  }
}

TEST(ExportProtocol, OrderOfCallsAndObjects) {
  HandPages pages(2);
  Recorder r;
  std::ostringstream sink;
  r.Stream = &sink;
  bool begun = false;
  // The handler runs before BeginDocument, since the log is still empty then, and it receives the
  // filter being run.
  r.OnBeginExport = [&](TfrxCustomExportFilter& f) {
    begun = true;
    EXPECT_EQ(&f, &r);
    EXPECT_TRUE(static_cast<Recorder&>(f).log.empty());
  };
  ASSERT_TRUE(ExportPages(pages, &r));
  EXPECT_TRUE(begun);
  EXPECT_EQ(r.Frame(), "BeginDocument;BeginPage 0;EndPage 0;BeginPage 1;EndPage 1;EndDocument;");
  // The page background comes first, then each band followed by its memos.
  EXPECT_EQ(r.Objects(1),
            (std::vector<std::string>{"_pagebackground", "Header2", "Data2", "MemoA2", "MemoB2", "Footer2"}));
  EXPECT_EQ(r.Report, &pages.report);
  EXPECT_GT(r.CreationTime, 40000);
  EXPECT_EQ(pages.cleared, 2);  // the page cache is emptied after each page
}

TEST(ExportProtocol, PageThatCannotBeMadeIsSkipped) {
  HandPages pages(3);
  pages.skip = 1;
  Recorder r;
  std::ostringstream sink;
  r.Stream = &sink;
  ASSERT_TRUE(ExportPages(pages, &r));
  EXPECT_EQ(r.Frame(), "BeginDocument;BeginPage 0;EndPage 0;BeginPage 2;EndPage 2;EndDocument;");
}

// The writer's error is rethrown with a prefix after EndPage and EndDocument have still been
// called; page 2 is never begun.
TEST(ExportProtocol, FailingWriterStillGetsEndPageAndEndDocument) {
  HandPages pages(3);
  Recorder r;
  r.failAt = "MemoB2";
  std::ostringstream sink;
  r.Stream = &sink;
  try {
    ExportPages(pages, &r);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "The following error(s) have occured:\r\nwriter broke at MemoB2");
  }
  EXPECT_EQ(r.Frame(), "BeginDocument;BeginPage 0;EndPage 0;BeginPage 1;EndPage 1;EndDocument;");
  EXPECT_EQ(r.Objects(1).back(), "MemoB2");  // nothing after the failing object

  // The report's error mode decides: silent swallows, and the export still counts as run.
  HandPages quiet(2);
  // Silent mode swallows the error and reports success, but the export still stops after the
  // failing page: only page 0 of the two is framed.
  quiet.report.EngineOptions()->NewSilentMode = TfrxSilentMode::simSilent;
  Recorder q;
  q.failAt = "Data1";
  q.Stream = &sink;
  EXPECT_TRUE(ExportPages(quiet, &q));
  EXPECT_EQ(q.Frame(), "BeginDocument;BeginPage 0;EndPage 0;EndDocument;");
}

TEST(ExportProtocol, EndPageAndEndDocumentFailuresAreReportedToo) {
  // EndPage throws for page 0: it is not called a second time and page 1 is never begun, but
  // EndDocument still runs.
  struct BadEnd : Recorder {
    void EndPage(TfrxReportPage* p, int i) override {
      Recorder::EndPage(p, i);
      if (i == 0) throw Exception("end page failed");
    }
  };
  HandPages pages(2);
  BadEnd r;
  std::ostringstream sink;
  r.Stream = &sink;
  EXPECT_THROW(ExportPages(pages, &r), Exception);
  // The failure came from EndPage itself: no second EndPage, but EndDocument.
  EXPECT_EQ(r.Frame(), "BeginDocument;BeginPage 0;EndPage 0;EndDocument;");
}

// Without a target, BeginDocument returns false and no page is even made, yet OnBeginExport has
// run and the export counts as successful.
TEST(ExportProtocol, NoTargetMeansNoDocument) {
  HandPages pages(2);
  Recorder r;  // neither FileName nor Stream
  bool begun = false;
  r.OnBeginExport = [&](TfrxCustomExportFilter&) { begun = true; };
  EXPECT_TRUE(ExportPages(pages, &r));
  EXPECT_TRUE(begun);
  EXPECT_EQ(r.Frame(), "BeginDocument;");  // BeginDocument false: no EndDocument
  EXPECT_EQ(pages.instantiated, 0);
}

// A cancelled dialog gives false with no protocol call at all. With the dialog off the same filter
// runs, and a null filter gives false.
TEST(ExportProtocol, CancelledSettingsOrNoFilterDoNotRun) {
  struct Asks : Recorder {
    TModalResult ShowSettings() override { return TModalResult::mrCancel; }
  };
  HandPages pages(1);
  Asks r;
  r.ShowDialog = true;
  EXPECT_FALSE(ExportPages(pages, &r));
  EXPECT_TRUE(r.log.empty());
  r.ShowDialog = false;  // the dialog is not asked at all
  std::ostringstream sink;
  r.Stream = &sink;
  EXPECT_TRUE(ExportPages(pages, &r));
  EXPECT_FALSE(ExportPages(pages, nullptr));
}

TEST(ExportProtocol, CurrentPageOnlyExportsTheFirstPage) {
  HandPages pages(3);
  Recorder r;
  // With CurPage set, only index 0 of these pages is exported.
  r.CurPage = true;
  std::ostringstream sink;
  r.Stream = &sink;
  ExportPages(pages, &r);
  EXPECT_EQ(r.Frame(), "BeginDocument;BeginPage 0;EndPage 0;EndDocument;");
}

// ---- object filter ---------------------------------------------------------------------------------

std::vector<std::string> ObjectsOf(HandPages& pages, int page, const std::function<void(Recorder&)>& setup) {
  // A fresh Recorder, set up by the caller, with a stream target so that pages are written.
  Recorder r;
  std::ostringstream sink;
  r.Stream = &sink;
  setup(r);
  ExportPages(pages, &r);
  return r.Objects(page);
}

TEST(ExportObjectFilter, Cases) {
  using V = std::vector<std::string>;
  {
    HandPages pages(1);
    // DataOnly passes only the memos, with no background and no bands.
    EXPECT_EQ(ObjectsOf(pages, 0, [](Recorder& r) { r.DataOnly = true; }), (V{"MemoA1", "MemoB1"}));
  }
  {
    HandPages pages(1);
    // Visible for preview and print but not for export, so it is left out.
    As<TfrxView>(pages.report.FindObject("MemoA1"))->Visibility = vsPreview | vsPrint;  // not for export
    EXPECT_EQ(ObjectsOf(pages, 0, [](Recorder&) {}),
              (V{"_pagebackground", "Header1", "Data1", "MemoB1", "Footer1"}));
  }
  {
    HandPages pages(1);
    // A non-printable view is left out unless ExportNotPrintable is set; then all six objects come
    // through.
    As<TfrxView>(pages.report.FindObject("MemoB1"))->SetPrintable(false);
    EXPECT_EQ(ObjectsOf(pages, 0, [](Recorder&) {}),
              (V{"_pagebackground", "Header1", "Data1", "MemoA1", "Footer1"}));
    EXPECT_EQ(ObjectsOf(pages, 0, [](Recorder& r) { r.ExportNotPrintable = true; }).size(), 6u);
  }
  {
    HandPages pages(3);
    // Collects the header and footer names written on page p. With suppression on, the header
    // stays only on the first page and the footer only on the last.
    auto headers = [&](int p) {
      V got = ObjectsOf(pages, p, [](Recorder& r) { r.SuppressPageHeadersFooters = true; });
      std::string s;
      for (const auto& n : got)
        if (n.rfind("Header", 0) == 0 || n.rfind("Footer", 0) == 0) s += n + " ";
      return s;
    };
    EXPECT_EQ(headers(0), "Header1 ");
    EXPECT_EQ(headers(1), "");
    EXPECT_EQ(headers(2), "Footer3 ");
  }
  {
    HandPages pages(1);  // a one-page report keeps both
    V got = ObjectsOf(pages, 0, [](Recorder& r) { r.SuppressPageHeadersFooters = true; });
    EXPECT_EQ(got.size(), 6u);
  }
}

// Checks made while the object is being written (positions, background).
class Inspector : public Recorder {
 public:
  // Positions are captured while the object is being written, because afterwards the page is moved
  // back.
  void WriteObject(TfrxComponent* obj) override {
    Recorder::WriteObject(obj);
    if (auto* v = As<TfrxView>(obj))
      seen.push_back({obj->Name(), v->AbsLeft(), v->AbsTop(), v->Width(), v->Height()});
    if (auto* p = As<TfrxPictureView>(obj); p && obj->Name() == "_pagebackground") {
      bgColor = p->Color();
      bgStretched = p->Stretched;
      bgKeep = p->KeepAspectRatio;
      bgFrameTyp = p->Frame()->Typ;
      bgPicture = p->Picture()->Data;
    }
    if (auto* m = As<TfrxCustomMemoView>(obj)) texts.push_back(Utf16ToUtf8(m->Text()));
  }
  struct Seen {
    std::string name;
    double l, t, w, h;
  };
  std::vector<Seen> seen;
  std::vector<std::string> texts;
  // The defaults are the opposite of the expected values, so passing the checks shows that the
  // background's properties were really read.
  TColor bgColor = 0;
  bool bgStretched = false, bgKeep = true;
  std::uint8_t bgFrameTyp = 0;
  std::string bgPicture;
};

// With mirrored margins the odd-index page uses its right margin (20) on the left. The background
// spans the page minus (10+20)·fr01cm across and (5+15)·fr01cm down.
TEST(ExportPageOffset, BackgroundAndMirroredMargins) {
  HandPages pages(2);
  for (TfrxReportPage* p : pages.pages) {
    p->MirrorMargins = true;
    p->SetColor(RGB(250, 240, 200));
    p->Frame()->Typ = 15;
    p->BackPicture()->Set("TPngImage", "not really a picture");
  }
  Inspector r;
  std::ostringstream sink;
  r.Stream = &sink;
  ASSERT_TRUE(ExportPages(pages, &r));
  const double pw = pages.pages[0]->Width(), ph = pages.pages[0]->Height();
  ASSERT_GT(pw, 700);
  // Returns the nth (0-based) entry with this name; when there is none it adds a failure and
  // returns zeros.
  auto find = [&](const std::string& name, int nth) {
    for (const auto& s : r.seen)
      if (s.name == name && nth-- == 0) return s;
    ADD_FAILURE() << name;
    return Inspector::Seen{};
  };
  const auto bg0 = find("_pagebackground", 0), bg1 = find("_pagebackground", 1);
  EXPECT_NEAR(bg0.l, 10 * fr01cm, 1e-9);  // even page: left margin
  EXPECT_NEAR(bg1.l, 20 * fr01cm, 1e-9);  // odd page of a mirrored page: right margin
  EXPECT_NEAR(bg0.t, 5 * fr01cm, 1e-9);
  EXPECT_NEAR(bg0.w, pw - 30 * fr01cm, 1e-9);
  EXPECT_NEAR(bg0.h, ph - 20 * fr01cm, 1e-9);
  EXPECT_NEAR(find("MemoA1", 0).l, 10 * fr01cm + 10, 1e-9);
  EXPECT_NEAR(find("MemoA2", 0).l, 20 * fr01cm + 10, 1e-9);
  EXPECT_NEAR(find("MemoA2", 0).t, 5 * fr01cm + 40 + 2, 1e-9);
  EXPECT_EQ(r.bgColor, RGB(250, 240, 200));
  EXPECT_TRUE(r.bgStretched);
  EXPECT_FALSE(r.bgKeep);
  EXPECT_EQ(r.bgFrameTyp, 15);
  EXPECT_EQ(r.bgPicture, "not really a picture");
  // The page is put back where it was once written.
  EXPECT_EQ(pages.pages[1]->Left(), 0);
  EXPECT_EQ(pages.pages[1]->Top(), 0);
}

// [TotalPages#] becomes the page count 3 whatever its case, and [CopyName#] becomes empty.
// texts[2] and texts[3] are the memos of page 2, after the two of page 1.
TEST(ExportMemoMarkers, TotalPagesAndCopyNameAreFilledIn) {
  HandPages pages(3);
  auto* m = As<TfrxMemoView>(pages.report.FindObject("MemoA2"));
  m->SetText(u"Page 2 of [TotalPages#], [totalpages#]; copy [CopyName#]!");
  auto* literal = As<TfrxMemoView>(pages.report.FindObject("MemoB2"));
  literal->SetText(u"[TotalPages#]");
  literal->AllowExpressions = false;  // left as it stands
  Inspector r;
  std::ostringstream sink;
  r.Stream = &sink;
  ExportPages(pages, &r);
  EXPECT_EQ(r.texts[2], "Page 2 of 3, 3; copy !");
  EXPECT_EQ(r.texts[3], "[TotalPages#]");
}

// ---- output target -----------------------------------------------------------------------------------

struct TempDir {
  // mkdtemp replaces the XXXXXX with a unique name and creates the folder; the destructor removes
  // it with everything in it.
  TempDir() {
    char tmpl[] = "/tmp/lapora-export-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string path;
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(ExportOutputTarget, FileNameGoesIntoDefaultPath) {
  TempDir dir;
  HandPages pages(1);
  Recorder r;
  r.DefaultPath = dir.path;
  r.FileName = "out.txt";
  ASSERT_TRUE(ExportPages(pages, &r));
  // A plain name is joined to DefaultPath, and FileName is updated to the full path.
  EXPECT_EQ(r.FileName, dir.path + "/out.txt");
  EXPECT_EQ(ReadFile(dir.path + "/out.txt"), "_pagebackground\nHeader1\nData1\nMemoA1\nMemoB1\nFooter1\n");
  // Only the document is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);

  // A name with a folder part stays as it is.
  TempDir other;
  Recorder q;
  q.DefaultPath = dir.path;
  q.FileName = other.path + "/x.txt";
  ASSERT_TRUE(ExportPages(pages, &q));
  EXPECT_TRUE(fs::exists(other.path + "/x.txt"));
}

TEST(ExportOutputTarget, FailedWriterLeavesNothingBehind) {
  TempDir dir;
  const std::string target = dir.path + "/out.txt";
  // A file from an earlier run: after the failure even this file is gone, and the folder is empty.
  std::ofstream(target) << "from an earlier run";
  HandPages pages(2);
  Recorder r;
  r.FileName = target;
  r.failAt = "Footer2";
  EXPECT_THROW(ExportPages(pages, &r), Exception);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_empty(dir.path));

  // A folder that does not exist: a clear error, nothing written.
  Recorder q;
  q.FileName = dir.path + "/missing/out.txt";
  try {
    ExportPages(pages, &q);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("Cannot create file \"" + dir.path + "/missing/out.txt\""), std::string::npos)
        << e.Message();
  }
  // Only BeginDocument was called, so no page was made for the missing folder.
  EXPECT_EQ(q.Frame(), "BeginDocument;");
}

// ---- registry and progress -------------------------------------------------------------------------

TEST(ExportFilterRegistry, FiltersListThemselvesWhileTheyLive) {
  // Every filter lists itself on construction in construction order and leaves the list when
  // destroyed. Registering again adds no duplicate, and a filter built with (nullptr, true) is not
  // listed.
  const int before = frxExportFilters().Count();
  {
    Recorder a;
    Recorder b;
    EXPECT_EQ(frxExportFilters().Count(), before + 2);
    frxExportFilters().Register(&a);  // already listed
    EXPECT_EQ(frxExportFilters().Count(), before + 2);
    EXPECT_EQ(frxExportFilters().Items(before + 1), &b);
  }
  EXPECT_EQ(frxExportFilters().Count(), before);
  struct Internal : TfrxCustomExportFilter {
    Internal() : TfrxCustomExportFilter(nullptr, true) {}
    void WriteObject(TfrxComponent*) override {}
  } internal;
  EXPECT_EQ(frxExportFilters().Count(), before);
}

TEST(ExportFilterProperties, PublishedWithTheirDefaults) {
  Recorder r;
  const ClassInfo& ci = TfrxCustomExportFilter::StaticClassInfo();
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {{"ShowDialog", "True"},
               {"FileName", ""},
               {"ExportNotPrintable", "False"},
               {"UseFileCache", "True"},
               {"DefaultPath", ""},
               {"ShowProgress", "True"},
               {"OverwritePrompt", "False"},
               {"OpenAfterExport", "False"},
               {"DataOnly", "False"}};
  // Recorder's constructor turns ShowDialog off, so it is set back to check the published default
  // of "True".
  TfrxCustomExportFilter* fresh = new Recorder();
  std::unique_ptr<TfrxCustomExportFilter> owner(fresh);
  fresh->ShowDialog = true;  // Recorder turns it off; the base default is on
  for (const Case& c : cases) {
    const PropInfo* p = ci.FindProp(c.name);
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(GetPropText(fresh, *p), c.value) << c.name;
  }
  // Properties can also be set from text by name.
  SetPropText(&r, "DataOnly", "True");
  SetPropText(&r, "DefaultPath", "/x");
  EXPECT_TRUE(r.DataOnly);
  EXPECT_EQ(r.DefaultPath, "/x");
}

TEST(ExportProgress, OnlyOnATerminal) {
  HandPages pages(3);
  // The progress descriptor is saved and put back, so later tests keep the one they had.
  auto run = [&](int fd) {
    const int saved = ExportProgressFd();
    SetExportProgressFd(fd);
    Recorder r;
    r.ShowProgress = true;
    std::ostringstream sink;
    r.Stream = &sink;
    ExportPages(pages, &r);
    SetExportProgressFd(saved);
  };
  auto drain = [](int fd) {
    std::string s;
    char buf[256];
    // Reads until end of file, which comes only once every write end is closed; this is why p[1]
    // is closed before the drain.
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
    return s;
  };

  int p[2];
  ASSERT_EQ(pipe(p), 0);
  run(p[1]);
  close(p[1]);
  EXPECT_EQ(drain(p[0]), "");  // a pipe is not a terminal
  close(p[0]);

  // On a terminal, each page gets a line starting with "\r", and the output ends by clearing the
  // line.
  const std::string shown = testutil::OnPseudoTerminal(run);
  EXPECT_NE(shown.find("\rExporting page 1"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\rExporting page 3"), std::string::npos) << shown;
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K");  // the line is cleared at the end
}

}  // namespace
}  // namespace lapora
