// What the band engine needs from the prepared pages, the memos and the
// totals, gathered behind one small surface so that the layout code reads
// the same whichever implementation stands behind it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/variant.h"
#include "prepared/preview_pages.h"

namespace lapora {

class TfrxBand;
class TfrxReport;
class TfrxReportPage;
class TfrxView;
class TfrxCustomMemoView;
class TfrxComponent;
class ReportRuntime;

// The prepared pages as the engine writes them: pages appended (or, in the
// second pass of a double pass, overwritten in order), bands added at their
// current Left/Top, tails cut and pasted for kept blocks, anchors and the
// outline. A thin layer over the report's prepared pages store.
class EnginePages {
 public:
  explicit EnginePages(TfrxPreviewPages& store) : store_(store) {}

  TfrxPreviewPages& Store() { return store_; }
  // Empties the store; the next page is appended.
  void Clear();
  void StartPass() { store_.StartPass(); }
  // Drops what the first pass of a double pass added and rewinds to its start.
  void DiscardFirstPass() { store_.DiscardFirstPass(); }
  void Finish() { store_.FinishPreparation(); }
  void RegisterSourcePage(TfrxReportPage* page);

  void AddPage(TfrxReportPage* source);
  // Copies the band and its visible objects at the band's current Left/Top.
  // mayHavePictures false: the caller knows the band holds no picture.
  void AddBand(TfrxBand* band, bool mayHavePictures = true);
  bool PageHasBand(const TfrxBand* band);
  // A mark inside the current page: the number of its top-level objects.
  int CurPosition() { return store_.ObjectCount(); }
  void CutTail(int position) { store_.CutTail(position); }
  // Pastes the cut objects so that the first of them lands at (x, y).
  void PasteTail(double x, double y) { store_.PasteTail(x, y); }
  // Lowest band bottom on the current page (page footers and overlays excepted).
  double LowestBandBottom() { return store_.LowestBandBottom(0); }
  int Count() const { return store_.PageCount(); }
  int CurPage() const { return store_.CurPage(); }
  void SetCurPage(int page) { store_.SetCurPage(page); }
  // Logical page numbers: a numbering run ends, and the current page's place in it.
  void CloseLogicalGroup() { store_.CloseLogicalGroup(); }
  int LogicalPageNumber() { return store_.LogicalPageNumber(); }
  int LogicalPageTotal() { return store_.LogicalPageTotal(); }

  void AddAnchor(const std::string& text, double top) { store_.AddAnchor(text, top); }
  int GetAnchorPage(const std::string& text) { return store_.GetAnchorPage(text); }
  int AnchorCount() const { return store_.LastAnchorIndex() + 1; }
  // Anchors from index `from` on move to the next page, the first to newTop.
  void ShiftAnchors(int from, double newTop) { store_.ShiftAnchorsAfter(from - 1, newTop); }

  struct OutlineMark {
    TfrxXMLItem* parent = nullptr;
    int last = -1;  // index of the parent's last item when the mark was taken
  };
  void AddOutlineItem(const std::string& text, double top);
  void OutlineLevelUp() { store_.Outline()->LevelUp(); }
  void OutlineLevelRoot() { store_.Outline()->LevelRoot(); }
  OutlineMark OutlinePosition();
  // Items added after the mark move to the next page, the first to newTop.
  void ShiftOutline(const OutlineMark& mark, double newTop);

 private:
  TfrxPreviewPages& store_;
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

}  // namespace lapora
