// The band layout engine: walks the report pages and their data sets and
// lays the bands out into prepared pages (titles, page and column headers
// and footers, data bands to six levels, groups, child chains, stretching,
// splitting, keeping blocks together, multi-column output, subreports, the
// outline and anchors; two passes when the total page count is wanted).
//
// Installed as the band engine of every preparation by RegisterLayoutEngine.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_output.h"

namespace lapora {

class TfrxBand;
class TfrxDataBand;
class TfrxGroupHeader;
class TfrxDataSet;
class TfrxReportPage;
class TfrxUserDataSet;
class TfrxView;

// Installs the band layout engine (call once at start-up).
void RegisterLayoutEngine();

class TfrxLayoutEngine : public TfrxEngine, public TfrxPreviewPagesEngine {
 public:
  explicit TfrxLayoutEngine(ReportRuntime& runtime);
  ~TfrxLayoutEngine() override;

  bool Run() override;
  void NewPage() override;
  void NewColumn() override;
  void ShowBand(TfrxComponent* band) override;
  void AddAnchor(const std::string& text) override;
  int GetAnchorPage(const std::string& text) override;
  double FreeSpace() override;
  void OutlineAddItem(const std::string& text) override;
  void OutlineLevelRoot() override;
  void OutlineLevelUp() override;
  Variant GetAggregateValue(const std::string& name, const std::string& expression, TfrxComponent* band,
                            int flags) override;

  EnginePages& Pages() { return pages_; }
  // TfrxPreviewPagesEngine.
  bool IsRunning() const override { return Running; }
  bool IsFinalPass() const override { return FinalPass; }
  EngineTotals& Totals() { return *totals_; }

  // The upper bound of prepared pages one run may make; a template or a
  // script that keeps asking for new pages ends with an error there.
  static constexpr int kMaxPages = 1000000;

 private:
  // The report's aggregate list, fed from the band analysis.
  struct AggregateFeed;
  struct BandInfo;
  struct PageInfo;
  struct HeaderEntry {
    TfrxBand* band;
    double x;
    bool keeping;
  };
  struct Saved {
    double left, top, width, height;
    bool visible;
  };

  BandInfo& Info(TfrxBand* band);
  PageInfo& PageOf(TfrxReportPage* page);

  // Analysis.
  void AnalysePage(TfrxReportPage* page);
  void AnalyseBands(TfrxReportPage* page, bool vertical);
  void FindVerticalCells(TfrxReportPage* page);
  void CheckDataSets();
  void ComputeShifts(TfrxBand* band, BandInfo& info);
  TfrxDataSet* DataSetOf(TfrxDataBand* band);

  // Running pages.
  void RunReportPages();
  void RunPages();
  void RunPage(TfrxReportPage* page);
  void RunPageOnce(TfrxReportPage* page);
  bool PageHasData(TfrxReportPage* page);
  bool HasData(TfrxDataBand* band, int depth);
  void AddPage();
  void EndPage();
  void StartPage(TfrxReportPage* page);
  void PrintPageObjects(TfrxReportPage* page);

  // Data bands and groups.
  void ShowDataBands(const std::vector<TfrxDataBand*>& bands);
  void ShowDataBand(TfrxDataBand* band);
  void ShowGroupHeaders(TfrxDataBand* band, std::size_t from, bool first);
  void ShowGroupFooters(TfrxDataBand* band, std::size_t from);
  bool CheckGroups(TfrxDataBand* band);
  void FinishColumnRow(TfrxDataBand* band);
  void AddOutline(TfrxBand* band, const std::string& outlineText, double top);

  // Showing bands.
  void ShowBandChain(TfrxBand* band);
  void ShowBandCore(TfrxBand* band);
  void PrepareBand(TfrxBand* band);
  void UnprepareBand(TfrxBand* band);
  void OutputBand(TfrxBand* band, double x, double y);
  void SplitBand(TfrxBand* band);
  void RunSubreports(TfrxBand* band, double bandX, double bandY);

  // Vertical bands: a band hosting them runs them first, each instance
  // leaving a filled copy of its cell; the host then stretches to its cells
  // and goes out with them, across as many pages side by side as the cells
  // need. The pages to the right are written when the host's page ends, so
  // that a kept block moving to the next page takes them along.
  struct CellShot;
  struct VerticalRun;
  struct PendingRow;
  void RunCells(TfrxBand* host, VerticalRun& run);
  void OutputHosted(TfrxBand* host, double x, double y, VerticalRun& run);
  void RunVerticalBands(const std::vector<TfrxDataBand*>& bands, VerticalRun& run, int depth);
  void PlaceCell(TfrxBand* vband, VerticalRun& run);
  void CaptureCell(VerticalRun& run, TfrxBand* vband, double dx);
  void VerticalFooter(VerticalRun& run, TfrxGroupHeader* group, bool hidden, int records);
  void OutputCell(CellShot& shot, double x, double y, double height);
  // Writes the pages to the right of the rows printed so far (all rows, or
  // those before a kept block that is moving on).
  void FlushCellPages();
  // Moves the pending rows from `from` on by (dx, dy) onto the current page.
  void MovePendingRows(std::size_t from, double dx, double dy);
  // Endless pages take the size of their content.
  void FitEndlessPage();
  void ForgetRepeatedValues(TfrxBand* band);
  void RegisterHeader(TfrxBand* band);
  void UnregisterHeader(TfrxBand* band);

  // Keeping blocks together.
  void StartKeep(TfrxBand* band, int position = -1, double y = -1);
  void EndKeep(TfrxBand* band);
  void CutKeptBlock();
  void PasteKeptBlock();
  void NewColumnOrPage();
  bool InPageFrame() const { return fromAddPage_ > 0 || fromEndPage_ > 0 || fromNewColumn_ > 0; }

  double PageFooterHeights();
  void CheckPageBound();

  EnginePages pages_;
  std::unique_ptr<EngineTotals> totals_;
  std::unordered_map<const TfrxBand*, std::unique_ptr<BandInfo>> bands_;
  std::unordered_map<const TfrxReportPage*, std::unique_ptr<PageInfo>> pageInfo_;
  std::vector<std::unique_ptr<TfrxUserDataSet>> virtualSets_;
  std::vector<TfrxReportPage*> subreportPages_;

  TfrxReportPage* page_ = nullptr;
  PageInfo* pageInfoCur_ = nullptr;
  double pageHeight_ = 0, pageWidth_ = 0, pageCurX_ = 0, columnStartY_ = 0;
  int curColumn_ = 1;
  bool firstPage_ = false, lastPage_ = false, firstBand_ = true, titlePrinted_ = false;
  std::vector<HeaderEntry> headers_;
  TfrxBand* curBand_ = nullptr;
  TfrxBand* lastBandOnPage_ = nullptr;
  TfrxBand* startNewPageBand_ = nullptr;
  TfrxBand* noChildFor_ = nullptr;  // a collapsed drill-down header shows no child
  int fromAddPage_ = 0, fromEndPage_ = 0, fromPageHeader_ = 0, fromNewColumn_ = 0;
  bool disableHeaders_ = false, summaryPrinting_ = false;

  // Keep state.
  bool keeping_ = false, keepHeader_ = false, keepFooter_ = false, blockCut_ = false;
  TfrxBand* keepBand_ = nullptr;
  double keepY_ = 0, cutY_ = 0, cutX_ = 0;
  int keepPosition_ = 0, keepAnchor_ = 0;
  EnginePages::OutlineMark keepOutline_;
  double prevFooterHeight_ = 0;

  std::vector<const TfrxBand*> showing_;               // bands being shown (child chain cycles)
  std::vector<const TfrxReportPage*> subreportStack_;  // subreport pages being run
  std::vector<double> grow_, carried_;                 // scratch of stretching

  // Vertical bands.
  std::vector<PendingRow> vPending_;  // rows whose pages to the right are not written yet
  std::size_t keepPending_ = 0;       // first pending row of the kept block
  double keepX_ = 0;
  std::vector<TfrxBand*> vHeaders_;  // vertical headers shown again on each page of a row
  int vLastPage_ = -1;               // last page the cells of the current page's rows went to
  double maxRight_ = 0;              // right edge of the content of the current page
};

}  // namespace lapora
