// The band engine as report preparation sees it. Preparation compiles the
// script, runs its main block and then hands the report to the engine, which
// lays the bands out into prepared pages. The engine also owns the values the
// system variables answer while it runs.
//
// This class is the hand-off point: the band layout engine derives from it
// and registers its factory at start-up (RegisterBandEngine). Without one,
// Run performs the engine's opening steps (start time, data sets opened,
// OnStartReport) and answers false: no pages are prepared.
#pragma once

#include <memory>
#include <string>

#include "base/variant.h"
#include "engine/aggregates.h"
#include "engine/memo_content.h"

namespace lapora {

class TfrxReport;
class TfrxComponent;
class ReportRuntime;

class TfrxEngine;

// The outline of the prepared pages as scripts see it (the Outline object).
struct TfrxEngineOutline {
  TfrxEngine& engine;
};

class TfrxEngine {
 public:
  explicit TfrxEngine(ReportRuntime& runtime);
  virtual ~TfrxEngine();
  TfrxEngine(const TfrxEngine&) = delete;
  TfrxEngine& operator=(const TfrxEngine&) = delete;

  ReportRuntime& Runtime() const { return runtime_; }
  TfrxReport& Report() const;

  // Prepares the pages; true when pages were prepared.
  virtual bool Run();

  // Script-visible operations. The base engine has no pages to act on.
  virtual void NewPage() {}
  virtual void NewColumn() {}
  virtual void ShowBand(TfrxComponent* /*band*/) {}
  virtual void AddAnchor(const std::string& /*text*/) {}
  virtual int GetAnchorPage(const std::string& /*text*/) { return 0; }
  virtual double FreeSpace() { return 0; }
  // The outline: an item at the current position (entered as the new level),
  // back to the root, one level up.
  virtual void OutlineAddItem(const std::string& /*text*/) {}
  virtual void OutlineLevelRoot() {}
  virtual void OutlineLevelUp() {}
  TfrxEngineOutline& Outline() { return outline_; }
  // Sets the report's terminated flag: the run stops at its next check.
  void StopReport();

  // The aggregate value of an aggregate function call (SUM, AVG, MIN, MAX,
  // COUNT) for the band being printed (CurBand) and the vertical column
  // (CurVColumn), answered by Aggregates; empty for a call no memo held when
  // the pages were scanned.
  virtual Variant GetAggregateValue(const std::string& name, const std::string& expression,
                                    TfrxComponent* band, int flags);

  // The report's aggregate calls and the memo expansion.
  TfrxAggregateList Aggregates;
  TfrxMemoContent Memos;
  TfrxComponent* CurBand = nullptr;  // the band being prepared
  int CurVColumn = 0;                // vertical column being printed; 0 outside vertical bands

  // State read by the system variables; the band engine keeps it current.
  double StartDate = 0;     // date part of the start, as a date-time value
  double StartTime = 0;     // the start, as a date-time value
  int PageNumber = 1;       // "Page": within the current numbering run
  int AbsPageNumber = 1;    // "Page#": the current prepared page, 1-based
  int TotalPagesInRun = 0;  // "TotalPages"
  int TotalPages = 0;       // "TotalPages#": known in the final pass of a double pass
  int CurLine = 0;          // "Line": within the current data band
  int CurLineThrough = 0;   // "Line#": through the whole report
  bool Running = false;
  bool FinalPass = true;
  double CurX = 0, CurY = 0;

 protected:
  // The opening and closing steps every engine shares: start time, data
  // sets opened and OnStartReport; data sets closed.
  void BeginRun();
  void EndRun();

 private:
  ReportRuntime& runtime_;
  TfrxEngineOutline outline_{*this};
};

using BandEngineFactory = std::unique_ptr<TfrxEngine> (*)(ReportRuntime& runtime);
// Installs the band layout engine; preparations started afterwards use it.
void RegisterBandEngine(BandEngineFactory factory);
BandEngineFactory RegisteredBandEngine();

}  // namespace lapora
