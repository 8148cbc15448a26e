/*
 * Lays report bands out on the prepared pages. A run first analyses every page: bands are
 * classified by kind, group headers, headers and footers are tied to the data band next to them,
 * data bands are arranged master-detail by level, and the objects of vertical bands are assigned
 * to the horizontal bands whose height holds them; any error found there stops the run. Printing
 * then walks pages, datasets, groups and records, preparing each band (events, data, stretching,
 * shifting), splitting it or moving it to a new column or page when it does not fit, and restoring
 * it afterwards. Totals go through AggregateFeed to the aggregate list, keep-together blocks are
 * cut from a page and pasted on the next, and parts of vertical rows that pass the right edge are
 * stored and written to the pages to the right when the page ends.
 */
#include "engine/band_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/error.h"
#include "base/strings.h"
#include "engine/memo_content.h"
#include "engine/report_runtime.h"
#include "model/bands.h"
#include "model/datasets.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"
#include "script/variant_ops.h"

namespace lapora {

namespace {

// Band kind numbers: the order in which bands connect to each other.
enum BandKind {
  bkTitle = 0,
  bkSummary,
  bkPageHeader,
  bkPageFooter,
  bkHeader,
  bkFooter,
  bkMaster,  // 6..11: data bands of levels 1..6
  // The numbering puts the six data levels and the group header between bkHeader and
  // bkGroupFooter, so AnalyseBands can take headers, footers, data bands and group bands as one
  // range.
  bkGroupHeader = 12,
  bkGroupFooter,
  bkChild,
  bkColumnHeader,
  bkColumnFooter,
  bkOverlay,
  bkOther
};

int BandKindOf(const TfrxBand* b) {
  // Data bands are tested first; their level is clamped to 1..6, so a band of level 9 counts as
  // kind 11, the same as level 6.
  if (auto* d = dynamic_cast<const TfrxDataBand*>(b)) return bkMaster + std::clamp(d->Level(), 1, 6) - 1;
  if (dynamic_cast<const TfrxReportTitle*>(b)) return bkTitle;
  if (dynamic_cast<const TfrxReportSummary*>(b)) return bkSummary;
  if (dynamic_cast<const TfrxPageHeader*>(b)) return bkPageHeader;
  if (dynamic_cast<const TfrxPageFooter*>(b)) return bkPageFooter;
  if (dynamic_cast<const TfrxHeader*>(b)) return bkHeader;
  if (dynamic_cast<const TfrxFooter*>(b)) return bkFooter;
  if (dynamic_cast<const TfrxGroupHeader*>(b)) return bkGroupHeader;
  if (dynamic_cast<const TfrxGroupFooter*>(b)) return bkGroupFooter;
  if (dynamic_cast<const TfrxChild*>(b)) return bkChild;
  if (dynamic_cast<const TfrxColumnHeader*>(b)) return bkColumnHeader;
  if (dynamic_cast<const TfrxColumnFooter*>(b)) return bkColumnFooter;
  if (dynamic_cast<const TfrxOverlay*>(b)) return bkOverlay;
  return bkOther;
}

bool IsDataKind(int k) {
  return k >= bkMaster && k < bkMaster + 6;
}

// Positions compared at two decimals, as designers place bands.
double Pos2(double v) {
  // Example: 1.004 and 0.996 both round to 1.00 and compare equal.
  return std::round(v * 100.0) / 100.0;
}

bool SameGroupValue(const Variant& a, const Variant& b) {
  // Empty or Null values match each other and nothing else; values that cannot be compared count
  // as a change of group.
  if (a.IsEmptyOrNull() || b.IsEmptyOrNull()) return a.IsEmptyOrNull() == b.IsEmptyOrNull();
  try {
    return VarCompare(TfsCmp::Eq, a, b);
  } catch (const Exception&) {
    return false;
  }
}

bool IsTrue(const Variant& v) {
  // A filter answering Empty, Null or a value not convertible to a boolean rejects the record.
  if (v.IsEmptyOrNull()) return false;
  try {
    return v.ToBool();
  } catch (const Exception&) {
    return false;
  }
}

double ParseMillimetres(std::string s) {
  // A comma is read as the decimal separator, so "12,5" gives 12.5; text strtod cannot read gives
  // 0.
  std::replace(s.begin(), s.end(), ',', '.');
  return std::strtod(s.c_str(), nullptr);
}

// Index of the first drill-down group printed collapsed (the chain's size
// when none is): the bands inside it are left out.
std::size_t CollapsedLevel(const std::vector<TfrxGroupHeader*>& groups) {
  // Example: for groups [expanded, collapsed, collapsed] the answer is 1: group 0 prints as usual,
  // group 1 prints its header only, group 2 and the records stay hidden.
  for (std::size_t i = 0; i < groups.size(); ++i)
    if (groups[i]->DrillDown && !groups[i]->ExpandDrillDown) return i;
  return groups.size();
}

// The host's print events and the object's own handler, as DoBeforePrint and
// DoAfterPrint fire them, with the handler name read from the object itself.
void BeforePrintEvents(ReportRuntime& rt, TfrxComponent* c, const std::string& handler) {
  if (rt.OnBeforePrint) rt.OnBeforePrint(c);
  rt.DoNotifyEvent(c, handler);
}

void AfterPrintEvents(ReportRuntime& rt, TfrxComponent* c, const std::string& handler) {
  if (rt.OnAfterPrint) rt.OnAfterPrint(c);
  rt.DoNotifyEvent(c, handler);
}

// kMaxChildChain caps how many bands ShowBandChain nests; kMaxSubreportDepth caps nested subreport
// pages.
constexpr int kMaxChildChain = 256;
constexpr int kMaxSubreportDepth = 16;

}  // namespace

namespace {

void SortByTop(std::vector<TfrxView*>& views) {
  // Stable, so objects with the same rounded top keep their order in the band.
  std::stable_sort(views.begin(), views.end(),
                   [](const TfrxView* a, const TfrxView* b) { return Pos2(a->Top()) < Pos2(b->Top()); });
}

// An object B is shifted by A when B lies below A, overlaps it horizontally
// and no object between them in the top order stands in the gap. `views` are
// in the order of their tops.
void ShiftParents(const std::vector<TfrxView*>& views, std::vector<std::vector<int>>& parents) {
  const std::size_t n = views.size();
  parents.assign(n, {});
  auto hOverlap = [](const TfrxView* a, const TfrxView* b) {
    return a->Left() < b->Left() + b->Width() - 1e-4 && b->Left() < a->Left() + a->Width() - 1e-4;
  };
  auto vOverlap = [](const TfrxView* a, const TfrxView* b) {
    return a->Top() < b->Top() + b->Height() - 1e-4 && b->Top() < a->Top() + a->Height() - 1e-4;
  };
  // Quadratic in the objects of one band; bands hold few objects and this
  // runs once per band and run.
  if (n > 2000) return;
  for (std::size_t b = 0; b < n; ++b) {
    TfrxView* B = views[b];
    for (std::size_t a = 0; a < b; ++a) {
      TfrxView* A = views[a];
      // A is a candidate only when it starts higher, shares no vertical range with B and overlaps
      // B horizontally.
      if (!(A->Top() < B->Top()) || vOverlap(A, B) || !hOverlap(A, B)) continue;
      // l..r is the horizontal range A and B share, and t..bt is the gap between A's bottom and
      // B's top.
      const double l = std::max(A->Left(), B->Left()),
                   r = std::min(A->Left() + A->Width(), B->Left() + B->Width());
      const double t = A->Top() + A->Height(), bt = B->Top();
      bool blocked = false;
      for (std::size_t c = a + 1; c < b && !blocked; ++c) {
        TfrxView* C = views[c];
        // Objects beside A or B vertically are not blockers; only objects lying wholly in between
        // can block.
        if (vOverlap(C, A) || vOverlap(C, B)) continue;
        // C blocks when it overlaps the gap rectangle in both directions. Example: A at 0 height
        // 10, C at 12 height 5, B at 20, same columns: C blocks A, so B's only parent is C.
        blocked = C->Left() < r && l < C->Left() + C->Width() && C->Top() < bt && t < C->Top() + C->Height();
      }
      if (!blocked) parents[b].push_back(static_cast<int>(a));
    }
  }
}

// Objects grow to their content and push the objects below them. topOf(i)
// answers object i's top before anything moved; `grow` and `carried` are
// scratch.
template <typename TopOf>
void StretchViews(const std::vector<TfrxView*>& views, const std::vector<TfrxStretcheable*>& stretchables,
                  const std::vector<std::vector<int>>& parents, TopOf topOf, std::vector<double>& grow,
                  std::vector<double>& carried) {
  const std::size_t n = views.size();
  bool grew = false;
  for (std::size_t i = 0; i < n; ++i) {
    TfrxStretcheable* s = stretchables[i];
    // Only visible stretchable objects with a stretch mode grow, and only when their content needs
    // more height; nothing shrinks here.
    if (!s || !s->Visible() || s->StretchMode == TfrxStretchMode::smDontStretch) continue;
    const double ch = engine_objects::CalcHeight(s);
    if (ch > s->Height()) {
      // grow is filled on the first growth only, so bands where nothing grows skip the allocation.
      if (!grew) grow.assign(n, 0.0);
      grow[i] = ch - s->Height();
      s->SetHeight(ch);
      grew = true;
    }
  }
  // Nothing grew, or the parent table does not match these views: no object moves.
  if (!grew || parents.size() != n) return;
  carried.assign(n, 0.0);  // shift each object passes on to those below
  for (std::size_t i = 0; i < n; ++i) {
    TfrxView* v = views[i];
    double shift = 0;
    // smAlways moves by the largest shift any parent passes on; smWhenOverlapped moves just enough
    // to clear the parent's new bottom, measured from this object's top before anything moved.
    // Example: parent bottom now 35, own top 30: shift 5.
    for (int p : parents[i]) {
      TfrxView* pv = views[p];
      if (v->ShiftMode == TfrxShiftMode::smAlways)
        shift = std::max(shift, carried[p]);
      else if (v->ShiftMode == TfrxShiftMode::smWhenOverlapped)
        shift = std::max(shift, pv->Top() + pv->Height() - topOf(i));
    }
    if (shift > 0) v->SetTop(v->Top() + shift);
    // What an object passes on is its own shift plus its own growth: moved 5 and grown 8 gives 13
    // for smAlways objects below it.
    carried[i] = shift + grow[i];
  }
}

// A copy of a filled band holding copies of the given objects, written to
// the prepared pages as the band itself would be. Vertical cells are filled
// before their host is placed, so their content is kept in such copies.
std::unique_ptr<TfrxBand> SnapshotBand(const TfrxBand* band, const std::vector<TfrxView*>& views) {
  auto copyOf = [](const TfrxComponent* c) {
    // Each copy is a new instance of the object's class filled by Assign; the name, prepared link
    // and, for memos, the computed value and paragraph-break flags are carried over as well.
    std::unique_ptr<TfrxComponent> copy(As<TfrxComponent>(c->ClassType().Create(nullptr)));
    if (!copy) throw Exception("Cannot copy " + c->Name());
    copy->Assign(*c);
    copy->SetName(c->Name());
    copy->PreparedLink = c->PreparedLink;
    if (auto* m = As<TfrxCustomMemoView>(copy.get())) {
      const auto* src = static_cast<const TfrxCustomMemoView*>(c);
      m->Value = src->Value;
      m->FirstParaBreak = src->FirstParaBreak;
      m->LastParaBreak = src->LastParaBreak;
    }
    return copy;
  };
  std::unique_ptr<TfrxComponent> b = copyOf(band);
  auto* result = As<TfrxBand>(b.get());
  if (!result) throw Exception("Cannot copy " + band->Name());
  // Ownership passes from the component pointer to the band pointer without a second delete.
  b.release();
  std::unique_ptr<TfrxBand> out(result);
  for (TfrxView* v : views) {
    // Invisible objects are left out of the copy.
    if (!v->Visible()) continue;
    std::unique_ptr<TfrxComponent> c = copyOf(v);
    c->SetParent(out.get());
    c.release();  // the band owns its objects
  }
  return out;
}

}  // namespace

struct TfrxLayoutEngine::BandInfo {
  int kind = bkOther;
  std::vector<TfrxDataBand*> subBands;
  TfrxBand* header = nullptr;            // data band: its header
  TfrxBand* footer = nullptr;            // data band: its footer; group header: its group footer
  std::vector<TfrxGroupHeader*> groups;  // data band: its group chain, outermost first
  TfrxDataSet* dataSet = nullptr;
  // Line restarts per group and per print of the band; LineThrough runs on through group changes.
  int line = 1, lineThrough = 1;
  // For a group header: the condition's value for the group now open.
  Variant lastValue;
  bool outlineOpen = false;
  // True between PrepareBand and UnprepareBand; ShowBandCore will not show the band again
  // meanwhile.
  bool prepared = false;
  // Objects in order of their tops and, for each, the objects it shifts.
  bool shiftsDone = false;
  std::vector<TfrxView*> views;
  std::vector<TfrxCustomMemoView*> memos;       // per view: the memo, or null
  std::vector<TfrxStretcheable*> stretchables;  // per view: the stretchable object, or null
  std::vector<std::vector<int>> parents;        // per view: indices of views that shift it
  // Assumed true until ComputeShifts has looked at the objects, so the quick exits in OutputBand
  // and RunSubreports are not taken too early.
  bool hasPictures = true, hasSubreports = true;
  // Per view: its bounds and visibility before preparing, put back by UnprepareBand.
  std::vector<Saved> saved;
  double savedHeight = 0;
  bool savedVisible = true;
  // Horizontal bands: the objects of each vertical band that stand inside
  // this band's height (the cells it prints across the page).
  struct VCell {
    TfrxBand* band;
    std::vector<TfrxView*> views;                 // in the order of their tops
    std::vector<TfrxStretcheable*> stretchables;  // per view: the stretchable object, or null
    std::vector<std::vector<int>> parents;        // per view: indices of views that shift it
  };
  std::vector<VCell> vcells;
  // Lowest bottom of the cells a host band printed, below its top (-1: none).
  double cellBottom = -1;
  // Multi-column data bands.
  int column = 1;
  bool rowOpen = false;
  double rowStartY = 0, rowMaxY = 0;
  int rowStartPos = 0;
};

struct TfrxLayoutEngine::PageInfo {
  std::vector<TfrxDataBand*> subBands;
  std::vector<TfrxDataBand*> vSubBands;  // vertical data bands of the first level
  double vStartX = 0;                    // left edge of the leftmost vertical band
  TfrxBand* title = nullptr;
  TfrxBand* summary = nullptr;
  TfrxBand* pageHeader = nullptr;
  TfrxBand* pageFooter = nullptr;
  TfrxBand* columnHeader = nullptr;
  TfrxBand* columnFooter = nullptr;
  TfrxBand* overlay = nullptr;
};

void RegisterLayoutEngine() {
  RegisterBandEngine([](ReportRuntime& rt) -> std::unique_ptr<TfrxEngine> {
    return std::make_unique<TfrxLayoutEngine>(rt);
  });
}

// The engine's totals go to the report's aggregate list; the aggregate scan
// follows the relations the band analysis found.
struct TfrxLayoutEngine::AggregateFeed final : EngineTotals, TfrxBandLinks {
  explicit AggregateFeed(TfrxLayoutEngine& engine) : e(engine) {}

  void Clear() override { e.Aggregates.Clear(); }
  void AddAggregatesOfPage(TfrxReportPage* page) override { e.Aggregates.AddAggregatesOfPage(*page, *this); }
  // Records are added to the vertical column now printing; CurVColumn is 0 outside vertical cells.
  void AddValue(TfrxBand* band) override { e.Aggregates.AddValue(band, e.CurVColumn); }
  void Reset(TfrxBand* band) override { e.Aggregates.Reset(band); }
  void StartKeep() override { e.Aggregates.StartKeep(); }
  void EndKeep() override { e.Aggregates.EndKeep(); }
  void UndoLastValue(TfrxBand* band) override { e.Aggregates.UndoLastValue(band); }
  void ClearValues() override { e.Aggregates.ClearValues(); }
  Variant GetValue(TfrxBand* current, const std::string& name, const std::string& expression,
                   TfrxComponent* band, int flags) override {
    return e.Aggregates.GetValue(current, e.CurVColumn, band, flags, expression, name);
  }

  std::span<TfrxDataBand* const> PageDataBands(const TfrxReportPage& page, bool vertical) const override {
    auto it = e.pageInfo_.find(&page);
    // A page never analysed answers no data bands.
    if (it == e.pageInfo_.end()) return {};
    return vertical ? it->second->vSubBands : it->second->subBands;
  }
  std::span<TfrxDataBand* const> SubBands(const TfrxDataBand& band) const override {
    const BandInfo* i = Find(&band);
    return i ? std::span<TfrxDataBand* const>(i->subBands) : std::span<TfrxDataBand* const>();
  }
  TfrxBand* Footer(const TfrxDataBand& band) const override {
    const BandInfo* i = Find(&band);
    return i ? i->footer : nullptr;
  }
  std::span<TfrxGroupHeader* const> Groups(const TfrxDataBand& band) const override {
    const BandInfo* i = Find(&band);
    return i ? std::span<TfrxGroupHeader* const>(i->groups) : std::span<TfrxGroupHeader* const>();
  }
  TfrxBand* GroupFooter(const TfrxGroupHeader& header) const override {
    // For a group header, the footer field holds its group footer.
    const BandInfo* i = Find(&header);
    return i ? i->footer : nullptr;
  }

  const BandInfo* Find(const TfrxBand* band) const {
    auto it = e.bands_.find(band);
    return it == e.bands_.end() ? nullptr : it->second.get();
  }

  TfrxLayoutEngine& e;
};

TfrxLayoutEngine::TfrxLayoutEngine(ReportRuntime& runtime)
    : TfrxEngine(runtime), pages_(runtime.PreviewPages()), totals_(std::make_unique<AggregateFeed>(*this)) {}
TfrxLayoutEngine::~TfrxLayoutEngine() = default;

TfrxLayoutEngine::BandInfo& TfrxLayoutEngine::Info(TfrxBand* band) {
  // The entry is created on first use with its kind only, so any band asked about gets a record.
  auto& slot = bands_[band];
  if (!slot) {
    slot = std::make_unique<BandInfo>();
    slot->kind = BandKindOf(band);
  }
  return *slot;
}

TfrxLayoutEngine::PageInfo& TfrxLayoutEngine::PageOf(TfrxReportPage* page) {
  auto& slot = pageInfo_[page];
  if (!slot) slot = std::make_unique<PageInfo>();
  return *slot;
}

// ------------------------------------------------------------------ analysis

TfrxDataSet* TfrxLayoutEngine::DataSetOf(TfrxDataBand* band) {
  // A band with no dataset but a RowCount gets a user dataset that ends after RowCount records;
  // the engine keeps it in virtualSets_ until the next run.
  if (auto* ds = dynamic_cast<TfrxDataSet*>(band->DataSet())) return ds;
  if (band->RowCount > 0) {
    auto ds = std::make_unique<TfrxUserDataSet>(nullptr);
    ds->SetRangeEnd(reCount);
    ds->SetRangeEndCount(band->RowCount);
    virtualSets_.push_back(std::move(ds));
    return virtualSets_.back().get();
  }
  // With no dataset and no row count the band has no records: ShowDataBand prints nothing and
  // AnalyseBands lists it nowhere.
  return nullptr;
}

void TfrxLayoutEngine::AnalysePage(TfrxReportPage* page) {
  // The page's record starts empty because both AnalyseBands passes add to it.
  PageOf(page) = PageInfo();
  AnalyseBands(page, false);
  AnalyseBands(page, true);
  FindVerticalCells(page);
}

// Objects of the vertical bands that stand inside a horizontal band's height
// print with that band, one cell per vertical band instance.
void TfrxLayoutEngine::FindVerticalCells(TfrxReportPage* page) {
  PageInfo& pi = PageOf(page);
  std::vector<TfrxBand*> vbands;
  for (TfrxComponent* c : page->Objects())
    if (auto* b = dynamic_cast<TfrxBand*>(c); b && b->Vertical) vbands.push_back(b);
  if (vbands.empty()) return;
  // vStartX is the left edge of the leftmost vertical band, where the cells of each row start.
  pi.vStartX = vbands.front()->Left();
  for (TfrxBand* vb : vbands) pi.vStartX = std::min(pi.vStartX, vb->Left());
  // Cells are collected left to right.
  std::stable_sort(vbands.begin(), vbands.end(),
                   [](const TfrxBand* a, const TfrxBand* b) { return Pos2(a->Left()) < Pos2(b->Left()); });
  for (TfrxComponent* c : page->Objects()) {
    auto* host = dynamic_cast<TfrxBand*>(c);
    // Overlays host no cells.
    if (!host || host->Vertical || BandKindOf(host) == bkOverlay) continue;
    const double top = host->Top(), bottom = host->Top() + host->Height();
    BandInfo& hi = Info(host);
    for (TfrxBand* vb : vbands) {
      BandInfo::VCell cell{vb, {}, {}, {}};
      for (TfrxComponent* o : vb->Objects()) {
        auto* v = dynamic_cast<TfrxView*>(o);
        if (!v) continue;
        // An object's page top is its band's top plus its own; it joins the cell only when it lies
        // wholly inside the host's height. Example: host 100..150, band top 80, object top 30
        // height 20 gives 110..130, inside.
        const double t = vb->Top() + v->Top();
        if (t >= top - 1e-4 && t + v->Height() <= bottom + 1e-4) cell.views.push_back(v);
      }
      if (cell.views.empty()) continue;
      SortByTop(cell.views);
      for (TfrxView* v : cell.views) cell.stretchables.push_back(dynamic_cast<TfrxStretcheable*>(v));
      ShiftParents(cell.views, cell.parents);
      hi.vcells.push_back(std::move(cell));
    }
  }
}

void TfrxLayoutEngine::AnalyseBands(TfrxReportPage* page, bool vertical) {
  ReportRuntime& rt = Runtime();
  PageInfo& pi = PageOf(page);
  std::vector<TfrxBand*> list;
  for (TfrxComponent* c : page->Objects()) {
    auto* band = dynamic_cast<TfrxBand*>(c);
    if (!band || band->Vertical != vertical) continue;
    BandInfo& bi = Info(band);
    const int kind = bi.kind;
    // The record is rebuilt on each analysis, keeping only the kind.
    bi = BandInfo();
    bi.kind = kind;
    if (IsDataKind(kind)) bi.dataSet = DataSetOf(static_cast<TfrxDataBand*>(band));
    // Headers, footers, data bands and group bands go to the connection list; the other kinds fill
    // one page slot each.
    if (kind >= bkHeader && kind <= bkGroupFooter) {
      list.push_back(band);
      continue;
    }
    if (vertical) continue;  // vertical bands are only data bands, their headers, footers and groups
    TfrxBand** slot = nullptr;
    switch (kind) {
      case bkTitle:
        slot = &pi.title;
        break;
      case bkSummary:
        slot = &pi.summary;
        break;
      case bkPageHeader:
        slot = &pi.pageHeader;
        break;
      case bkPageFooter:
        slot = &pi.pageFooter;
        break;
      case bkColumnHeader:
        slot = &pi.columnHeader;
        break;
      case bkColumnFooter:
        slot = &pi.columnFooter;
        break;
      case bkOverlay:
        slot = &pi.overlay;
        break;
      default:
        break;
    }
    // The first band of each kind wins; later ones of the same kind are not used.
    if (slot && !*slot) *slot = band;
  }
  // Horizontal bands connect in top order, vertical bands in left order.
  std::stable_sort(list.begin(), list.end(), [vertical](const TfrxBand* a, const TfrxBand* b) {
    return vertical ? Pos2(a->Left()) < Pos2(b->Left()) : Pos2(a->Top()) < Pos2(b->Top());
  });
  std::vector<TfrxDataBand*>& top = vertical ? pi.vSubBands : pi.subBands;

  std::vector<bool> placed(list.size(), false);
  const std::size_t n = list.size();
  auto kindAt = [&](std::size_t i) { return BandKindOf(list[i]); };

  // Group chains go to the next data band; footers to the nearest open header.
  for (std::size_t i = 0; i < n; ++i) {
    // A chain starts only at the first of a run of consecutive group headers; the whole run,
    // outermost first, goes to the next data band.
    if (kindAt(i) != bkGroupHeader || (i > 0 && kindAt(i - 1) == bkGroupHeader)) continue;
    std::vector<TfrxGroupHeader*> chain;
    std::size_t j = i;
    for (; j < n && kindAt(j) == bkGroupHeader; ++j) chain.push_back(static_cast<TfrxGroupHeader*>(list[j]));
    std::size_t k = j;
    while (k < n && !IsDataKind(kindAt(k))) ++k;
    if (k >= n) {
      rt.AddError("No data band for the group " + chain.front()->Name());
      continue;
    }
    Info(list[k]).groups = chain;
    for (std::size_t m = i; m < j; ++m) placed[m] = true;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (kindAt(i) != bkGroupFooter) continue;
    bool found = false;
    // A group footer closes the nearest earlier group header without a footer, so footers nest
    // inside out: GH1 GH2 DB GF2 GF1.
    for (std::size_t j = i; j-- > 0;)
      if (kindAt(j) == bkGroupHeader && !Info(list[j]).footer) {
        Info(list[j]).footer = list[i];
        found = true;
        break;
      }
    if (found)
      placed[i] = true;
    else
      rt.AddError("No group header for " + list[i]->Name());
  }
  // Headers and footers belong to the data band next to them (group bands
  // in between do not part them).
  for (std::size_t i = 0; i < n; ++i) {
    const int kind = kindAt(i);
    if (kind != bkHeader && kind != bkFooter) continue;
    std::size_t j = i;
    bool found = false;
    if (kind == bkHeader) {
      // A header skips group headers between it and its data band: H GH1 DB ties H to DB.
      for (j = i + 1; j < n && kindAt(j) == bkGroupHeader; ++j) {
      }
      found = j < n && IsDataKind(kindAt(j)) && !Info(list[j]).header;
      if (found) Info(list[j]).header = list[i];
    } else {
      // A footer looks back over group footers to its data band: DB GF1 F ties F to DB. When the
      // loop runs off the front, j wraps to the largest size_t and the j < n test fails.
      for (j = i; j-- > 0 && kindAt(j) == bkGroupFooter;) {
      }
      found = j < n && IsDataKind(kindAt(j)) && !Info(list[j]).footer;
      if (found) Info(list[j]).footer = list[i];
    }
    if (found)
      placed[i] = true;
    else
      rt.AddError("Unconnected header/footer " + list[i]->Name());
  }
  // Master-detail: each data band one level deeper belongs to the band above it.
  std::vector<TfrxDataBand*> stack;
  for (std::size_t i = 0; i < n; ++i) {
    const int kind = kindAt(i);
    if (!IsDataKind(kind)) continue;
    auto* db = static_cast<TfrxDataBand*>(list[i]);
    const int level = kind - bkMaster + 1;
    while (!stack.empty() && BandKindOf(stack.back()) - bkMaster + 1 >= level) stack.pop_back();
    bool ok = false;
    if (level == 1) {
      // A level-1 band without a dataset is placed but never listed, so it never prints.
      if (Info(db).dataSet) top.push_back(db);
      ok = true;
    } else if (!stack.empty() && BandKindOf(stack.back()) - bkMaster + 1 == level - 1) {
      if (Info(db).dataSet) Info(stack.back()).subBands.push_back(db);
      ok = true;
    }
    if (ok) {
      placed[i] = true;
      stack.push_back(db);
    }
  }
  for (std::size_t i = 0; i < n; ++i)
    if (!placed[i] && (IsDataKind(kindAt(i)) || kindAt(i) == bkGroupHeader))
      rt.AddError("Incorrect band position: " + list[i]->Name());
}

void TfrxLayoutEngine::CheckDataSets() {
  TfrxReport& r = Report();
  ReportRuntime& rt = Runtime();
  TfrxComponent* reportDs = r.DataSet();
  for (int i = 0; i < r.PagesCount(); ++i) {
    auto* page = dynamic_cast<TfrxReportPage*>(r.Pages(i));
    if (!page) continue;
    if (reportDs && reportDs == page->DataSet())
      rt.AddError("Cannot use the same dataset for Report.DataSet and Page.DataSet");
    for (TfrxDataBand* db : PageOf(page).subBands) {
      if (reportDs && db->DataSet() == reportDs)
        rt.AddError("Cannot use the same dataset for Report.DataSet and Band.DataSet");
      if (page->DataSet() && db->DataSet() == page->DataSet())
        rt.AddError("Cannot use the same dataset for Page.DataSet and Band.DataSet");
    }
  }
}

void TfrxLayoutEngine::ComputeShifts(TfrxBand* band, BandInfo& bi) {
  bi.views.clear();
  for (TfrxComponent* c : band->Objects())
    if (auto* v = dynamic_cast<TfrxView*>(c)) bi.views.push_back(v);
  SortByTop(bi.views);
  const std::size_t n = bi.views.size();
  // The kinds of the objects, found once: every record asks for them.
  bi.memos.resize(n);
  bi.stretchables.resize(n);
  // The defaults that assumed both kinds are replaced by what the scan finds.
  bi.hasPictures = bi.hasSubreports = false;
  for (std::size_t i = 0; i < n; ++i) {
    bi.memos[i] = dynamic_cast<TfrxCustomMemoView*>(bi.views[i]);
    bi.stretchables[i] = dynamic_cast<TfrxStretcheable*>(bi.views[i]);
    bi.hasPictures = bi.hasPictures || dynamic_cast<TfrxPictureView*>(bi.views[i]);
    bi.hasSubreports = bi.hasSubreports || dynamic_cast<TfrxSubreport*>(bi.views[i]);
  }
  ShiftParents(bi.views, bi.parents);
  bi.shiftsDone = true;
}

// ------------------------------------------------------------------ run

bool TfrxLayoutEngine::Run() {
  TfrxReport& r = Report();
  ReportRuntime& rt = Runtime();
  prevFooterHeight_ = 0;
  pages_.Clear();
  keeping_ = blockCut_ = false;
  vLastPage_ = -1;
  vHeaders_.clear();
  vPending_.clear();
  keepPending_ = 0;
  totals_->Clear();
  bands_.clear();
  pageInfo_.clear();
  virtualSets_.clear();
  subreportPages_.clear();
  // Pages used by subreports print only through their subreport, so RunPages skips them.
  for (TfrxComponent* c : r.AllObjects())
    if (auto* s = dynamic_cast<TfrxSubreport*>(c))
      if (s->Page()) subreportPages_.push_back(s->Page());

  const std::size_t errorsBefore = rt.Errors().size();
  for (int i = 0; i < r.PagesCount(); ++i)
    if (auto* page = dynamic_cast<TfrxReportPage*>(r.Pages(i))) AnalysePage(page);
  CheckDataSets();
  // Any error added during analysis stops the run before anything is printed.
  if (rt.Errors().size() != errorsBefore) return false;

  BeginRun();
  pages_.Store().Engine = this;
  // Detach clears the store's engine link on every way out, exceptions included.
  struct Detach {
    TfrxPreviewPages& store;
    ~Detach() { store.Engine = nullptr; }
  } detach{pages_.Store()};
  try {
    for (int i = 0; i < r.PagesCount(); ++i)
      if (auto* page = dynamic_cast<TfrxReportPage*>(r.Pages(i))) {
        pages_.RegisterSourcePage(page);
        // Aggregate items for every page exist before any band prints.
        totals_->AddAggregatesOfPage(page);
      }
    // With a single pass the first pass is final. With DoublePass the first pass only sets
    // TotalPages; its pages are discarded and all totals cleared before the second pass.
    FinalPass = !r.EngineOptions()->DoublePass;
    TotalPages = 0;
    pages_.StartPass();
    RunReportPages();
    pages_.CloseLogicalGroup();
    if (r.EngineOptions()->DoublePass && !rt.Terminated) {
      TotalPages = pages_.Count();
      pages_.DiscardFirstPass();
      vLastPage_ = -1;
      vPending_.clear();
      totals_->ClearValues();
      FinalPass = true;
      RunReportPages();
      pages_.CloseLogicalGroup();
    }
    rt.DoNotifyEvent(&r, r.OnStopReport);
  } catch (...) {
    // EndRun runs on the error path too before the exception goes on.
    EndRun();
    throw;
  }
  EndRun();
  pages_.Finish();
  return true;
}

void TfrxLayoutEngine::RunReportPages() {
  // A report dataset prints all pages once per record.
  if (auto* ds = dynamic_cast<TfrxDataSet*>(Report().DataSet())) {
    ds->First();
    while (!ds->Eof() && !Runtime().Terminated) {
      RunPages();
      ds->Next();
    }
  } else {
    RunPages();
  }
}

void TfrxLayoutEngine::RunPages() {
  TfrxReport& r = Report();
  for (int i = 0; i < r.PagesCount() && !Runtime().Terminated; ++i) {
    auto* page = dynamic_cast<TfrxReportPage*>(r.Pages(i));
    if (!page || !page->Visible()) continue;
    if (std::find(subreportPages_.begin(), subreportPages_.end(), page) != subreportPages_.end()) continue;
    RunPage(page);
  }
}

void TfrxLayoutEngine::RunPage(TfrxReportPage* page) {
  ReportRuntime& rt = Runtime();
  firstBand_ = true;
  titlePrinted_ = false;
  page_ = page;
  pageInfoCur_ = &PageOf(page);
  rt.DoNotifyEvent(page, page->OnBeforePrint);
  // A page dataset prints the page once per record; otherwise the page prints PageCount times.
  if (auto* ds = dynamic_cast<TfrxDataSet*>(page->DataSet())) {
    ds->First();
    while (!ds->Eof() && !rt.Terminated) {
      RunPageOnce(page);
      ds->Next();
    }
  } else {
    for (int i = 0; i < page->PageCount && !rt.Terminated; ++i) RunPageOnce(page);
  }
  rt.DoNotifyEvent(page, page->OnAfterPrint);
}

bool TfrxLayoutEngine::HasData(TfrxDataBand* band, int depth) {
  BandInfo& bi = Info(band);
  // True when PrintIfDetailEmpty is set, the band has no detail bands, or the depth passes 6;
  // otherwise only when some detail record has data, checked recursively.
  if (band->PrintIfDetailEmpty || bi.subBands.empty() || depth > 6) return true;
  for (TfrxDataBand* sub : bi.subBands) {
    // OnMasterDetail fires first so the detail dataset can follow the current master record.
    Runtime().DoNotifyEvent(sub, sub->OnMasterDetail);
    TfrxDataSet* ds = Info(sub).dataSet;
    for (ds->First(); !ds->Eof(); ds->Next())
      if (HasData(sub, depth + 1)) return true;
  }
  return false;
}

bool TfrxLayoutEngine::PageHasData(TfrxReportPage* page) {
  for (TfrxDataBand* db : PageOf(page).subBands) {
    Runtime().DoNotifyEvent(db, db->OnMasterDetail);
    TfrxDataSet* ds = Info(db).dataSet;
    for (ds->First(); !ds->Eof(); ds->Next())
      if (HasData(db, 0)) return true;
  }
  return false;
}

void TfrxLayoutEngine::StartPage(TfrxReportPage* page) {
  PageInfo& pi = PageOf(page);
  headers_.clear();
  auto reg = [this](TfrxBand* b) {
    if (b) headers_.push_back(HeaderEntry{b, 0, false});
  };
  // Title and page header are registered in the order the page asks for; AddPage prints registered
  // bands in list order.
  if (page->TitleBeforeHeader) {
    reg(pi.title);
    reg(pi.pageHeader);
  } else {
    reg(pi.pageHeader);
    reg(pi.title);
  }
  // Paper sizes and margins are multiplied by fr01cm into layout units.
  pageHeight_ = (page->PaperHeight() - page->TopMargin - page->BottomMargin) * fr01cm;
  pageWidth_ = (page->PaperWidth() - page->LeftMargin - page->RightMargin) * fr01cm;
  CurX = CurY = 0;
  curColumn_ = 1;
  pageCurX_ = 0;
  firstPage_ = true;
  lastPage_ = false;
  pages_.OutlineLevelRoot();
  if (page->ResetPageNumbers) pages_.CloseLogicalGroup();
  // PrintOnPreviousPage continues below the lowest band of the last page instead of adding one;
  // the title is unregistered first so it is shown once, directly.
  if (pages_.Count() > 0 && page->PrintOnPreviousPage) {
    pages_.SetCurPage(pages_.Count() - 1);
    CurY = pages_.LowestBandBottom();
    if (pi.title) {
      UnregisterHeader(pi.title);
      ShowBandChain(pi.title);
    }
  } else {
    AddPage();
  }
  columnStartY_ = CurY;
  if (pi.columnHeader) {
    ShowBandChain(pi.columnHeader);
    RegisterHeader(pi.columnHeader);
  }
  // After the first page the title is not reprinted.
  UnregisterHeader(pi.title);
  if (!Trim(page->OutlineText).empty()) {
    Runtime().CurObject = page;
    pages_.AddOutlineItem(Runtime().Calc(page->OutlineText).ToString(), 0);
  }
}

void TfrxLayoutEngine::RunPageOnce(TfrxReportPage* page) {
  if (!page->PrintIfEmpty && !PageHasData(page)) return;
  page_ = page;
  pageInfoCur_ = &PageOf(page);
  StartPage(page);
  PrintPageObjects(page);
  // A manual build handler replaces the automatic printing of the data bands.
  if (!page->OnManualBuild.empty())
    Runtime().DoNotifyEvent(page, page->OnManualBuild);
  else
    ShowDataBands(pageInfoCur_->subBands);
  // lastPage_ is set only while EndPage finishes the page's last page, so the summary and
  // last-page footer rules apply there only.
  lastPage_ = true;
  EndPage();
  lastPage_ = false;
}

// Objects placed on the page outside any band go out through a band of the
// page's size made for the purpose; Y does not move.
void TfrxLayoutEngine::PrintPageObjects(TfrxReportPage* page) {
  std::vector<TfrxComponent*> views;
  for (TfrxComponent* c : page->Objects())
    if (dynamic_cast<TfrxView*>(c)) views.push_back(c);
  if (views.empty()) return;
  TfrxNullBand band(nullptr);
  band.Font()->Assign(*page->Font());
  band.SetBounds(0, 0, pageWidth_, pageHeight_);
  struct Lend {
    std::vector<TfrxComponent*>& views;
    TfrxComponent* page;
    TfrxNullBand& band;
    // Lend parents the objects to the temporary band and gives them back to the page on every way
    // out.
    Lend(std::vector<TfrxComponent*>& v, TfrxComponent* p, TfrxNullBand& b) : views(v), page(p), band(b) {
      for (TfrxComponent* c : views) c->SetParent(&band);
    }
    ~Lend() {
      for (TfrxComponent* c : views) c->SetParent(page);
    }
  } lend(views, page, band);
  // Y is saved and restored, so page objects take no vertical room.
  const double y = CurY;
  PrepareBand(&band);
  if (band.Visible()) OutputBand(&band, CurX, 0);
  UnprepareBand(&band);
  // The temporary band's record is erased because the band is destroyed when this function
  // returns.
  bands_.erase(&band);
  curBand_ = nullptr;
  CurY = y;
}

void TfrxLayoutEngine::CheckPageBound() {
  if (pages_.Count() >= kMaxPages)
    throw Exception("The report grew past " + std::to_string(kMaxPages) + " pages");
}

void TfrxLayoutEngine::AddPage() {
  CheckPageBound();
  PageInfo& pi = *pageInfoCur_;
  prevFooterHeight_ = 0;
  // The next page follows the pages the rows' cells spread over.
  if (vLastPage_ > pages_.CurPage() && vLastPage_ < pages_.Count()) pages_.SetCurPage(vLastPage_);
  vLastPage_ = -1;
  // An endless page starts each new page at the full paper height again; FitEndlessPage shrinks it
  // when the page ends.
  if (page_->EndlessHeight)
    pageHeight_ = (page_->PaperHeight() - page_->TopMargin - page_->BottomMargin) * fr01cm;
  maxRight_ = 0;
  pages_.AddPage(page_);
  AbsPageNumber = pages_.CurPage() + 1;
  PageNumber = pages_.LogicalPageNumber();
  TotalPagesInRun = pages_.LogicalPageTotal();
  CurY = 0;
  ++fromAddPage_;
  // An overlay not printed on top goes first, under everything else.
  if (pi.overlay && !pi.overlay->PrintOnTop) ShowBandChain(pi.overlay);
  CurY = 0;
  columnStartY_ = 0;
  // A copy, because printing headers can register or unregister headers.
  const std::vector<HeaderEntry> entries = headers_;
  for (const HeaderEntry& e : entries) {
    TfrxBand* b = e.band;
    // The band that asked for the new page is not reprinted here; it prints itself once NewPage
    // returns.
    if (b == startNewPageBand_) continue;
    const int kind = Info(b).kind;
    // On the first page a page header not meant for it is skipped, or replaced by its child when
    // the child should print anyway.
    if (firstPage_ && kind == bkPageHeader && !b->PrintOnFirstPage) {
      if (b->PrintChildIfInvisible && b->Child())
        b = b->Child();
      else
        continue;
    }
    if (keepHeader_ && kind == bkHeader) continue;
    // Headers registered inside a keep block are skipped unless the block is moving with its
    // footer.
    if (e.keeping && !keepFooter_) continue;
    if (disableHeaders_ && kind != bkPageHeader && kind != bkTitle) continue;
    if (e.band == lastBandOnPage_) continue;
    CurX = e.x;
    BandInfo& bi = Info(e.band);
    // Each header prints with its own line numbers; the caller's come back afterwards.
    const int line = CurLine, through = CurLineThrough;
    CurLine = bi.line;
    CurLineThrough = bi.lineThrough;
    if (kind == bkPageHeader) ++fromPageHeader_;
    ShowBandChain(b);
    if (kind == bkPageHeader) {
      --fromPageHeader_;
      columnStartY_ = CurY;
    }
    CurLine = line;
    CurLineThrough = through;
    // The title prints once, then leaves the list.
    if (kind == bkTitle) {
      UnregisterHeader(e.band);
      if (firstBand_) titlePrinted_ = true;
    }
  }
  --fromAddPage_;
  CurX = pageCurX_;
  startNewPageBand_ = nullptr;
}

double TfrxLayoutEngine::PageFooterHeights() {
  if (!pageInfoCur_) return 0;
  double h = 0;
  if (pageInfoCur_->columnFooter) h += pageInfoCur_->columnFooter->Height();
  if (pageInfoCur_->pageFooter) h += pageInfoCur_->pageFooter->Height();
  return h;
}

void TfrxLayoutEngine::EndPage() {
  PageInfo& pi = *pageInfoCur_;
  // fromEndPage_ counts frame bands being shown from EndPage; while it is above 0, nested EndPage
  // calls skip the column footer, summary and page-size work.
  if (fromEndPage_ == 0 && pi.columnFooter) {
    ++fromEndPage_;
    ShowBandChain(pi.columnFooter);
    --fromEndPage_;
  }
  if (!lastPage_) {
    CurX = pageCurX_;
    curColumn_ = 1;
  }
  if (lastPage_ && fromEndPage_ == 0 && pi.summary && !summaryPrinting_) {
    // Pages the summary itself ends are ordinary pages; this one stays the last.
    summaryPrinting_ = true;
    lastPage_ = false;
    ShowBandChain(pi.summary);
    lastPage_ = true;
    summaryPrinting_ = false;
  }
  FitEndlessPage();
  if (TfrxBand* pf = pi.pageFooter) {
    if (lastPage_ && pf->PrintOnLastPage && fromEndPage_ == 0) prevFooterHeight_ = pf->Height();
    // Skipped on the first page when the footer is not for first pages, and on the last page when
    // it is not for last pages.
    const bool skip =
        (firstPage_ && !pf->PrintOnFirstPage) || (lastPage_ && !pf->PrintOnLastPage && fromEndPage_ == 0);
    // PageHasBand keeps one footer per page; a footer that does not print still resets its totals.
    if (!skip && !pages_.PageHasBand(pf)) {
      const double y = CurY;
      // The footer sits at the page bottom whatever Y the content reached.
      CurY = pageHeight_ - pf->Height();
      ++fromEndPage_;
      ShowBandChain(pf);
      --fromEndPage_;
      CurY = y;
    } else {
      totals_->Reset(pf);
    }
  }
  if (pi.overlay && pi.overlay->PrintOnTop) {
    const double y = CurY;
    CurY = 0;
    ++fromEndPage_;
    ShowBandChain(pi.overlay);
    --fromEndPage_;
    CurY = y;
  }
  // Endless pages take their final size: height from the fitted pageHeight_ plus margins, width
  // from the right-most band plus margins, at least 1.
  if (fromEndPage_ == 0 && (page_->EndlessHeight || page_->EndlessWidth)) {
    const double h = page_->EndlessHeight ? pageHeight_ / fr01cm + page_->TopMargin + page_->BottomMargin
                                          : page_->PaperHeight();
    const double w = page_->EndlessWidth && maxRight_ > 0
                         ? std::max(maxRight_ / fr01cm + page_->LeftMargin + page_->RightMargin, 1.0)
                         : page_->PaperWidth();
    pages_.Store().SetPageDimensions(pages_.CurPage(), w, h);
  }
  firstPage_ = false;
  // Parts of vertical rows past the right edge are written now that this page is done.
  FlushCellPages();
}

double TfrxLayoutEngine::FreeSpace() {
  if (!page_) return 0;
  if (page_->EndlessHeight) return 1e6;
  // Example: page 1000, footers 80, CurY 700 leaves 220.
  return pageHeight_ - (prevFooterHeight_ != 0 ? prevFooterHeight_ : PageFooterHeights()) - CurY;
}

void TfrxLayoutEngine::RegisterHeader(TfrxBand* band) {
  if (!band) return;
  for (const HeaderEntry& e : headers_)
    if (e.band == band) return;
  // The current X and whether a keep block is open are recorded, so AddPage reprints the header in
  // the same column and can skip headers of a block that is moving.
  headers_.push_back(HeaderEntry{band, CurX, keeping_});
}

void TfrxLayoutEngine::UnregisterHeader(TfrxBand* band) {
  if (!band) return;
  std::erase_if(headers_, [band](const HeaderEntry& e) { return e.band == band; });
}

// ------------------------------------------------------------------ data bands and groups

void TfrxLayoutEngine::ShowDataBands(const std::vector<TfrxDataBand*>& bands) {
  for (TfrxDataBand* db : bands) {
    if (Runtime().Terminated) return;
    ShowDataBand(db);
  }
}

void TfrxLayoutEngine::ForgetRepeatedValues(TfrxBand* band) {
  for (TfrxComponent* c : band->Objects())
    if (auto* m = dynamic_cast<TfrxCustomMemoView*>(c))
      if (m->SuppressRepeated) m->LastValue = Variant::Null();
}

void TfrxLayoutEngine::AddOutline(TfrxBand* band, const std::string& outlineText, double top) {
  BandInfo& bi = Info(band);
  bi.outlineOpen = false;
  if (Trim(outlineText).empty()) return;
  Runtime().CurObject = band;
  pages_.AddOutlineItem(Runtime().Calc(outlineText).ToString(), top);
  bi.outlineOpen = true;
}

void TfrxLayoutEngine::ShowDataBand(TfrxDataBand* db) {
  ReportRuntime& rt = Runtime();
  BandInfo& bi = Info(db);
  TfrxDataSet* ds = bi.dataSet;
  if (!ds) return;
  const bool multi = db->Columns > 1;
  ds->First();
  bi.line = 1;
  bi.lineThrough = 1;
  bi.column = 1;
  bi.rowOpen = false;
  ForgetRepeatedValues(db);
  bool first = true, printed = false, headerKept = false;
  int footerPos = -1;
  double footerY = 0;
  while (!ds->Eof() && !rt.Terminated) {
    bool ok = true;
    if (!Trim(db->Filter).empty()) {
      rt.CurObject = db;
      ok = IsTrue(rt.Calc(db->Filter));
    }
    // Records whose details all lack data are skipped, unless PrintIfDetailEmpty is set.
    if (ok && !HasData(db, 0)) ok = false;
    if (!ok) {
      ds->Next();
      continue;
    }
    if (first) {
      // KeepHeader opens a keep block at the header so it moves with the first record; StartKeep
      // refuses while firstBand_ is set.
      if (db->KeepHeader && bi.header) {
        if (titlePrinted_) firstBand_ = false;
        if (!keeping_ && !firstBand_) {
          StartKeep(bi.header);
          headerKept = keepHeader_ = keeping_;
        }
      }
      if (bi.header) {
        if (bi.header->ReprintOnNewPage) RegisterHeader(bi.header);
        ShowBandChain(bi.header);
      }
      // With groups the keep block spans the whole band and ends after the footer; without groups
      // each record is kept on its own.
      if (db->KeepTogether) StartKeep(db);
    } else if (bi.groups.empty() && db->KeepTogether) {
      StartKeep(db);
    }
    if (!bi.groups.empty()) {
      if (first)
        ShowGroupHeaders(db, 0, true);
      else
        CheckGroups(db);
    }
    // The start of the latest record is remembered so KeepFooter can move that record with the
    // footer.
    if (db->KeepFooter) {
      footerPos = pages_.CurPosition();
      footerY = CurY;
    }
    if (multi && bi.column == 1) {
      bi.rowStartY = bi.rowMaxY = CurY;
      bi.rowStartPos = pages_.CurPosition();
    }
    CurLine = bi.line;
    CurLineThrough = bi.lineThrough;
    const double top = CurY;
    // Records inside a collapsed group still count in the totals.
    const bool collapsed = CollapsedLevel(bi.groups) < bi.groups.size();
    if (collapsed)
      totals_->AddValue(db);  // inside a collapsed group: counted, not shown
    else
      ShowBandChain(db);
    keepHeader_ = false;
    if (headerKept) {
      EndKeep(bi.header);
      headerKept = false;
    }
    first = false;
    ++bi.line;
    ++bi.lineThrough;
    // Multi-column: records fill the columns of one row from the same Y; the row closes after the
    // last column.
    if (multi) {
      bi.rowOpen = true;
      bi.rowMaxY = std::max(bi.rowMaxY, CurY);
      if (bi.column < db->Columns) {
        ++bi.column;
        CurY = bi.rowStartY;
      } else {
        FinishColumnRow(db);
      }
    }
    // The outline item points at the record's top; its level stays open for the detail bands and
    // closes after them.
    AddOutline(db, db->OutlineText, top);
    const bool outlineOpen = bi.outlineOpen;
    if (!collapsed) ShowDataBands(bi.subBands);
    if (outlineOpen) pages_.OutlineLevelUp();
    firstBand_ = false;
    if (db->FooterAfterEach && !collapsed) ShowBandChain(bi.footer);
    if (bi.groups.empty() && db->KeepTogether) EndKeep(db);
    printed = true;
    ds->Next();
    // RowCount limits the records printed from the dataset.
    if (db->RowCount > 0 && bi.line > db->RowCount) break;
  }
  // A row not yet closed by its last column is closed here.
  if (multi) FinishColumnRow(db);
  // No record printed: neither group footers nor the footer appear.
  if (!printed) return;
  ShowGroupFooters(db, 0);
  if (keeping_) UnregisterHeader(bi.header);
  if (!db->FooterAfterEach && bi.footer) {
    // KeepFooter reopens a keep block at the last record's position, so when the footer does not
    // fit, record and footer move to the next page together.
    if (db->KeepFooter && footerPos >= 0) {
      StartKeep(db, footerPos, footerY);
      keepFooter_ = true;
      ShowBandChain(bi.footer);
      keepFooter_ = false;
      EndKeep(db);
    } else {
      ShowBandChain(bi.footer);
    }
  }
  UnregisterHeader(bi.header);
  if (!bi.groups.empty() && db->KeepTogether) EndKeep(db);
}

void TfrxLayoutEngine::FinishColumnRow(TfrxDataBand* db) {
  BandInfo& bi = Info(db);
  if (!bi.rowOpen) return;
  bi.rowOpen = false;
  bi.rowMaxY = std::max(bi.rowMaxY, CurY);
  // The row's height is its tallest column. Example: start 100, deepest 160 gives 60.
  const double rowHeight = bi.rowMaxY - bi.rowStartY;
  CurY = bi.rowStartY;
  // A row that does not fit is cut from the store from rowStartPos and pasted at the top of the
  // next column or page; inside a keep block NewColumn moves the block instead.
  if (FreeSpace() < rowHeight && !InPageFrame() && CurY > columnStartY_) {
    if (keeping_) {
      NewColumn();
    } else {
      pages_.CutTail(bi.rowStartPos);
      NewColumnOrPage();
      pages_.PasteTail(CurX, CurY);
    }
  }
  CurY += rowHeight;
  bi.column = 1;
}

namespace {
Variant GroupValue(ReportRuntime& rt, TfrxGroupHeader* gh) {
  // An empty condition answers Empty, so that group never changes.
  if (TrimView(gh->Condition).empty()) return Variant();
  rt.CurObject = gh;
  Variant v;
  if (rt.FieldValue(gh->Condition, v)) return v;
  return rt.Calc(gh->Condition);
}
}  // namespace

void TfrxLayoutEngine::ShowGroupHeaders(TfrxDataBand* db, std::size_t from, bool first) {
  ReportRuntime& rt = Runtime();
  const std::vector<TfrxGroupHeader*>& groups = Info(db).groups;
  for (std::size_t i = from; i < groups.size(); ++i) {
    BandInfo& gi = Info(groups[i]);
    if (first) {
      gi.line = gi.lineThrough = 1;
    } else if (i == from) {
      ++gi.line;
      ++gi.lineThrough;
    } else {
      gi.line = 1;
      ++gi.lineThrough;
    }
    ForgetRepeatedValues(groups[i]);
  }
  const std::size_t collapsed = CollapsedLevel(groups);
  for (std::size_t i = from; i < groups.size() && !rt.Terminated; ++i) {
    TfrxGroupHeader* gh = groups[i];
    BandInfo& gi = Info(gh);
    // Groups inside a collapsed group only track their value.
    if (i > collapsed) {
      gi.lastValue = GroupValue(rt, gh);
      continue;
    }
    CurLine = gi.line;
    CurLineThrough = gi.lineThrough;
    gi.lastValue = GroupValue(rt, gh);
    if (gh->KeepTogether) StartKeep(gh);
    const double top = CurY;
    // The collapsed group's header prints without its child unless ShowChildIfDrillDown is set.
    if (i == collapsed && !gh->ShowChildIfDrillDown) noChildFor_ = gh;
    ShowBandChain(gh);
    noChildFor_ = nullptr;
    AddOutline(gh, gh->OutlineText, top);
    if (gh->ReprintOnNewPage) RegisterHeader(gh);
  }
}

void TfrxLayoutEngine::ShowGroupFooters(TfrxDataBand* db, std::size_t from) {
  const std::vector<TfrxGroupHeader*>& groups = Info(db).groups;
  // line is one past the records printed in the group, so records < 3 means a group of one record.
  const int records = Info(db).line;
  const std::size_t collapsed = CollapsedLevel(groups);
  // Innermost first, back to `from`.
  for (std::size_t i = groups.size(); i-- > from;) {
    TfrxGroupHeader* gh = groups[i];
    BandInfo& gi = Info(gh);
    if (TfrxBand* gf = gi.footer) {
      const bool hidden = i > collapsed || (i == collapsed && !gh->ShowFooterIfDrillDown);
      if (hidden || (gf->HideIfSingleDataRecord && records < 3))
        totals_->Reset(gf);
      else
        ShowBandChain(gf);
    }
    if (gi.outlineOpen) {
      pages_.OutlineLevelUp();
      gi.outlineOpen = false;
    }
    UnregisterHeader(gh);
    // EndKeep ends only a block this group header opened.
    EndKeep(gh);
  }
}

bool TfrxLayoutEngine::CheckGroups(TfrxDataBand* db) {
  ReportRuntime& rt = Runtime();
  BandInfo& bi = Info(db);
  const std::vector<TfrxGroupHeader*>& groups = bi.groups;
  // The outermost group whose value changed closes itself and every inner group, then reopens
  // them: with Country and City, a new country prints the City and Country footers, then the
  // Country and City headers.
  for (std::size_t i = 0; i < groups.size(); ++i) {
    Variant v = GroupValue(rt, groups[i]);
    if (SameGroupValue(v, Info(groups[i]).lastValue)) continue;
    if (db->Columns > 1) FinishColumnRow(db);
    // Footers show the values of the last record of their group.
    TfrxDataSet* ds = bi.dataSet;
    // RecNo 0 is the first record, which has no previous one to step back to.
    const bool stepBack = ds->RecNo() > 0;
    if (stepBack) ds->Prior();
    ShowGroupFooters(db, i);
    if (stepBack) ds->Next();
    ShowGroupHeaders(db, i, false);
    bi.line = 1;
    ForgetRepeatedValues(db);
    return true;
  }
  return false;
}

// ------------------------------------------------------------------ showing bands

void TfrxLayoutEngine::ShowBand(TfrxComponent* band) {
  if (auto* b = dynamic_cast<TfrxBand*>(band)) ShowBandChain(b);
}

void TfrxLayoutEngine::ShowBandChain(TfrxBand* band) {
  if (!band) return;
  // A child chain that leads back to a band being shown ends there.
  if (std::find(showing_.begin(), showing_.end(), band) != showing_.end()) return;
  if (showing_.size() >= kMaxChildChain)
    throw Exception("Band " + band->Name() + ": the child chain is too long");
  showing_.push_back(band);
  // Pop takes the band off the showing list on every way out.
  struct Pop {
    std::vector<const TfrxBand*>& s;
    ~Pop() { s.pop_back(); }
  } pop{showing_};
  if (band->KeepChild) StartKeep(band);
  ShowBandCore(band);
  auto* db = dynamic_cast<TfrxDataBand*>(band);
  // Later columns of a multi-column row print no child; only the first column's print shows it.
  const bool laterColumn = db && db->Columns > 1 && Info(band).column > 1;
  if (band->Child() && band != noChildFor_ && !laterColumn &&
      (band->Visible() || band->PrintChildIfInvisible))
    ShowBandChain(band->Child());
  if (band->KeepChild) EndKeep(band);
  // The data band's record joins the totals only after the band and its child have printed.
  if (db) totals_->AddValue(db);
}

void TfrxLayoutEngine::OutputBand(TfrxBand* band, double x, double y) {
  // The right-most band edge decides the width of an endless-width page.
  maxRight_ = std::max(maxRight_, x + band->Width());
  const double l = band->Left(), t = band->Top();
  // The band is at its output position only while the store takes it; its template position is put
  // back.
  band->SetLeft(x);
  band->SetTop(y);
  auto it = bands_.find(band);
  // Objects added at run time (scripts) are not in the band's view list.
  const bool pictures = it == bands_.end() || !it->second->shiftsDone || it->second->hasPictures ||
                        it->second->views.size() != band->Objects().size();
  pages_.AddBand(band, pictures);
  band->SetLeft(l);
  band->SetTop(t);
}

void TfrxLayoutEngine::ShowBandCore(TfrxBand* band) {
  BandInfo& bi = Info(band);
  if (bi.prepared) return;  // already being shown further up (a page break reprinting it)
  const int kind = bi.kind;
  auto* db = IsDataKind(kind) ? static_cast<TfrxDataBand*>(band) : nullptr;
  const bool multi = db && db->Columns > 1;
  // A host runs its vertical bands first: their cells may stretch it.
  std::unique_ptr<VerticalRun> cells;
  if (!bi.vcells.empty()) {
    cells = std::make_unique<VerticalRun>();
    RunCells(band, *cells);
  }
  struct CellsDone {
    BandInfo& bi;
    // cellBottom goes back to -1 on every way out, so the next print starts without cells.
    ~CellsDone() { bi.cellBottom = -1; }
  } cellsDone{bi};

  // A data band or group header breaks before each print but its first; other bands break every
  // time.
  if (band->StartNewPage && !InPageFrame() && band->Visible() &&
      ((!db && kind != bkGroupHeader) || bi.line != 1)) {
    startNewPageBand_ = band;
    if (kind == bkGroupHeader && band->ResetPageNumbers) pages_.CloseLogicalGroup();
    NewPage();
    startNewPageBand_ = nullptr;
  }

  PrepareBand(band);
  double h = band->Height();
  bool split = false;
  // Multi-column bands, overlays and page-frame bands are never moved or split here.
  if (band->Visible() && !multi && kind != bkOverlay && !InPageFrame() && FreeSpace() < h) {
    const double wholePage = pageHeight_ - PageFooterHeights();
    // A host of vertical cells moves whole: its cells cannot be split.
    if (bi.vcells.empty() && ((band->AllowSplit && !keeping_) || h > wholePage)) {
      // A band that may not split but is taller than a whole page first moves to a fresh column or
      // page and is split there.
      if (!band->AllowSplit && CurY > columnStartY_ && !band->StartNewPage) NewColumnOrPage();
      // Splitting ends any keep block, and its page-footer totals are merged in.
      if (keeping_) {
        keeping_ = false;
        totals_->EndKeep();
      }
      SplitBand(band);
      split = true;
    } else {
      // Outside a keep block the band is prepared again after its repeated-value memory is
      // cleared, before it moves to the next column or page.
      if (!keeping_) {
        ForgetRepeatedValues(band);
        UnprepareBand(band);
        PrepareBand(band);
        h = band->Height();
      }
      // A child shown from a page header does not start a new column or page.
      if (!(fromPageHeader_ > 0 && kind == bkChild)) NewColumnOrPage();
    }
  }
  if (!split && band->Visible()) {
    double x = CurX;
    if (multi) x += (bi.column - 1) * (db->ColumnWidth + db->ColumnGap);
    const double y = CurY;
    // A band printed again while a page is added goes out once per page.
    if (fromAddPage_ == 0 || !pages_.PageHasBand(band)) {
      if (cells)
        OutputHosted(band, x, y, *cells);
      else
        OutputBand(band, x, y);
      CurY += h;
    }
    UnprepareBand(band);
    // Totals shown by this band restart after it, whether it printed or not.
    totals_->Reset(band);
    RunSubreports(band, x, y);
    return;
  }
  UnprepareBand(band);
  totals_->Reset(band);
}

void TfrxLayoutEngine::PrepareBand(TfrxBand* band) {
  ReportRuntime& rt = Runtime();
  curBand_ = band;
  BandInfo& bi = Info(band);
  if (!bi.shiftsDone) ComputeShifts(band, bi);
  bi.prepared = true;
  // Height and visibility are saved before handlers can change them; UnprepareBand restores them.
  bi.savedHeight = band->Height();
  bi.savedVisible = band->Visible();
  rt.CurObject = band;
  BeforePrintEvents(rt, band, band->OnBeforePrint);
  const std::size_t n = bi.views.size();
  bi.saved.resize(n);
  TfrxMemoContent& content = rt.Engine().Memos;
  for (std::size_t i = 0; i < n; ++i) {
    TfrxView* v = bi.views[i];
    TfrxCustomMemoView* m = bi.memos[i];
    bi.saved[i] = Saved{v->Left(), v->Top(), v->Width(), v->Height(), v->Visible()};
    // Every object's content is prepared, even on an invisible band; events and data run only when
    // the band is visible.
    if (m)
      content.BeforePrint(*m);
    else
      content.ViewBeforePrint(*v);
    if (!band->Visible()) continue;
    rt.CurObject = v;
    rt.SetSelf(v);
    BeforePrintEvents(rt, v, v->OnBeforePrint);
    if (v->Visible()) {
      if (m)
        content.GetData(*m);
      else
        content.GetViewData(*v);
      rt.DoNotifyEvent(v, v->OnAfterData);
    }
  }
  if (!band->Visible()) return;
  // Shifts are measured from the tops saved before anything moved.
  StretchViews(
      bi.views, bi.stretchables, bi.parents, [&bi](std::size_t i) { return bi.saved[i].top; }, grow_,
      carried_);
  double bottom = 0;
  for (TfrxView* v : bi.views)
    if (v->Visible()) bottom = std::max(bottom, v->Top() + v->Height());
  // The cells of vertical bands count as the host's own objects.
  bottom = std::max(bottom, bi.cellBottom);
  // A stretched band takes the height of its lowest visible object or cell, so it can also shrink.
  if (band->Stretched) band->SetHeight(bottom);
  rt.CurObject = band;
  rt.DoNotifyEvent(band, band->OnAfterCalcHeight);
  // smMaxHeight objects reach down to the band's final bottom.
  for (TfrxStretcheable* s : bi.stretchables)
    if (s && s->StretchMode == TfrxStretchMode::smMaxHeight) s->SetHeight(band->Height() - s->Top());
}

void TfrxLayoutEngine::UnprepareBand(TfrxBand* band) {
  ReportRuntime& rt = Runtime();
  BandInfo& bi = Info(band);
  // Nothing to do when the band is not prepared, so callers may unprepare without checking.
  if (!bi.prepared) return;
  const bool visible = band->Visible();
  TfrxMemoContent& content = rt.Engine().Memos;
  for (std::size_t i = 0; i < bi.views.size() && i < bi.saved.size(); ++i) {
    TfrxView* v = bi.views[i];
    // Self matters only to a handler; preparing left it at the last object.
    if (visible && (rt.OnAfterPrint || !v->OnAfterPrint.empty())) {
      rt.CurObject = v;
      rt.SetSelf(v);
      AfterPrintEvents(rt, v, v->OnAfterPrint);
    }
    if (TfrxCustomMemoView* m = i < bi.memos.size() ? bi.memos[i] : nullptr)
      content.AfterPrint(*m);
    else
      content.ViewAfterPrint(*v);
    // Template bounds and visibility come back for the next record.
    const Saved& s = bi.saved[i];
    v->SetBounds(s.left, s.top, s.width, s.height);
    v->SetVisible(s.visible);
  }
  if (visible) {
    rt.CurObject = band;
    AfterPrintEvents(rt, band, band->OnAfterPrint);
  }
  band->SetHeight(bi.savedHeight);
  band->SetVisible(bi.savedVisible);
  bi.prepared = false;
}

// The band goes out in pieces: what fits above the page bottom on this page,
// the rest on the following pages. Memos that stretch give up their text
// line by line; other objects move whole.
void TfrxLayoutEngine::SplitBand(TfrxBand* band) {
  BandInfo& bi = Info(band);
  struct Part {
    TfrxView* view;
    std::size_t index;
    double top, height;
    bool text;  // a memo that is output in parts
  };
  std::vector<Part> pending;
  for (std::size_t i = 0; i < bi.views.size(); ++i) {
    TfrxView* v = bi.views[i];
    if (!v->Visible() || dynamic_cast<TfrxSubreport*>(v)) continue;
    auto* m = dynamic_cast<TfrxCustomMemoView*>(v);
    const bool text = m && m->StretchMode != TfrxStretchMode::smDontStretch;
    // Stretching memos are saved so their text can be given out in parts.
    if (text) engine_objects::SaveForSplit(m);
    pending.push_back(Part{v, i, v->Top(), v->Height(), text});
  }
  const double fullHeight = band->Height();
  if (pending.empty()) {  // nothing to share out: the band goes out whole
    OutputBand(band, CurX, CurY);
    CurY += fullHeight;
    return;
  }
  std::vector<bool> visible(bi.views.size());
  for (std::size_t i = 0; i < bi.views.size(); ++i) visible[i] = bi.views[i]->Visible();
  int idlePieces = 0;
  while (!pending.empty() && !Runtime().Terminated) {
    const double free = std::max(0.0, FreeSpace());
    // page is the height of an empty column below its start.
    const double page = pageHeight_ - PageFooterHeights() - columnStartY_;
    const bool force = idlePieces > 0;  // a fresh page took nothing: take what stands first
    std::vector<Part> next;
    for (TfrxView* v : bi.views) v->SetVisible(false);
    double pieceBottom = 0;
    bool placed = false;
    for (Part& p : pending) {
      TfrxView* v = p.view;
      const bool first = force && !placed;
      // Objects starting below the free space wait for the next piece, their top moved up by what
      // this piece takes: top 300 with 220 free gives 80.
      if (p.top >= free && !first) {
        next.push_back(Part{v, p.index, std::max(0.0, p.top - free), p.height, p.text});
        continue;
      }
      if (p.text) {
        auto* m = static_cast<TfrxCustomMemoView*>(v);
        // A memo gets the room down to the page bottom; when forced it gets at least its own
        // height.
        const double room = first ? std::max(free - p.top, p.height) : free - p.top;
        v->SetTop(p.top);
        v->SetHeight(room);
        // SplitPart answers the room the text left unused; used is what it took.
        const double unused = engine_objects::SplitPart(m);
        const double used = room - std::max(0.0, unused);
        const bool more = engine_objects::HasPendingPart(m);
        // A memo that took nothing and still has text waits; a memo with no text left shows even
        // when empty.
        if (used > 0 || !more) {
          v->SetHeight(more ? room : used);
          v->SetVisible(true);
          placed = true;
          pieceBottom = std::max(pieceBottom, p.top + v->Height());
        }
        // The rest continues at the top of the next piece, at least 1 high.
        if (more) next.push_back(Part{v, p.index, 0, std::max(1.0, p.height - used), true});
        continue;
      }
      // Other objects go whole: when they fit, when they are taller than an empty page and so
      // could never fit, or when forced.
      if (p.top + p.height <= free || p.height > page || first) {
        v->SetTop(p.top);
        v->SetHeight(p.height);
        v->SetVisible(true);
        placed = true;
        pieceBottom = std::max(pieceBottom, p.top + p.height);
      } else {
        next.push_back(Part{v, p.index, 0, p.height, false});
      }
    }
    if (placed) {
      const double pieceHeight = next.empty() ? std::max(pieceBottom, std::min(fullHeight, free)) : free;
      // Pieces with more to come take all free space; the last piece ends at its lowest object.
      band->SetHeight(next.empty() ? pieceBottom : pieceHeight);
      if (next.empty())
        for (TfrxView* v : bi.views)
          if (auto* s = dynamic_cast<TfrxStretcheable*>(v))
            if (s->Visible() && s->StretchMode == TfrxStretchMode::smMaxHeight)
              s->SetHeight(band->Height() - s->Top());
      OutputBand(band, CurX, CurY);
      CurY += band->Height();
      idlePieces = 0;
    } else {
      // A piece that placed nothing forces the next one to take its first object.
      ++idlePieces;
    }
    pending = std::move(next);
    if (!pending.empty()) NewColumnOrPage();
  }
  // Visibility comes back and every memo's split state ends.
  for (std::size_t i = 0; i < bi.views.size(); ++i) {
    bi.views[i]->SetVisible(visible[i]);
    if (auto* m = dynamic_cast<TfrxCustomMemoView*>(bi.views[i])) engine_objects::EndSplit(m);
  }
}

void TfrxLayoutEngine::RunSubreports(TfrxBand* band, double bandX, double bandY) {
  BandInfo& bi = Info(band);
  // Quick exit when the band is known to hold no subreport.
  if (bi.shiftsDone && !bi.hasSubreports && bi.views.size() == band->Objects().size()) return;
  int bestPage = pages_.CurPage();
  double bestY = CurY;
  const double x0 = CurX;
  const int page0 = pages_.CurPage();
  bool any = false;
  for (TfrxView* v : bi.views) {
    auto* sr = dynamic_cast<TfrxSubreport*>(v);
    // Subreports printed on their parent run here as well: their bands
    // follow the parent band instead of growing it.
    if (!sr || !sr->Visible() || !sr->Page()) continue;
    TfrxReportPage* sp = sr->Page();
    // A page already on the stack, or nesting past kMaxSubreportDepth, throws instead of
    // recursing.
    if (std::find(subreportStack_.begin(), subreportStack_.end(), sp) != subreportStack_.end() ||
        subreportStack_.size() >= kMaxSubreportDepth)
      throw Exception(sr->Name() + ": the subreport's page contains the subreport itself");
    any = true;
    // Each subreport starts on the band's page at its own offset, so subreports side by side do
    // not push each other.
    pages_.SetCurPage(page0);
    CurX = bandX + sr->Left();
    CurY = bandY + sr->Top();
    subreportStack_.push_back(sp);
    ShowDataBands(PageOf(sp).subBands);
    subreportStack_.pop_back();
    // The band below continues after the subreport that ended lowest: latest page first, then
    // largest Y.
    if (pages_.CurPage() > bestPage || (pages_.CurPage() == bestPage && CurY > bestY)) {
      bestPage = pages_.CurPage();
      bestY = CurY;
    }
  }
  if (!any) return;
  pages_.SetCurPage(bestPage);
  AbsPageNumber = bestPage + 1;
  CurX = x0;
  CurY = bestY;
}

// ------------------------------------------------------------------ vertical bands

// A filled copy of one vertical band instance's cell.
struct TfrxLayoutEngine::CellShot {
  int part;   // 0: the host's page; k: the k-th page to its right
  double dx;  // from the host's left
  std::unique_ptr<TfrxBand> band;
};

// One print of a band that hosts vertical bands: each vertical band instance
// adds a cell to the right; a cell that would pass the page's right edge
// starts the next part of the row (the next page to the right), where the
// vertical headers registered for reprinting come again.
struct TfrxLayoutEngine::VerticalRun {
  TfrxBand* host = nullptr;
  const std::vector<BandInfo::VCell>* cells = nullptr;
  TfrxBand* totalsParent = nullptr;  // hosts that show totals own their cells' totals
  double startX = 0, x = 0;          // from the host's left
  int part = 0;
  bool cellOnPart = false;
  int column = 0;     // vertical data band instances so far
  double bottom = 0;  // lowest cell content below the host's top
  std::vector<CellShot> shots;
};

// The parts of a printed row that go to the pages to the right of its page.
struct TfrxLayoutEngine::PendingRow {
  // page is where the host printed; parts counts the pages to its right that the row spans.
  int page;
  double x, y;
  int parts;
  std::unique_ptr<TfrxBand> host;
  std::vector<CellShot> cells;
};

void TfrxLayoutEngine::RunCells(TfrxBand* host, VerticalRun& run) {
  BandInfo& hi = Info(host);
  auto* hostPage = dynamic_cast<TfrxReportPage*>(host->Parent());
  PageInfo& pi = hostPage ? PageOf(hostPage) : *pageInfoCur_;
  run.host = host;
  run.cells = &hi.vcells;
  const int kind = hi.kind;
  // Hosts that show totals own the totals of their cells; see CaptureCell.
  if (kind == bkSummary || kind == bkPageFooter || kind == bkFooter || kind == bkGroupFooter)
    run.totalsParent = host;
  run.startX = pi.vStartX;
  run.x = run.startX;
  const int line = CurLine, through = CurLineThrough;
  // Vertical headers, line numbers and the vertical column come back after the run, also when it
  // throws.
  const std::vector<TfrxBand*> headers = vHeaders_;
  struct Restore {
    TfrxLayoutEngine& e;
    const std::vector<TfrxBand*>& headers;
    int line, through;
    ~Restore() {
      e.vHeaders_ = headers;
      e.CurLine = line;
      e.CurLineThrough = through;
      e.CurVColumn = 0;
    }
  } restore{*this, headers, line, through};
  RunVerticalBands(pi.vSubBands, run, 0);
  // -1 tells PrepareBand no cells printed.
  hi.cellBottom = run.shots.empty() ? -1 : run.bottom;
}

void TfrxLayoutEngine::RunVerticalBands(const std::vector<TfrxDataBand*>& bands, VerticalRun& run,
                                        int depth) {
  ReportRuntime& rt = Runtime();
  // A data band host counts its records per vertical column.
  auto* hostData = IsDataKind(Info(run.host).kind) ? run.host : nullptr;
  for (TfrxDataBand* vb : bands) {
    if (rt.Terminated) return;
    BandInfo& vi = Info(vb);
    TfrxDataSet* ds = vi.dataSet;
    if (!ds) continue;
    rt.DoNotifyEvent(vb, vb->OnMasterDetail);
    ds->First();
    vi.line = vi.lineThrough = 1;
    const std::vector<TfrxGroupHeader*>& groups = vi.groups;
    // Inside a collapsed drill-down group only the group's header (and, when
    // asked, its footer) print; the records are counted all the same.
    const std::size_t collapsed = CollapsedLevel(groups);
    const bool hidden = collapsed < groups.size();
    auto showHeaders = [&](std::size_t from) {
      for (std::size_t j = from; j < groups.size(); ++j) {
        // Every group tracks its value; only groups up to the collapsed one place a cell.
        Info(groups[j]).lastValue = GroupValue(rt, groups[j]);
        if (j > collapsed) continue;
        PlaceCell(groups[j], run);
        if (groups[j]->ReprintOnNewPage) vHeaders_.push_back(groups[j]);
      }
    };
    auto showFooters = [&](std::size_t from) {
      for (std::size_t j = groups.size(); j-- > from;) {
        VerticalFooter(run, groups[j], j > collapsed || (j == collapsed && !groups[j]->ShowFooterIfDrillDown),
                       vi.line);
        std::erase(vHeaders_, groups[j]);
      }
    };
    bool printed = false;
    while (!ds->Eof() && !rt.Terminated) {
      bool ok = true;
      if (!Trim(vb->Filter).empty()) {
        rt.CurObject = vb;
        ok = IsTrue(rt.Calc(vb->Filter));
      }
      if (!ok || !HasData(vb, 0)) {
        ds->Next();
        continue;
      }
      if (!printed) {
        if (vi.header) {
          PlaceCell(vi.header, run);
          if (vi.header->ReprintOnNewPage) vHeaders_.push_back(vi.header);
        }
        showHeaders(0);
      } else {
        for (std::size_t i = 0; i < groups.size(); ++i) {
          // Only the first changed group is handled; it closes and reopens the groups inside it.
          if (SameGroupValue(GroupValue(rt, groups[i]), Info(groups[i]).lastValue)) continue;
          // Footers show the last record of their group.
          const bool back = ds->RecNo() > 0;
          if (back) ds->Prior();
          showFooters(i);
          if (back) ds->Next();
          showHeaders(i);
          vi.line = 1;
          break;
        }
      }
      CurLine = vi.line;
      CurLineThrough = vi.lineThrough;
      // run.column numbers the vertical instances of the whole row from 1, across all vertical
      // bands.
      ++run.column;
      CurVColumn = run.column;
      if (!hidden) PlaceCell(vb, run);
      // The host's records count per vertical column (totals below each column).
      if (hostData) totals_->AddValue(hostData);
      // The vertical band's own totals are not per column.
      CurVColumn = 0;
      totals_->AddValue(vb);
      ++vi.line;
      ++vi.lineThrough;
      // Details nest at most five levels below the first.
      if (!hidden && depth < 5) RunVerticalBands(vi.subBands, run, depth + 1);
      printed = true;
      ds->Next();
      // RowCount is checked against LineThrough, which group changes do not reset.
      if (vb->RowCount > 0 && vi.lineThrough > vb->RowCount) break;
    }
    if (!printed) continue;
    showFooters(0);
    if (vi.footer) PlaceCell(vi.footer, run);
    if (vi.header) std::erase(vHeaders_, vi.header);
  }
}

void TfrxLayoutEngine::VerticalFooter(VerticalRun& run, TfrxGroupHeader* group, bool hidden, int records) {
  TfrxBand* f = Info(group).footer;
  if (!f) return;
  if (hidden || (f->HideIfSingleDataRecord && records < 3)) {
    // A hidden footer still resets its totals, unless the host owns them.
    if (!run.totalsParent) totals_->Reset(f);
    return;
  }
  PlaceCell(f, run);
}

void TfrxLayoutEngine::PlaceCell(TfrxBand* vband, VerticalRun& run) {
  const double w = std::max(0.0, vband->Width());
  // The row wraps only after a cell is on the current part, so a cell wider than the page still
  // gets a part. Example: width 500, x 450, cell 100: the next part starts at startX after the
  // registered headers.
  if (!page_->EndlessWidth && run.cellOnPart && run.x + w > pageWidth_ + 1e-4) {
    // The row goes on on the next page to the right.
    ++run.part;
    run.x = run.startX;
    run.cellOnPart = false;
    for (TfrxBand* h : std::vector<TfrxBand*>(vHeaders_)) {
      // The band being placed is not also reprinted as a header.
      if (h == vband) continue;
      CaptureCell(run, h, run.x);
      run.x += std::max(0.0, h->Width());
    }
  }
  CaptureCell(run, vband, run.x);
  run.x += w;
  run.cellOnPart = true;
}

void TfrxLayoutEngine::CaptureCell(VerticalRun& run, TfrxBand* vband, double dx) {
  const BandInfo::VCell* cell = nullptr;
  // When several cells name the band, the last one is used.
  for (const BandInfo::VCell& c : *run.cells)
    if (c.band == vband) cell = &c;
  if (!cell) {
    // Nothing of this vertical band stands in the host's row; its totals
    // start again all the same, as after any band that printed.
    if (!run.totalsParent) totals_->Reset(vband);
    return;
  }
  ReportRuntime& rt = Runtime();
  TfrxBand* const savedBand = curBand_;
  // curBand_ decides where totals called from the cell look: the host when it owns them, otherwise
  // the vertical band.
  curBand_ = run.totalsParent ? run.totalsParent : vband;
  std::vector<TfrxView*> views;
  for (TfrxComponent* c : vband->Objects())
    if (auto* v = dynamic_cast<TfrxView*>(c)) views.push_back(v);
  std::vector<Saved> saved;
  saved.reserve(views.size());
  for (TfrxView* v : views)
    saved.push_back(Saved{v->Left(), v->Top(), v->Width(), v->Height(), v->Visible()});
  const Saved band{vband->Left(), vband->Top(), vband->Width(), vband->Height(), vband->Visible()};
  auto restore = [&] {
    for (std::size_t i = 0; i < views.size(); ++i) {
      views[i]->SetBounds(saved[i].left, saved[i].top, saved[i].width, saved[i].height);
      views[i]->SetVisible(saved[i].visible);
    }
    vband->SetBounds(band.left, band.top, band.width, band.height);
    vband->SetVisible(band.visible);
    curBand_ = savedBand;
  };
  try {
    rt.CurObject = vband;
    BeforePrintEvents(rt, vband, vband->OnBeforePrint);
    const bool visible = vband->Visible();
    // Objects of the vertical band outside this host's row are hidden for this cell.
    for (TfrxView* v : views)
      if (std::find(cell->views.begin(), cell->views.end(), v) == cell->views.end()) v->SetVisible(false);
    for (TfrxView* v : cell->views) {
      engine_objects::BeforePrint(v);
      if (!visible) continue;
      rt.CurObject = v;
      rt.SetSelf(v);
      BeforePrintEvents(rt, v, v->OnBeforePrint);
      if (v->Visible()) {
        engine_objects::GetData(v, rt);
        rt.DoNotifyEvent(v, v->OnAfterData);
      }
    }
    if (visible) {
      // Cell objects stand where the template has them inside the host's
      // row, and grow to their content like the host's own objects.
      std::vector<double> tops;
      for (TfrxView* v : cell->views) {
        // Tops move into host coordinates: band top 80, object top 30, host top 100 gives 10.
        v->SetTop(band.top + v->Top() - run.host->Top());
        tops.push_back(v->Top());
      }
      StretchViews(
          cell->views, cell->stretchables, cell->parents, [&tops](std::size_t i) { return tops[i]; }, grow_,
          carried_);
      for (TfrxView* v : cell->views)
        if (v->Visible()) run.bottom = std::max(run.bottom, v->Top() + v->Height());
      run.shots.push_back(CellShot{run.part, dx, SnapshotBand(vband, cell->views)});
    }
    for (TfrxView* v : cell->views) {
      if (visible) {
        rt.CurObject = v;
        rt.SetSelf(v);
        AfterPrintEvents(rt, v, v->OnAfterPrint);
      }
      engine_objects::AfterPrint(v);
    }
    if (visible) {
      rt.CurObject = vband;
      AfterPrintEvents(rt, vband, vband->OnAfterPrint);
    }
  } catch (...) {
    restore();
    throw;
  }
  // Read before restore() puts curBand_ back.
  const bool ownTotals = curBand_ == vband;
  restore();
  if (ownTotals) totals_->Reset(vband);
}

// The cell takes the host's height; objects that keep to the band's bottom
// follow it.
void TfrxLayoutEngine::OutputCell(CellShot& shot, double x, double y, double height) {
  shot.band->SetHeight(height);
  for (TfrxComponent* c : shot.band->Objects())
    if (auto* s = dynamic_cast<TfrxStretcheable*>(c); s && s->StretchMode == TfrxStretchMode::smMaxHeight)
      s->SetHeight(height - s->Top());
  OutputBand(shot.band.get(), x + shot.dx, y);
}

void TfrxLayoutEngine::OutputHosted(TfrxBand* host, double x, double y, VerticalRun& run) {
  OutputBand(host, x, y);
  const double h = host->Height();
  // Part 0 cells print on the host's page at the host's final height.
  for (CellShot& shot : run.shots)
    if (shot.part == 0) OutputCell(shot, x, y, h);
  if (run.part == 0) return;
  std::vector<TfrxView*> views;
  for (TfrxComponent* c : host->Objects())
    if (auto* v = dynamic_cast<TfrxView*>(c)) views.push_back(v);
  // The other parts keep a copy of the host and their cells, written to the pages to the right
  // when the page ends.
  PendingRow row{pages_.CurPage(), x, y, run.part, SnapshotBand(host, views), {}};
  row.host->SetHeight(h);
  for (CellShot& shot : run.shots)
    if (shot.part > 0) {
      shot.band->SetHeight(h);
      row.cells.push_back(std::move(shot));
    }
  vPending_.push_back(std::move(row));
}

void TfrxLayoutEngine::FlushCellPages() {
  if (vPending_.empty()) return;
  // A kept block that is moving on takes its rows to its new page.
  const std::size_t n = blockCut_ ? std::min(keepPending_, vPending_.size()) : vPending_.size();
  if (n == 0) return;
  const int back = pages_.CurPage();
  for (std::size_t i = 0; i < n; ++i) {
    PendingRow& row = vPending_[i];
    for (int part = 1; part <= row.parts; ++part) {
      const int target = row.page + part;
      // Part k goes on the k-th page after the row's page, adding pages as needed.
      if (target < pages_.Count()) {
        pages_.SetCurPage(target);
      } else {
        while (pages_.Count() <= target) {
          CheckPageBound();
          pages_.SetCurPage(pages_.Count() - 1);
          pages_.AddPage(page_);
        }
      }
      OutputBand(row.host.get(), row.x, row.y);
      const double h = row.host->Height();
      for (CellShot& shot : row.cells)
        if (shot.part == part) OutputCell(shot, row.x, row.y, h);
      // vLastPage_ lets AddPage continue after the pages the cells spread over.
      vLastPage_ = std::max(vLastPage_, target);
    }
  }
  vPending_.erase(vPending_.begin(), vPending_.begin() + static_cast<std::ptrdiff_t>(n));
  keepPending_ -= std::min(keepPending_, n);
  // The current page comes back after the rows are written.
  pages_.SetCurPage(back);
}

void TfrxLayoutEngine::MovePendingRows(std::size_t from, double dx, double dy) {
  for (std::size_t i = from; i < vPending_.size(); ++i) {
    // Rows of a pasted keep block now belong to the current page and move by the block's offset.
    vPending_[i].page = pages_.CurPage();
    vPending_[i].x += dx;
    vPending_[i].y += dy;
  }
}

// An endless page takes the height of its content (the page footer right
// below it) and, for endless width, the width of its content.
void TfrxLayoutEngine::FitEndlessPage() {
  if (!page_ || !page_->EndlessHeight || fromEndPage_ > 0) return;
  const double footer = pageInfoCur_ && pageInfoCur_->pageFooter ? pageInfoCur_->pageFooter->Height() : 0;
  // Example: CurY 600 and a footer of 50 give a page height of 650.
  pageHeight_ = std::max(1.0, CurY + footer);
}

// ------------------------------------------------------------------ keeping, columns, pages

void TfrxLayoutEngine::StartKeep(TfrxBand* band, int position, double y) {
  // One keep block at a time, and none while firstBand_ is set.
  if (keeping_ || firstBand_) return;
  keeping_ = true;
  keepBand_ = band;
  // y and position let KeepFooter start the block at an earlier record.
  keepY_ = y < 0 ? CurY : y;
  keepX_ = CurX;
  // Pending rows, outline items and anchors added from here on belong to the block and move with
  // it.
  keepPending_ = vPending_.size();
  keepPosition_ = position < 0 ? pages_.CurPosition() : position;
  keepOutline_ = pages_.OutlinePosition();
  keepAnchor_ = pages_.AnchorCount();
  totals_->StartKeep();
}

void TfrxLayoutEngine::EndKeep(TfrxBand* band) {
  // Only the band that opened the block ends it.
  if (keeping_ && keepBand_ == band) {
    keeping_ = false;
    totals_->EndKeep();
  }
}

void TfrxLayoutEngine::CutKeptBlock() {
  pages_.CutTail(keepPosition_);
  cutY_ = CurY;
  blockCut_ = true;
}

void TfrxLayoutEngine::PasteKeptBlock() {
  if (!blockCut_) return;
  blockCut_ = false;
  pages_.PasteTail(CurX, CurY);
  MovePendingRows(keepPending_, CurX - keepX_, CurY - keepY_);
  pages_.ShiftOutline(keepOutline_, CurY);
  pages_.ShiftAnchors(keepAnchor_, CurY);
  // Y ends below the pasted block. Example: kept from 600, cut at 700, pasted at 50 gives 150.
  CurY += cutY_ - keepY_;
}

void TfrxLayoutEngine::NewColumnOrPage() {
  if (page_ && page_->Columns() > 1)
    NewColumn();
  else
    NewPage();
}

void TfrxLayoutEngine::NewColumn() {
  if (InPageFrame() || !page_) return;
  // Past the last column the band goes to a new page instead.
  if (curColumn_ >= page_->Columns()) {
    NewPage();
    return;
  }
  lastBandOnPage_ = curBand_;
  if (keeping_) CutKeptBlock();
  if (pageInfoCur_->columnFooter) {
    ++fromEndPage_;
    ShowBandChain(pageInfoCur_->columnFooter);
    --fromEndPage_;
  }
  ++curColumn_;
  const auto& pos = page_->ColumnPositions;
  // Column X comes from ColumnPositions when given, otherwise from equal column widths.
  const double mm = static_cast<std::size_t>(curColumn_) <= pos.size()
                        ? ParseMillimetres(pos[curColumn_ - 1])
                        : (curColumn_ - 1) * page_->ColumnWidth;
  CurX = pageCurX_ + mm * fr01cm;
  CurY = columnStartY_;
  const std::vector<HeaderEntry> entries = headers_;
  ++fromNewColumn_;
  for (const HeaderEntry& e : entries) {
    const int kind = Info(e.band).kind;
    // Page headers, titles, the band that caused the break and headers of a moving block are not
    // reprinted in a new column.
    if (kind == bkPageHeader || kind == bkTitle || e.band == lastBandOnPage_ || e.keeping) continue;
    if (keepHeader_ && kind == bkHeader) continue;
    ShowBandChain(e.band);
  }
  --fromNewColumn_;
  lastBandOnPage_ = nullptr;
  PasteKeptBlock();
  if (keeping_) {
    keeping_ = false;
    totals_->EndKeep();
  }
}

void TfrxLayoutEngine::NewPage() {
  // A band of the page frame (headers, footers, overlays) cannot end its own
  // page: that would start the frame again without end.
  if (InPageFrame() || !page_) return;
  if (keeping_) {
    // A block that would not fit an empty page either is not moved.
    const double block = CurY - keepY_ + (curBand_ ? curBand_->Height() : 0);
    const double empty = pageHeight_ - PageFooterHeights() - columnStartY_;
    // A block that already starts at the column top gains nothing by moving and is left where it
    // is.
    if (block > empty || keepY_ <= columnStartY_) {
      keeping_ = false;
      totals_->EndKeep();
    }
  }
  const bool movingFooter = keeping_ && keepFooter_;
  // When the footer moves with the last record, that record's addition is taken back and added
  // again after the move, so totals printed with the old page leave it out.
  if (movingFooter) totals_->UndoLastValue(keepBand_);
  if (keeping_) CutKeptBlock();
  lastBandOnPage_ = curBand_;
  EndPage();
  AddPage();
  lastBandOnPage_ = nullptr;
  PasteKeptBlock();
  if (movingFooter) totals_->AddValue(keepBand_);
  if (keeping_) {
    keeping_ = false;
    totals_->EndKeep();
  }
}

// ------------------------------------------------------------------ script services

void TfrxLayoutEngine::AddAnchor(const std::string& text) {
  pages_.AddAnchor(text, CurY);
}

void TfrxLayoutEngine::OutlineAddItem(const std::string& text) {
  pages_.AddOutlineItem(text, CurY);
}

void TfrxLayoutEngine::OutlineLevelRoot() {
  pages_.OutlineLevelRoot();
}

void TfrxLayoutEngine::OutlineLevelUp() {
  pages_.OutlineLevelUp();
}

int TfrxLayoutEngine::GetAnchorPage(const std::string& text) {
  return pages_.GetAnchorPage(text);
}

Variant TfrxLayoutEngine::GetAggregateValue(const std::string& name, const std::string& expression,
                                            TfrxComponent* band, int flags) {
  // Calls are answered for the band now being prepared.
  return totals_->GetValue(curBand_, name, expression, band, flags);
}

}  // namespace lapora
