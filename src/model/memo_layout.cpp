/*
 * Keeps one process-wide pointer to the installed memo text layout and implements the memo view's
 * layout operations. The text rectangle and the frame extras are computed here from the frame and
 * the gaps. Height, width, layout preparation, splitting, broken text and drawing are forwarded to
 * the installed layout through MemoLayout(), which throws when none is installed. PaintView
 * instead falls back to the plain view painting, so RegisterMemoLayout has to run before any
 * forwarded call other than painting.
 */
#include "model/memo_layout.h"

#include "base/error.h"
#include "model/view_drawing.h"
#include "model/views.h"

namespace lapora {

namespace {
// Not owned. It stays null until RegisterMemoLayout is called, and registering nullptr uninstalls
// the layout again.
TfrxMemoLayout* g_layout = nullptr;
}  // namespace

void RegisterMemoLayout(TfrxMemoLayout* layout) {
  g_layout = layout;
}

TfrxMemoLayout& MemoLayout() {
  // Every forwarded memo operation except PaintView passes through here, so each of them raises
  // this error when no layout is installed.
  if (!g_layout) throw Exception("No text layout is installed for memos");
  return *g_layout;
}

// ---- the memo's layout operations -------------------------------------------------------------

TRect TfrxCustomMemoView::CalcTextRect(double scaleX, double scaleY, double offsetX, double offsetY) const {
  // Starts from the device rectangle of the view at the given scale and offset. Each side that has
  // a frame line moves inward by about half the scaled line width, and every side moves inward by
  // the scaled gap. Right and Bottom then get 1 added back. For example, with scale 1, GapX 2 and
  // no side lines, Left moves right by 2 and Right moves left by 2 - 1 = 1.
  const TfrxFrame& f = *Frame();
  const TDeviceRect d = PrepareDeviceRect(AbsLeft(), AbsTop(), Width(), Height(), scaleX, scaleY, offsetX,
                                          offsetY, FrameParams(f));
  const double w = f.Width();
  TRect r{d.X, d.Y, d.X1, d.Y1};
  // Left and top subtract 1 before halving, while right and bottom halve the full width.
  if (f.Typ & ftLeft) r.Left += RoundEven((scaleX * w - 1) / 2);
  r.Left += RoundEven(scaleX * GapX);
  if (f.Typ & ftTop) r.Top += RoundEven((scaleY * w - 1) / 2);
  r.Top += RoundEven(scaleY * GapY);
  if (f.Typ & ftRight) r.Right -= RoundEven(scaleX * w / 2);
  r.Right = r.Right - RoundEven(scaleX * GapX) + 1;
  if (f.Typ & ftBottom) r.Bottom -= RoundEven(scaleY * w / 2);
  r.Bottom = r.Bottom - RoundEven(scaleY * GapY) + 1;
  return r;
}

// Measured in unscaled units: both gaps, half of each side line and the shadow width. For example,
// GapX 2, a frame width of 1 on both sides and no shadow give 4 + 0 + 0.5 = 4.5.
double TfrxCustomMemoView::HorizontalExtra() const {
  const TfrxFrame& f = *Frame();
  double e = 2 * GapX;
  if (f.Typ & ftLeft) e += (f.Width() - 1) / 2;
  if (f.Typ & ftRight) e += f.Width() / 2;
  if (f.DropShadow) e += f.ShadowWidth;
  return e;
}

// The vertical counterpart of HorizontalExtra, using GapY and the top and bottom lines.
double TfrxCustomMemoView::VerticalExtra() const {
  const TfrxFrame& f = *Frame();
  double e = 2 * GapY;
  if (f.Typ & ftTop) e += (f.Width() - 1) / 2;
  if (f.Typ & ftBottom) e += f.Width() / 2;
  if (f.DropShadow) e += f.ShadowWidth;
  return e;
}

void TfrxCustomMemoView::PrepareDrawing(TCanvas& canvas, double scaleX, double scaleY, double offsetX,
                                        double offsetY) {
  TfrxView::PrepareDrawing(canvas, scaleX, scaleY, offsetX, offsetY);
  // TextRect is recomputed after the base preparation with the same scale and offset, so it always
  // matches the most recent drawing setup.
  TextRect = CalcTextRect(scaleX, scaleY, offsetX, offsetY);
}

double TfrxCustomMemoView::CalcHeight() {
  return MemoLayout().CalcHeight(*this);
}

double TfrxCustomMemoView::CalcWidth() {
  return MemoLayout().CalcWidth(*this);
}

void TfrxCustomMemoView::PrepareLayout(TCanvas* canvas, double scaleX, double scaleY, double offsetX,
                                       double offsetY) {
  MemoLayout().PrepareLayout(*this, canvas, scaleX, scaleY, offsetX, offsetY);
}

void TfrxCustomMemoView::SaveForSplit() {
  // SplitPart later works on PartText. Both paragraph break flags are reset so that a new split
  // starts without break marks.
  PartText = Text();
  FirstParaBreak = false;
  LastParaBreak = false;
}

double TfrxCustomMemoView::SplitPart() {
  return MemoLayout().SplitPart(*this);
}

std::u16string TfrxCustomMemoView::BrokenText(bool wrapWords) {
  return MemoLayout().BrokenText(*this, wrapWords);
}

void TfrxCustomMemoView::PaintView(TCanvas& canvas, double scaleX, double scaleY, double offsetX,
                                   double offsetY) {
  // Without a text layout (the model on its own) a memo paints as any view.
  if (!g_layout) return TfrxView::PaintView(canvas, scaleX, scaleY, offsetX, offsetY);
  // Uses g_layout directly rather than MemoLayout(), so painting never throws.
  g_layout->Draw(*this, canvas, scaleX, scaleY, offsetX, offsetY);
}

}  // namespace lapora
