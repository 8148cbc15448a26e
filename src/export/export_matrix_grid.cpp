// Deriving the layout matrix's grid: edges, cell rectangles, the cell array,
// cutting overlapped objects into fragments, and the frame clean-up.
//
// Every step is linear in the objects or in the cells (sorting aside); the
// cell array is bounded by kMaxCells and the painting of overlapping objects
// by a work budget, so that no input can make the build run for long or
// allocate without bound: a layout beyond those bounds ends with an
// EMatrixError naming the reason.
#include <algorithm>
#include <cmath>
#include <string>

#include "export/export_matrix.h"
#include "export/matrix_content_store.h"

namespace lapora {

namespace {

// Cell writes allowed while painting objects over each other. A real report
// paints every cell a few times at most; only objects piled onto each other
// in great numbers come near this.
constexpr std::int64_t kPaintBudget = std::int64_t(1) << 28;

// Index of the first edge not less than v (the last edge when all are less).
int EdgeIndex(const std::vector<double>& e, double v, int from = 0) {
  const auto it = std::lower_bound(e.begin() + from, e.end(), v);
  return std::min(int(it - e.begin()), int(e.size()) - 1);
}

// EdgeIndex(e, v, from), trying two likely answers before searching:
// objects come mostly in reading order, so an edge is usually where the
// previous object's start or end was found.
int EdgeIndexNear(const std::vector<double>& e, double v, int from, int hint1, int hint2) {
  for (int h : {hint1, hint2})
    if (h >= from && h < int(e.size()) && e[std::size_t(h)] >= v && (h == from || e[std::size_t(h) - 1] < v))
      return h;
  return EdgeIndex(e, v, from);
}

// The first cell and span of [lo, hi) on a sorted edge list: the cell starts
// at the first edge not less than lo and spans until the first later edge at
// or beyond hi (or the last edge). `hint` holds the previous answer's first
// and last edge and is updated.
void Locate(const std::vector<double>& e, double lo, double hi, int& first, int& span, int (&hint)[2]) {
  first = EdgeIndexNear(e, lo, 0, hint[0], hint[1]);
  if (first >= int(e.size()) - 1) {
    span = 0;
    return;
  }
  const int end = EdgeIndexNear(e, hi, first + 1, hint[1], first + 1);
  span = end - first;
  hint[0] = first;
  hint[1] = end;
}

}  // namespace

void TfrxIEMatrix::BuildGrid() {
  if (built_) return;
  built_ = true;
  cells_.clear();
  width_ = height_ = 0;
  if (FillArea) InsertFillArea();
  PrepareEdges(xPos_, MaxCellWidth);
  PrepareEdges(yPos_, MaxCellHeight);
  const std::int64_t cells = std::int64_t(xPos_.size()) * std::int64_t(yPos_.size());
  if (cells > kMaxCells)
    throw EMatrixError("The layout needs a grid of " + std::to_string(xPos_.size()) + " columns and " +
                       std::to_string(yPos_.size()) + " rows, more than the " + std::to_string(kMaxCells) +
                       " cells a grid may have");
  width_ = int(xPos_.size());
  height_ = int(yPos_.size());
  PlaceObjects();
  // A line lying on the last edge would have no cell to draw its side in
  // (a rule under the last row of a report would vanish): such a line gets
  // a thin row or column of its own past that edge.
  if (AddEdgePastLast(xPos_, true) | AddEdgePastLast(yPos_, false)) {
    if (std::int64_t(xPos_.size()) * std::int64_t(yPos_.size()) > kMaxCells)
      throw EMatrixError("The layout needs a grid of more than " + std::to_string(kMaxCells) + " cells");
    width_ = int(xPos_.size());
    height_ = int(yPos_.size());
    PlaceObjects();
  }
  PaintCells();
  if (!EmptyLines) RemoveEmptyRows();
  CutOverlaps();
  if (OptimizeFrames) OptimizeFrameLines();
  // The writers read the grid from the top again.
  objects_.Release();
  placements_.Release();
}

// A white area under everything, first in the list so that all other objects
// paint over it.
void TfrxIEMatrix::InsertFillArea() {
  TfrxIEMStyle s;
  s.Color = clWhite;
  const int style = AddStyle(s);
  TfrxIEMObject* o = NewObject();
  o->Left = CropFillArea ? minLeft_ : 0;
  o->Top = CropFillArea ? minTop_ : 0;
  o->Width = maxRight_;
  o->Height = maxBottom_;
  SetStyle(o, style);
  placements_.push_front(TfrxIEMObjectList{o, 0, 0, 1, 1, false});
  xPos_.push_back(0);
  yPos_.push_back(0);
}

void TfrxIEMatrix::PrepareEdges(std::vector<double>& list, double maxCell) {
  // Pages stack downwards, so the rows' edges mostly come in order already.
  if (!std::is_sorted(list.begin(), list.end())) std::sort(list.begin(), list.end());
  // Edges closer than the tolerance merge into the later one. Equal edges
  // merge at any tolerance: a column or row of no width helps nobody.
  std::size_t n = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i + 1 < list.size() && (list[i + 1] - list[i] < Inaccuracy || list[i + 1] == list[i])) continue;
    list[n++] = list[i];
  }
  list.resize(n);
  if (!(maxCell > 0) || n < 2) return;

  // Gaps longer than the limit are subdivided every `maxCell` units; count
  // first so that a huge gap or a tiny limit is refused before anything is made.
  double extra = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double gap = list[i + 1] - list[i];
    if (gap > maxCell) extra += std::floor(gap / maxCell);
  }
  if (double(n) + extra > double(kMaxCells))
    throw EMatrixError("The layout needs more than " + std::to_string(kMaxCells) +
                       " grid lines for its cell size limit of " + std::to_string(maxCell));
  std::vector<double> out;
  out.reserve(n + std::size_t(extra));
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(list[i]);
    if (i + 1 == n) break;
    const double gap = list[i + 1] - list[i];
    if (gap <= maxCell) continue;
    const auto k = std::int64_t(std::floor(gap / maxCell));
    for (std::int64_t j = 1; j <= k; ++j) {
      const double v = list[i] + double(j) * maxCell;
      if (v < list[i + 1] && v > out.back()) out.push_back(v);
    }
  }
  list = std::move(out);
}

bool TfrxIEMatrix::AddEdgePastLast(std::vector<double>& e, bool x) {
  if (e.empty()) return false;
  for (const TfrxIEMObjectList& p : placements_) {
    const TfrxIEMObject* o = p.Obj;
    if ((x ? p.DX : p.DY) == 0 && (x ? o->Width : o->Height) == 0 && p.Obj->Style && p.Obj->Style->FrameTyp) {
      e.push_back(e.back() + 1);
      return true;
    }
  }
  return false;
}

void TfrxIEMatrix::PlaceObjects() {
  if (xPos_.empty() || yPos_.empty()) return;
  int xHint[2] = {0, 0}, yHint[2] = {0, 0};
  for (TfrxIEMObjectList& p : placements_) {
    const TfrxIEMObject* o = p.Obj;
    Locate(xPos_, o->Left, o->Left + o->Width, p.X, p.DX, xHint);
    Locate(yPos_, o->Top, o->Top + o->Height, p.Y, p.DY, yHint);
  }
}

void TfrxIEMatrix::PaintCells() {
  cells_.assign(std::size_t(width_) * std::size_t(height_), -1);
  std::int64_t work = 0;
  for (int i = 0; i < int(placements_.size()); ++i) {
    const TfrxIEMObjectList& p = placements_[i];
    if (p.DX <= 0 || p.DY <= 0) continue;
    work += std::int64_t(p.DX) * p.DY;
    if (work > kPaintBudget)
      throw EMatrixError("The layout has too many objects lying over each other to become a grid");
    TfrxIEMObject* o = p.Obj;
    int* top = &cells_[std::size_t(p.Y) * width_ + p.X];
    // A transparent object shows the background of what lies beneath it.
    if (o->Style && o->Style->Color == clNone && *top >= 0 && *top != i) {
      const TfrxIEMStyle* under = placements_[*top].Obj->Style;
      if (under && under->Color != o->Style->Color && under->Color != o->Style->Font.Color) {
        TfrxIEMStyle s = *o->Style;
        s.Color = under->Color;
        SetStyle(o, AddStyle(s));
      }
    }
    for (int y = 0; y < p.DY; ++y) std::fill_n(top + std::size_t(y) * width_, p.DX, i);
  }
}

// Rows without any object go; the rows below move up, and so do the objects
// and page ends below them, so that positions and the grid stay in step.
void TfrxIEMatrix::RemoveEmptyRows() {
  const int W = width_, H = height_;
  if (H < 2) return;
  std::vector<double> shift(H, 0);  // how far edge r moves up
  std::vector<char> removed(H, 0);
  std::vector<int> newIndex(H, 0);
  double acc = 0;
  int kept = 0;
  for (int r = 0; r < H; ++r) {
    shift[r] = acc;
    newIndex[r] = kept;
    bool empty = r < H - 1;  // the row past the last edge is never removed
    for (int x = 0; empty && x < W; ++x) empty = cells_[std::size_t(r) * W + x] < 0;
    if (empty) {
      removed[r] = 1;
      acc += yPos_[r + 1] - yPos_[r];
    } else {
      ++kept;
    }
  }
  if (kept == H) return;
  auto moveUp = [&](double v) {
    int r = int(std::upper_bound(yPos_.begin(), yPos_.end(), v) - yPos_.begin()) - 1;
    if (r < 0) return v;
    double s = shift[r];
    if (removed[r]) s += std::min(v - yPos_[r], yPos_[r + 1] - yPos_[r]);
    return v - s;
  };
  for (TfrxIEMObjectList& p : placements_) {
    p.Obj->Top = moveUp(p.Obj->Top);
    p.Y = newIndex[std::min(p.Y, H - 1)];
  }
  for (TfrxIEMPage& pg : pages_) pg.Value = moveUp(pg.Value);
  maxBottom_ = moveUp(maxBottom_);

  std::vector<double> ys;
  ys.reserve(kept);
  std::size_t out = 0;
  for (int r = 0; r < H; ++r) {
    if (removed[r]) continue;
    ys.push_back(yPos_[r] - shift[r]);
    if (out != std::size_t(r) * W) std::copy_n(cells_.begin() + std::size_t(r) * W, W, cells_.begin() + out);
    out += W;
  }
  cells_.resize(out);
  yPos_ = std::move(ys);
  height_ = kept;
}

void TfrxIEMatrix::CutOverlaps() {
  const int W = width_, H = height_;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const int c = cells_[std::size_t(y) * W + x];
      if (c < 0 || placements_[c].Exists) continue;
      // The rectangle of equal cells starting here.
      int w = 1;
      while (x + w < W && cells_[std::size_t(y) * W + x + w] == c) ++w;
      int h = 1;
      for (; y + h < H; ++h) {
        const int* row = &cells_[std::size_t(y + h) * W + x];
        if (!std::all_of(row, row + w, [c](int v) { return v == c; })) break;
      }
      TfrxIEMObjectList& p = placements_[c];
      if (w == p.DX && h == p.DY) {
        p.X = x;
        p.Y = y;
        p.Exists = true;
        continue;
      }
      // Part of the object is covered: the visible rectangle becomes a fragment.
      TfrxIEMObject* src = p.Obj;
      const int px = p.X, py = p.Y, pdx = p.DX, pdy = p.DY;
      TfrxIEMObject* f = NewObject();
      f->Left = xPos_[x];
      f->Top = yPos_[y];
      f->Width = xPos_[std::min(x + w, W - 1)] - f->Left;
      f->Height = yPos_[std::min(y + h, H - 1)] - f->Top;
      f->Parent = src;
      f->IsDialogObject = src->IsDialogObject;
      f->IsHdrBand = src->IsHdrBand;
      f->IsFtrBand = src->IsFtrBand;
      f->RTL = src->RTL;
      f->HTMLTags = src->HTMLTags;
      SetStyle(f, src->StyleIndex);
      // The fragment that starts within the first two thirds of the object
      // (both ways) carries its text or picture; the object keeps nothing.
      const bool carries = src->Top + src->Height - f->Top > src->Height / 3 &&
                           src->Left + src->Width - f->Left > src->Width / 3;
      TfrxIEMContents moved;
      if (carries) {
        TfrxIEMContents& sc = store_->Edit(src->id_);
        moved.Name = sc.Name;
        moved.URL = sc.URL;
        moved.Memo = std::move(sc.Memo);
        moved.Image = std::move(sc.Image);
        moved.ImageAt = sc.ImageAt;
        moved.ImageSize = sc.ImageSize;
        sc.ImageAt = -1;
        sc.Memo.clear();
        sc.Image.reset();
      } else {
        moved.Name = store_->Get(src->id_).Name;
      }
      store_->Edit(f->id_) = std::move(moved);
      if (carries) {
        f->Link = src->Link;
        f->IsText = src->IsText;
        f->IsRichText = src->IsRichText;
        src->IsText = true;
        src->IsRichText = false;
      }
      // Only the frame sides on the object's own outline stay.
      if (const TfrxIEMStyle* s = src->Style; s && s->FrameTyp) {
        std::uint8_t typ = s->FrameTyp;
        if (x != px) typ &= ~ftLeft;
        if (y != py) typ &= ~ftTop;
        if (x + w != px + pdx) typ &= ~ftRight;
        if (y + h != py + pdy) typ &= ~ftBottom;
        if (typ != s->FrameTyp) {
          TfrxIEMStyle copy = *s;
          copy.FrameTyp = typ;
          SetStyle(f, AddStyle(copy));
        }
      }
      const int fi = int(placements_.size());
      placements_.push_back(TfrxIEMObjectList{f, x, y, w, h, true});
      for (int r = 0; r < h; ++r) std::fill_n(&cells_[std::size_t(y + r) * W + x], w, fi);
    }
  }
}

// Two neighbours drawing the same line between them draw it once.
void TfrxIEMatrix::OptimizeFrameLines() {
  const int W = width_, H = height_;
  auto drop = [this](TfrxIEMObject* o, std::uint8_t side) {
    TfrxIEMStyle s = *o->Style;
    s.FrameTyp &= ~side;
    SetStyle(o, AddStyle(s));
  };
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const int c = cells_[std::size_t(y) * W + x];
      if (c < 0) continue;
      TfrxIEMObject* o = placements_[c].Obj;
      if (!o->Style) continue;
      if (y > 0) {
        const int a = cells_[std::size_t(y - 1) * W + x];
        if (a >= 0 && a != c) {
          const TfrxIEMStyle* sa = placements_[a].Obj->Style;
          if (sa && (o->Style->FrameTyp & ftTop) && (sa->FrameTyp & ftBottom) &&
              o->Style->TopLine == sa->BottomLine)
            drop(o, ftTop);
        }
      }
      if (x > 0) {
        const int l = cells_[std::size_t(y) * W + x - 1];
        if (l >= 0 && l != c) {
          const TfrxIEMStyle* sl = placements_[l].Obj->Style;
          if (sl && (o->Style->FrameTyp & ftLeft) && (sl->FrameTyp & ftRight) &&
              o->Style->LeftLine == sl->RightLine)
            drop(o, ftLeft);
        }
      }
    }
  }
}

}  // namespace lapora
