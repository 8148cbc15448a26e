// Printable objects (views): memos, lines, shapes, pictures, sub-reports.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/variant.h"
#include "model/component.h"
#include "model/pages.h"
#include "model/view_parts.h"

namespace lapora {

class TfrxReportPage;
class TCanvas;
class TGraphic;

enum class TfrxAlign : std::uint8_t { baNone, baLeft, baRight, baCenter, baWidth, baBottom, baClient };
enum class TfrxShiftMode : std::uint8_t { smDontShift, smAlways, smWhenOverlapped };
enum TfrxVisibilityType : std::uint8_t { vsPreview = 1, vsExport = 2, vsPrint = 4 };
enum class TfrxStretchMode : std::uint8_t { smDontStretch, smActualHeight, smMaxHeight };
enum class TfrxHAlign : std::uint8_t { haLeft, haRight, haCenter, haBlock };
enum class TfrxVAlign : std::uint8_t { vaTop, vaBottom, vaCenter };
enum class TfrxShapeKind : std::uint8_t {
  skRectangle,
  skRoundRectangle,
  skEllipse,
  skTriangle,
  skDiamond,
  skDiagonal1,
  skDiagonal2
};

// The name of a script procedure that handles an event of a view. Nearly
// every view leaves its handlers empty, so an empty name costs one null
// pointer and a set one is kept on the heap. Reads as a std::string.
class TEventName {
 public:
  TEventName() = default;
  TEventName(const std::string& v) { Assign(v); }  // NOLINT: converts like the string it stands for
  TEventName(const char* v) { Assign(v); }         // NOLINT
  TEventName(const TEventName& o) { Assign(o.str()); }
  TEventName& operator=(const TEventName& o) {
    if (this != &o) Assign(o.str());
    return *this;
  }
  TEventName& operator=(const std::string& v) {
    Assign(v);
    return *this;
  }
  TEventName& operator=(const char* v) {
    Assign(v);
    return *this;
  }
  const std::string& str() const { return name_ ? *name_ : Empty(); }
  operator const std::string&() const { return str(); }  // NOLINT
  operator std::string_view() const { return str(); }    // NOLINT
  bool empty() const { return !name_; }
  bool operator==(std::string_view v) const { return str() == v; }

 private:
  static const std::string& Empty();
  void Assign(std::string_view v) {
    if (v.empty())
      name_.reset();
    else if (name_)
      name_->assign(v);
    else
      name_ = std::make_unique<std::string>(v);
  }
  std::unique_ptr<std::string> name_;
};

class TfrxView : public TfrxReportComponent {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxView(TComponent* owner);

  TfrxAlign Align = TfrxAlign::baNone;
  TfrxShiftMode ShiftMode = TfrxShiftMode::smAlways;
  int GroupIndex = 0;
  std::uint8_t Visibility = vsPreview | vsExport | vsPrint;
  std::string Hint;
  bool ShowHint = false;
  std::uint8_t Restrictions = 0;
  std::string Cursor;  // preview cursor identifier; empty means the default
  std::string TagStr;
  TEventName OnBeforePrint, OnAfterPrint, OnAfterData, OnPreviewClick, OnPreviewDblClick, OnMouseDown,
      OnMouseMove, OnMouseUp, OnMouseEnter, OnMouseLeave;

  bool Printable() const { return (Visibility & vsPrint) != 0; }
  void SetPrintable(bool v) { Visibility = v ? (Visibility | vsPrint) : (Visibility & ~vsPrint); }
  TfrxFrame* Frame() const { return &frame_; }
  // The hyperlink is made on first use: Hyperlink() creates it (for
  // changing it), HyperlinkOrDefault() only reads and answers a shared link
  // with initial values while the view has none.
  TfrxHyperlink* Hyperlink() const;
  bool HasHyperlink() const { return hyperlink_ != nullptr; }
  const TfrxHyperlink& HyperlinkOrDefault() const {
    return hyperlink_ ? *hyperlink_ : TfrxHyperlink::Initial();
  }
  std::string URL() const { return HyperlinkOrDefault().Value; }
  void SetURL(const std::string& url);
  LAPORA_FILL_MEMBERS

  // Data binding shared by memos and pictures.
  TfrxComponent* DataSet() const { return dataSet_; }
  void SetDataSet(TfrxComponent* ds);
  std::string DataSetName() const;
  void SetDataSetName(const std::string& name);
  std::string DataField;

  // Painting onto a canvas (view_drawing.cpp). PrepareDrawing stores the
  // canvas, the scale (device pixels per report pixel) and the device
  // position of the report origin, and computes the device rectangle (X1, Y1
  // exclude the drop shadow) and the frame width in device pixels; all stay
  // valid until the next PrepareDrawing.
  virtual void PaintView(TCanvas& canvas, double scaleX, double scaleY, double offsetX, double offsetY);
  virtual void PrepareDrawing(TCanvas& canvas, double scaleX, double scaleY, double offsetX, double offsetY);
  virtual void PaintFill();
  virtual void PaintFrame();
  void ThickLine(int x, int y, int x1, int y1, int w);
  TCanvas* Canvas = nullptr;
  double ScaleX = 1, ScaleY = 1, OffsetX = 0, OffsetY = 0;
  int X = 0, Y = 0, X1 = 0, Y1 = 0, DW = 0, DH = 0, FrameWidth = 0;
  bool DrawAsMask = false;  // painting a transparency mask: pictures skip their background
  // TagStr and the hyperlink's value as the template has them, kept by the
  // engine while expressions in them are replaced for a print.
  std::string SavedTagStr, SavedHyperlinkValue;
  bool ViewPartSaved = false;
  bool IsPrinting = false;  // painting onto a printer page

 private:
  mutable TfrxFrame frame_;
  mutable std::unique_ptr<TfrxHyperlink> hyperlink_;
  TfrxComponent* dataSet_ = nullptr;
  std::string dataSetName_;
};

class TfrxStretcheable : public TfrxView {
 public:
  LAPORA_CLASS_INFO()
  using TfrxView::TfrxView;
  TfrxStretchMode StretchMode = TfrxStretchMode::smDontStretch;
  // Height and width the contents need (report pixels); a view that cannot
  // measure its contents answers its own size.
  virtual double CalcHeight() { return Height(); }
  virtual double CalcWidth() { return Width(); }
};

// A memo's appearance kept while a highlight replaces it.
struct TfrxMemoLook {
  TFont Font;
  bool ParentFont = true;
  TfrxFrame Frame;
  TfrxFillHolder Fill;
  bool Visible = true;
};

class TfrxCustomMemoView : public TfrxStretcheable {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxCustomMemoView(TComponent* owner);
  ~TfrxCustomMemoView() override;

  std::vector<std::u16string> Memo;  // the text, one entry per line
  std::u16string Text() const;
  void SetText(const std::u16string& t);

  bool AllowExpressions = true;
  std::string ExpressionDelimiters = "[,]";
  bool AllowHTMLTags = false, AutoWidth = false, Clipped = true;
  double CharSpacing = 0, GapX = 2, GapY = 1, LineSpacing = 2, ParagraphGap = 0;
  bool FirstParaBreak = false, LastParaBreak = false;
  TfrxHAlign HAlign = TfrxHAlign::haLeft;
  TfrxVAlign VAlign = TfrxVAlign::vaTop;
  bool HideZeros = false, RTLReading = false, SuppressRepeated = false, Underlines = false,
       UseDefaultCharset = false, WordBreak = false, WordWrap = true, Wysiwyg = true;
  int Rotation = 0;
  Variant LastValue = Variant::Null();  // last printed value, for SuppressRepeated

  // Run-time state of a print, kept by the engine's memo expansion.
  Variant Value = Variant::Null();          // the last expression's value, or the bound field's
  std::vector<std::u16string> SavedMemo;    // the template text while the memo is printed
  bool TextSaved = false;                   // SavedMemo holds the template text
  std::unique_ptr<TfrxMemoLook> SavedLook;  // set while a highlight is applied
  int TotalPages = 0, CopyNo = 0;           // for the page-count and copy-name placeholders

  const std::string& Style() const { return style_; }
  void SetStyle(const std::string& name);
  void ApplyStyle(const class TfrxStyleItem* style);
  TfrxCustomMemoView* FlowTo() const { return flowTo_; }
  void SetFlowTo(TfrxCustomMemoView* m) { SetReference(flowTo_, m); }

  // ---- text layout (the layout itself is done by the registered TfrxMemoLayout)
  // Height and width the text needs with the memo's frame and gaps (report
  // pixels, rounded); 0 for an empty memo.
  double CalcHeight() override;
  double CalcWidth() override;
  // Lays the text out for drawing or splitting at the given scales; with
  // AutoWidth the memo's width (and its left edge, for right and centre
  // alignment) follows the text first.
  void PrepareLayout(TCanvas* canvas, double scaleX, double scaleY, double offsetX, double offsetY);
  // Splitting at a page's bottom: SaveForSplit keeps the whole text as the
  // part text; each SplitPart leaves in the memo the lines that fit its
  // height, keeps the rest as the new part text and answers the height left
  // unused below the kept lines.
  void SaveForSplit();
  double SplitPart();
  std::u16string PartText;
  // The laid-out lines joined by CR LF (wrapWords) or the text without tags.
  std::u16string BrokenText(bool wrapWords);
  // Draws fill, frame, underlines and text.
  void PaintView(TCanvas& canvas, double scaleX, double scaleY, double offsetX, double offsetY) override;
  void PrepareDrawing(TCanvas& canvas, double scaleX, double scaleY, double offsetX, double offsetY) override;
  // Device rectangle of the text at the given scales: inside the frame lines
  // and the gaps. PrepareDrawing keeps it in TextRect.
  TRect CalcTextRect(double scaleX, double scaleY, double offsetX, double offsetY) const;
  TRect TextRect;
  // What the frame, the gaps and the shadow add to the text's width and height.
  double HorizontalExtra() const;
  double VerticalExtra() const;

  // Display formats and highlights are made on first use: Formats() and
  // Highlights() create the (empty) lists for changing them; the OrEmpty
  // forms only read and answer a shared empty list while there is none.
  TfrxFormats* Formats() const;
  TfrxHighlights* Highlights() const;
  const TfrxFormats& FormatsOrEmpty() const { return formats_ ? *formats_ : EmptyFormats(); }
  const TfrxHighlights& HighlightsOrEmpty() const { return highlights_ ? *highlights_ : EmptyHighlights(); }
  int FormatCount() const { return formats_ ? formats_->Count() : 0; }
  int HighlightCount() const { return highlights_ ? highlights_->Count() : 0; }
  TfrxFormat* DisplayFormat() const;  // the first format, created on demand
  TfrxHighlight* Highlight() const;   // the first highlight, created on demand
  // The first format or highlight when there is one, a shared one with
  // initial values otherwise; creates nothing.
  const TfrxFormat& DisplayFormatOrDefault() const;
  const TfrxHighlight& HighlightOrDefault() const;

  void WriteBinaryProps(std::vector<PropEntry>& out) const override;
  bool ReadBinaryProp(const PropEntry& entry) override;
  void Assign(const TPersistent& source) override;

 private:
  static const TfrxFormats& EmptyFormats();
  static const TfrxHighlights& EmptyHighlights();
  std::string style_;
  TfrxCustomMemoView* flowTo_ = nullptr;
  mutable std::unique_ptr<TfrxFormats> formats_;
  mutable std::unique_ptr<TfrxHighlights> highlights_;
};

class TfrxMemoView : public TfrxCustomMemoView {
 public:
  LAPORA_CLASS_INFO()
  using TfrxCustomMemoView::TfrxCustomMemoView;
};

class TfrxSysMemoView : public TfrxCustomMemoView {
 public:
  LAPORA_CLASS_INFO()
  using TfrxCustomMemoView::TfrxCustomMemoView;
};

class TfrxCustomLineView : public TfrxStretcheable {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxCustomLineView(TComponent* owner);
  bool ArrowStart = false, ArrowEnd = false, ArrowSolid = false, Diagonal = false;
  int ArrowLength = 20, ArrowWidth = 5;
  void PaintView(TCanvas& canvas, double scaleX, double scaleY, double offsetX, double offsetY) override;
  // Head at (x2, y2), the line coming from (x1, y1); device pixels.
  void ArrowHead(double x1, double y1, double x2, double y2);
};

class TfrxLineView : public TfrxCustomLineView {
 public:
  LAPORA_CLASS_INFO()
  using TfrxCustomLineView::TfrxCustomLineView;
};

class TfrxShapeView : public TfrxView {
 public:
  LAPORA_CLASS_INFO()
  using TfrxView::TfrxView;
  TfrxShapeKind Shape = TfrxShapeKind::skRectangle;
  int Curve = 0;
  void PaintView(TCanvas& canvas, double scaleX, double scaleY, double offsetX, double offsetY) override;
  void PaintShape();
};

class TfrxPictureView : public TfrxView {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxPictureView(TComponent* owner);

  TfrxPictureData* Picture() const { return &picture_; }
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool v);
  bool Center = false, KeepAspectRatio = true, Stretched = true, Transparent = false, HightQuality = false;
  TColor TransparentColor = clWhite;
  std::string FileLink;
  int ImageIndex = 0;

  void WriteBinaryProps(std::vector<PropEntry>& out) const override;
  bool ReadBinaryProp(const PropEntry& entry) override;

  void PaintView(TCanvas& canvas, double scaleX, double scaleY, double offsetX, double offsetY) override;
  // The picture decoded (once per contents); empty when it cannot be decoded.
  const TGraphic& Graphic() const;

 private:
  bool autoSize_ = false;
  mutable TfrxPictureData picture_;
  mutable std::shared_ptr<const TGraphic> graphic_;
  mutable std::size_t graphicKey_ = 0;
};

// Width and height in pixels of a picture's data, when its format is known
// (PNG, BMP, GIF, JPEG, icon); false otherwise.
bool GetPictureSize(const TfrxPictureData& pic, int& width, int& height);

class TfrxSubreport : public TfrxView {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxSubreport(TComponent* owner);
  TfrxReportPage* Page() const { return page_; }
  void SetPage(TfrxReportPage* p) { SetReference(page_, p); }
  bool PrintOnParent = false;

 private:
  TfrxReportPage* page_ = nullptr;
};

}  // namespace lapora
