// Filling the layout matrix: objects, their contents and styles, pages.
// The grid itself is derived in export_matrix_grid.cpp.
#include "export/export_matrix.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "export/matrix_content_store.h"
#include "model/bands.h"
#include "model/views.h"
#include "platform/canvas.h"
#include "platform/font_service.h"

namespace lapora {

namespace {

// Positions and sizes come from templates and data: anything that is not a
// number counts as 0 and magnitudes are bounded, so that later arithmetic
// (sums, rounding, subdivision) stays finite.
constexpr double kMaxCoord = 1e9;
double Sane(double v) {
  if (!std::isfinite(v)) return 0;
  return std::clamp(v, -kMaxCoord, kMaxCoord);
}

// Pictures larger than this many pixels are drawn at a smaller scale: the
// writers show them at the object's size anyway.
constexpr double kMaxPicturePixels = 4.0 * 1024 * 1024;

bool IsHatched(const TfrxView* v) {
  const auto* b = dynamic_cast<const TfrxBrushFill*>(v->Fill());
  return b && b->Style >= TBrushStyle::bsHorizontal;
}

TBrushStyle BrushStyleOf(const TfrxView* v) {
  const auto* b = dynamic_cast<const TfrxBrushFill*>(v->Fill());
  return b ? b->Style : TBrushStyle::bsSolid;
}

TfrxIEMFrameLine LineOf(const TfrxFrameLine* l) {
  return TfrxIEMFrameLine{l->Width, l->Color, l->Style};
}

void SetFrame(TfrxIEMStyle& s, const TfrxFrame* f) {
  s.FrameTyp = f->Typ;
  s.LeftLine = LineOf(f->LeftLine());
  s.TopLine = LineOf(f->TopLine());
  s.RightLine = LineOf(f->RightLine());
  s.BottomLine = LineOf(f->BottomLine());
}

void SetFont(TfrxIEMStyle& s, const TFont* f) {
  s.Font.Name = f->Name();
  s.Font.Size = f->Size();
  s.Font.Color = f->Color();
  s.Font.Style = f->Style();
  s.Font.Charset = f->Charset();
}

std::size_t Mix(std::size_t h, std::size_t v) {
  return h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}
std::size_t HashD(double d) {
  if (d == 0) d = 0;  // -0 and 0 compare equal
  return std::hash<double>()(d);
}
std::size_t HashLine(const TfrxIEMFrameLine& l) {
  return Mix(Mix(HashD(l.Width), l.Color), std::size_t(l.Style));
}

// Restores a view's frame widths after a picture was drawn without frame.
class FrameWidthGuard {
 public:
  explicit FrameWidthGuard(TfrxFrame* f) : f_(f), width_(f->Width()) {
    lines_[0] = f->LeftLine()->Width;
    lines_[1] = f->TopLine()->Width;
    lines_[2] = f->RightLine()->Width;
    lines_[3] = f->BottomLine()->Width;
    f->SetWidth(0);
  }
  ~FrameWidthGuard() {
    f_->SetWidth(width_);
    f_->LeftLine()->Width = lines_[0];
    f_->TopLine()->Width = lines_[1];
    f_->RightLine()->Width = lines_[2];
    f_->BottomLine()->Width = lines_[3];
  }
  FrameWidthGuard(const FrameWidthGuard&) = delete;
  FrameWidthGuard& operator=(const FrameWidthGuard&) = delete;

 private:
  TfrxFrame* f_;
  double width_;
  double lines_[4];
};

// Lines of a laid-out text: CR LF, CR or LF end a line; a break at the end
// adds no empty line.
std::vector<std::u16string> LaidOutLines(std::u16string_view t) {
  std::vector<std::u16string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != u'\r' && t[i] != u'\n') continue;
    lines.emplace_back(t.substr(start, i - start));
    if (t[i] == u'\r' && i + 1 < t.size() && t[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  if (start < t.size()) lines.emplace_back(t.substr(start));
  return lines;
}

}  // namespace

// ---- styles ----------------------------------------------------------------------------------------

bool TfrxIEMStyle::Equals(const TfrxIEMStyle& o) const {
  return Font.Size == o.Font.Size && HAlign == o.HAlign && VAlign == o.VAlign && Font.Color == o.Font.Color &&
         Font.Name == o.Font.Name && Font.Style == o.Font.Style && FrameTyp == o.FrameTyp &&
         LeftLine == o.LeftLine && TopLine == o.TopLine && RightLine == o.RightLine &&
         BottomLine == o.BottomLine && Color == o.Color && DisplayFormat == o.DisplayFormat &&
         LineSpacing == o.LineSpacing && GapX == o.GapX && GapY == o.GapY && ParagraphGap == o.ParagraphGap &&
         CharSpacing == o.CharSpacing && Charset == o.Charset && WordBreak == o.WordBreak &&
         Rotation == o.Rotation && WordWrap == o.WordWrap && BrushStyle == o.BrushStyle;
}

std::size_t TfrxIEMStyle::Hash() const {
  std::size_t h = std::hash<std::string>()(Font.Name);
  h = Mix(h, std::size_t(Font.Size));
  h = Mix(h, Font.Color);
  h = Mix(h, Font.Style);
  h = Mix(h, std::size_t(HAlign) * 4 + std::size_t(VAlign));
  h = Mix(h, FrameTyp);
  h = Mix(h, HashLine(LeftLine));
  h = Mix(h, HashLine(TopLine));
  h = Mix(h, HashLine(RightLine));
  h = Mix(h, HashLine(BottomLine));
  h = Mix(h, Color);
  h = Mix(h, std::hash<std::string>()(DisplayFormat.FormatStr) + std::size_t(DisplayFormat.Kind));
  h = Mix(h, HashD(LineSpacing));
  h = Mix(h, HashD(GapX));
  h = Mix(h, HashD(GapY));
  h = Mix(h, HashD(ParagraphGap));
  h = Mix(h, HashD(CharSpacing));
  h = Mix(h, std::size_t(Charset));
  h = Mix(h, std::size_t(Rotation));
  h = Mix(h, std::size_t(WordBreak) | (std::size_t(WordWrap) << 1) | (std::size_t(BrushStyle) << 2));
  return h;
}

// Styles are compared by content; the hash table finds the one equal style
// (there is never more than one) without scanning the list, so a report with
// many distinct styles stays linear.
int TfrxIEMatrix::AddStyle(const TfrxIEMStyle& style) {
  // Neighbouring objects mostly share their style: the last one found is
  // compared first, before any hashing.
  if (lastStyle_ >= 0 && styles_[std::size_t(lastStyle_)]->Equals(style)) return lastStyle_;
  const int found = FindOrAddStyle(style);
  lastStyle_ = found;
  return found;
}

int TfrxIEMatrix::FindOrAddStyle(const TfrxIEMStyle& style) {
  const std::size_t h = style.Hash();
  auto [lo, hi] = styleIndex_.equal_range(h);
  for (auto it = lo; it != hi; ++it)
    if (styles_[it->second]->Equals(style)) return it->second;
  const int i = int(styles_.size());
  styles_.push_back(std::make_unique<TfrxIEMStyle>(style));
  styleIndex_.emplace(h, i);
  return i;
}

void TfrxIEMatrix::SetStyle(TfrxIEMObject* obj, int index) {
  obj->StyleIndex = index;
  obj->Style = index >= 0 ? styles_[index].get() : nullptr;
}

int TfrxIEMatrix::ActualCharset(const std::string& fontName) {
  auto it = charsets_.find(fontName);
  if (it != charsets_.end()) return it->second;
  int cs = ANSI_CHARSET;
  for (const std::string& name : {fontName, std::string("Arial")}) {
    try {
      TFontDesc d;
      d.Name = name;
      d.Height = -13;
      cs = TFontService::Instance().Get(d)->Metrics().tmCharSet;
      break;
    } catch (const Exception&) {
    }
  }
  charsets_.emplace(fontName, cs);
  return cs;
}

TfrxIEMStyle TfrxIEMatrix::MemoStyle(TfrxCustomMemoView* memo) {
  TfrxIEMStyle s;
  const TFont* font = memo->Font();
  TColor color = memo->Color();
  for (int i = 0; i < memo->HighlightCount(); ++i) {
    const TfrxHighlight* hl = memo->HighlightsOrEmpty().Items(i);
    if (!hl->Active) continue;
    if (hl->ApplyFont) font = hl->Font();
    if (hl->ApplyFill) color = hl->Color();
    break;
  }
  SetFont(s, font);
  s.Color = color;
  if (memo->FormatCount() > 0) {
    const TfrxFormat* f = &memo->DisplayFormatOrDefault();
    s.DisplayFormat = TfrxIEMFormat{f->Kind, f->FormatStr, f->DecimalSeparator, f->ThousandSeparator};
  }
  s.HAlign = memo->HAlign;
  s.VAlign = memo->VAlign;
  s.LineSpacing = memo->LineSpacing;
  s.GapX = memo->GapX;
  s.GapY = memo->GapY;
  s.Charset = font->Charset() == DEFAULT_CHARSET ? ActualCharset(font->Name()) : font->Charset();
  s.CharSpacing = memo->CharSpacing;
  s.ParagraphGap = memo->ParagraphGap;
  s.WordBreak = memo->WordBreak;
  SetFrame(s, memo->Frame());
  s.Rotation = memo->Rotation;
  s.BrushStyle = BrushStyleOf(memo);
  s.WordWrap = memo->WordWrap;
  return s;
}

// ---- objects ---------------------------------------------------------------------------------------

const std::string& TfrxIEMObject::Name() const {
  return store_->Get(id_).Name;
}
const std::vector<std::u16string>& TfrxIEMObject::Memo() const {
  return store_->Get(id_).Memo;
}
const std::string& TfrxIEMObject::URL() const {
  return store_->Get(id_).URL;
}
std::shared_ptr<const TBitmap> TfrxIEMObject::Image() const {
  return store_->Image(id_);
}
void TfrxIEMObject::SetName(std::string v) {
  store_->Edit(id_).Name = std::move(v);
}
void TfrxIEMObject::SetMemo(std::vector<std::u16string>&& v) {
  store_->Edit(id_).Memo = std::move(v);
}
void TfrxIEMObject::SetMemo(const std::vector<std::u16string>& v) {
  store_->SetMemo(id_, v);
}
void TfrxIEMObject::SetURL(std::string v) {
  store_->Edit(id_).URL = std::move(v);
}
void TfrxIEMObject::SetImage(std::shared_ptr<const TBitmap> v) {
  store_->SetImage(id_, std::move(v));
}
std::u16string TfrxIEMObject::Text() const {
  std::u16string r;
  const auto& lines = Memo();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) r += u"\r\n";
    r += lines[i];
  }
  return r;
}

// ---- the matrix ------------------------------------------------------------------------------------

namespace {
constexpr std::size_t kRecentEdges = 256;  // slots of the recent-edge caches (a power of two)
}

TfrxIEMatrix::TfrxIEMatrix(bool useFileCache, const std::string& tempDir)
    : useFileCache_(useFileCache),
      tempDir_(tempDir),
      store_(std::make_unique<TfrxIEMContentStore>(useFileCache, tempDir)),
      objects_(useFileCache, tempDir),
      placements_(useFileCache, tempDir),
      xRecent_(kRecentEdges, std::nan("")),
      yRecent_(kRecentEdges, std::nan("")) {
  // An object is reached through its placement, and objects are made in
  // the order of their placements: the objects of the placements in use
  // stay resident with them.
  placements_.SetChunkHook(
      [](void* m, std::size_t first, std::size_t count) {
        static_cast<TfrxIEMatrix*>(m)->objects_.Touch(first > 0 ? first - 1 : 0, count + 1);
      },
      this);
}

TfrxIEMatrix::~TfrxIEMatrix() = default;

void TfrxIEMatrix::ResetMatrix() {
  store_->Clear();
  objects_.clear();
  placements_.clear();
  styles_.clear();
  styleIndex_.clear();
  lastStyle_ = -1;
  xPos_.clear();
  yPos_.clear();
  std::fill(xRecent_.begin(), xRecent_.end(), std::nan(""));
  std::fill(yRecent_.begin(), yRecent_.end(), std::nan(""));
  pages_.clear();
  cells_.clear();
  cells_.shrink_to_fit();
  width_ = height_ = 0;
  built_ = false;
  maxRight_ = maxBottom_ = 0;
  minLeft_ = minTop_ = 100000;
  leadLeft_ = leadTop_ = 0;
  pageOffset_ = 0;
  charsets_.clear();
}

TfrxIEMObject* TfrxIEMatrix::NewObject() {
  TfrxIEMObject& o = objects_.emplace_back();
  o.store_ = store_.get();
  o.id_ = store_->Add();
  return &o;
}

// Recently added edges are remembered so that the many repeated edges of a
// report (every row of a column shares its left and right) are stored once;
// exact duplicates that slip through are removed when the grid is built.
//
// The cache has pairs of slots; a position's bits are mixed before they
// choose the pair, since whole-numbered positions differ only in their high
// bits. A new edge takes the first slot of its pair and moves the one there
// to the second, so two edges of one pair (a row's top and bottom) both stay.
void TfrxIEMatrix::AddEdge(std::vector<double>& list, std::vector<double>& recent, double v) {
  if (v == 0) v = 0;  // one zero
  const std::uint64_t mixed = std::bit_cast<std::uint64_t>(v) * 0x9E3779B97F4A7C15ull;
  const std::size_t slot = std::size_t(mixed >> 40) & (kRecentEdges - 2);
  if (recent[slot] == v || recent[slot + 1] == v) return;
  recent[slot + 1] = recent[slot];
  recent[slot] = v;
  list.push_back(v);
}

void TfrxIEMatrix::AddObject(TfrxIEMObject* obj) {
  const double right = obj->Left + obj->Width, bottom = obj->Top + obj->Height;
  maxRight_ = std::max(maxRight_, right);
  maxBottom_ = std::max(maxBottom_, bottom);
  minLeft_ = std::min(minLeft_, obj->Left);
  minTop_ = std::min(minTop_, obj->Top);
  if (obj->Left < leadLeft_ || leadLeft_ == 0) leadLeft_ = obj->Left;
  if (obj->Top < leadTop_ || leadTop_ == 0) leadTop_ = obj->Top;
  AddEdge(xPos_, xRecent_, obj->Left);
  AddEdge(xPos_, xRecent_, right);
  AddEdge(yPos_, yRecent_, obj->Top);
  AddEdge(yPos_, yRecent_, bottom);
  placements_.push_back(TfrxIEMObjectList{obj, 0, 0, 1, 1, false});
}

void TfrxIEMatrix::PlaceShadow(TfrxView* view, double left, double top, double width, double height) {
  TfrxIEMStyle s;
  s.Font.Size = 1;
  s.Color = view->Frame()->ShadowColor;
  const int style = AddStyle(s);
  auto strip = [&](double l, double t, double w, double h) {
    TfrxIEMObject* o = NewObject();
    o->SetName("Shadow");
    o->Left = l;
    o->Top = t;
    o->Width = w;
    o->Height = h;
    SetStyle(o, style);
    AddObject(o);
  };
  const double sw = Sane(view->Frame()->ShadowWidth);
  strip(left + width - sw, top + sw, sw, height - sw);
  strip(left + sw, top + height - sw, width - sw, sw);
}

void TfrxIEMatrix::DrawPicture(TfrxView* view, TfrxIEMObject* obj) {
  // The drawing may reach beyond the object: a drop shadow to the right and
  // below, arrow heads on every side. The object becomes the drawing's bounds.
  double l = obj->Left, t = obj->Top, r = obj->Left + obj->Width, b = obj->Top + obj->Height;
  if (view->Frame()->DropShadow) {
    const double sw = std::max(0.0, Sane(view->Frame()->ShadowWidth));
    r += sw;
    b += sw;
  }
  if (auto* line = As<TfrxCustomLineView>(view); line && (line->ArrowStart || line->ArrowEnd)) {
    const double aw = std::clamp(double(line->ArrowWidth), 0.0, 1000.0);
    l -= aw;
    t -= aw;
    r += aw;
    b += aw;
  }
  // Shift between the object's own position and where it was placed (page
  // offset, clamping at 0): the view paints at its absolute position.
  const double dx = obj->Left - Sane(std::min(view->AbsLeft(), view->AbsLeft() + view->Width()));
  const double dy = obj->Top - Sane(std::min(view->AbsTop(), view->AbsTop() + view->Height()));
  obj->Left = std::max(0.0, l);
  obj->Top = t;
  obj->Width = r - obj->Left;
  obj->Height = b - t;

  double scale = 1;
  const double area = (std::round(obj->Width) + 1) * (std::round(obj->Height) + 1);
  if (area > kMaxPicturePixels) scale = std::sqrt(kMaxPicturePixels / area);
  const int bw = int(std::round(obj->Width * scale)) + 1, bh = int(std::round(obj->Height * scale)) + 1;
  // A view whose own geometry is not a sane number cannot paint itself
  // (device coordinates would overflow); it stays without picture.
  for (double v : {view->AbsLeft(), view->AbsTop(), view->Width(), view->Height()})
    if (!std::isfinite(v) || std::abs(v) > kMaxCoord) {
      obj->IsText = false;
      return;
    }
  auto bmp = std::make_shared<TBitmap>();
  try {
    bmp->SetSize(bw, bh, clWhite);
    TCanvas canvas(*bmp);
    // The frame sides are the cell's borders (the style carries them), so
    // they are left out of the picture. Lines and shapes draw themselves
    // with the frame's pen and keep it.
    std::optional<FrameWidthGuard> guard;
    if (!As<TfrxCustomLineView>(view) && !As<TfrxShapeView>(view)) guard.emplace(view->Frame());
    view->PaintView(canvas, scale, scale, (dx - obj->Left) * scale, (dy - obj->Top) * scale);
  } catch (const Exception&) {
    // A drawing that fails keeps what was drawn so far.
  }
  if (!bmp->Empty()) obj->SetImage(std::move(bmp));
  obj->IsText = false;
}

void TfrxIEMatrix::PlaceView(TfrxView* view) {
  if (!view) return;
  if (!ExportNotPrintable && !view->Printable()) return;
  const bool isBackground = view->Name() == "_pagebackground";
  if (isBackground && !Background) return;

  double left = Sane(view->AbsLeft()), top = Sane(view->AbsTop());
  double width = Sane(view->Width()), height = Sane(view->Height());
  // Negative sizes extend to the left and up.
  if (width < 0) {
    left += width;
    width = -width;
  }
  if (height < 0) {
    top += height;
    height = -height;
  }
  if (left < 0) left = 0;
  top = top < 0 ? pageOffset_ : top + pageOffset_;

  auto* memo = As<TfrxCustomMemoView>(view);
  auto* line = As<TfrxCustomLineView>(view);
  auto* shape = As<TfrxShapeView>(view);

  const bool memoAsText =
      memo && !(BrushAsBitmap && IsHatched(memo)) && !(RotatedAsPicture && memo->Rotation % 360 != 0);
  const bool straightLine = line && (width == 0 || height == 0);

  // A plain rectangle shape becomes two lines without fill, or a framed cell with it.
  if (shape && shape->Shape == TfrxShapeKind::skRectangle && !memo) {
    const TfrxFrame* f = shape->Frame();
    if (shape->Color() == clNone) {
      for (int side = 0; side < 2; ++side) {
        TfrxIEMStyle s;
        s.Font.Size = 1;
        s.Color = clNone;
        s.FrameTyp = ftTop;
        s.TopLine = LineOf(side == 0 ? f->TopLine() : f->BottomLine());
        TfrxIEMObject* o = NewObject();
        o->SetName("Line");
        o->Left = left;
        o->Top = side == 0 ? top : top + height;
        o->Width = width;
        o->Height = 0;
        SetStyle(o, AddStyle(s));
        AddObject(o);
      }
    } else {
      TfrxIEMStyle s;
      s.Font.Size = 1;
      s.Color = shape->Color();
      SetFrame(s, f);
      s.FrameTyp = ftLeft | ftRight | ftTop | ftBottom;
      TfrxIEMObject* o = NewObject();
      o->SetName("Rect");
      o->Left = left;
      o->Top = top;
      o->Width = width;
      o->Height = height;
      SetStyle(o, AddStyle(s));
      AddObject(o);
    }
    return;
  }

  TfrxIEMObject* obj = NewObject();
  obj->SetName(view->Name());
  {
    const TfrxHyperlink* hl = &view->HyperlinkOrDefault();
    std::string url;
    switch (hl->Kind) {
      case TfrxHyperlinkKind::hkURL:
        url = hl->Value;
        break;
      case TfrxHyperlinkKind::hkAnchor:
        if (!hl->Value.empty()) url = "#" + hl->Value;
        break;
      case TfrxHyperlinkKind::hkPageNumber:
        if (!hl->Value.empty()) url = "@" + hl->Value;
        break;
      default:
        break;
    }
    if (url.size() > 1 && url[0] == '#' && AnchorPage) {
      if (const int page = AnchorPage(std::string_view(url).substr(1)); page > 0)
        url = "@" + std::to_string(page);
    }
    if (!url.empty()) obj->SetURL(std::move(url));
  }
  obj->Left = left;
  obj->Top = top;
  obj->Width = width;
  obj->Height = height;
  obj->IsDialogObject = As<TfrxDialogPage>(view->Page()) != nullptr;
  if (headerBand_ || footerBand_) {
    obj->IsHdrBand = headerBand_ && view->Parent() == headerBand_;
    obj->IsFtrBand = footerBand_ && view->Parent() == footerBand_;
  }

  // A memo drawn as a picture shows its shadow in the picture.
  const bool shadowStrips = memoAsText && memo->Frame()->DropShadow;
  if (memo) {
    SetStyle(obj, AddStyle(MemoStyle(memo)));
    if (shadowStrips) {
      const double sw = std::max(0.0, Sane(memo->Frame()->ShadowWidth));
      obj->Width = std::max(0.0, width - sw);
      obj->Height = std::max(0.0, height - sw);
    }
  } else if (straightLine) {
    TfrxIEMStyle s;
    s.Color = view->Color();
    s.Font.Size = 1;
    SetFrame(s, view->Frame());
    s.FrameTyp = width == 0 ? ftLeft : ftTop;
    SetStyle(obj, AddStyle(s));
  } else {
    TfrxIEMStyle s;
    SetFont(s, view->Font());
    s.Charset = view->Font()->Charset();
    s.Color = view->Color();
    s.BrushStyle = BrushStyleOf(view);
    SetFrame(s, view->Frame());
    if (line) s.FrameTyp = 0;
    SetStyle(obj, AddStyle(s));
  }

  if (memoAsText) {
    obj->IsText = true;
    obj->RTL = memo->RTLReading;
    obj->HTMLTags = memo->AllowHTMLTags && !DeleteTags;
    const bool layOut = (DeleteTags && memo->AllowHTMLTags) || WrapText;
    if (layOut) {
      // The lines as the memo prints them, tags removed; the memo's own
      // lines when no text layout is installed.
      std::vector<std::u16string> lines;
      try {
        lines = LaidOutLines(memo->BrokenText(true));
      } catch (const Exception&) {
        lines = memo->Memo;
      }
      if (!lines.empty()) obj->SetMemo(std::move(lines));
    } else if (!memo->Memo.empty()) {
      obj->SetMemo(memo->Memo);  // copied into buffers the matrix reuses
    }
  } else if (straightLine) {
    obj->IsText = true;
  } else if (Pictures && (!isBackground || BackgroundPicture)) {
    DrawPicture(view, obj);
  } else {
    obj->IsText = true;
  }

  AddObject(obj);
  if (shadowStrips) PlaceShadow(memo, left, top, width, height);
}

void TfrxIEMatrix::BeginMatrixPage(TPrinterOrientation orientation, double width, double height,
                                   double leftMargin, double topMargin, double rightMargin,
                                   double bottomMargin, bool mirroredMargins, int pageIndex) {
  pageOffset_ = maxBottom_;
  TfrxIEMPage p;
  p.Value = pageOffset_;
  p.Orientation = orientation;
  p.Width = width;
  p.Height = height;
  p.LeftMargin = leftMargin;
  p.TopMargin = topMargin;
  p.RightMargin = rightMargin;
  p.BottomMargin = bottomMargin;
  if (mirroredMargins && pageIndex % 2 == 1) {
    std::swap(p.LeftMargin, p.RightMargin);
    p.MarginsSwapped = true;
  }
  pages_.push_back(std::move(p));
}

// ---- queries ---------------------------------------------------------------------------------------

int TfrxIEMatrix::Cell(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_ || cells_.empty()) return -1;
  return cells_[std::size_t(y) * std::size_t(width_) + std::size_t(x)];
}

TfrxIEMObject* TfrxIEMatrix::CellObject(int x, int y) const {
  const int i = Cell(x, y);
  return i < 0 ? nullptr : placements_[i].Obj;
}

TfrxIEMStyle* TfrxIEMatrix::CellStyle(int x, int y) const {
  const TfrxIEMObject* o = CellObject(x, y);
  return o ? o->Style : nullptr;
}

void TfrxIEMatrix::GetObjectPos(int i, int& x, int& y, int& dx, int& dy) const {
  const TfrxIEMObjectList& p = placements_[i];
  x = p.X;
  y = p.Y;
  dx = p.DX;
  dy = p.DY;
}

}  // namespace lapora
