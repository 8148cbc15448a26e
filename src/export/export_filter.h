// The writer protocol. Every output format is written by a filter derived
// from TfrxCustomExportFilter. ExportPages drives a filter over prepared
// pages: BeginDocument, then per selected page BeginPage, WriteObject for the
// page background object and every exportable band and object (with absolute
// coordinates that include the page margins), EndPage, and finally
// EndDocument. Filters never walk the report themselves.
//
// Guarantees a filter relies on: BeginDocument returning false ends the
// export at once without EndDocument; once BeginDocument returned true,
// EndDocument is always called, also when a later step fails; once BeginPage
// was called, EndPage is always called for that page.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/persistent.h"

namespace lapora {

class TfrxComponent;
class TfrxReport;
class TfrxReportPage;
class TCanvas;
class ExportPageLoop;

enum class TModalResult : std::uint8_t { mrNone, mrOk, mrCancel };

// The pages an export reads, one at a time (the prepared pages store).
class TfrxExportPageSource {
 public:
  virtual ~TfrxExportPageSource() = default;
  // The report being exported; may be null (errors are then raised).
  virtual TfrxReport* Report() const = 0;
  virtual int PageCount() = 0;
  // Page `index` (0-based) as objects, owned by the source and valid until the
  // next call; null when the page cannot be made (it is then skipped).
  virtual TfrxReportPage* InstantiatePage(int index) = 0;
  // Called after each exported page: the batch program has no preview, so
  // pages already written need not be kept.
  virtual void ClearPageCache() {}
};

// Selected pages from a page numbers text: "1,3-5", "2-" (to the last page),
// "" (all). Spaces are ignored; a range whose end is below its start selects
// nothing; numbers are 1-based. Kept as ranges, so "1-2000000000" costs
// nothing. A text of anything but numbers, "-" and "," raises the number
// parser's EConvertError.
class TfrxPageSelection {
 public:
  TfrxPageSelection() = default;
  TfrxPageSelection(std::string_view text, int pageCount);
  // True when page `number` (1-based) is exported.
  bool Contains(int number) const;
  bool All() const { return all_; }

 private:
  bool all_ = true;
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges_;  // inclusive
};

class TfrxCustomExportFilter : public TComponent {
 public:
  LAPORA_CLASS_INFO()
  // An internal filter (a part of another filter) is not listed in the registry.
  explicit TfrxCustomExportFilter(TComponent* owner = nullptr, bool internal = false);
  ~TfrxCustomExportFilter() override;

  // Published.
  bool ShowDialog = true;
  std::string FileName;
  bool ExportNotPrintable = false;
  bool UseFileCache = true;
  std::string DefaultPath;
  bool ShowProgress = true;
  bool OverwritePrompt = false;
  bool OpenAfterExport = false;  // never acted on: the batch program opens nothing
  double CreationTime = 0;       // set to the local time when an export starts
  bool DataOnly = false;
  // Published by the filters that offer it: page headers only on the first
  // page, page footers only on the last.
  bool SuppressPageHeadersFooters = false;

  // Called before the document is opened.
  std::function<void(TfrxCustomExportFilter&)> OnBeginExport;

  // Public state, not stored.
  bool CurPage = false;            // export only the current page ("1" without a preview)
  std::string PageNumbers;         // page selection text
  TfrxReport* Report = nullptr;    // set at the start of each export
  std::ostream* Stream = nullptr;  // replaces the file when set (not owned)
  bool IsQuick = false;

  // The text shown in menus; empty in the base.
  virtual std::string Description() const { return {}; }
  // The settings dialog; the base shows nothing and answers mrOk.
  virtual TModalResult ShowSettings() { return TModalResult::mrOk; }
  // Opens the document. The base applies the output target rules: false when
  // neither FileName nor Stream is set; a FileName without a folder part is
  // put into DefaultPath when that is set.
  virtual bool BeginDocument();
  virtual void WriteObject(TfrxComponent* obj) = 0;
  virtual void EndDocument() {}
  virtual void EndPage(TfrxReportPage* /*page*/, int /*index*/) {}
  virtual void BeginPage(TfrxReportPage* /*page*/, int /*index*/) {}

  // ---- output for writers --------------------------------------------------
  // Where the document goes (call from BeginDocument, after the base): Stream
  // when set; otherwise a fresh file beside FileName that takes its place
  // only when the export ends well. A failed export leaves nothing under
  // FileName.
  std::ostream& OpenOutput();
  // The same for writers that create the file by path themselves: the
  // temporary path to write (empty when Stream is set).
  std::string OpenOutputPath();
  // Closes the output and, unless the export failed, moves it to FileName;
  // raises when the file cannot be written or moved. ExportPages calls it
  // after EndDocument; a writer may call it earlier (at the end of its
  // EndDocument) once it has closed its own handles on the file.
  void CommitOutput();
  // Removes whatever this export wrote to its file (ExportPages calls it when
  // the export failed).
  void DiscardOutput();
  // True while a failed export is being wound up (EndPage/EndDocument after
  // an error): writers may skip work whose result is thrown away.
  bool ExportFailed() const { return failed_; }

 private:
  friend bool ExportPages(TfrxExportPageSource& pages, TfrxCustomExportFilter* filter);
  friend class ExportPageLoop;
  std::string tempPath_;  // output file being written, empty when none
  std::unique_ptr<std::ofstream> file_;
  bool failed_ = false;
};

// The filters that exist, in creation order. Adding a listed filter does
// nothing; removing deletes every entry of it.
class TfrxExportFilters {
 public:
  void Register(TfrxCustomExportFilter* filter);
  void Unregister(TfrxCustomExportFilter* filter);
  int Count() const { return static_cast<int>(items_.size()); }
  TfrxCustomExportFilter* Items(int i) const { return items_[static_cast<std::size_t>(i)]; }

 private:
  std::vector<TfrxCustomExportFilter*> items_;
};
TfrxExportFilters& frxExportFilters();

// Runs `filter` over the pages: true when the export ran (even if it then
// failed), false without a filter or when the settings dialog was cancelled.
// A writer's failure is reported through the report's error mode: under
// simReThrow (and without a report) it is raised as an Exception whose text
// is "The following error(s) have occured:" CR LF and the message.
bool ExportPages(TfrxExportPageSource& pages, TfrxCustomExportFilter* filter);

// The progress message of an export.
inline constexpr std::string_view prExporting = "Exporting page %d";

}  // namespace lapora
