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
  *this = EnginePages();
}

void EnginePages::StartPass() {
  passFirstPage_ = Count() - 1;
  passFirstObjects_ = passFirstPage_ >= 0 ? pages_[passFirstPage_].bands.size() : 0;
  passFirstOutline_ = outline_.size();
  passFirstAnchors_ = anchors_.size();
}

void EnginePages::DiscardFirstPass() {
  if (passFirstPage_ < 0) {
    pages_.clear();
  } else {
    pages_.resize(passFirstPage_ + 1);
    pages_.back().bands.resize(passFirstObjects_);
  }
  outline_.resize(passFirstOutline_);
  anchors_.resize(passFirstAnchors_);
  cur_ = passFirstPage_;
  level_ = 0;
}

void EnginePages::AddPage(TfrxReportPage* source) {
  ++cur_;
  if (cur_ < Count() && !append_) return;
  pages_.push_back(PreparedPage{source, {}});
  cur_ = Count() - 1;
}

namespace {
PreparedObject Copy(const TfrxComponent* c) {
  PreparedObject o;
  o.name = c->Name();
  o.className = c->ClassName();
  o.left = c->Left();
  o.top = c->Top();
  o.width = c->Width();
  o.height = c->Height();
  if (auto* m = dynamic_cast<const TfrxCustomMemoView*>(c)) o.text = m->Text();
  return o;
}
}  // namespace

void EnginePages::AddBand(TfrxBand* band) {
  if (cur_ < 0) return;
  PreparedObject b = Copy(band);
  for (TfrxComponent* c : band->Objects())
    if (c->Visible() && dynamic_cast<TfrxView*>(c)) b.objects.push_back(Copy(c));
  pages_[cur_].bands.push_back(std::move(b));
}

bool EnginePages::PageHasBand(const TfrxBand* band) const {
  if (cur_ < 0) return false;
  for (const PreparedObject& b : pages_[cur_].bands)
    if (b.name == band->Name()) return true;
  return false;
}

int EnginePages::CurPosition() const {
  return cur_ < 0 ? 0 : static_cast<int>(pages_[cur_].bands.size());
}

void EnginePages::CutTail(int position) {
  cut_.clear();
  if (cur_ < 0) return;
  auto& bands = pages_[cur_].bands;
  if (position < 0 || position >= static_cast<int>(bands.size())) return;
  cut_.assign(std::make_move_iterator(bands.begin() + position), std::make_move_iterator(bands.end()));
  bands.erase(bands.begin() + position, bands.end());
}

void EnginePages::PasteTail(double x, double y) {
  if (cut_.empty() || cur_ < 0) return;
  const double dx = x - cut_.front().left, dy = y - cut_.front().top;
  for (PreparedObject& b : cut_) {
    b.left += dx;
    b.top += dy;
    pages_[cur_].bands.push_back(std::move(b));
  }
  cut_.clear();
}

double EnginePages::LowestBandBottom() const {
  double y = 0;
  if (cur_ < 0) return 0;
  for (const PreparedObject& b : pages_[cur_].bands)
    if (b.className != "TfrxPageFooter" && b.className != "TfrxOverlay") y = std::max(y, b.top + b.height);
  return y;
}

void EnginePages::AddAnchor(const std::string& text, double top) {
  anchors_.push_back(Anchor{text, cur_, std::round(top)});
}

int EnginePages::GetAnchorPage(const std::string& text) const {
  for (auto it = anchors_.rbegin(); it != anchors_.rend(); ++it)
    if (SameText(it->text, text)) return it->page + 1;
  return 1;
}

void EnginePages::ShiftAnchors(int from, double newTop) {
  if (from + 1 >= AnchorCount()) return;
  const double first = anchors_[from + 1].top;
  for (int i = from + 1; i < AnchorCount(); ++i) {
    anchors_[i].page += 1;
    anchors_[i].top += newTop - first;
  }
}

void EnginePages::AddOutlineItem(const std::string& text, double top) {
  outline_.push_back(PreparedOutlineItem{text, cur_, top, level_});
  ++level_;
}

void EnginePages::OutlineLevelUp() {
  if (level_ > 0) --level_;
}

void EnginePages::ShiftOutline(int from, double newTop) {
  if (from >= OutlineCount()) return;
  const double first = outline_[from].top;
  for (int i = from; i < OutlineCount(); ++i) {
    outline_[i].page += 1;
    outline_[i].top += newTop - first;
  }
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
