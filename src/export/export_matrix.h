// The layout matrix: objects placed at free positions on the exported pages
// become a grid of cells. Pages are stacked downwards, the distinct left and
// right (top and bottom) edges of all objects become the grid's columns
// (rows), every object gets a cell rectangle with spans, objects that overlap
// are cut into fragments, and the visual styles of the objects are shared.
// The grid-based writers (HTML, spreadsheets, word processing, RTF) write
// from it.
//
// Units are report units (pixels at 96 per inch); an object's top includes
// the offset of its page in the stacked layout.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "export/matrix_content_store.h"
#include "model/pages.h"
#include "model/view_parts.h"
#include "model/views.h"
#include "platform/graphics.h"

namespace lapora {

class TfrxComponent;
class TfrxView;
class TfrxCustomMemoView;

LAPORA_DECLARE_ERROR(EMatrixError, Exception);  // a layout that cannot become a grid

struct TfrxIEMFrameLine {
  double Width = 1;
  TColor Color = clBlack;
  TfrxFrameStyle Style = TfrxFrameStyle::fsSolid;
  bool operator==(const TfrxIEMFrameLine&) const = default;
};

struct TfrxIEMFont {
  std::string Name = "Arial";
  int Size = 10;  // points
  TColor Color = clBlack;
  std::uint8_t Style = 0;  // TFontStyle bits
  int Charset = 1;         // as the view's font gives it
};

struct TfrxIEMFormat {
  TfrxFormatKind Kind = TfrxFormatKind::fkText;
  std::string FormatStr, DecimalSeparator, ThousandSeparator;
  bool operator==(const TfrxIEMFormat&) const = default;
};

// The visual style of an object. Objects with equal styles share one entry
// of the matrix's style list.
class TfrxIEMStyle {
 public:
  TfrxIEMFont Font;
  double LineSpacing = 2;
  TfrxVAlign VAlign = TfrxVAlign::vaTop;
  TfrxHAlign HAlign = TfrxHAlign::haLeft;
  std::uint8_t FrameTyp = 0;  // TfrxFrameType bits
  TfrxIEMFrameLine LeftLine, TopLine, RightLine, BottomLine;
  TColor Color = clNone;  // background
  int Rotation = 0;       // degrees
  TBrushStyle BrushStyle = TBrushStyle::bsSolid;
  double ParagraphGap = 0, GapX = 0, GapY = 0, CharSpacing = 0;
  bool WordBreak = false;
  int Charset = 0;  // the character set the text is written in (never DEFAULT_CHARSET for memos)
  TfrxIEMFormat DisplayFormat;
  bool WordWrap = false;

  // Equal in every value the writers use (the font's own character set field aside).
  bool Equals(const TfrxIEMStyle& o) const;
  std::size_t Hash() const;
};

// One exported object, or a fragment cut from one. The geometry, style and
// flags stay in memory; the name, text, URL and picture ("contents") live in
// the matrix's content store, which keeps them in a temporary file when the
// file cache is on and loads them back on access.
class TfrxIEMObject {
 public:
  double Left = 0, Top = 0, Width = 0, Height = 0;
  TfrxIEMStyle* Style = nullptr;    // the matrix's style of that index (null before one is set)
  TfrxIEMObject* Parent = nullptr;  // the object a fragment was cut from
  void* Link = nullptr;             // free for the writers
  int StyleIndex = -1;
  int Counter = 0;  // free for the writers
  // Flags, one bit each: a report has millions of objects.
  bool IsText : 1 = true;
  bool IsRichText : 1 = false;  // text is RTF source
  bool IsDialogObject : 1 = false;
  bool IsHdrBand : 1 = false;  // belongs to the header band set on the matrix
  bool IsFtrBand : 1 = false;  // belongs to the footer band set on the matrix
  bool RTL : 1 = false;        // right-to-left reading
  bool HTMLTags : 1 = false;   // the text keeps its inline tags

  // Contents. References returned stay valid until the contents of at least
  // 64 other objects have been loaded (or the matrix is reset). With the
  // file cache each Image() call reads the picture back from the file: ask
  // once and hold the pointer.
  const std::string& Name() const;
  const std::vector<std::u16string>& Memo() const;
  const std::string& URL() const;
  std::shared_ptr<const TBitmap> Image() const;  // null when the object has no picture
  void SetName(std::string v);
  void SetMemo(std::vector<std::u16string>&& v);
  void SetMemo(const std::vector<std::u16string>& v);
  void SetURL(std::string v);
  void SetImage(std::shared_ptr<const TBitmap> v);
  // The lines joined with CR LF.
  std::u16string Text() const;

 private:
  friend class TfrxIEMatrix;
  int id_ = -1;
  TfrxIEMContentStore* store_ = nullptr;
};

// A placement: the object and its cell rectangle. Exists is set once the
// placement is final (its cells hold it and x, y are its top-left cell).
struct TfrxIEMObjectList {
  TfrxIEMObject* Obj = nullptr;
  int X = 0, Y = 0, DX = 1, DY = 1;
  bool Exists = false;
};

using TfrxIEMPos = double;

// One exported page. Value is where the page ends in the stacked layout (the
// bottom of everything placed up to the page's end, which is also where the
// next page starts).
struct TfrxIEMPage {
  double Value = 0;
  TPrinterOrientation Orientation = TPrinterOrientation::poPortrait;
  double Width = 0, Height = 0;                                             // report units
  double LeftMargin = 0, TopMargin = 0, RightMargin = 0, BottomMargin = 0;  // millimetres
  bool MarginsSwapped = false;                                              // mirrored margins on an odd page
  // Filled by writers that need them.
  std::string Name;
  bool PrintOnPreviousPage = false;
};

class TfrxIEMatrix {
 public:
  // Grids larger than this many cells are refused with an EMatrixError:
  // untrusted geometry must not make the process allocate without bound.
  static constexpr std::int64_t kMaxCells = std::int64_t(1) << 25;

  TfrxIEMatrix(bool useFileCache, const std::string& tempDir);
  ~TfrxIEMatrix();
  TfrxIEMatrix(const TfrxIEMatrix&) = delete;
  TfrxIEMatrix& operator=(const TfrxIEMatrix&) = delete;

  // Settings (set before the first PlaceView).
  double Inaccuracy = 0;     // edges closer than this are merged
  double MaxCellHeight = 0;  // taller rows are subdivided (0: no limit)
  double MaxCellWidth = 0;   // wider columns are subdivided (0: no limit)
  bool ShowProgress = true;
  bool RotatedAsPicture = false;
  bool RichTextAsPlain = true;
  bool RichText = false;
  bool FillArea = false;
  bool CropFillArea = false;
  bool OptimizeFrames = false;
  bool DeleteTags = false;
  bool BackgroundPicture = false;
  bool Background = false;
  bool ExportNotPrintable = false;
  bool Pictures = true;
  bool WrapText = false;
  bool EmptyLines = true;
  bool BrushAsBitmap = true;
  // Pictures are always drawn into bitmaps: the platform has no metafile
  // recorder. The setting is kept for the writers that pass it.
  bool MetafilePictures = false;
  bool DotMatrix = false;
  // Answers the page number (1-based) of a named anchor, or 0 when unknown;
  // a URL "#name" becomes "@" + that number. Without it the URL is kept.
  std::function<int(std::string_view)> AnchorPage;

  void SetHeaderBand(const TfrxComponent* band) { headerBand_ = band; }
  void SetFooterBand(const TfrxComponent* band) { footerBand_ = band; }

  void PlaceView(TfrxView* view);
  void BeginMatrixPage(TPrinterOrientation orientation, double width, double height, double leftMargin,
                       double topMargin, double rightMargin, double bottomMargin, bool mirroredMargins,
                       int pageIndex);
  // Derives the grid, after the last page (later calls do nothing until
  // the matrix is reset). Raises EMatrixError when the
  // layout is too large or too tangled to become a grid.
  void BuildGrid();
  // Frees all objects, styles, edges and pages and starts over.
  void ResetMatrix();

  // Grid queries; positions outside the grid give -1 / null.
  int Width() const { return width_; }    // number of X edges
  int Height() const { return height_; }  // number of Y edges
  int Cell(int x, int y) const;
  TfrxIEMObject* CellObject(int x, int y) const;
  TfrxIEMStyle* CellStyle(int x, int y) const;
  double GetXPosById(int i) const { return xPos_[i]; }
  double GetYPosById(int i) const { return yPos_[i]; }

  int ObjectsCount() const { return int(placements_.size()); }
  TfrxIEMObject* GetObjectById(int i) const { return placements_[i].Obj; }
  const TfrxIEMObjectList& Placement(int i) const { return placements_[i]; }
  void GetObjectPos(int i, int& x, int& y, int& dx, int& dy) const;

  int StylesCount() const { return int(styles_.size()); }
  TfrxIEMStyle* GetStyleById(int i) const { return styles_[i].get(); }

  int PagesCount() const { return int(pages_.size()); }
  TfrxIEMPage& GetPage(int i) { return pages_[i]; }
  const TfrxIEMPage& GetPage(int i) const { return pages_[i]; }

  // Extremes of everything placed.
  double MaxWidth() const { return maxRight_; }    // largest right edge
  double MaxHeight() const { return maxBottom_; }  // largest bottom edge
  double MinLeft() const { return minLeft_; }
  double MinTop() const { return minTop_; }
  double LeadingLeft() const { return leadLeft_; }
  double LeadingTop() const { return leadTop_; }

  const TfrxIEMContentStore* ContentStore() const { return store_.get(); }

  // Adds a style (or finds an equal one) and answers its index.
  int AddStyle(const TfrxIEMStyle& style);

 private:
  int FindOrAddStyle(const TfrxIEMStyle& style);
  TfrxIEMObject* NewObject();
  void AddObject(TfrxIEMObject* obj);
  void AddEdge(std::vector<double>& list, std::vector<double>& recent, double v);
  void SetStyle(TfrxIEMObject* obj, int index);
  void PlaceShadow(TfrxView* view, double left, double top, double width, double height);
  void DrawPicture(TfrxView* view, TfrxIEMObject* obj);
  TfrxIEMStyle MemoStyle(TfrxCustomMemoView* memo);
  int ActualCharset(const std::string& fontName);

  // BuildGrid steps.
  void InsertFillArea();
  void PrepareEdges(std::vector<double>& list, double maxCell);
  bool AddEdgePastLast(std::vector<double>& list, bool x);
  void PlaceObjects();
  void PaintCells();
  void RemoveEmptyRows();
  void CutOverlaps();
  void OptimizeFrameLines();

  bool useFileCache_;
  std::string tempDir_;
  std::unique_ptr<TfrxIEMContentStore> store_;
  // Objects and placements live in the matrix's temporary files (with the
  // file cache on): only the chunks in use stay in memory.
  TfrxIEMRecordArray<TfrxIEMObject> objects_;
  TfrxIEMRecordArray<TfrxIEMObjectList> placements_;
  std::vector<std::unique_ptr<TfrxIEMStyle>> styles_;
  std::unordered_multimap<std::size_t, int> styleIndex_;
  int lastStyle_ = -1;  // the style AddStyle answered last
  std::vector<double> xPos_, yPos_;
  std::vector<double> xRecent_, yRecent_;  // direct-mapped caches of recently added edges
  std::vector<TfrxIEMPage> pages_;
  std::vector<int> cells_;
  int width_ = 0, height_ = 0;
  bool built_ = false;
  double maxRight_ = 0, maxBottom_ = 0, minLeft_ = 100000, minTop_ = 100000, leadLeft_ = 0, leadTop_ = 0;
  double pageOffset_ = 0;
  const TfrxComponent* headerBand_ = nullptr;
  const TfrxComponent* footerBand_ = nullptr;
  std::unordered_map<std::string, int> charsets_;
};

}  // namespace lapora
