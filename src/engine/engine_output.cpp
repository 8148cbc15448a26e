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
// Stand-ins until the memo content and text layout operations are in: the
// text is expanded with "[...]" expressions and measured line by line.

namespace engine_objects {
namespace {
struct MemoState {
  std::vector<std::u16string> saved;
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

void BeforePrint(TfrxView* view) {
  if (auto* m = dynamic_cast<TfrxCustomMemoView*>(view)) States()[m].saved = m->Memo;
}

void GetData(TfrxView* view, ReportRuntime& runtime) {
  auto* m = dynamic_cast<TfrxCustomMemoView*>(view);
  if (!m || !m->AllowExpressions) return;
  std::string text = Utf16ToUtf8(m->Text());
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t open = text.find('[', i);
    if (open == std::string::npos) break;
    int depth = 0;
    std::size_t close = open;
    for (; close < text.size(); ++close) {
      if (text[close] == '[') ++depth;
      if (text[close] == ']' && --depth == 0) break;
    }
    if (close >= text.size()) break;
    out += text.substr(i, open - i);
    runtime.CurObject = m;
    out += runtime.Calc(text.substr(open + 1, close - open - 1)).ToString();
    i = close + 1;
  }
  out += text.substr(std::min(i, text.size()));
  m->SetText(Utf8ToUtf16(out));
}

void AfterPrint(TfrxView* view) {
  auto* m = dynamic_cast<TfrxCustomMemoView*>(view);
  if (!m) return;
  auto it = States().find(m);
  if (it == States().end()) return;
  m->Memo = std::move(it->second.saved);
  States().erase(it);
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
