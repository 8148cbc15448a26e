/*
 * Registers reflection data for frames, fills, formats, highlights, hyperlinks and styles, and
 * implements their behaviour. Each StaticClassInfo builds its ClassInfo once in a function-local
 * static from a ClassBuilder chain, and StoredIf predicates decide when a property is written. The
 * frame setters copy colour, style and width into all four side lines, while the line predicates
 * compare each side with its frame, so only sides that differ are written. TfrxFillHolder replaces
 * its fill object when the kind changes. Styles are looked up by name without regard to case.
 */
#include "model/view_parts.h"

#include <cmath>

#include "base/strings.h"

namespace lapora {

// Names are listed in the order of their bit values, so the name at index i stands for bit 1 << i;
// for example, ftTop is index 2 and value 4.
const EnumInfo& FrameTypeIdents() {
  static const EnumInfo e{"TfrxFrameTypes", {"ftLeft", "ftRight", "ftTop", "ftBottom"}};
  return e;
}
const EnumInfo& FrameStyleIdents() {
  // The names follow the order of the TfrxFrameStyle enumerators, since each name is matched to a
  // value by its position.
  static const EnumInfo e{
      "TfrxFrameStyle",
      {"fsSolid", "fsDash", "fsDot", "fsDashDot", "fsDashDotDot", "fsDouble", "fsAltDot", "fsSquare"}};
  return e;
}
const EnumInfo& FillTypeIdents() {
  static const EnumInfo e{"TfrxFillType", {"ftBrush", "ftGradient", "ftGlass"}};
  return e;
}
// Local lists are used only for the registrations in this file; each one follows its enum's order.
static const EnumInfo& BrushStyleIdents() {
  static const EnumInfo e{"TBrushStyle",
                          {"bsSolid", "bsClear", "bsHorizontal", "bsVertical", "bsFDiagonal", "bsBDiagonal",
                           "bsCross", "bsDiagCross"}};
  return e;
}
static const EnumInfo& GradientStyleIdents() {
  static const EnumInfo e{
      "TfrxGradientStyle",
      {"gsHorizontal", "gsVertical", "gsElliptic", "gsRectangle", "gsVertCenter", "gsHorizCenter"}};
  return e;
}
static const EnumInfo& GlassOrientationIdents() {
  static const EnumInfo e{"TfrxGlassFillOrientation",
                          {"foVertical", "foHorizontal", "foVerticalMirror", "foHorizontalMirror"}};
  return e;
}
static const EnumInfo& FormatKindIdents() {
  static const EnumInfo e{"TfrxFormatKind", {"fkText", "fkNumeric", "fkDateTime", "fkBoolean"}};
  return e;
}
static const EnumInfo& HyperlinkKindIdents() {
  static const EnumInfo e{
      "TfrxHyperlinkKind",
      {"hkURL", "hkAnchor", "hkPageNumber", "hkDetailReport", "hkDetailPage", "hkCustom"}};
  return e;
}

// ------------------------------------------------------------------ frame

const ClassInfo& TfrxFrameLine::StaticClassInfo() {
  using L = TfrxFrameLine;
  // A side line is written only where it differs from its frame, so a frame whose sides all match
  // writes only its own values.
  static const ClassInfo info =
      ClassBuilder<L>("TfrxFrameLine", &TPersistent::StaticClassInfo())
          .Color<&L::Color>("Color")
          .StoredIf([](const TPersistent* o) {
            auto l = static_cast<const L*>(o);
            // A line with no frame always writes its colour.
            return !l->Frame() || l->Color != l->Frame()->Color();
          })
          .Enum<&L::Style>("Style", FrameStyleIdents(), 0)
          .StoredIf([](const TPersistent* o) {
            auto l = static_cast<const L*>(o);
            // With no frame, the style is compared with fsSolid instead.
            return l->Frame() ? l->Style != l->Frame()->Style() : l->Style != TfrxFrameStyle::fsSolid;
          })
          .Float<&L::Width>("Width")
          .StoredIf([](const TPersistent* o) {
            auto l = static_cast<const L*>(o);
            // A difference of 1e-9 or less counts as equal; for example, 1.0000000001 against a
            // frame width of 1 is not written.
            return std::fabs(l->Width - (l->Frame() ? l->Frame()->Width() : 1.0)) > 1e-9;
          })
          .Build();
  return info;
}

const ClassInfo& TfrxFrame::StaticClassInfo() {
  using F = TfrxFrame;
  // Colour, Style and Width go through the frame setters, which overwrite all four sides. They are
  // listed before the side objects, so side values read later override them. ShadowWidth is
  // written only when it is not 4, and Width only when it is not 1.
  static const ClassInfo info =
      ClassBuilder<F>("TfrxFrame", &TPersistent::StaticClassInfo())
          .Color<&F::Color, &F::SetColor>("Color", 0)
          .Bool<&F::DropShadow>("DropShadow", false)
          .Color<&F::ShadowColor>("ShadowColor", 0)
          .Float<&F::ShadowWidth>("ShadowWidth")
          .StoredIf([](const TPersistent* o) { return static_cast<const F*>(o)->ShadowWidth != 4; })
          .Enum<&F::Style, &F::SetStyle>("Style", FrameStyleIdents(), 0)
          .Set<&F::Typ>("Typ", FrameTypeIdents(), 0)
          .Float<&F::Width, &F::SetWidth>("Width")
          .StoredIf([](const TPersistent* o) { return static_cast<const F*>(o)->Width() != 1; })
          .Object<&F::LeftLine>("LeftLine", TfrxFrameLine::StaticClassInfo())
          .Object<&F::TopLine>("TopLine", TfrxFrameLine::StaticClassInfo())
          .Object<&F::RightLine>("RightLine", TfrxFrameLine::StaticClassInfo())
          .Object<&F::BottomLine>("BottomLine", TfrxFrameLine::StaticClassInfo())
          .Creator()
          .Build();
  return info;
}

TfrxFrame::TfrxFrame()
    : lines_{TfrxFrameLine(this), TfrxFrameLine(this), TfrxFrameLine(this), TfrxFrameLine(this)} {}

// Setting the frame colour discards every per-side colour; SetStyle and SetWidth do the same for
// their values.
void TfrxFrame::SetColor(TColor c) {
  color_ = c;
  for (auto& l : lines_) l.Color = c;
}
void TfrxFrame::SetStyle(TfrxFrameStyle s) {
  style_ = s;
  for (auto& l : lines_) l.Style = s;
}
void TfrxFrame::SetWidth(double w) {
  width_ = w;
  for (auto& l : lines_) l.Width = w;
}

// Copies the fields directly instead of using the setters, so the source's per-side values
// survive. Each line keeps its own frame pointer. A source that is not a frame, or is this frame,
// leaves it unchanged.
void TfrxFrame::Assign(const TPersistent& source) {
  const TfrxFrame* f = As<TfrxFrame>(&source);
  if (!f || f == this) return;
  Typ = f->Typ;
  DropShadow = f->DropShadow;
  ShadowColor = f->ShadowColor;
  ShadowWidth = f->ShadowWidth;
  color_ = f->color_;
  style_ = f->style_;
  width_ = f->width_;
  for (int i = 0; i < 4; ++i) {
    lines_[i].Color = f->lines_[i].Color;
    lines_[i].Style = f->lines_[i].Style;
    lines_[i].Width = f->lines_[i].Width;
  }
}

// ------------------------------------------------------------------ fills

const ClassInfo& TfrxCustomFill::StaticClassInfo() {
  static const ClassInfo info =
      ClassBuilder<TfrxCustomFill>("TfrxCustomFill", &TPersistent::StaticClassInfo()).Build();
  return info;
}

const ClassInfo& TfrxBrushFill::StaticClassInfo() {
  using B = TfrxBrushFill;
  // BackColor defaults to clNone, the value TfrxFillHolder::Color reports for a new brush.
  static const ClassInfo info = ClassBuilder<B>("TfrxBrushFill", &TfrxCustomFill::StaticClassInfo())
                                    .Color<&B::BackColor>("BackColor", clNone)
                                    .Color<&B::ForeColor>("ForeColor", 0)
                                    .Enum<&B::Style>("Style", BrushStyleIdents(), 0)
                                    .Creator()
                                    .Build();
  return info;
}

const ClassInfo& TfrxGradientFill::StaticClassInfo() {
  using G = TfrxGradientFill;
  static const ClassInfo info = ClassBuilder<G>("TfrxGradientFill", &TfrxCustomFill::StaticClassInfo())
                                    .Color<&G::StartColor>("StartColor", clWhite)
                                    .Color<&G::EndColor>("EndColor", 0)
                                    .Enum<&G::GradientStyle>("GradientStyle", GradientStyleIdents(), 0)
                                    .Creator()
                                    .Build();
  return info;
}

// Works channel by channel on RGB values; for example, white to black gives 255 + lround(127 ×
// −255 / 255) = 128 per channel.
TColor TfrxGradientFill::MidColor() const {
  auto mid = [](int s, int e) {
    // start + (127 * (end - start)) / 255, the division rounded to the nearest integer
    return s + static_cast<int>(std::lround((127.0 * (e - s)) / 255.0));
  };
  TColor s = ColorToRGB(StartColor), e = ColorToRGB(EndColor);
  return RGB(mid(GetRValue(s), GetRValue(e)), mid(GetGValue(s), GetGValue(e)),
             mid(GetBValue(s), GetBValue(e)));
}

const ClassInfo& TfrxGlassFill::StaticClassInfo() {
  using G = TfrxGlassFill;
  // Blend is written only when it is not 0.5. The Orientation default, index 1, is foHorizontal,
  // which matches the member's initial value.
  static const ClassInfo info =
      ClassBuilder<G>("TfrxGlassFill", &TfrxCustomFill::StaticClassInfo())
          .Color<&G::Color>("Color", 8421504)
          .Float<&G::Blend>("Blend")
          .StoredIf([](const TPersistent* o) { return static_cast<const G*>(o)->Blend != 0.5; })
          .Bool<&G::Hatch>("Hatch", false)
          .Enum<&G::Orientation>("Orientation", GlassOrientationIdents(), 1)
          .Creator()
          .Build();
  return info;
}

// The holder always starts with a brush fill, so fill_ is never null and Type() can dereference
// it.
TfrxFillHolder::TfrxFillHolder() : fill_(std::make_unique<TfrxBrushFill>()) {}

void TfrxFillHolder::SetType(TfrxFillType t) {
  // Asking for the current kind keeps the existing fill and its values. Any other kind discards
  // them for a new fill with initial values.
  if (t == Type()) return;
  switch (t) {
    case TfrxFillType::ftBrush:
      fill_ = std::make_unique<TfrxBrushFill>();
      break;
    case TfrxFillType::ftGradient:
      fill_ = std::make_unique<TfrxGradientFill>();
      break;
    case TfrxFillType::ftGlass:
      fill_ = std::make_unique<TfrxGlassFill>();
      break;
  }
}

TColor TfrxFillHolder::Color() const {
  // Tries each concrete fill class in turn; a glass fill falls through to clNone.
  if (auto b = dynamic_cast<const TfrxBrushFill*>(fill_.get())) return b->BackColor;
  if (auto g = dynamic_cast<const TfrxGradientFill*>(fill_.get())) return g->MidColor();
  return clNone;
}

void TfrxFillHolder::SetColor(TColor c) {
  // Only a brush fill has a settable colour; for gradient and glass fills the call does nothing.
  if (auto b = dynamic_cast<TfrxBrushFill*>(fill_.get())) b->BackColor = c;
}

void TfrxFillHolder::Assign(const TfrxFillHolder& other) {
  if (&other == this) return;
  // SetType runs first so fill_ already has the source's kind before Assign copies the values into
  // it.
  SetType(other.Type());
  fill_->Assign(*other.fill_);
}

// ------------------------------------------------------------------ format, highlight, hyperlink

const ClassInfo& TfrxFormat::StaticClassInfo() {
  using F = TfrxFormat;
  static const ClassInfo info = ClassBuilder<F>("TfrxFormat", &TfrxCollectionItem::StaticClassInfo())
                                    .String<&F::DecimalSeparator>("DecimalSeparator")
                                    .String<&F::FormatStr>("FormatStr")
                                    .Enum<&F::Kind>("Kind", FormatKindIdents(), 0)
                                    .String<&F::ThousandSeparator>("ThousandSeparator")
                                    .Creator()
                                    .Build();
  return info;
}

const ClassInfo& TfrxFormats::StaticClassInfo() {
  static const ClassInfo info =
      ClassBuilder<TfrxFormats>("TfrxFormats", &TfrxCollection::StaticClassInfo()).Build();
  return info;
}

TfrxHighlight::TfrxHighlight() {
  // A new highlight starts with a red Arial 10 font.
  font_.Set("Arial", 10, clRed, 0);
}

const ClassInfo& TfrxHighlight::StaticClassInfo() {
  using H = TfrxHighlight;
  // Built in a lambda because AddFill has to insert its entries in the middle of the chain, after
  // Font and before Frame.
  static const ClassInfo info = [] {
    ClassBuilder<H> b("TfrxHighlight", &TfrxCollectionItem::StaticClassInfo());
    b.Bool<&H::ApplyFont>("ApplyFont", true)
        .Bool<&H::ApplyFill>("ApplyFill", true)
        .Bool<&H::ApplyFrame>("ApplyFrame", false)
        .Object<&H::Font>("Font", TFont::StaticClassInfo());
    AddFill(b);
    // NotStored follows Active, so the active flag is never written.
    b.Object<&H::Frame>("Frame", TfrxFrame::StaticClassInfo())
        .String<&H::Condition>("Condition")
        .Bool<&H::Visible>("Visible", true)
        .Bool<&H::Active>("Active", false)
        .NotStored()
        .Creator();
    return b.Build();
  }();
  return info;
}

const ClassInfo& TfrxHighlights::StaticClassInfo() {
  static const ClassInfo info =
      ClassBuilder<TfrxHighlights>("TfrxHighlights", &TfrxCollection::StaticClassInfo()).Build();
  return info;
}

const ClassInfo& TfrxHyperlink::StaticClassInfo() {
  using L = TfrxHyperlink;
  static const ClassInfo info =
      ClassBuilder<L>("TfrxHyperlink", &TPersistent::StaticClassInfo())
          .String<&L::DetailPage>("DetailPage")
          .String<&L::DetailReport>("DetailReport")
          .String<&L::Expression>("Expression")
          .Enum<&L::Kind>("Kind", HyperlinkKindIdents(), 0)
          .String<&L::ReportVariable>("ReportVariable")
          .String<&L::TabCaption>("TabCaption")
          .String<&L::Value>("Value")
          .String<&L::ValuesSeparator>("ValuesSeparator")
          .StoredIf([](const TPersistent* o) { return static_cast<const L*>(o)->ValuesSeparator != ";"; })
          .Creator()
          .Build();
  return info;
}

const TfrxHyperlink& TfrxHyperlink::Initial() {
  // Created on first call and shared from then on; it is never changed through this reference.
  static const TfrxHyperlink initial;
  return initial;
}

void TfrxHyperlink::SetURL(const std::string& url) {
  // An empty text leaves the link unchanged. "@12" gives hkPageNumber with Value "12", and "#top"
  // gives hkAnchor with Value "top". Both keep at most 255 characters after the prefix. Any other
  // text is taken whole as hkURL.
  if (url.empty()) return;
  if (url[0] == '@') {
    Kind = TfrxHyperlinkKind::hkPageNumber;
    Value = url.substr(1, 255);
  } else if (url[0] == '#') {
    Kind = TfrxHyperlinkKind::hkAnchor;
    Value = url.substr(1, 255);
  } else {
    Kind = TfrxHyperlinkKind::hkURL;
    Value = url;
  }
}

// ------------------------------------------------------------------ styles

TfrxStyleItem::TfrxStyleItem() {
  // A new style starts with a black Arial 10 font.
  font_.Set("Arial", 10, clBlack, 0);
}

const ClassInfo& TfrxStyleItem::StaticClassInfo() {
  using S = TfrxStyleItem;
  static const ClassInfo info = [] {
    ClassBuilder<S> b("TfrxStyleItem", &TfrxCollectionItem::StaticClassInfo());
    b.String<&S::GetName, &S::SetName>("Name")
        .Color<&S::Color, &S::SetColor>("Color")
        .NotStored()
        .Object<&S::Font>("Font", TFont::StaticClassInfo())
        .Object<&S::Frame>("Frame", TfrxFrame::StaticClassInfo())
        .Bool<&S::ApplyFont>("ApplyFont", true)
        .Bool<&S::ApplyFill>("ApplyFill", true)
        .Bool<&S::ApplyFrame>("ApplyFrame", true);
    AddFill(b);
    b.Creator();
    return b.Build();
  }();
  return info;
}

const ClassInfo& TfrxStyles::StaticClassInfo() {
  static const ClassInfo info =
      ClassBuilder<TfrxStyles>("TfrxStyles", &TfrxCollection::StaticClassInfo()).Build();
  return info;
}

TfrxStyleItem* TfrxStyles::Add(const std::string& name) {
  // The item is added before the name search; with a blank name it cannot match any "StyleN".
  auto* s = static_cast<TfrxStyleItem*>(TfrxCollection::Add());
  if (!name.empty()) {
    s->Name = name;
  } else {
    // Picks the smallest free number, compared without regard to case; for example, with Style1
    // and Style3 present the new style is Style2. A given name is taken as is, even when another
    // style already has it.
    int n = 1;
    while (Find("Style" + std::to_string(n))) ++n;
    s->Name = "Style" + std::to_string(n);
  }
  return s;
}

TfrxStyleItem* TfrxStyles::Find(std::string_view name) const {
  // Linear scan in list order; the first match wins, and nullptr means no style has that name.
  for (int i = 0; i < Count(); ++i)
    if (SameText(Items(i)->Name, name)) return Items(i);
  return nullptr;
}

}  // namespace lapora
