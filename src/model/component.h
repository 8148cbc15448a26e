// The node of the report tree: owner (frees it), parent and ordered children,
// names unique within the report, geometry in pixels at 96 per inch, and a
// font that follows the parent's while ParentFont is true.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/persistent.h"
#include "platform/graphics.h"

namespace lapora {

class TfrxReport;
class TfrxPage;

// Report units.
constexpr double fr01cm = 3.77953;  // pixels per millimetre
constexpr double fr1cm = 37.7953;   // pixels per centimetre
constexpr double fr01in = 9.6;      // pixels per tenth of an inch
constexpr int fr1in = 96;           // pixels per inch
constexpr double fr1CharX = 9.6;    // pixels per character column
constexpr int fr1CharY = 17;        // pixels per character row

enum TFontStyle : std::uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
enum class TFontPitch : std::uint8_t { fpDefault, fpVariable, fpFixed };

// A font: name, size in points, colour, style bits, character set. Height is
// the negative pixel height at 96 pixels per inch (10 points give -13).
class TFont : public TPersistent {
 public:
  LAPORA_CLASS_INFO()
  TFont();

  const std::string& Name() const { return name_; }
  void SetName(const std::string& v);
  int Size() const { return size_; }
  void SetSize(int v);
  int Height() const;
  void SetHeight(int v);
  TColor Color() const { return color_; }
  void SetColor(TColor v);
  std::uint8_t Style() const { return style_; }
  void SetStyle(std::uint8_t v);
  int Charset() const { return charset_; }
  void SetCharset(int v);
  TFontPitch Pitch() const { return pitch_; }
  void SetPitch(TFontPitch v);

  void Assign(const TPersistent& source) override;
  bool Equals(const TFont& o) const;
  // Sets every value at once and signals one change.
  void Set(const std::string& name, int size, TColor color, std::uint8_t style, int charset = 1);

  std::function<void()> OnChange;

 private:
  void Changed() {
    if (OnChange) OnChange();
  }
  std::string name_ = "Arial";
  int size_ = 10;
  TColor color_ = clBlack;
  std::uint8_t style_ = 0;
  int charset_ = 1;  // DEFAULT_CHARSET
  TFontPitch pitch_ = TFontPitch::fpDefault;
};

enum TfrxComponentStyle : std::uint8_t { csContainer = 1, csHandlesNestedProperties = 2, csDefaultDiff = 4 };

class TfrxComponent : public TComponent {
 public:
  LAPORA_CLASS_INFO()
  // The owner becomes the creator's report when the creator is a report
  // component (or the creator itself), and the creator becomes the parent.
  explicit TfrxComponent(TComponent* creator);
  ~TfrxComponent() override;

  // Nodes are created and destroyed by the thousand (every printed object
  // goes into the prepared pages and is built again when a writer reads its
  // page), so their memory comes from free lists of blocks by size.
  static void* operator new(std::size_t size) { return PooledAlloc(size); }
  static void operator delete(void* p, std::size_t size) noexcept { PooledFree(p, size); }

  // Geometry (pixels, relative to the parent).
  double Left() const { return left_; }
  double Top() const { return top_; }
  double Width() const { return width_; }
  double Height() const { return height_; }
  virtual void SetLeft(double v) { left_ = v; }
  virtual void SetTop(double v) { top_ = v; }
  virtual void SetWidth(double v) { width_ = v; }
  virtual void SetHeight(double v) { height_ = v; }
  void SetBounds(double l, double t, double w, double h);
  double AbsLeft() const;
  double AbsTop() const;

  TFont* Font() const { return &font_; }
  bool ParentFont() const { return parentFont_; }
  virtual void SetParentFont(bool v);
  bool Visible() const { return visible_; }
  virtual void SetVisible(bool v) { visible_ = v; }

  // Tree.
  TfrxComponent* Parent() const { return parent_; }
  virtual void SetParent(TfrxComponent* p);
  const std::vector<TfrxComponent*>& Objects() const { return objects_; }
  std::vector<TfrxComponent*> AllObjects() const;
  void AllObjects(std::vector<TfrxComponent*>& out) const;
  virtual TfrxComponent* FindObject(std::string_view name) const;
  TfrxReport* Report() const;
  TfrxPage* Page() const;
  virtual void Clear();

  // Names.
  void SetName(const std::string& name) override;
  // The class name without "Tfrx" and "View" unless a class sets its own.
  std::string BaseName() const;
  void SetBaseName(std::string s) { baseName_ = std::move(s); }
  void CreateUniqueName();

  std::uint8_t frComponentStyle = 0;
  bool IsLoading = false;
  // Set by the prepared pages store: links a template object to the copy the
  // store keeps of it. Not a published property; copies do not take it.
  std::uint64_t PreparedLink = 0;
  bool IsAncestor = false;

  // Called for every loaded node except the report once the whole template is read.
  virtual void Loaded() {}
  // Reports the change of the font to children that follow it.
  virtual void FontChanged();

  bool IsFontStored() const { return !parentFont_; }

 protected:
  TfrxComponent* const* ObjectsData() const { return objects_.data(); }
  void ApplyParentFont(const TFont& f);
  // Called after the component was read from a template, before Loaded.
  double left_ = 0, top_ = 0, width_ = 0, height_ = 0;

 private:
  mutable TFont font_;
  bool parentFont_ = true;
  bool visible_ = true;
  bool applyingParentFont_ = false;
  TfrxComponent* parent_ = nullptr;
  std::vector<TfrxComponent*> objects_;
  std::string baseName_;
};

// Base of bands and views.
class TfrxReportComponent : public TfrxComponent {
 public:
  LAPORA_CLASS_INFO()
  using TfrxComponent::TfrxComponent;
  std::string Description;
};

// Builder helpers for the properties every node family shares.
template <class T>
ClassBuilder<T>& AddGeometry(ClassBuilder<T>& b) {
  return b.template Float<&TfrxComponent::Left, &TfrxComponent::SetLeft>("Left")
      .template Float<&TfrxComponent::Top, &TfrxComponent::SetTop>("Top")
      .template Float<&TfrxComponent::Width, &TfrxComponent::SetWidth>("Width")
      .template Float<&TfrxComponent::Height, &TfrxComponent::SetHeight>("Height");
}

template <class T>
ClassBuilder<T>& AddFont(ClassBuilder<T>& b) {
  return b.template Object<&TfrxComponent::Font>("Font", TFont::StaticClassInfo())
      .StoredIf([](const TPersistent* o) { return static_cast<const TfrxComponent*>(o)->IsFontStored(); })
      .template Bool<&TfrxComponent::ParentFont, &TfrxComponent::SetParentFont>("ParentFont", true);
}

}  // namespace lapora
