// The layout matrix: small pages of views become grids. Most cases draw the
// expected grid as text, one character per cell: the first letter of the
// name of the object in the cell, '.' for an empty cell, rows separated by
// '|' (the row and column past the last edge, always empty, left out).
#include "export/export_matrix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <tuple>

#include "export/matrix_content_store.h"
#include "model/bands.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"
#include "prepared/memo_layout.h"

namespace lapora {
namespace {

// Scene gives each case a report with one empty page. Make creates a view of type V under the
// page, or under the given parent, and sets its name and bounds. Memo views also get the text
// "text " plus the first letter of their name, so "A" gets "text A". ByText and the overlap tests
// find a view's objects by that text.
struct Scene {
  TfrxReport report;
  TfrxReportPage* page = new TfrxReportPage(&report);

  template <class V = TfrxMemoView>
  V* Make(const char* name, double l, double t, double w, double h, TfrxComponent* parent = nullptr) {
    V* v = new V(parent ? parent : page);
    v->SetName(name);
    v->SetBounds(l, t, w, h);
    if constexpr (std::is_base_of_v<TfrxCustomMemoView, V>)
      v->SetText(std::u16string(u"text ") + char16_t(name[0]));
    return v;
  }
};

// Grid stops one short of Width and Height because the last edge closes the grid and starts no
// cell. For example, edges {0, 50, 100} give Width 3 and two columns. An object with an empty
// name, such as the fill area, shows as '?'.
std::string Grid(const TfrxIEMatrix& m) {
  std::string s;
  for (int y = 0; y + 1 < m.Height(); ++y) {
    if (y) s += '|';
    for (int x = 0; x + 1 < m.Width(); ++x) {
      const TfrxIEMObject* o = m.CellObject(x, y);
      s += !o ? '.' : o->Name().empty() ? '?' : o->Name()[0];
    }
  }
  return s;
}

// Edges gives every edge position along x or y, including the closing edge. There is therefore one
// more value than there are columns or rows.
std::vector<double> Edges(const TfrxIEMatrix& m, bool x) {
  std::vector<double> r;
  for (int i = 0; i < (x ? m.Width() : m.Height()); ++i) r.push_back(x ? m.GetXPosById(i) : m.GetYPosById(i));
  return r;
}

// The placement whose object has this text (fragments carry their source's
// name, so the text tells the carrier apart); -1 when none.
int ByText(const TfrxIEMatrix& m, const std::u16string& text) {
  // Placements whose Exists is false were wholly covered and hold no cells, so their objects are
  // skipped even though they are still counted.
  for (int i = 0; i < m.ObjectsCount(); ++i)
    if (m.Placement(i).Exists && m.GetObjectById(i)->Text() == text) return i;
  return -1;
}

// ---- grids from small pages ----------------------------------------------------------------------------

struct GridCase {
  // The name is only for SCOPED_TRACE, so a failing row of the table can be told apart.
  const char* name;
  std::function<void(Scene&, TfrxIEMatrix&)> setup;  // settings and views
  std::string grid;
  std::vector<double> xs, ys;  // expected edges; empty: not checked
};

// Each case gets a fresh Scene and matrix. Setup changes the settings and adds views, then every
// view on the page is placed in page order and the grid is built. The order matters because a
// later view covers an earlier one.
TEST(MatrixGrid, Table) {
  const std::vector<GridCase> cases = {
      {"side by side and below",
       [](Scene& s, TfrxIEMatrix&) {
         s.Make("A", 0, 0, 50, 20);
         s.Make("B", 50, 0, 50, 20);
         s.Make("C", 0, 20, 100, 10);
       },
       "AB|CC",
       {0, 50, 100},
       {0, 20, 30}},
      {"edges closer than the tolerance share a column (the later edge stays)",
       [](Scene& s, TfrxIEMatrix& m) {
         // The edges 10 and 10.25 differ by 0.25, which is under 0.5, so they merge into the later
         // value 10.25. A's column then starts at 10.25 too.
         m.Inaccuracy = 0.5;
         s.Make("A", 10, 0, 40, 20);
         s.Make("B", 10.25, 20, 39.75, 20);
       },
       "A|B",
       {10.25, 50},
       {0, 20, 40}},
      {"with tolerance 0 they get separate columns",
       [](Scene& s, TfrxIEMatrix&) {
         // Inaccuracy is not set here, so 10 and 10.25 stay two edges. A spans both columns, and B
         // only the second.
         s.Make("A", 10, 0, 40, 20);
         s.Make("B", 10.25, 20, 39.75, 20);
       },
       "AA|.B",
       {10, 10.25, 50},
       {}},
      {"a chain of close edges collapses to its last",
       [](Scene& s, TfrxIEMatrix& m) {
         // Each edge is within 0.5 of the next (0, 0.3, 0.6), though 0 and 0.6 are 0.6 apart.
         // Merging goes step by step, so all three end at 0.6.
         m.Inaccuracy = 0.5;
         s.Make("A", 0, 0, 10, 10);
         s.Make("B", 0.3, 10, 9.7, 10);
         s.Make("C", 0.6, 20, 9.4, 10);
       },
       "A|B|C",
       {0.6, 10},
       {}},
      {"a completely covered object disappears",
       [](Scene& s, TfrxIEMatrix&) {
         // B is placed later with exactly A's bounds, so A keeps no cell. The invariant checks
         // below then skip its placement because Exists is false.
         s.Make("A", 0, 0, 30, 10);
         s.Make("B", 0, 0, 30, 10);
       },
       "B",
       {},
       {}},
      {"a gap of 50 under a maximum cell height of 20 becomes three rows",
       [](Scene& s, TfrxIEMatrix& m) {
         // The gap from 10 to 60 is 50. With at most 20 per row it is cut at 30 and 50, giving
         // three empty rows: 10–30, 30–50 and 50–60.
         m.MaxCellHeight = 20;
         s.Make("A", 0, 0, 10, 10);
         s.Make("B", 0, 60, 10, 10);
       },
       "A|.|.|.|B",
       {},
       {0, 10, 30, 50, 60, 70}},
      {"a gap that is a multiple of the limit gets no row of zero height",
       [](Scene& s, TfrxIEMatrix& m) {
         // A width of 40 under a limit of 20 is cut only at 20. Nothing adds a second edge at 40,
         // which would make a column of zero width.
         m.MaxCellWidth = 20;
         s.Make("A", 0, 0, 40, 10);
       },
       "AA",
       {0, 20, 40},
       {}},
      {"empty rows stay by default",
       [](Scene& s, TfrxIEMatrix&) {
         // The empty band from 10 to 30 stays as a row of its own.
         s.Make("A", 0, 0, 10, 10);
         s.Make("B", 0, 30, 10, 10);
       },
       "A|.|B",
       {},
       {0, 10, 30, 40}},
      {"without empty lines they go and what follows moves up",
       [](Scene& s, TfrxIEMatrix& m) {
         // With EmptyLines off, the band from 10 to 30 is removed, and B's row moves from 30–40 up
         // to 10–20.
         m.EmptyLines = false;
         s.Make("A", 0, 0, 10, 10);
         s.Make("B", 0, 30, 10, 10);
       },
       "A|B",
       {},
       {0, 10, 20}},
      {"negative sizes extend left and up",
       [](Scene& s, TfrxIEMatrix&) {
         s.Make("A", 0, 0, 10, 10);
         // B is anchored at (30, 20) with size (-20, -10), so it covers x 10–30 and y 10–20. It
         // lands in the second column and row.
         s.Make("B", 30, 20, -20, -10);
       },
       "A.|.B",
       {0, 10, 30},
       {0, 10, 20}},
      {"an object left of the page starts at 0",
       [](Scene& s, TfrxIEMatrix&) { s.Make("A", -15, 0, 25, 10); },
       "A",
       {0, 25},
       {}},
      {"a zero-width line takes the cell to its right",
       [](Scene& s, TfrxIEMatrix&) {
         s.Make("A", 0, 0, 20, 10);
         // L has zero width at x = 20, so it takes the whole column from 20 to the next edge at
         // 40.
         s.Make<TfrxLineView>("L", 20, 0, 0, 10);
         s.Make("B", 40, 0, 20, 10);
       },
       "ALB",
       {0, 20, 40, 60},
       {}},
      {"a line on the last edges gets a thin row or column of its own",
       [](Scene& s, TfrxIEMatrix&) {
         s.Make("A", 0, 0, 50, 20);
         // These lines lie on A's far edges, where no column or row follows. Each gets a strip one
         // unit wide: x 50–51 and y 20–21.
         s.Make<TfrxLineView>("L", 0, 20, 50, 0);
         s.Make<TfrxLineView>("V", 50, 0, 0, 20);
       },
       "AV|L.",
       {0, 50, 51},
       {0, 20, 21}},
      {"fill area lies under everything from the origin",
       [](Scene& s, TfrxIEMatrix& m) {
         // The fill area is an unnamed object from the origin to the far edges of the content.
         // Because it is placed under A, it keeps every cell except A's.
         m.FillArea = true;
         s.Make("A", 10, 10, 10, 10);
       },
       "??|?A",
       {0, 10, 20},
       {0, 10, 20}},
      {"a cropped fill area starts at the first object",
       [](Scene& s, TfrxIEMatrix& m) {
         m.FillArea = true;
         // With cropping, the fill starts at the first object's corner (10, 10), so the first row
         // and column stay empty ('.'). It still reaches B's far corner at 40.
         m.CropFillArea = true;
         s.Make("A", 10, 10, 10, 10);
         s.Make("B", 30, 30, 10, 10);
       },
       "....|.A??|.???|.??B",
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    // false runs without the file cache; the MatrixFileCache tests turn it on with true.
    TfrxIEMatrix m(false, "");
    std::vector<TfrxView*> views;
    c.setup(s, m);
    for (TfrxComponent* o : s.page->Objects())
      if (auto* v = As<TfrxView>(o)) m.PlaceView(v);
    // BuildGrid comes after all placements: it computes the edges, merges and removes rows, and
    // assigns cells from the whole set at once.
    m.BuildGrid();
    EXPECT_EQ(Grid(m), c.grid);
    if (!c.xs.empty()) {
      EXPECT_EQ(Edges(m, true), c.xs);
    }
    if (!c.ys.empty()) {
      EXPECT_EQ(Edges(m, false), c.ys);
    }
    // Every final placement's cells hold it, and nothing else holds cells.
    for (int i = 0; i < m.ObjectsCount(); ++i) {
      const TfrxIEMObjectList& p = m.Placement(i);
      if (!p.Exists) continue;
      for (int y = p.Y; y < p.Y + p.DY; ++y)
        for (int x = p.X; x < p.X + p.DX; ++x) EXPECT_EQ(m.Cell(x, y), i);
    }
    // Cell gives -1 for an empty cell. Any other value must name a placement that still exists, so
    // no removed object keeps a stale cell.
    for (int y = 0; y < m.Height(); ++y)
      for (int x = 0; x < m.Width(); ++x)
        if (m.Cell(x, y) >= 0) {
          EXPECT_TRUE(m.Placement(m.Cell(x, y)).Exists);
        }
  }
}

// ---- overlaps
// ----------------------------------------------------------------------------------------------

TEST(MatrixOverlap, PartlyCoveredObjectIsCutAndTheFragmentInItsFirstTwoThirdsCarriesTheText) {
  // The edges are x {0, 30, 90} and y {0, 10, 30}. B covers cell (0, 0), and the rest of A becomes
  // two fragments that point back to A through Parent. The right fragment starts at 30, inside the
  // first two thirds (0–60) of A's width of 90, so it gets A's text. A itself and the lower
  // fragment keep no memo.
  Scene s;
  TfrxIEMatrix m(false, "");
  auto* a = s.Make("A", 0, 0, 90, 30);
  // All four frame sides are set, so the fragment checks below can see which sides each piece
  // keeps.
  a->Frame()->Typ = ftLeft | ftTop | ftRight | ftBottom;
  auto* b = s.Make("B", 0, 0, 30, 10);
  m.PlaceView(a);
  m.PlaceView(b);
  m.BuildGrid();
  // B covers A's top-left corner: A's rest is cut into the part right of B
  // (full height) and the part below B.
  EXPECT_EQ(Grid(m), "BA|AA");
  const int right = m.Cell(1, 0), below = m.Cell(0, 1);
  ASSERT_NE(right, below);
  const TfrxIEMObject* fr = m.GetObjectById(right);
  const TfrxIEMObject* fb = m.GetObjectById(below);
  // Both fragments point to object 0, which is A as first placed. A stays in the object list
  // without its text while the fragments take its cells.
  EXPECT_EQ(fr->Parent, m.GetObjectById(0));
  EXPECT_EQ(fb->Parent, m.GetObjectById(0));
  EXPECT_EQ(fr->Text(), u"text A");
  EXPECT_TRUE(fb->Memo().empty());
  EXPECT_TRUE(m.GetObjectById(0)->Memo().empty());
  int x, y, dx, dy;
  // GetObjectPos gives the cell span. The right fragment starts in column 1, row 0, is one column
  // wide, and spans both rows because it has A's full height of 30.
  m.GetObjectPos(right, x, y, dx, dy);
  EXPECT_EQ(std::vector<int>({x, y, dx, dy}), std::vector<int>({1, 0, 1, 2}));
  EXPECT_DOUBLE_EQ(fr->Left, 30);
  EXPECT_DOUBLE_EQ(fr->Width, 60);
  EXPECT_DOUBLE_EQ(fr->Height, 30);
  // Each fragment keeps only the frame sides on A's own outline.
  EXPECT_EQ(fr->Style->FrameTyp, ftTop | ftRight | ftBottom);
  // The lower fragment's top touches B and its right side touches the other fragment. Only A's
  // left and bottom outline are left on it.
  EXPECT_EQ(fb->Style->FrameTyp, ftLeft | ftBottom);
  // Object 0 itself keeps its frame unchanged; only the fragments lose sides.
  EXPECT_EQ(m.GetObjectById(0)->Style->FrameTyp, 15);
}

// B covers 0–70 of A's 90, so only 70–90 shows. That lies wholly within the last third (60–90), so
// the one fragment gets no text, and no placement carries "text A".
TEST(MatrixOverlap, NoFragmentCarriesTheTextWhenOnlyTheLastThirdShows) {
  Scene s;
  TfrxIEMatrix m(false, "");
  m.PlaceView(s.Make("A", 0, 0, 90, 10));
  m.PlaceView(s.Make("B", 0, 0, 70, 10));
  m.BuildGrid();
  EXPECT_EQ(Grid(m), "BA");
  EXPECT_TRUE(m.CellObject(1, 0)->Memo().empty());
  EXPECT_EQ(ByText(m, u"text A"), -1);
}

// B lies wholly inside yellow A and has no colour of its own, so it takes A's yellow. C lies over
// nothing and stays clNone.
TEST(MatrixOverlap, TransparentMemoOnAColouredOneTakesItsBackground) {
  Scene s;
  TfrxIEMatrix m(false, "");
  auto* a = s.Make("A", 0, 0, 100, 40);
  a->SetColor(clYellow);
  auto* b = s.Make("B", 10, 10, 50, 20);  // no colour
  auto* c = s.Make("C", 0, 50, 50, 20);   // transparent over nothing
  for (auto* v : {a, b, c}) m.PlaceView(v);
  m.BuildGrid();
  const int ib = ByText(m, u"text B"), ic = ByText(m, u"text C");
  ASSERT_GE(ib, 0);
  EXPECT_EQ(m.GetObjectById(ib)->Style->Color, clYellow);
  EXPECT_EQ(m.GetObjectById(ic)->Style->Color, clNone);
  // Same font and frame: B's yellow copy is A's style.
  EXPECT_EQ(m.GetObjectById(ib)->StyleIndex, m.GetObjectById(0)->StyleIndex);
}

// A is black and B's text is black. Taking A's background would hide B's text, so B keeps clNone.
TEST(MatrixOverlap, BackgroundIsNotTakenWhenItIsTheTextColour) {
  Scene s;
  TfrxIEMatrix m(false, "");
  auto* a = s.Make("A", 0, 0, 100, 40);
  a->SetColor(clBlack);
  m.PlaceView(a);
  m.PlaceView(s.Make("B", 10, 10, 50, 20));  // black text
  m.BuildGrid();
  EXPECT_EQ(m.GetObjectById(ByText(m, u"text B"))->Style->Color, clNone);
}

// ---- pages
// -------------------------------------------------------------------------------------------------

TEST(MatrixPages, SecondPageStacksBelowTheFirst) {
  Scene s;
  TfrxIEMatrix m(false, "");
  m.PlaceView(s.Make("A", 10, 10, 50, 20));
  m.PlaceView(s.Make("B", 10, 40, 50, 20));
  // The arguments here are orientation, size, four margins, a mirrored-margins flag and a page
  // index. The second call passes margins 5, 6, 7, 8, and the expectations below show 7 and 5
  // swapped into left and right.
  m.BeginMatrixPage(TPrinterOrientation::poPortrait, 794, 1123, 10, 10, 10, 10, true, 0);
  m.PlaceView(s.Make("C", 10, 10, 50, 20));
  m.BeginMatrixPage(TPrinterOrientation::poLandscape, 1123, 794, 5, 6, 7, 8, true, 1);
  m.BuildGrid();
  EXPECT_EQ(Grid(m), "A|.|B|.|C");
  EXPECT_EQ(Edges(m, false), std::vector<double>({10, 30, 40, 60, 70, 90}));
  ASSERT_EQ(m.PagesCount(), 2);
  // A page's Value is the y where it ends: 60 for the first page, and 90 after C for the second.
  EXPECT_EQ(m.GetPage(0).Value, 60);
  EXPECT_EQ(m.GetPage(1).Value, 90);
  EXPECT_FALSE(m.GetPage(0).MarginsSwapped);
  // Mirrored margins swap on odd pages.
  EXPECT_TRUE(m.GetPage(1).MarginsSwapped);
  EXPECT_EQ(m.GetPage(1).LeftMargin, 7);
  EXPECT_EQ(m.GetPage(1).RightMargin, 5);
  EXPECT_EQ(m.GetPage(1).Orientation, TPrinterOrientation::poLandscape);
}

// Page 0 ends at 120, so B placed at 100 is shifted to 220–240. With empty lines off, the band
// 120–220 is removed, and B, the page end and the object's own Top all move up by 100. The space
// above A at 0–100 never became a row, so A stays at 100.
TEST(MatrixPages, RemovedEmptyRowsMovePageEndsAndObjectsUp) {
  Scene s;
  TfrxIEMatrix m(false, "");
  m.EmptyLines = false;
  m.PlaceView(s.Make("A", 0, 100, 50, 20));
  m.BeginMatrixPage(TPrinterOrientation::poPortrait, 794, 1123, 0, 0, 0, 0, false, 0);
  m.PlaceView(s.Make("B", 0, 100, 50, 20));
  m.BeginMatrixPage(TPrinterOrientation::poPortrait, 794, 1123, 0, 0, 0, 0, false, 1);
  m.BuildGrid();
  EXPECT_EQ(Grid(m), "A|B");
  EXPECT_EQ(Edges(m, false), std::vector<double>({100, 120, 140}));
  // The page ends still fall on the row boundaries.
  EXPECT_EQ(m.GetPage(0).Value, 120);
  EXPECT_EQ(m.GetPage(1).Value, 140);
  EXPECT_EQ(m.GetObjectById(1)->Top, 120);
}

// ---- kinds of views
// ------------------------------------------------------------------------------------------

TEST(MatrixViews, ShadowedMemoShrinksAndGetsTwoShadowStrips) {
  Scene s;
  TfrxIEMatrix m(false, "");
  auto* a = s.Make("A", 0, 0, 100, 40);
  // A drop shadow turns one view into three objects at placement, before any grid is built. The
  // memo shrinks from 100×40 to 96×36, making room for a right strip 4 wide and a bottom strip 4
  // high.
  a->Frame()->DropShadow = true;
  a->Frame()->ShadowColor = clGray;
  m.PlaceView(a);
  ASSERT_EQ(m.ObjectsCount(), 3);
  const TfrxIEMObject* o = m.GetObjectById(0);
  EXPECT_EQ(std::vector<double>({o->Left, o->Top, o->Width, o->Height}), std::vector<double>({0, 0, 96, 36}));
  const TfrxIEMObject* r = m.GetObjectById(1);
  const TfrxIEMObject* b = m.GetObjectById(2);
  EXPECT_EQ(r->Name(), "Shadow");
  EXPECT_EQ(std::vector<double>({r->Left, r->Top, r->Width, r->Height}), std::vector<double>({96, 4, 4, 36}));
  EXPECT_EQ(std::vector<double>({b->Left, b->Top, b->Width, b->Height}), std::vector<double>({4, 36, 96, 4}));
  EXPECT_EQ(r->Style->Color, clGray);
  EXPECT_EQ(r->Style->Font.Size, 1);
  // Both strips use the shadow colour with a font size of 1, so they share one style.
  EXPECT_EQ(r->StyleIndex, b->StyleIndex);
  m.BuildGrid();
  // The edges are x {0, 4, 96, 100} and y {0, 4, 36, 40}. The top-right and bottom-left corner
  // cells belong to neither the memo nor a strip.
  EXPECT_EQ(Grid(m), "AA.|AAS|.SS");
}

TEST(MatrixViews, RectangleShapes) {
  Scene s;
  TfrxIEMatrix m(false, "");
  // These three shapes give four objects. The filled rectangle becomes one framed "Rect" cell. The
  // unfilled rectangle becomes two "Line" objects. The ellipse becomes one picture.
  auto* filled = s.Make<TfrxShapeView>("F", 0, 0, 50, 20);
  filled->SetColor(clRed);
  filled->Frame()->SetWidth(2);
  auto* empty = s.Make<TfrxShapeView>("E", 0, 40, 50, 20);
  auto* ellipse = s.Make<TfrxShapeView>("X", 60, 0, 20, 20);
  ellipse->Shape = TfrxShapeKind::skEllipse;
  for (auto* v : {filled, empty, ellipse}) m.PlaceView(v);
  ASSERT_EQ(m.ObjectsCount(), 4);
  const TfrxIEMObject* rect = m.GetObjectById(0);
  EXPECT_EQ(rect->Name(), "Rect");
  EXPECT_EQ(rect->Style->FrameTyp, 15);
  EXPECT_EQ(rect->Style->Color, clRed);
  // The frame width set on the view carries into each side's line in the style; the left line is
  // the one checked.
  EXPECT_EQ(rect->Style->LeftLine.Width, 2);
  // Without colour: its top and bottom edges as two lines.
  const TfrxIEMObject* top = m.GetObjectById(1);
  const TfrxIEMObject* bottom = m.GetObjectById(2);
  EXPECT_EQ(top->Name(), "Line");
  EXPECT_EQ(std::vector<double>({top->Top, top->Height, bottom->Top, bottom->Height}),
            std::vector<double>({40, 0, 60, 0}));
  EXPECT_EQ(top->Style->FrameTyp, ftTop);
  // Other shapes are pictures.
  const TfrxIEMObject* pic = m.GetObjectById(3);
  EXPECT_FALSE(pic->IsText);
  ASSERT_TRUE(pic->Image());
  // A picture is one pixel wider than its view: 20 gives 21 here, as 30 gives 31 in the picture
  // test.
  EXPECT_EQ(pic->Image()->Width(), 21);
}

// A straight line becomes a text cell that draws only one frame side: ftLeft for a vertical line,
// ftTop for a horizontal one. The side keeps the line's colour and width.
TEST(MatrixViews, LinesBecomeFramedCells) {
  Scene s;
  TfrxIEMatrix m(false, "");
  auto* v = s.Make<TfrxLineView>("V", 10, 0, 0, 30);
  v->Frame()->SetColor(clBlue);
  v->Frame()->SetWidth(3);
  auto* h = s.Make<TfrxLineView>("H", 0, 40, 50, 0);
  auto* d = s.Make<TfrxLineView>("D", 0, 50, 50, 20);
  d->Diagonal = true;
  for (auto* l : {v, h, d}) m.PlaceView(l);
  EXPECT_EQ(m.GetObjectById(0)->Style->FrameTyp, ftLeft);
  EXPECT_EQ(m.GetObjectById(0)->Style->LeftLine, (TfrxIEMFrameLine{3, clBlue, TfrxFrameStyle::fsSolid}));
  EXPECT_TRUE(m.GetObjectById(0)->IsText);
  EXPECT_EQ(m.GetObjectById(1)->Style->FrameTyp, ftTop);
  // A diagonal line is drawn, with its own pen: its frame is not a border.
  const TfrxIEMObject* pic = m.GetObjectById(2);
  EXPECT_FALSE(pic->IsText);
  EXPECT_EQ(pic->Style->FrameTyp, 0);
  ASSERT_TRUE(pic->Image());
  // The diagonal runs from (0, 0) to (50, 20), so (25, 10) lies on it. (49, 0) lies far from it
  // and stays white.
  EXPECT_EQ(pic->Image()->Color(0, 0), clBlack);
  EXPECT_EQ(pic->Image()->Color(25, 10), clBlack);
  EXPECT_EQ(pic->Image()->Color(49, 0), clWhite);
}

// The 30×20 view gives a 31×21 bitmap. Its corners are red, the fill colour, which shows the blue
// 4-wide frame was not drawn into it. The frame goes into the cell style instead.
TEST(MatrixViews, PictureIsDrawnWithoutItsFrameWhichBecomesTheBorder) {
  Scene s;
  TfrxIEMatrix m(false, "");
  auto* p = s.Make<TfrxPictureView>("P", 20, 10, 30, 20);
  p->SetColor(clRed);
  p->Frame()->Typ = 15;
  p->Frame()->SetWidth(4);
  p->Frame()->SetColor(clBlue);
  m.PlaceView(p);
  const TfrxIEMObject* o = m.GetObjectById(0);
  ASSERT_TRUE(o->Image());
  const TBitmap& b = *o->Image();
  EXPECT_EQ(b.Width(), 31);
  EXPECT_EQ(b.Height(), 21);
  EXPECT_EQ(b.Color(0, 0), clRed);
  EXPECT_EQ(b.Color(29, 19), clRed);
  EXPECT_EQ(o->Style->FrameTyp, 15);
  EXPECT_EQ(o->Style->TopLine.Width, 4);
  // The view's frame is whole again afterwards.
  EXPECT_EQ(p->Frame()->Width(), 4);
  EXPECT_EQ(p->Frame()->BottomLine()->Width, 4);
}

TEST(MatrixViews, PageBackgroundAndPicturesSettings) {
  Scene s;
  // "_pagebackground" is matched by name. It is left out unless Background is on, and it becomes a
  // picture only when BackgroundPicture is on as well.
  auto* bg = s.Make<TfrxPictureView>("_pagebackground", 0, 0, 100, 100);
  bg->SetColor(clYellow);
  auto* pic = s.Make<TfrxPictureView>("P", 0, 0, 10, 10);
  {
    TfrxIEMatrix m(false, "");
    m.PlaceView(bg);
    EXPECT_EQ(m.ObjectsCount(), 0);
  }
  {
    TfrxIEMatrix m(false, "");
    m.Background = true;
    m.PlaceView(bg);
    ASSERT_EQ(m.ObjectsCount(), 1);
    EXPECT_TRUE(m.GetObjectById(0)->IsText);  // background without its picture: just the colour
    EXPECT_EQ(m.GetObjectById(0)->Style->Color, clYellow);
  }
  {
    TfrxIEMatrix m(false, "");
    m.Background = m.BackgroundPicture = true;
    m.PlaceView(bg);
    EXPECT_TRUE(m.GetObjectById(0)->Image());
  }
  {
    // With Pictures off, the picture view still gives a cell, but as text without an image.
    TfrxIEMatrix m(false, "");
    m.Pictures = false;
    m.PlaceView(pic);
    EXPECT_TRUE(m.GetObjectById(0)->IsText);
    EXPECT_FALSE(m.GetObjectById(0)->Image());
  }
}

// m leaves BrushAsBitmap as it is, and the hatched memo still becomes a picture. The rotated memo
// becomes a picture because RotatedAsPicture is on. In plain, BrushAsBitmap is off and
// RotatedAsPicture is not set, so both stay text and keep their brush style and rotation in the
// style.
TEST(MatrixViews, MemosAsPicturesWhenHatchedOrRotated) {
  Scene s;
  auto* hatched = s.Make("H", 0, 0, 50, 20);
  static_cast<TfrxBrushFill*>(hatched->Fill())->Style = TBrushStyle::bsCross;
  auto* rotated = s.Make("R", 0, 30, 50, 20);
  rotated->Rotation = 90;
  TfrxIEMatrix m(false, "");
  m.RotatedAsPicture = true;
  m.PlaceView(hatched);
  m.PlaceView(rotated);
  EXPECT_FALSE(m.GetObjectById(0)->IsText);
  EXPECT_FALSE(m.GetObjectById(1)->IsText);
  TfrxIEMatrix plain(false, "");
  plain.BrushAsBitmap = false;
  plain.PlaceView(hatched);
  plain.PlaceView(rotated);
  EXPECT_TRUE(plain.GetObjectById(0)->IsText);
  EXPECT_EQ(plain.GetObjectById(0)->Style->BrushStyle, TBrushStyle::bsCross);
  EXPECT_TRUE(plain.GetObjectById(1)->IsText);
  EXPECT_EQ(plain.GetObjectById(1)->Style->Rotation, 90);
}

// With tags kept, the raw text and the HTMLTags flag pass through. DeleteTags replaces the text
// with what the tags lay out to and clears the flag.
TEST(MatrixViews, DeletedTagsLeaveTheLaidOutText) {
  RegisterTextLayout();
  Scene s;
  auto* v = s.Make("A", 0, 0, 300, 40);
  v->AllowHTMLTags = true;
  v->SetText(u"<b>bold</b> and <i>plain</i>");
  TfrxIEMatrix keep(false, "");
  keep.PlaceView(v);
  EXPECT_EQ(keep.GetObjectById(0)->Text(), u"<b>bold</b> and <i>plain</i>");
  EXPECT_TRUE(keep.GetObjectById(0)->HTMLTags);
  TfrxIEMatrix del(false, "");
  del.DeleteTags = true;
  del.PlaceView(v);
  EXPECT_EQ(del.GetObjectById(0)->Text(), u"bold and plain");
  EXPECT_FALSE(del.GetObjectById(0)->HTMLTags);
}

TEST(MatrixViews, FlagsUrlsAndFiltering) {
  Scene s;
  auto* header = new TfrxPageHeader(s.page);
  auto* footer = new TfrxPageFooter(s.page);
  // F's Top of 0 is relative to its band, so the footer's top of 500 comes through as the object's
  // Top.
  footer->SetTop(500);
  auto* h = s.Make("H", 0, 0, 50, 20, header);
  auto* f = s.Make("F", 0, 0, 50, 20, footer);
  auto* u = s.Make("U", 0, 30, 50, 20);
  u->Hyperlink()->Value = "https://example.org/a";
  auto* a = s.Make("A", 0, 60, 50, 20);
  a->SetURL("#total");
  auto* n = s.Make("N", 0, 90, 50, 20);
  n->SetPrintable(false);
  TfrxIEMatrix m(false, "");
  m.SetHeaderBand(header);
  m.SetFooterBand(footer);
  // A URL starting with '#' is looked up without the '#' through AnchorPage, and the page found is
  // written as "@" plus the number. "total" maps to 3 here.
  m.AnchorPage = [](std::string_view name) { return name == "total" ? 3 : 0; };
  for (auto* v : {h, f, u, a, n}) m.PlaceView(v);
  ASSERT_EQ(m.ObjectsCount(), 4);  // the non-printable one is left out
  EXPECT_TRUE(m.GetObjectById(0)->IsHdrBand);
  EXPECT_FALSE(m.GetObjectById(0)->IsFtrBand);
  EXPECT_TRUE(m.GetObjectById(1)->IsFtrBand);
  EXPECT_EQ(m.GetObjectById(1)->Top, 500);
  EXPECT_EQ(m.GetObjectById(2)->URL(), "https://example.org/a");
  EXPECT_EQ(m.GetObjectById(3)->URL(), "@3");
  // Turning on ExportNotPrintable lets the non-printable memo through.
  TfrxIEMatrix all(false, "");
  all.ExportNotPrintable = true;
  all.PlaceView(n);
  EXPECT_EQ(all.ObjectsCount(), 1);
}

// ---- styles
// --------------------------------------------------------------------------------------------------

TEST(MatrixStyles, EqualStylesAreSharedAndEachDifferenceCounts) {
  Scene s;
  TfrxIEMatrix m(false, "");
  const std::vector<std::function<void(TfrxMemoView*)>> changes = {
      [](TfrxMemoView*) {},
      [](TfrxMemoView* v) { v->Font()->SetSize(12); },
      [](TfrxMemoView* v) { v->Font()->SetStyle(fsBold); },
      [](TfrxMemoView* v) { v->Font()->SetColor(clRed); },
      [](TfrxMemoView* v) { v->Font()->SetName("Courier New"); },
      [](TfrxMemoView* v) { v->HAlign = TfrxHAlign::haRight; },
      [](TfrxMemoView* v) { v->VAlign = TfrxVAlign::vaCenter; },
      [](TfrxMemoView* v) { v->Frame()->Typ = ftBottom; },
      [](TfrxMemoView* v) { v->Frame()->BottomLine()->Width = 3; },
      [](TfrxMemoView* v) { v->SetColor(clSilver); },
      [](TfrxMemoView* v) { v->DisplayFormat()->FormatStr = "%2.2f"; },
      [](TfrxMemoView* v) { v->GapX = 5; },
      [](TfrxMemoView* v) { v->LineSpacing = 0; },
      [](TfrxMemoView* v) { v->WordWrap = false; },
      [](TfrxMemoView* v) { v->Rotation = 90; },
  };
  // Index 0 is the unchanged default, and index 1 is the size-12 font. This holds because styles
  // are numbered in the order they are first met.
  for (std::size_t i = 0; i < changes.size(); ++i) {
    // Each change twice: the second finds the first's style.
    for (int k = 0; k < 2; ++k) {
      auto* v =
          s.Make(("M" + std::to_string(i) + "_" + std::to_string(k)).c_str(), 0, 30.0 * (2 * i + k), 50, 20);
      changes[i](v);
      m.PlaceView(v);
    }
  }
  EXPECT_EQ(m.StylesCount(), int(changes.size()));
  for (int i = 0; i < m.ObjectsCount(); i += 2)
    EXPECT_EQ(m.GetObjectById(i)->StyleIndex, m.GetObjectById(i + 1)->StyleIndex);
  EXPECT_EQ(m.GetStyleById(1)->Font.Size, 12);
  // A memo's default character set is the one its font really has.
  EXPECT_NE(m.GetStyleById(0)->Charset, 1);
}

// An active highlight replaces the memo's font colour and fill in its style.
TEST(MatrixStyles, ActiveHighlightGivesFontAndColour) {
  Scene s;
  auto* v = s.Make("A", 0, 0, 50, 20);
  TfrxHighlight* hl = v->Highlight();
  hl->Font()->SetColor(clRed);
  hl->SetColor(clYellow);
  hl->Active = true;
  TfrxIEMatrix m(false, "");
  m.PlaceView(v);
  EXPECT_EQ(m.GetObjectById(0)->Style->Font.Color, clRed);
  EXPECT_EQ(m.GetObjectById(0)->Style->Color, clYellow);
}

// B sits under A, and their shared edge has the same line, so B drops its top side. C's left side
// is 2 wide, which does not match A's right side of default width, so C keeps all four sides.
TEST(MatrixStyles, OptimizedFramesDrawSharedLinesOnce) {
  Scene s;
  TfrxIEMatrix m(false, "");
  m.OptimizeFrames = true;
  auto* a = s.Make("A", 0, 0, 50, 20);
  auto* b = s.Make("B", 0, 20, 50, 20);
  auto* c = s.Make("C", 50, 0, 50, 20);
  for (auto* v : {a, b, c}) v->Frame()->Typ = 15;
  c->Frame()->SetWidth(2);  // its left side does not match A's right
  for (auto* v : {a, b, c}) m.PlaceView(v);
  m.BuildGrid();
  EXPECT_EQ(m.CellStyle(0, 0)->FrameTyp, 15);
  EXPECT_EQ(m.CellStyle(0, 1)->FrameTyp, ftLeft | ftRight | ftBottom);
  EXPECT_EQ(m.CellStyle(1, 0)->FrameTyp, 15);
}

// ---- queries
// -------------------------------------------------------------------------------------------------

TEST(MatrixQueries, OutsideTheGridIsEmpty) {
  // Cell is asked before any grid exists, after a build with nothing placed, and after ResetMatrix
  // and a rebuild. In each case it must give -1 rather than fail.
  Scene s;
  TfrxIEMatrix m(false, "");
  EXPECT_EQ(m.Cell(0, 0), -1);
  m.BuildGrid();  // nothing placed
  EXPECT_EQ(m.Width(), 0);
  EXPECT_EQ(m.Cell(0, 0), -1);
  m.ResetMatrix();
  m.PlaceView(s.Make("A", 0, 0, 10, 10));
  m.BuildGrid();
  // With edges {0, 10}, Width and Height are 2, so 2 and above lie outside, as do negative
  // indices.
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {2, 0}, {0, 2}, {1000000, 1000000}}) {
    EXPECT_EQ(m.Cell(x, y), -1);
    EXPECT_EQ(m.CellObject(x, y), nullptr);
    EXPECT_EQ(m.CellStyle(x, y), nullptr);
  }
  EXPECT_EQ(m.Cell(0, 0), 0);
}

// ---- untrusted geometry
// ----------------------------------------------------------------------------------------

TEST(MatrixGeometry, NonNumbersAndHugeValuesGiveAGrid) {
  // Each bad value must still give at least two edges in strictly increasing order, with no NaN
  // edges and no repeated ones.
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  Scene s;
  TfrxIEMatrix m(false, "");
  m.PlaceView(s.Make("A", nan, 0, 10, 10));
  m.PlaceView(s.Make("B", 0, 20, nan, inf));
  m.PlaceView(s.Make("C", -inf, 40, 1e300, -1e300));
  m.PlaceView(s.Make("D", 0, 60, 0, 0));
  m.PlaceView(s.Make("E", 1e9, 1e9, 1e9, 1e9));
  m.PlaceView(s.Make<TfrxPictureView>("P", 0, 80, 1e9, 1e9));
  m.BuildGrid();
  EXPECT_GE(m.Width(), 2);
  for (int i = 0; i + 1 < m.Width(); ++i) EXPECT_LT(m.GetXPosById(i), m.GetXPosById(i + 1));
  for (int i = 0; i + 1 < m.Height(); ++i) EXPECT_LT(m.GetYPosById(i), m.GetYPosById(i + 1));
  // The huge picture is drawn at a reduced scale.
  const auto img = m.GetObjectById(5)->Image();
  ASSERT_TRUE(img);
  EXPECT_LE(std::int64_t(img->Width()) * img->Height(), 5 << 20);
}

// Each of the 100000 placements covers the one before, so only the last, index 99999, holds the
// single cell. They all share one style.
TEST(MatrixGeometry, ManyObjectsAtOnePlaceLeaveTheLast) {
  Scene s;
  TfrxIEMatrix m(false, "");
  auto* v = s.Make("A", 10, 10, 100, 20);
  for (int i = 0; i < 100000; ++i) m.PlaceView(v);
  m.BuildGrid();
  EXPECT_EQ(m.Width(), 2);
  EXPECT_EQ(m.Height(), 2);
  EXPECT_EQ(m.Cell(0, 0), 99999);
  EXPECT_EQ(m.StylesCount(), 1);
}

// Memos 1 high at tops 0, 2, 4 and so on give the edges 0 to 999999, which is one million. Memo i
// fills row 2i, and row 2i+1 is an empty gap that is kept.
TEST(MatrixGeometry, AMillionDistinctEdgesInAColumnMakeAGrid) {
  Scene s;
  TfrxIEMatrix m(false, "");
  auto* v = s.Make("A", 0, 0, 100, 1);
  for (int i = 0; i < 500000; ++i) {
    v->SetTop(i * 2.0);
    m.PlaceView(v);
  }
  m.BuildGrid();
  EXPECT_EQ(m.Height(), 1000000);
  EXPECT_EQ(m.Cell(0, 2 * 1234), 1234);
  EXPECT_EQ(m.Cell(0, 2 * 1234 + 1), -1);
}

// Each layout must end in an EMatrixError whose message contains the given text. The test also
// requires it to come within 20 seconds.
TEST(MatrixGeometry, LayoutsBeyondTheBoundsEndWithAClearError) {
  struct ErrorCase {
    const char* name;
    std::function<void(Scene&, TfrxIEMatrix&)> fill;
    const char* message;
  };
  const std::vector<ErrorCase> cases = {
      {"a diagonal of half a million objects",
       [](Scene& s, TfrxIEMatrix& m) {
         // Each 1×1 object adds two new x edges and two new y edges, so the grid would have a
         // million columns by a million rows.
         auto* v = s.Make("A", 0, 0, 1, 1);
         for (int i = 0; i < 500000; ++i) {
           v->SetBounds(i * 2.0, i * 2.0, 1, 1);
           m.PlaceView(v);
         }
       },
       "The layout needs a grid of 1000000 columns and 1000000 rows"},
      {"a huge gap under a small cell limit",
       [](Scene& s, TfrxIEMatrix& m) {
         // A height of 1e9 under a limit of 1 would need about a billion rows.
         m.MaxCellHeight = 1;
         m.PlaceView(s.Make("A", 0, 0, 10, 1e9));
       },
       "The layout needs more than"},
      {"thousands of large objects piled up",
       [](Scene& s, TfrxIEMatrix& m) {
         // 600 small objects make a 600 x 600 grid; big ones cover all of it.
         auto* v = s.Make("A", 0, 0, 1, 1);
         for (int i = 0; i < 600; ++i) {
           v->SetBounds(i, i, 1, 1);
           m.PlaceView(v);
         }
         auto* big = s.Make("B", 0, 0, 600, 600);
         // Each big object covers every cell of the grid, so placing it touches all of them again.
         // The error is about this repeated covering, not the grid's size.
         for (int i = 0; i < 2000; ++i) m.PlaceView(big);
       },
       "too many objects lying over each other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    TfrxIEMatrix m(false, "");
    c.fill(s, m);
    const auto start = std::chrono::steady_clock::now();
    try {
      m.BuildGrid();
      ADD_FAILURE() << "no error";
    } catch (const EMatrixError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
}

// ---- the file cache
// --------------------------------------------------------------------------------------------

TEST(MatrixFileCache, ContentsLeaveMemoryAndComeBackIntact) {
  // With the file cache, the contents of 20000 memos and 20 pictures go out to a file. The store's
  // loaded count and bytes must stay within its limits, with 64 KiB of slack on the bytes.
  Scene s;
  TfrxIEMatrix m(true, "");
  auto* v = s.Make("A", 0, 0, 100, 10);
  auto* p = s.Make<TfrxPictureView>("P", 100, 0, 40, 10);
  p->SetColor(clGreen);
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    v->SetTop(i * 10.0);
    const std::string num = std::to_string(i);
    v->SetText(u"line " + std::u16string(1, char16_t(u'a' + i % 26)) + u"\nrow " +
               std::u16string(num.begin(), num.end()));
    p->SetTop(i * 10.0);
    // Even rows get the URL "u" plus the row number, and odd rows get an empty URL. The URL must
    // survive the file as well.
    v->Hyperlink()->Value = i % 2 ? "" : "u" + std::to_string(i);
    m.PlaceView(v);
    if (i % 1000 == 0) m.PlaceView(p);
  }
  const TfrxIEMContentStore& store = *m.ContentStore();
  EXPECT_LE(store.LoadedCount(), TfrxIEMContentStore::kMaxLoaded);
  EXPECT_LE(store.LoadedBytes(), TfrxIEMContentStore::kMaxBytes + (1 << 16));
  EXPECT_GT(store.FileBytes(), 0);
  m.BuildGrid();
  // Read everything back, in an order unlike the order of placing.
  int pictures = 0;
  for (int i = m.ObjectsCount() - 1; i >= 0; --i) {
    const TfrxIEMObject* o = m.GetObjectById(i);
    if (o->Name() == "P") {
      ASSERT_TRUE(o->Image());
      EXPECT_EQ(o->Image()->Color(5, 5), clGreen);
      ++pictures;
      continue;
    }
    // Tops are 10 apart, so Top / 10 gives back the row i that made the text and URL.
    const int row = int(std::lround(o->Top / 10));
    const std::string num = std::to_string(row);
    EXPECT_EQ(o->Memo().size(), 2u);
    EXPECT_EQ(o->Text(), u"line " + std::u16string(1, char16_t(u'a' + row % 26)) + u"\r\nrow " +
                             std::u16string(num.begin(), num.end()));
    EXPECT_EQ(o->URL(), row % 2 ? "" : "u" + num);
  }
  EXPECT_EQ(pictures, n / 1000);
  EXPECT_LE(store.LoadedCount(), TfrxIEMContentStore::kMaxLoaded);
}

TEST(MatrixFileCache, LargePicturesDoNotStayInMemory) {
  Scene s;
  TfrxIEMatrix m(true, "");
  // 40 of these make about 160 MB of pixels. Less than 1 MiB of them may stay loaded after
  // placing, yet every bitmap must read back red.
  auto* p = s.Make<TfrxPictureView>("P", 0, 0, 1000, 1000);  // 4 MB of pixels each
  p->SetColor(clRed);
  for (int i = 0; i < 40; ++i) {
    p->SetTop(i * 1000.0);
    m.PlaceView(p);
  }
  EXPECT_LT(m.ContentStore()->LoadedBytes(), std::size_t(1) << 20);
  m.BuildGrid();
  for (int i = 0; i < m.ObjectsCount(); ++i) {
    const auto img = m.GetObjectById(i)->Image();
    ASSERT_TRUE(img);
    EXPECT_EQ(img->Color(500, 500), clRed);
  }
}

// Memos changed after placing, when most have already left memory, must be written back and not
// replaced by the stored originals.
TEST(MatrixFileCache, ChangedContentsAreKept) {
  Scene s;
  TfrxIEMatrix m(true, "");
  auto* v = s.Make("A", 0, 0, 100, 10);
  for (int i = 0; i < 10000; ++i) {
    v->SetTop(i * 10.0);
    m.PlaceView(v);
  }
  for (int i = 0; i < m.ObjectsCount(); ++i)
    m.GetObjectById(i)->SetMemo({u"changed " + std::u16string(1, u'0' + i % 10)});
  for (int i = 0; i < m.ObjectsCount(); ++i)
    ASSERT_EQ(m.GetObjectById(i)->Text(), u"changed " + std::u16string(1, u'0' + i % 10));
}

// Records in chunks of a file: they keep their address and their bytes when
// their chunk leaves memory, whether they are reached through the array or
// through a reference held from before.
TEST(MatrixFileCache, RecordArrayKeepsRecordsInPlaceAcrossReleases) {
  struct Rec {
    std::int64_t a;
    double b;
    int c;
  };
  // The same checks run with the file and in memory only, and both must behave alike.
  for (const bool useFile : {true, false}) {
    SCOPED_TRACE(useFile);
    TfrxIEMRecordArray<Rec> arr(useFile, "");
    const int n = 100000;  // dozens of chunks
    std::vector<Rec*> refs;
    for (int i = 0; i < n; ++i) {
      Rec& r = arr.emplace_back();
      // A new record is zeroed, even in a slot the file reuses.
      EXPECT_EQ(r.a, 0);
      r = Rec{i, i * 0.5, -i};
      if (i % 1000 == 0) refs.push_back(&r);
    }
    // Release sends the chunks out of memory, yet the references taken before must still point at
    // live records. Writes through them must be seen later.
    arr.Release();
    // Written through old references after their chunks left memory.
    for (Rec* r : refs) r->c = 7;
    // push_front moves every record up one index, so the record made at i is read at i + 1
    // afterwards.
    arr.push_front(Rec{-1, -1, -1});
    ASSERT_EQ(arr.size(), std::size_t(n) + 1);
    EXPECT_EQ(arr[0].a, -1);
    for (std::size_t k = 0; k < std::size_t(n); ++k) {
      // 7919 is prime and does not divide 100000, so k × 7919 mod n visits every index exactly
      // once.
      const std::size_t i = (k * 7919) % std::size_t(n);  // scattered
      const Rec& r = arr[i + 1];
      ASSERT_EQ(r.a, std::int64_t(i)) << i;
      ASSERT_EQ(r.b, double(i) * 0.5) << i;
      ASSERT_EQ(r.c, i % 1000 == 0 ? 7 : -int(i)) << i;
    }
    arr.Release();
    std::int64_t sum = 0;
    for (const Rec& r : arr) sum += r.a;
    // The records hold 0 to n−1, plus -1 from the front record, so the sum is n(n−1)/2 − 1.
    EXPECT_EQ(sum, std::int64_t(n) * (n - 1) / 2 - 1);
    arr.clear();
    EXPECT_TRUE(arr.empty());
    EXPECT_EQ(arr.emplace_back().a, 0);
  }
}

// The pages of records written to the file leave the process: memory stays
// a few chunks however many records there are.
TEST(MatrixFileCache, RecordArrayMemoryStaysBounded) {
  // The second field of /proc/self/statm is the resident size in pages. Multiplying by the page
  // size and dividing by 2^20 gives MiB.
  auto residentMB = [] {
    std::ifstream f("/proc/self/statm");
    long size = 0, resident = 0;
    f >> size >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1 << 20);
  };
  struct Rec {
    char bytes[80];
  };
  TfrxIEMRecordArray<Rec> arr(true, "");
  const double before = residentMB();
  // 600000 records of 80 bytes is 48,000,000 bytes. Resident memory may grow by less than 12 MiB,
  // both after writing and after reading everything back.
  const int n = 600000;  // 48 MB
  // i & 0x7F keeps the byte in 0..127, so char(i & 0x7F) compares the same whether char is signed
  // or not.
  for (int i = 0; i < n; ++i) std::memset(arr.emplace_back().bytes, i & 0x7F, sizeof(Rec));
  EXPECT_LT(residentMB() - before, 12);
  for (int i = 0; i < n; ++i) ASSERT_EQ(arr[std::size_t(i)].bytes[79], char(i & 0x7F)) << i;
  EXPECT_LT(residentMB() - before, 12);
}

// The same views give the same grid, objects and texts with the file cache
// as without it, also when many objects are cut into fragments.
TEST(MatrixFileCache, GridIsTheSameWithAndWithoutTheFileCache) {
  // B lies across the right part of A, one band below A's top, so it cuts A into fragments each
  // round. B's colour changes every third round, and a picture comes every 500 rounds.
  Scene s;
  auto* a = s.Make("A", 0, 0, 100, 30);
  auto* b = s.Make("B", 60, 10, 100, 10);
  auto* c = s.Make<TfrxPictureView>("P", 200, 0, 20, 20);
  c->SetColor(clGreen);
  TfrxIEMatrix with(true, ""), without(false, "");
  for (int i = 0; i < 12000; ++i) {
    // The views are set up again for each matrix, so both receive exactly the same state for every
    // placement.
    for (TfrxIEMatrix* m : {&with, &without}) {
      a->SetTop(i * 40.0);
      a->SetText(u"a" + std::u16string(1, char16_t(u'0' + i % 10)));
      b->SetTop(i * 40.0 + 10);
      b->SetColor(i % 3 ? clNone : clYellow);
      m->PlaceView(a);
      m->PlaceView(b);  // cuts A into fragments
      if (i % 500 == 0) {
        c->SetTop(i * 40.0);
        m->PlaceView(c);
      }
    }
  }
  with.BuildGrid();
  without.BuildGrid();
  ASSERT_EQ(with.ObjectsCount(), without.ObjectsCount());
  // Each round places A and B and adds the fragments of A, so 12000 rounds must give more than
  // 36000 objects.
  ASSERT_GT(with.ObjectsCount(), 36000);
  ASSERT_EQ(with.Width(), without.Width());
  ASSERT_EQ(with.Height(), without.Height());
  for (int y = 0; y < with.Height(); ++y)
    for (int x = 0; x < with.Width(); ++x) ASSERT_EQ(with.Cell(x, y), without.Cell(x, y)) << x << "," << y;
  // Objects are compared from the last to the first. This reads the file-backed matrix in an order
  // unlike that of placing.
  for (int i = with.ObjectsCount() - 1; i >= 0; --i) {
    const TfrxIEMObjectList &p = with.Placement(i), &q = without.Placement(i);
    ASSERT_EQ(std::tie(p.X, p.Y, p.DX, p.DY, p.Exists), std::tie(q.X, q.Y, q.DX, q.DY, q.Exists)) << i;
    const TfrxIEMObject *o = p.Obj, *r = q.Obj;
    ASSERT_EQ(std::tie(o->Left, o->Top, o->Width, o->Height, o->StyleIndex),
              std::tie(r->Left, r->Top, r->Width, r->Height, r->StyleIndex))
        << i;
    ASSERT_EQ(o->IsText, r->IsText) << i;
    ASSERT_EQ(o->Text(), r->Text()) << i;
    ASSERT_EQ(o->Parent == nullptr, r->Parent == nullptr) << i;
    if (o->Parent) {
      ASSERT_EQ(o->Parent->Top, r->Parent->Top) << i;
    }
    ASSERT_EQ(bool(o->Image()), bool(r->Image())) << i;
  }
}

// Records of every size, the largest beyond what the store reads or writes
// at once, read back in a scattered order while new ones keep arriving (so
// reads meet records still buffered, in the read-ahead, or neither).
TEST(MatrixFileCache, RecordsOfAnySizeComeBackWhileOthersAreAdded) {
  TfrxIEMContentStore store(true, "");
  const std::size_t sizes[] = {0, 1, 7, 300, 5000, 20000};
  auto textOf = [&](int id) {
    const std::size_t n = id % 400 == 399 ? std::size_t(600000) : sizes[std::size_t(id) % std::size(sizes)];
    return std::u16string(n, char16_t(u'a' + id % 26)) + std::u16string(1, char16_t(0x4E00 + id));
  };
  std::vector<int> ids;
  auto check = [&](int id) {
    const TfrxIEMContents& c = store.Get(id);
    ASSERT_EQ(c.Memo.size(), 1u) << id;
    ASSERT_TRUE(c.Memo[0] == textOf(id)) << id;
    EXPECT_EQ(c.Name, "n" + std::to_string(id));
  };
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 3000; ++i) {
      const int id = store.Add();
      TfrxIEMContents& c = store.Edit(id);
      c.Name = "n" + std::to_string(id);
      c.Memo = {textOf(id)};
      ids.push_back(id);
      // Every 97th add reads back an earlier record while new ones are still arriving.
      if (i % 97 == 0) check(ids[std::size_t(i * 7919) % ids.size()]);
    }
    // 104729 is prime and larger than the 3000 or 6000 ids, so this visits each id exactly once in
    // a scattered order.
    for (std::size_t k = 0; k < ids.size(); ++k) check(ids[(k * 104729) % ids.size()]);
  }
  // More than 32 MiB must have gone to the file, while the loaded records stay within kMaxLoaded.
  EXPECT_GT(store.FileBytes(), std::int64_t(32) << 20);
  EXPECT_LE(store.LoadedCount(), TfrxIEMContentStore::kMaxLoaded);
}

}  // namespace
}  // namespace lapora
