/*
 * Drives an export: a page selection parsed from text, a registry of filters, and the output
 * handling of a filter, which writes to a caller's stream or to a temporary file renamed over the
 * target on success. ExportPages runs the optional settings dialog, then ExportPageLoop, which
 * calls the filter's BeginDocument, BeginPage, WriteObject, EndPage and EndDocument in that order
 * and CommitOutput last. On any failure failed_ is set, closing steps still run with their own
 * errors dropped, and DiscardOutput removes partial output. A termination request raised while
 * writing objects ends the export quietly, with output discarded.
 */
#include "export/export_filter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

#include "base/conversions.h"
#include "base/error.h"
#include "base/strings.h"
#include "engine/report_runtime.h"
#include "export/export_progress.h"
#include "model/bands.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"
#include "platform/canvas.h"

namespace lapora {

// ---------------------------------------------------------------- selection

TfrxPageSelection::TfrxPageSelection(std::string_view text, int pageCount) {
  // Spaces are dropped first; an empty result leaves the selection matching every page.
  std::string s;
  s.reserve(text.size() + 16);
  for (char c : text)
    if (c != ' ') s += c;
  if (s.empty()) return;  // all pages
  all_ = false;
  // An open range runs to the last page: "7-" with 10 pages becomes "7-10", and the appended comma
  // flushes the final number.
  if (s.back() == '-') s += std::to_string(pageCount);
  s += ',';
  std::size_t start = 0;
  bool inRange = false;
  std::int64_t first = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != ',' && s[i] != '-') continue;
    const std::int64_t n = StrToInt(std::string_view(s).substr(start, i - start));
    start = i + 1;
    // A dash opens a range with the number before it; the next comma closes it. "1,3-5" gives
    // (1,1) and (3,5); a reversed range such as "5-3" is dropped.
    if (s[i] == '-') {
      inRange = true;
      first = n;
    } else {
      if (!inRange)
        ranges_.emplace_back(n, n);
      else if (first <= n)
        ranges_.emplace_back(first, n);
      inRange = false;
    }
  }
}

bool TfrxPageSelection::Contains(int number) const {
  if (all_) return true;
  for (const auto& [a, b] : ranges_)
    if (number >= a && number <= b) return true;
  return false;
}

// ---------------------------------------------------------------- registry

TfrxExportFilters& frxExportFilters() {
  static TfrxExportFilters list;
  return list;
}

void TfrxExportFilters::Register(TfrxCustomExportFilter* filter) {
  // Null and already registered filters are ignored, so each filter appears once.
  if (!filter || std::find(items_.begin(), items_.end(), filter) != items_.end()) return;
  items_.push_back(filter);
}

void TfrxExportFilters::Unregister(TfrxCustomExportFilter* filter) {
  items_.erase(std::remove(items_.begin(), items_.end(), filter), items_.end());
}

// ---------------------------------------------------------------- the filter

const ClassInfo& TfrxCustomExportFilter::StaticClassInfo() {
  using F = TfrxCustomExportFilter;
  static const ClassInfo info = [] {
    ClassBuilder<F> b("TfrxCustomExportFilter", &TComponent::StaticClassInfo());
    b.Bool<&F::ShowDialog>("ShowDialog", true)
        .String<&F::FileName>("FileName")
        .Bool<&F::ExportNotPrintable>("ExportNotPrintable", false)
        .Bool<&F::UseFileCache>("UseFileCache", true)
        .String<&F::DefaultPath>("DefaultPath")
        .Bool<&F::ShowProgress>("ShowProgress", true)
        .Bool<&F::OverwritePrompt>("OverwritePrompt", false)
        .Bool<&F::OpenAfterExport>("OpenAfterExport", false)
        .Float<&F::CreationTime>("CreationTime")
        .Bool<&F::DataOnly>("DataOnly", false);
    return b.Build();
  }();
  return info;
}

TfrxCustomExportFilter::TfrxCustomExportFilter(TComponent* owner, bool internal) : TComponent(owner) {
  if (!internal) frxExportFilters().Register(this);
}

TfrxCustomExportFilter::~TfrxCustomExportFilter() {
  frxExportFilters().Unregister(this);
  file_.reset();
  // A temporary file left by an export that was never committed or discarded is removed here.
  if (!tempPath_.empty()) std::remove(tempPath_.c_str());
}

bool TfrxCustomExportFilter::BeginDocument() {
  if (FileName.empty() && !Stream) return false;
  // Only a bare name with no '/' is placed in DefaultPath; the separator is added unless the path
  // already ends with one.
  if (!FileName.empty() && !DefaultPath.empty() && FileName.find('/') == std::string::npos) {
    FileName = DefaultPath.back() == '/' ? DefaultPath + FileName : DefaultPath + "/" + FileName;
  }
  return true;
}

std::string TfrxCustomExportFilter::OpenOutputPath() {
  // With a caller's stream no file is involved, so the path is empty.
  if (Stream) return {};
  if (FileName.empty()) throw EFileError("Cannot create file: no file name given");
  file_.reset();
  // A temporary file from an earlier open is removed before a new name is made.
  if (!tempPath_.empty()) std::remove(tempPath_.c_str());
  // Beside the target, so that the final rename stays within one file system.
  tempPath_ = FileName + ".~" + std::to_string(getpid());
  return tempPath_;
}

std::ostream& TfrxCustomExportFilter::OpenOutput() {
  if (Stream) return *Stream;
  const std::string path = OpenOutputPath();
  file_ = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
  // On failure the path is forgotten so that later commit or discard does not touch a file that
  // was never created.
  if (!*file_) {
    const std::string reason = std::strerror(errno);
    file_.reset();
    tempPath_.clear();
    throw EFileError("Cannot create file \"" + FileName + "\". " + reason);
  }
  return *file_;
}

void TfrxCustomExportFilter::CommitOutput() {
  if (Stream) {
    Stream->flush();
    // A stream error is raised only for an export not already marked failed, so the first error
    // stays the reported one.
    if (!*Stream && !failed_) throw EStreamError("Cannot write the output stream");
    return;
  }
  if (tempPath_.empty()) return;
  if (failed_) {
    DiscardOutput();
    return;
  }
  bool ok = true;
  int err = 0;
  if (file_) {
    file_->close();
    // Closing flushes, so a write error may only show up here; errno is captured at once for the
    // message.
    ok = !file_->fail();
    err = errno;
    file_.reset();
  }
  std::error_code ec;
  if (ok) {
    // Renaming replaces the target in one step; if it fails, the temporary file is removed and the
    // target is left as it was.
    std::filesystem::rename(tempPath_, FileName, ec);
    if (ec) {
      std::remove(tempPath_.c_str());
      tempPath_.clear();
      throw EFileError("Cannot create file \"" + FileName + "\". " + ec.message());
    }
    tempPath_.clear();
    return;
  }
  std::remove(tempPath_.c_str());
  tempPath_.clear();
  throw EFileError("Cannot write file \"" + FileName + "\". " + std::strerror(err));
}

void TfrxCustomExportFilter::DiscardOutput() {
  if (Stream) return;
  file_.reset();
  if (tempPath_.empty()) return;
  std::remove(tempPath_.c_str());
  tempPath_.clear();
  // The file would have been replaced by this export: an older document of
  // the same name must not stand beside the error as if it were the result.
  if (!FileName.empty()) std::remove(FileName.c_str());
}

// ---------------------------------------------------------------- exporting

namespace {

// Raised when the report was told to terminate; the error trap swallows it.
struct TerminateExport {};

}  // namespace

static void ReplaceNoCase(std::u16string& s, std::u16string_view what, std::u16string_view with) {
  if (s.size() < what.size()) return;
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  std::size_t i = 0;
  while (i + what.size() <= s.size()) {
    bool match = true;
    for (std::size_t k = 0; k < what.size() && match; ++k) match = lower(s[i + k]) == lower(what[k]);
    if (match) {
      s.replace(i, what.size(), with);
      i += with.size();
    } else {
      ++i;
    }
  }
}

static std::u16string ToU16(const std::string& s) {
  return Utf8ToUtf16(s);
}

// The page loop and its helpers for one export.
class ExportPageLoop {
 public:
  ExportPageLoop(TfrxExportPageSource& pages, TfrxCustomExportFilter& filter,
                 const TfrxPageSelection& selection)
      : pages_(pages), f_(filter), sel_(selection), report_(pages.Report()) {}

  void Run() {
    if (f_.OnBeginExport) f_.OnBeginExport(f_);
    if (!f_.BeginDocument()) return;
    TfrxExportProgress progress(f_.ShowProgress);
    try {
      count_ = pages_.PageCount();
      for (int i = 0; i < count_; ++i)
        if (sel_.Contains(i + 1)) ExportPage(i, progress);
    } catch (...) {
      f_.failed_ = true;
      progress.Stop();
      // EndDocument still runs so the filter can release what it holds, but CommitOutput is
      // skipped; ExportPages then discards the output.
      WindUp([&] { f_.EndDocument(); });
      throw;
    }
    progress.Stop();
    f_.EndDocument();
    f_.CommitOutput();
  }

 private:
  // Calls a closing step after a failure; an error it raises itself is
  // dropped so that the first one is the one reported.
  template <class Fn>
  static void WindUp(Fn fn) {
    // Only TerminateExport and std::exception are dropped; anything else escapes and replaces the
    // pending error.
    try {
      fn();
    } catch (const TerminateExport&) {
    } catch (const std::exception&) {
    }
  }

  void ExportPage(int i, TfrxExportProgress& progress) {
    TfrxReportPage* page = pages_.InstantiatePage(i);
    // A page the source cannot instantiate is skipped without Begin/EndPage.
    if (!page) return;
    progress.Page(i + 1);
    f_.BeginPage(page, i);
    try {
      PageObjects(page, i);
    } catch (...) {
      f_.failed_ = true;
      WindUp([&] { f_.EndPage(page, i); });
      // The page origin is reset on both paths, since PageObjects moved it to the margins; the
      // page cache is cleared only after a successful page.
      page->SetLeft(0);
      page->SetTop(0);
      throw;
    }
    f_.EndPage(page, i);
    page->SetLeft(0);
    page->SetTop(0);
    pages_.ClearPageCache();
  }

  void PageObjects(TfrxReportPage* page, int i) {
    // With mirrored margins every second page (index 1, 3, …) uses the right margin on its left
    // side.
    const double left = (page->MirrorMargins && i % 2 == 1 ? page->RightMargin : page->LeftMargin) * fr01cm;
    page->SetLeft(left);
    page->SetTop(page->TopMargin * fr01cm);

    {
      TfrxPictureView bg(nullptr);
      bg.SetName("_pagebackground");
      bg.SetFillType(page->FillType());
      bg.Fill()->Assign(*page->Fill());
      bg.Frame()->Assign(*page->Frame());
      bg.Picture()->Assign(*page->BackPicture());
      bg.Stretched = true;
      bg.KeepAspectRatio = false;
      // The background covers the area inside the margins.
      bg.SetBounds(page->Left(), page->Top(), page->Width() - (page->LeftMargin + page->RightMargin) * fr01cm,
                   page->Height() - (page->TopMargin + page->BottomMargin) * fr01cm);
      Filter(&bg);
    }

    // A copy of the lists: a writer may not add or remove objects, but the
    // loop must not depend on it.
    const std::vector<TfrxComponent*> bands = page->Objects();
    for (TfrxComponent* band : bands) {
      if (f_.SuppressPageHeadersFooters) {
        // With suppression on, page headers appear only on the first page and footers only on the
        // last, counted over all pages, not only the selected ones.
        if (As<TfrxPageHeader>(band) && i != 0) continue;
        if (As<TfrxPageFooter>(band) && i != count_ - 1) continue;
      }
      Filter(band);
      const std::vector<TfrxComponent*> children = band->Objects();
      for (TfrxComponent* c : children) Filter(c);
    }
  }

  void Filter(TfrxComponent* obj) {
    // In data-only mode, only objects whose parent is a data band are written.
    if (f_.DataOnly && !As<TfrxDataBand>(obj->Parent())) return;
    if (TfrxView* v = As<TfrxView>(obj)) {
      if (!(v->Visibility & vsExport)) return;
      if (!f_.ExportNotPrintable && !v->Printable()) return;
    }
    if (TfrxCustomMemoView* m = As<TfrxCustomMemoView>(obj)) PrepareMemo(m);
    f_.WriteObject(obj);
    if (report_) {
      // The terminate flag is checked after every object, so an export stops within one object of
      // the request.
      if (auto* rt = report_->RuntimeAs<ReportRuntime>(); rt && rt->Terminated) throw TerminateExport{};
    }
  }

  // The total-page and copy-name placeholders a memo kept from preparation
  // get their values now that the page count is known.
  void PrepareMemo(TfrxCustomMemoView* m) {
    // Set before the memo's text is touched, using the page count of the whole report.
    m->TotalPages = count_;
    m->CopyNo = 1;
    if (m->AllowExpressions) {
      for (std::u16string& line : m->Memo) {
        if (line.find(u'[') == std::u16string::npos) continue;
        ReplaceNoCase(line, u"[TOTALPAGES#]", ToU16(std::to_string(count_)));
        // The second search runs only if a bracket is still left after the total-pages
        // substitution.
        if (line.find(u'[') != std::u16string::npos) ReplaceNoCase(line, u"[COPYNAME#]", CopyName());
      }
    }
    if (m->AutoWidth) {
      // One 1×1 canvas is created on first need and reused for every auto-width memo of this
      // export.
      if (!scratch_) {
        scratchBitmap_.SetSize(1, 1);
        scratch_ = std::make_unique<TCanvas>(scratchBitmap_);
      }
      m->PaintView(*scratch_, 1, 1, 0, 0);
    }
  }

  std::u16string CopyName() {
    // The value is looked up once; when no such variable exists the empty name is cached as well.
    if (!copyNameDone_) {
      copyNameDone_ = true;
      // The copy number of an export is 1.
      TfrxVariables& g = frxGlobalVariables();
      const int idx = g.IndexOf("CopyName1");
      if (idx >= 0) copyName_ = ToU16(g.Items(idx)->Value.ToString());
    }
    return copyName_;
  }

  TfrxExportPageSource& pages_;
  TfrxCustomExportFilter& f_;
  const TfrxPageSelection& sel_;
  TfrxReport* report_;
  int count_ = 0;
  TBitmap scratchBitmap_;
  std::unique_ptr<TCanvas> scratch_;
  bool copyNameDone_ = false;
  std::u16string copyName_;
};

bool ExportPages(TfrxExportPageSource& pages, TfrxCustomExportFilter* filter) {
  if (!filter) return false;
  TfrxReport* report = pages.Report();
  filter->CreationTime = Now();
  filter->Report = report;
  filter->failed_ = false;
  // Cancelling the settings dialog is the only case besides a null filter that returns false.
  if (filter->ShowDialog && filter->ShowSettings() != TModalResult::mrOk) return false;
  // Exporting the current page alone is selected as page 1.
  if (filter->CurPage) filter->PageNumbers = "1";
  const TfrxPageSelection selection(filter->PageNumbers, pages.PageCount());

  std::string message;
  try {
    ExportPageLoop(pages, *filter, selection).Run();
    return true;
  } catch (const TerminateExport&) {
    filter->DiscardOutput();
    return true;
  } catch (const Exception& e) {
    message = e.Message();
  } catch (const std::bad_alloc&) {
    message = "Out of memory";
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    // Exceptions of unknown types are rethrown after the output is discarded, without error
    // reporting.
    filter->failed_ = true;
    filter->DiscardOutput();
    throw;
  }
  filter->failed_ = true;
  filter->DiscardOutput();

  std::string text(clErrors);
  if (report) {
    if (auto* rt = report->RuntimeAs<ReportRuntime>()) {
      // The message joins the report's error list and every collected error is shown, each on its
      // own line after the heading.
      rt->AddError(message);
      for (const std::string& e : rt->Errors()) text += "\r\n" + e;
    } else {
      text += "\r\n" + message;
    }
    report->ReportError(text);
  } else {
    // Without a report there is nowhere to report the error, so it is raised as an Exception
    // carrying the same text.
    throw Exception(text);
  }
  return true;
}

}  // namespace lapora
