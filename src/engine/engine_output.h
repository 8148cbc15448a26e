// What the band engine needs from the prepared pages, the memos and the
// totals, gathered behind one small surface so that the layout code reads
// the same whichever implementation stands behind it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/variant.h"

namespace lapora {

class TfrxBand;
class TfrxReport;
class TfrxReportPage;
class TfrxView;
class TfrxCustomMemoView;
class TfrxComponent;
class ReportRuntime;

// One prepared object as written into a page: position relative to its band
// (for bands: relative to the page), size and, for memos, the text.
struct PreparedObject {
  std::string name;
  std::string className;
  double left = 0, top = 0, width = 0, height = 0;
  std::u16string text;
  std::vector<PreparedObject> objects;  // a band's objects
};

struct PreparedPage {
  TfrxReportPage* source = nullptr;
  std::vector<PreparedObject> bands;
};

struct PreparedOutlineItem {
  std::string text;
  int page = 0;
  double top = 0;
  int level = 0;
};

// The prepared pages as the engine writes them: pages appended (or, in the
// second pass of a double pass, overwritten in order), bands added at their
// current Left/Top, tails cut and pasted for kept blocks, anchors and the
// outline.
class EnginePages {
 public:
  void Clear();
  void StartPass();
  // Drops what the first pass of a double pass added and rewinds to its start.
  void DiscardFirstPass();
  void Finish() {}

  void AddPage(TfrxReportPage* source);
  // Copies the band and its visible objects at the band's current Left/Top.
  void AddBand(TfrxBand* band);
  bool PageHasBand(const TfrxBand* band) const;
  // A mark inside the current page: the number of its top-level objects.
  int CurPosition() const;
  void CutTail(int position);
  // Pastes the cut objects so that the first of them lands at (x, y).
  void PasteTail(double x, double y);
  // Lowest band bottom on the current page (page footers and overlays excepted).
  double LowestBandBottom() const;
  int Count() const { return static_cast<int>(pages_.size()); }
  int CurPage() const { return cur_; }
  void SetCurPage(int page) { cur_ = page; }

  void AddAnchor(const std::string& text, double top);
  int GetAnchorPage(const std::string& text) const;
  int AnchorCount() const { return static_cast<int>(anchors_.size()); }
  void ShiftAnchors(int from, double newTop);

  void AddOutlineItem(const std::string& text, double top);
  void OutlineLevelUp();
  void OutlineLevelRoot() { level_ = 0; }
  int OutlineCount() const { return static_cast<int>(outline_.size()); }
  void ShiftOutline(int from, double newTop);

  const std::vector<PreparedPage>& Pages() const { return pages_; }
  const std::vector<PreparedOutlineItem>& Outline() const { return outline_; }

 private:
  struct Anchor {
    std::string text;
    int page;
    double top;
  };
  std::vector<PreparedPage> pages_;
  std::vector<PreparedObject> cut_;
  std::vector<Anchor> anchors_;
  std::vector<PreparedOutlineItem> outline_;
  int cur_ = -1;
  int level_ = 0;
  bool append_ = true;
  int passFirstPage_ = -1;
  std::size_t passFirstObjects_ = 0, passFirstOutline_ = 0, passFirstAnchors_ = 0;
};

// Per-object operations of a printed band.
namespace engine_objects {
// Saves the template text of a memo before it is filled.
void BeforePrint(TfrxView* view);
// Fills the object with data: memos expand their expressions.
void GetData(TfrxView* view, ReportRuntime& runtime);
// Gives the memo its template text back.
void AfterPrint(TfrxView* view);
// Height of the object's content (memos: their text), in pixels.
double CalcHeight(TfrxView* view);
// Prepares a memo for output in parts across pages.
void SaveForSplit(TfrxCustomMemoView* memo);
// Puts into the memo the part of its remaining text that fits its current
// height; answers the unused height. The rest stays for the next part.
double SplitPart(TfrxCustomMemoView* memo);
// True when text of a split memo is still waiting for the next part.
bool HasPendingPart(const TfrxCustomMemoView* memo);
// Ends the split output of a memo.
void EndSplit(TfrxCustomMemoView* memo);
}  // namespace engine_objects

// Totals: the engine tells the aggregate list what it prints.
class EngineTotals {
 public:
  virtual ~EngineTotals() = default;
  virtual void Clear() {}
  virtual void AddAggregatesOfPage(TfrxReportPage*) {}
  virtual void AddValue(TfrxBand*) {}
  virtual void Reset(TfrxBand*) {}
  virtual void StartKeep() {}
  virtual void EndKeep() {}
  virtual void UndoLastValue(TfrxBand*) {}
  virtual void ClearValues() {}
  // Empty when no total matches.
  virtual Variant GetValue(TfrxBand*, const std::string&, const std::string&, TfrxComponent*, int) {
    return Variant();
  }
};

std::unique_ptr<EngineTotals> MakeEngineTotals(TfrxReport& report);

}  // namespace lapora
