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

void EnginePages::AddBand(TfrxBand* band, bool mayHavePictures) {
  // Pictures go to the picture cache once; the page keeps their index.
  if (mayHavePictures)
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
// Memos are filled by the report's memo expansion and measured and split by
// the memo text layout, so a memo breaks into the same lines here as in every
// writer.

namespace engine_objects {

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
  auto* s = dynamic_cast<TfrxStretcheable*>(view);
  return s ? s->CalcHeight() : view->Height();
}

void SaveForSplit(TfrxCustomMemoView* memo) {
  memo->SaveForSplit();
}

double SplitPart(TfrxCustomMemoView* memo) {
  return memo->SplitPart();
}

bool HasPendingPart(const TfrxCustomMemoView* memo) {
  return !memo->PartText.empty();
}

void EndSplit(TfrxCustomMemoView* memo) {
  memo->PartText.clear();
}

}  // namespace engine_objects

}  // namespace lapora
