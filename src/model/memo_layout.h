// The text layout of memos as the model sees it. Measuring, breaking,
// splitting and drawing memo text needs fonts, inline tags and the layout
// engine, which live above the model; that layer implements this interface
// and installs it at start-up with RegisterMemoLayout. The memo's own
// operations (CalcHeight, SplitPart, PaintView...) forward to it.
#pragma once

#include <string>

namespace lapora {

class TCanvas;
class TfrxCustomMemoView;

class TfrxMemoLayout {
 public:
  virtual ~TfrxMemoLayout() = default;
  virtual double CalcHeight(TfrxCustomMemoView& memo) = 0;
  virtual double CalcWidth(TfrxCustomMemoView& memo) = 0;
  virtual void PrepareLayout(TfrxCustomMemoView& memo, TCanvas* canvas, double scaleX, double scaleY,
                             double offsetX, double offsetY) = 0;
  // Keeps the lines of the part text that fit the memo; answers the unused height.
  virtual double SplitPart(TfrxCustomMemoView& memo) = 0;
  virtual std::u16string BrokenText(TfrxCustomMemoView& memo, bool wrapWords) = 0;
  // The whole draw operation of a memo: layout, fill, frame, underlines, text.
  virtual void Draw(TfrxCustomMemoView& memo, TCanvas& canvas, double scaleX, double scaleY, double offsetX,
                    double offsetY) = 0;
};

// Installs the layout (not owned; it lives for the whole process).
void RegisterMemoLayout(TfrxMemoLayout* layout);
// The installed layout; raises an error when none was installed. (PaintView
// of a memo without one paints the fill and frame only.)
TfrxMemoLayout& MemoLayout();

}  // namespace lapora
