// Totals of memo expressions: SUM, AVG, MIN, MAX and COUNT.
//
// Before a run the list scans the memos of every band where a total can be
// shown and creates one accumulator per call it finds. While data bands are
// printed the accumulators add the value of their expression for each printed
// record; a call answers its accumulator's current value, and the band that
// shows it resets it once it has been printed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/variant.h"

namespace lapora {

class ReportRuntime;
class TfrxBand;
class TfrxComponent;
class TfrxCustomMemoView;
class TfrxDataBand;
class TfrxGroupHeader;
class TfrxReportPage;

enum class TfrxAggregateFunction : std::uint8_t { agSum, agAvg, agMin, agMax, agCount };

// Flags argument of a call: bit 0 also adds records of an invisible band,
// bit 1 makes a running total (never reset by the band that shows it).
inline constexpr int kAggIncludeInvisible = 1;
inline constexpr int kAggRunningTotal = 2;

// The band relations the page scan follows. The band engine answers them
// from its analysis of the page's bands.
class TfrxBandLinks {
 public:
  virtual ~TfrxBandLinks() = default;
  // Data bands the page prints directly (its master level), in order.
  virtual std::span<TfrxDataBand* const> PageDataBands(const TfrxReportPage& page, bool vertical) const = 0;
  // Data bands one level below `band` (its details).
  virtual std::span<TfrxDataBand* const> SubBands(const TfrxDataBand& band) const = 0;
  virtual TfrxBand* Footer(const TfrxDataBand& band) const = 0;
  // The group headers whose chain leads to `band`, outermost first.
  virtual std::span<TfrxGroupHeader* const> Groups(const TfrxDataBand& band) const = 0;
  virtual TfrxBand* GroupFooter(const TfrxGroupHeader& header) const = 0;
};

// One aggregate call found in a memo.
class TfrxAggregateItem {
 public:
  TfrxAggregateFunction Kind = TfrxAggregateFunction::agSum;
  std::string Expression;             // trimmed; empty for COUNT
  TfrxComponent* DataBand = nullptr;  // whose records are added
  TfrxBand* ParentBand = nullptr;     // where the value is shown
  bool IncludeInvisible = false;      // flags bit 0
  bool RunningTotal = false;          // flags bit 1
  bool IsPageFooter = false;          // ParentBand is a page footer
  int Count = 0;
  Variant Value = Variant::Null();  // Null while nothing was added
  int SavedCount = 0;               // state before the last addition
  Variant SavedValue = Variant::Null();
  bool KeepMode = false;  // additions go to the keep state
  int KeepCount = 0;
  Variant KeepValue = Variant::Null();
  // Per vertical column (index 1..kMaxVColumn), created on first use.
  std::vector<Variant> VValues;
  std::vector<int> VCounts;
  std::string Text;      // the call as written, trimmed
  std::string MemoName;  // names the object in error messages
  TfrxCustomMemoView* Memo = nullptr;

  static constexpr int kMaxVColumn = 1000;

  int Flags() const {
    return (IncludeInvisible ? kAggIncludeInvisible : 0) | (RunningTotal ? kAggRunningTotal : 0);
  }
  // Count 0, value Null, column arrays dropped.
  void Reset();
  // The answer of a call: AVG = value / count, COUNT = count, else the
  // value; Null answers Integer 0. `vColumn` >= 1 reads the column arrays.
  Variant Answer(int vColumn) const;
};

class TfrxAggregateList {
 public:
  explicit TfrxAggregateList(ReportRuntime& runtime);
  ~TfrxAggregateList();
  TfrxAggregateList(const TfrxAggregateList&) = delete;
  TfrxAggregateList& operator=(const TfrxAggregateList&) = delete;

  // Forgets every item (at the start of a run).
  void Clear();
  // Creates the items of the calls in the page's memos: footers and group
  // footers of each data band (default band: that data band), the memos of
  // vertical data bands, and, when the page has a data band, the page
  // footer, column footer and report summary (default band: the page's
  // first data band).
  void AddAggregatesOfPage(TfrxReportPage& page, const TfrxBandLinks& links);
  // Scans one memo's text for calls; `parent` is the band that shows them.
  void AddAggregatesOfMemo(TfrxCustomMemoView& memo, TfrxBand* parent, TfrxComponent* defaultBand);

  // After `dataBand` printed a record: every item of that band adds its
  // value (unless the band is invisible and the item does not include
  // invisible bands). `vColumn` >= 1 adds to that vertical column.
  void AddValue(TfrxComponent* dataBand, int vColumn = 0);
  // Answers a call made while `currentBand` is printed: the first item shown
  // on that band with the kind `kindName`, the expression (trimmed, letter
  // case ignored), the data band `band` (when not null) and the flags. No
  // such item: Empty.
  Variant GetValue(TfrxComponent* currentBand, int vColumn, TfrxComponent* band, int flags,
                   std::string_view expression, std::string_view kindName) const;
  // After `band` printed: resets the items it shows (running totals that
  // have counted something excepted).
  void Reset(TfrxComponent* band);
  // Takes back the last addition of the items of `dataBand`.
  void UndoLastValue(TfrxComponent* dataBand);
  // Page-footer items collect additions apart while a block is kept
  // together; EndKeep merges them in.
  void StartKeep();
  void EndKeep();
  // Resets every item, running totals included (between two passes).
  void ClearValues();

  int Count() const { return static_cast<int>(items_.size()); }
  TfrxAggregateItem& Items(int i) const { return *items_[static_cast<std::size_t>(i)]; }

 private:
  class Scanner;
  void AddItem(std::unique_ptr<TfrxAggregateItem> item);

  ReportRuntime& runtime_;
  std::vector<std::unique_ptr<TfrxAggregateItem>> items_;
};

// The kind of an aggregate function name (case ignored); false when the
// name is none of SUM, AVG, MIN, MAX, COUNT.
bool AggregateKindOf(std::string_view name, TfrxAggregateFunction& kind);

}  // namespace lapora
