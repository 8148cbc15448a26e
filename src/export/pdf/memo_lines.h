// The lines of a memo as the PDF writer places them: the memo text broken to
// the memo's text rectangle on the 600-per-inch reference surface, with each
// line's width and the line pitch in report units.
#pragma once

#include <string>
#include <vector>

namespace lapora {

class TfrxCustomMemoView;
class TFont;

struct TMemoLine {
  std::u16string Text;
  double Width = 0;  // report units
  bool FirstOfParagraph = false;
};

struct TMemoLines {
  std::vector<TMemoLine> Lines;
  int Count = 0;         // lines in use (the vector keeps its strings for reuse)
  double LinePitch = 0;  // report units
};

// `width` is the available layout width in report units; `font` the font
// the memo is printed with. `out` is reused from call to call.
void BreakMemoLines(const TfrxCustomMemoView& memo, const TFont& font, double width, TMemoLines& out);

}  // namespace lapora
