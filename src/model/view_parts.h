// The parts views, bands, pages, highlights and styles are made of: frames
// and their lines, the three fill kinds, display formats, highlights,
// hyperlinks and named styles.
#pragma once

#include <memory>
#include <string>

#include "model/collection.h"
#include "model/component.h"

namespace lapora {

// A plain enum, so its values combine with | into the Typ byte of a frame.
enum TfrxFrameType : std::uint8_t { ftLeft = 1, ftRight = 2, ftTop = 4, ftBottom = 8 };
// The order matters: FrameStyleIdents names each value by its position.
enum class TfrxFrameStyle : std::uint8_t {
  fsSolid,
  fsDash,
  fsDot,
  fsDashDot,
  fsDashDotDot,
  fsDouble,
  fsAltDot,
  fsSquare
};
// Each concrete fill class returns exactly one of these values from Kind().
enum class TfrxFillType : std::uint8_t { ftBrush, ftGradient, ftGlass };
enum class TBrushStyle : std::uint8_t {
  bsSolid,
  bsClear,
  bsHorizontal,
  bsVertical,
  bsFDiagonal,
  bsBDiagonal,
  bsCross,
  bsDiagCross
};
enum class TfrxGradientStyle : std::uint8_t {
  gsHorizontal,
  gsVertical,
  gsElliptic,
  gsRectangle,
  gsVertCenter,
  gsHorizCenter
};
enum class TfrxGlassFillOrientation : std::uint8_t {
  foVertical,
  foHorizontal,
  foVerticalMirror,
  foHorizontalMirror
};
enum class TfrxFormatKind : std::uint8_t { fkText, fkNumeric, fkDateTime, fkBoolean };
enum class TfrxHyperlinkKind : std::uint8_t {
  hkURL,
  hkAnchor,
  hkPageNumber,
  hkDetailReport,
  hkDetailPage,
  hkCustom
};

const EnumInfo& FrameTypeIdents();
const EnumInfo& FrameStyleIdents();
const EnumInfo& FillTypeIdents();

class TfrxFrame;

// Per-side settings of a frame. The back pointer lets the class registration compare a side with
// its frame, and it is null for a standalone line.
class TfrxFrameLine : public TPersistent {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxFrameLine(TfrxFrame* frame = nullptr) : frame_(frame) {}
  // These defaults equal the frame's initial values, so the sides of a new frame match it.
  TColor Color = clBlack;
  TfrxFrameStyle Style = TfrxFrameStyle::fsSolid;
  double Width = 1;
  const TfrxFrame* Frame() const { return frame_; }

 private:
  TfrxFrame* frame_;
};

// Frame-wide colour, style and width, mirrored into the four sides whenever they are set.
class TfrxFrame : public TPersistent {
 public:
  LAPORA_CLASS_INFO()
  TfrxFrame();

  std::uint8_t Typ = 0;  // set of TfrxFrameType bits
  bool DropShadow = false;
  TColor ShadowColor = clBlack;
  // 4 is the value that is not written when saving.
  double ShadowWidth = 4;

  TColor Color() const { return color_; }
  void SetColor(TColor c);
  TfrxFrameStyle Style() const { return style_; }
  void SetStyle(TfrxFrameStyle s);
  double Width() const { return width_; }
  void SetWidth(double w);

  // The fixed order is left, top, right, bottom; TfrxFrame::Assign copies sides by this index.
  TfrxFrameLine* LeftLine() const { return &lines_[0]; }
  TfrxFrameLine* TopLine() const { return &lines_[1]; }
  TfrxFrameLine* RightLine() const { return &lines_[2]; }
  TfrxFrameLine* BottomLine() const { return &lines_[3]; }

  void Assign(const TPersistent& source) override;

 private:
  TColor color_ = clBlack;
  TfrxFrameStyle style_ = TfrxFrameStyle::fsSolid;
  double width_ = 1;
  // Mutable so the const side accessors can hand out pointers the caller may change.
  mutable TfrxFrameLine lines_[4];
};

class TfrxCustomFill : public TPersistent {
 public:
  LAPORA_CLASS_INFO()
  // Every view and highlight has one, replaced when the kind changes.
  static void* operator new(std::size_t size) { return PooledAlloc(size); }
  // A sized delete passes the block size back to PooledFree. Derived fills created with
  // make_unique also inherit this pair.
  static void operator delete(void* p, std::size_t size) noexcept { PooledFree(p, size); }
  virtual TfrxFillType Kind() const = 0;
};

class TfrxBrushFill : public TfrxCustomFill {
 public:
  LAPORA_CLASS_INFO()
  TfrxFillType Kind() const override { return TfrxFillType::ftBrush; }
  TColor BackColor = clNone;
  TColor ForeColor = clBlack;
  TBrushStyle Style = TBrushStyle::bsSolid;
};

class TfrxGradientFill : public TfrxCustomFill {
 public:
  LAPORA_CLASS_INFO()
  TfrxFillType Kind() const override { return TfrxFillType::ftGradient; }
  TColor StartColor = clWhite;
  TColor EndColor = clBlack;
  TfrxGradientStyle GradientStyle = TfrxGradientStyle::gsHorizontal;
  // The colour half way between start and end, per channel.
  TColor MidColor() const;
};

class TfrxGlassFill : public TfrxCustomFill {
 public:
  LAPORA_CLASS_INFO()
  TfrxFillType Kind() const override { return TfrxFillType::ftGlass; }
  TColor Color = 8421504;
  double Blend = 0.5;
  bool Hatch = false;
  TfrxGlassFillOrientation Orientation = TfrxGlassFillOrientation::foHorizontal;
};

// The fill of an object; FillType selects the kind and a change of kind
// replaces the fill by a new one with initial values.
class TfrxFillHolder {
 public:
  TfrxFillHolder();
  // Never null, because the constructor and SetType always install a fill.
  TfrxFillType Type() const { return fill_->Kind(); }
  void SetType(TfrxFillType t);
  TfrxCustomFill* Get() const { return fill_.get(); }
  // Colour through the fill: a brush's background, a gradient's middle
  // colour, none for glass. Setting changes only a brush.
  TColor Color() const;
  void SetColor(TColor c);
  void Assign(const TfrxFillHolder& other);

 private:
  std::unique_ptr<TfrxCustomFill> fill_;
};

// Expanded inside a class body, it declares fillHolder_ and the accessors that AddFill registers;
// FillHolder() gives direct access for Assign.
#define LAPORA_FILL_MEMBERS                    \
  ::lapora::TfrxFillType FillType() const {    \
    return fillHolder_.Type();                 \
  }                                            \
  void SetFillType(::lapora::TfrxFillType t) { \
    fillHolder_.SetType(t);                    \
  }                                            \
  ::lapora::TfrxCustomFill* Fill() const {     \
    return fillHolder_.Get();                  \
  }                                            \
  ::lapora::TColor Color() const {             \
    return fillHolder_.Color();                \
  }                                            \
  void SetColor(::lapora::TColor c) {          \
    fillHolder_.SetColor(c);                   \
  }                                            \
  ::lapora::TfrxFillHolder& FillHolder() {     \
    return fillHolder_;                        \
  }                                            \
  ::lapora::TfrxFillHolder fillHolder_;

// FillType is registered before Fill, so loading switches the fill object to the right kind before
// its properties are read into it. Color is derived from the fill, so it is not written.
template <class T>
ClassBuilder<T>& AddFill(ClassBuilder<T>& b) {
  return b.template Enum<&T::FillType, &T::SetFillType>("FillType", FillTypeIdents(), 0)
      .template Object<&T::Fill>("Fill", TfrxCustomFill::StaticClassInfo())
      .template Color<&T::Color, &T::SetColor>("Color")
      .NotStored();
}

class TfrxFormat : public TfrxCollectionItem {
 public:
  LAPORA_CLASS_INFO()
  TfrxFormatKind Kind = TfrxFormatKind::fkText;
  std::string FormatStr;
  std::string DecimalSeparator;
  std::string ThousandSeparator;
};

class TfrxFormats : public TfrxCollection {
 public:
  LAPORA_CLASS_INFO()
  TfrxFormats() : TfrxCollection(TfrxFormat::StaticClassInfo()) {}
  TfrxFormat* Items(int i) const { return static_cast<TfrxFormat*>(TfrxCollection::Items(i)); }
};

class TfrxHighlight : public TfrxCollectionItem {
 public:
  LAPORA_CLASS_INFO()
  TfrxHighlight();
  std::string Condition;
  bool Visible = true;
  bool ApplyFont = true;
  bool ApplyFill = true;
  bool ApplyFrame = false;
  // Registered as not stored, so it is never written or read with the rest of the highlight.
  bool Active = false;
  TFont* Font() const { return &font_; }
  TfrxFrame* Frame() const { return &frame_; }
  LAPORA_FILL_MEMBERS

 private:
  // Mutable so the const accessors can return pointers the caller may change.
  mutable TFont font_;
  mutable TfrxFrame frame_;
};

class TfrxHighlights : public TfrxCollection {
 public:
  LAPORA_CLASS_INFO()
  TfrxHighlights() : TfrxCollection(TfrxHighlight::StaticClassInfo()) {}
  TfrxHighlight* Items(int i) const { return static_cast<TfrxHighlight*>(TfrxCollection::Items(i)); }
};

class TfrxHyperlink : public TPersistent {
 public:
  LAPORA_CLASS_INFO()
  TfrxHyperlinkKind Kind = TfrxHyperlinkKind::hkURL;
  // The meaning of Value depends on Kind; SetURL, for example, fills in a page number, an anchor
  // name or an address.
  std::string Value, Expression, DetailReport, DetailPage, ReportVariable, TabCaption;
  // Written only when it differs from ";".
  std::string ValuesSeparator = ";";
  // Fills the link from an old-style URL text ("@page", "#anchor" or an address).
  void SetURL(const std::string& url);
  // A link with the initial values, shared by every view that has none.
  static const TfrxHyperlink& Initial();
};

class TfrxStyleItem : public TfrxCollectionItem {
 public:
  LAPORA_CLASS_INFO()
  TfrxStyleItem();
  std::string Name;
  bool ApplyFont = true;
  bool ApplyFill = true;
  bool ApplyFrame = true;
  const std::string& GetName() const { return Name; }
  void SetName(const std::string& v) { Name = v; }
  TFont* Font() const { return &font_; }
  TfrxFrame* Frame() const { return &frame_; }
  LAPORA_FILL_MEMBERS

 private:
  // Mutable so Font() and Frame() can return pointers the caller may change from a const item.
  mutable TFont font_;
  mutable TfrxFrame frame_;
};

class TfrxStyles : public TfrxCollection {
 public:
  LAPORA_CLASS_INFO()
  TfrxStyles() : TfrxCollection(TfrxStyleItem::StaticClassInfo()) {}
  TfrxStyleItem* Items(int i) const { return static_cast<TfrxStyleItem*>(TfrxCollection::Items(i)); }
  // A new style; without a name it is called "Style" and the smallest free number.
  TfrxStyleItem* Add(const std::string& name = {});
  TfrxStyleItem* Find(std::string_view name) const;
  std::string Name;
};

}  // namespace lapora
