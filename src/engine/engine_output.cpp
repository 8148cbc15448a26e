#include "engine/engine_output.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/strings.h"
#include "engine/report_runtime.h"
#include "model/bands.h"
#include "model/pages.h"
#include "model/views.h"

namespace lapora {

// ------------------------------------------------------------------ pages

void EnginePages::Clear() {
  store_.ResetStore();
  store_.PrepareStore();
  store_.AddPageAppends = true;
}

void EnginePages::RegisterSourcePage(TfrxReportPage* page) {
  store_.RegisterSourcePage(page);
}

void EnginePages::AddPage(TfrxReportPage* source) {
  store_.AppendPage(source);
}

void EnginePages::AddBand(TfrxBand* band) {
  // Pictures go to the picture cache once; the page keeps their index.
  for (TfrxComponent* c : band->Objects())
    if (auto* p = dynamic_cast<TfrxPictureView*>(c))
      if (p->Visible()) store_.StorePicture(p);
  store_.AppendObject(band);
}

bool EnginePages::PageHasBand(const TfrxBand* band) {
  return store_.PageHasBand(band);
}

void EnginePages::AddOutlineItem(const std::string& text, double top) {
  store_.Outline()->AddItem(text, static_cast<int>(std::lround(top)));
}

EnginePages::OutlineMark EnginePages::OutlinePosition() {
  TfrxOutline* o = store_.Outline();
  return OutlineMark{o->CurItem(), o->GetCurPosition()};
}

void EnginePages::ShiftOutline(const OutlineMark& mark, double newTop) {
  store_.Outline()->ShiftItems(mark.parent, mark.last, static_cast<int>(std::lround(newTop)));
}

// ------------------------------------------------------------------ objects
//
// Memos are filled by the report's memo expansion. Measuring and splitting
// are stand-ins until the text layout operations are in: the text is
// measured line by line.

namespace engine_objects {
namespace {
struct MemoState {
  std::vector<std::u16string> part;
  bool splitting = false;
};
std::unordered_map<const TfrxCustomMemoView*, MemoState>& States() {
  static std::unordered_map<const TfrxCustomMemoView*, MemoState> s;
  return s;
}
double LineHeight(const TfrxCustomMemoView* m) {
  return std::round(m->Font()->Size() * 96.0 / 72.0 * 1.15) + m->LineSpacing;
}
}  // namespace

// The memo expansion of the report the view belongs to.
TfrxMemoContent* ContentOf(TfrxView* view) {
  TfrxReport* r = view ? view->Report() : nullptr;
  return r ? &ReportRuntimeOf(*r).Engine().Memos : nullptr;
}

void BeforePrint(TfrxView* view) {
  TfrxMemoContent* c = ContentOf(view);
  if (!c) return;
  if (auto* m = dynamic_cast<TfrxCustomMemoView*>(view))
    c->BeforePrint(*m);
  else
    c->ViewBeforePrint(*view);
}

void GetData(TfrxView* view, ReportRuntime& runtime) {
  TfrxMemoContent& c = runtime.Engine().Memos;
  if (auto* m = dynamic_cast<TfrxCustomMemoView*>(view))
    c.GetData(*m);
  else if (view)
    c.GetViewData(*view);
}

void AfterPrint(TfrxView* view) {
  TfrxMemoContent* c = ContentOf(view);
  if (!c) return;
  if (auto* m = dynamic_cast<TfrxCustomMemoView*>(view))
    c->AfterPrint(*m);
  else
    c->ViewAfterPrint(*view);
}

double CalcHeight(TfrxView* view) {
  auto* m = dynamic_cast<TfrxCustomMemoView*>(view);
  if (!m) return view->Height();
  return static_cast<double>(m->Memo.size()) * LineHeight(m) + 2 * m->GapY;
}

void SaveForSplit(TfrxCustomMemoView* memo) {
  MemoState& s = States()[memo];
  s.part = memo->Memo;
  s.splitting = true;
}

double SplitPart(TfrxCustomMemoView* memo) {
  MemoState& s = States()[memo];
  const double lh = LineHeight(memo);
  std::size_t fit = static_cast<std::size_t>(std::max(0.0, (memo->Height() - 2 * memo->GapY) / lh));
  fit = std::min(fit, s.part.size());
  memo->Memo.assign(s.part.begin(), s.part.begin() + static_cast<std::ptrdiff_t>(fit));
  s.part.erase(s.part.begin(), s.part.begin() + static_cast<std::ptrdiff_t>(fit));
  return memo->Height() - 2 * memo->GapY - static_cast<double>(fit) * lh;
}

bool HasPendingPart(const TfrxCustomMemoView* memo) {
  auto it = States().find(memo);
  return it != States().end() && it->second.splitting && !it->second.part.empty();
}

void EndSplit(TfrxCustomMemoView* memo) {
  auto it = States().find(memo);
  if (it != States().end()) {
    it->second.splitting = false;
    it->second.part.clear();
  }
}

}  // namespace engine_objects

std::unique_ptr<EngineTotals> MakeEngineTotals(TfrxReport&) {
  return std::make_unique<EngineTotals>();
}

}  // namespace lapora
