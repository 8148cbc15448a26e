// The graphics module: colour constants, font and pen enumerations and
// sets, and the font, pen, brush, canvas and picture classes. A bitmap keeps
// its pixels in memory; its canvas sets pixels, draws lines and rectangles.
// The other drawing calls (ellipses, text, pictures) are accepted and draw
// nothing: the batch runner paints reports through its own canvas.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "script/lib_library.h"
#include "script/lib_objects.h"

namespace lapora {

namespace {

// White is both the colour of newly exposed pixels and a brush's default colour.
constexpr int kClWhite = 0xFFFFFF;
// That is 16,777,216 pixels. 4096 x 4096 is just allowed, while 4097 x 4096 is refused by SetSize.
constexpr std::int64_t kMaxPixels = std::int64_t{16} << 20;

// Set values travel as Variant arrays of member numbers (so that `in`
// works on them) and are stored as bit masks.
int SetToMask(const Variant& v) {
  // A value that is not an array is taken to be a mask already.
  if (!v.IsArray()) return v.ToInt();
  // Each member number sets its bit, so [0, 2] becomes mask 5. A member outside 0..31 cannot fit
  // in an int mask and raises ERangeError.
  int mask = 0;
  for (std::size_t i = 0; i < v.ArrayLength(); ++i) {
    const int b = v.At(i).ToInt();
    if (b < 0 || b > 31) throw ERangeError("Set element " + std::to_string(b) + " is out of range");
    mask |= 1 << b;
  }
  return mask;
}

// This reverses SetToMask: mask 5 gives the array [0, 2], lowest bit first.
Variant MaskToSet(int mask) {
  VariantArray items;
  for (int b = 0; b < 32; ++b)
    if (mask & (1 << b)) items.push_back(Variant(b));
  return Variant(std::move(items));
}

class TfsFontObj : public TfsLibObject {
 public:
  TfsFontObj() : TfsLibObject("TFont") {}
  std::string name = "Arial";
  int size = 10, color = static_cast<int>(0xFF000008u) /* clWindowText */, style = 0, charset = 1, pitch = 0;
};

class TfsPenObj : public TfsLibObject {
 public:
  TfsPenObj() : TfsLibObject("TPen") {}
  int color = 0, mode = 4 /* pmCopy */, style = 0, width = 1;
};

class TfsBrushObj : public TfsLibObject {
 public:
  TfsBrushObj() : TfsLibObject("TBrush") {}
  int color = kClWhite, style = 0;
};

// A canvas owns its font, pen and brush for its whole life, and scripts only get references to
// them. Pixels are kept row-major as width times height colours. They stay empty until a bitmap's
// SetSize calls Resize, so a stand-alone canvas draws nothing.
class TfsCanvasObj : public TfsLibObject {
 public:
  explicit TfsCanvasObj(std::string class_name = "TCanvas")
      : TfsLibObject(std::move(class_name)),
        font(fslib::Make<TfsFontObj>()),
        pen(fslib::Make<TfsPenObj>()),
        brush(fslib::Make<TfsBrushObj>()) {}
  ~TfsCanvasObj() override {
    fslib::Destroy(font);
    fslib::Destroy(pen);
    fslib::Destroy(brush);
  }
  // Resize keeps the overlapping top-left block and fills the rest with white. Going from 2 x 2 to
  // 3 x 1 keeps row 0's two pixels and adds a white third one.
  void Resize(int w, int h) {
    std::vector<int> next(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), kClWhite);
    for (int y = 0; y < std::min(h, height); ++y)
      for (int x = 0; x < std::min(w, width); ++x)
        next[static_cast<std::size_t>(y) * w + x] = pixels[static_cast<std::size_t>(y) * width + x];
    pixels = std::move(next);
    width = w;
    height = h;
  }
  // Coordinates are 64-bit, so script values far outside the picture are rejected here without
  // overflowing.
  bool Inside(std::int64_t x, std::int64_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  // A point outside the picture is silently ignored, which is what lets Line and Rectangle draw
  // partly off the edge.
  void Set(std::int64_t x, std::int64_t y, int c) {
    if (Inside(x, y)) pixels[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] = c;
  }
  // The pen is looked up on every draw. If a script freed it, lines come out in colour 0.
  int PenColor() {
    auto* p = dynamic_cast<TfsPenObj*>(fslib::Find(pen));
    return p ? p->color : 0;
  }
  // Integer line stepping with err = dx + dy, where dy is negative. The clamp range goes one step
  // past each edge, so clamped points fall where Set ignores them. For (0,0) to (3,1) it sets
  // (0,0), (1,0) and (2,1), and (3,1) only when last is true.
  void Line(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, bool last) {
    const int c = PenColor();
    // Clip to the bitmap first so that huge coordinates cost nothing.
    x0 = std::clamp<std::int64_t>(x0, -1, width);
    x1 = std::clamp<std::int64_t>(x1, -1, width);
    y0 = std::clamp<std::int64_t>(y0, -1, height);
    y1 = std::clamp<std::int64_t>(y1, -1, height);
    const std::int64_t dx = std::llabs(x1 - x0), dy = -std::llabs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    std::int64_t err = dx + dy;
    for (;;) {
      if (x0 == x1 && y0 == y1) {
        if (last) Set(x0, y0, c);
        break;
      }
      Set(x0, y0, c);
      const std::int64_t e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x0 += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y0 += sy;
      }
    }
  }
  void* font;
  void* pen;
  void* brush;
  std::vector<int> pixels;
  int width = 0, height = 0;
  std::int64_t pen_x = 0, pen_y = 0;
};

// The same class serves TBitmap and TMetafile; only NewBitmap attaches a canvas.
class TfsGraphicObj : public TfsLibObject {
 public:
  explicit TfsGraphicObj(std::string class_name) : TfsLibObject(std::move(class_name)) {}
  ~TfsGraphicObj() override {
    if (canvas) fslib::Destroy(canvas);
  }
  // The product check is done in 64 bits before narrowing to int. A negative side or more than
  // kMaxPixels pixels throws. A bitmap's canvas is resized together with the picture.
  virtual void SetSize(std::int64_t w, std::int64_t h) {
    if (w < 0 || h < 0 || w * h > kMaxPixels)
      throw Exception("Invalid picture size " + std::to_string(w) + " x " + std::to_string(h));
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    if (auto* c = Canvas()) c->Resize(width, height);
  }
  // This answers null when there is no canvas, or when the stored reference no longer finds a
  // canvas.
  TfsCanvasObj* Canvas() { return canvas ? dynamic_cast<TfsCanvasObj*>(fslib::Find(canvas)) : nullptr; }
  int width = 0, height = 0;
  void* canvas = nullptr;  // bitmaps only
};

// A picture owns at most one bitmap, made on first read of Bitmap.
class TfsPictureObj : public TfsLibObject {
 public:
  TfsPictureObj() : TfsLibObject("TPicture") {}
  ~TfsPictureObj() override {
    if (bitmap) fslib::Destroy(bitmap);
  }
  void* bitmap = nullptr;
};

// The new bitmap and its canvas start at 0 x 0; Width and Height grow them through SetSize.
void* NewBitmap() {
  auto* b = fslib::Make<TfsGraphicObj>("TBitmap");
  b->canvas = fslib::Make<TfsCanvasObj>();
  return b;
}

template <class T>
TfsGetValueEvent IntGet(int T::*field) {
  return [field](void* o, TfsClassVariable*, const std::string& n) {
    return Variant(fslib::Cast<T>(o, n).*field);
  };
}
// Integer properties accept any value through ToInt, unlike EnumSet below.
template <class T>
TfsSetValueEvent IntSet(int T::*field) {
  return [field](void* o, TfsClassVariable*, const std::string& n, const Variant& v) {
    fslib::Cast<T>(o, n).*field = v.ToInt();
  };
}
// An enumeration property refuses values outside its names.
template <class T>
TfsSetValueEvent EnumSet(int T::*field, int count) {
  return [field, count](void* o, TfsClassVariable*, const std::string& n, const Variant& v) {
    const int x = v.ToInt();
    if (x < 0 || x >= count) throw ERangeError("Invalid value " + std::to_string(x) + " for " + n);
    fslib::Cast<T>(o, n).*field = x;
  };
}
// The getter hands out the stored sub-object without making one, so a metafile's null canvas comes
// back as a null reference.
template <class T>
TfsGetValueEvent RefGet(void* T::*field) {
  return [field](void* o, TfsClassVariable*, const std::string& n) {
    return fslib::Ref(fslib::Cast<T>(o, n).*field);
  };
}

}  // namespace

void fsAddGraphicsModule(TfsScript& s) {
  // Table order matters: the first 22 rows, clBlack through clDefault, are literal values, and
  // every row after them is a system-colour index.
  static const struct {
    const char* name;
    std::int64_t value;
  } kColors[] = {
      {"clBlack", 0x000000},
      {"clMaroon", 0x000080},
      {"clGreen", 0x008000},
      {"clOlive", 0x008080},
      {"clNavy", 0x800000},
      {"clPurple", 0x800080},
      {"clTeal", 0x808000},
      {"clGray", 0x808080},
      {"clSilver", 0xC0C0C0},
      {"clRed", 0x0000FF},
      {"clLime", 0x00FF00},
      {"clYellow", 0x00FFFF},
      {"clBlue", 0xFF0000},
      {"clFuchsia", 0xFF00FF},
      {"clAqua", 0xFFFF00},
      {"clWhite", 0xFFFFFF},
      {"clMoneyGreen", 0xC0DCC0},
      {"clSkyBlue", 0xF0CAA6},
      {"clCream", 0xF0FBFF},
      {"clMedGray", 0xA4A0A0},
      {"clNone", 0x1FFFFFFF},
      {"clDefault", 0x20000000},
      {"clScrollBar", 0},
      {"clBackground", 1},
      {"clActiveCaption", 2},
      {"clInactiveCaption", 3},
      {"clMenu", 4},
      {"clWindow", 5},
      {"clWindowFrame", 6},
      {"clMenuText", 7},
      {"clWindowText", 8},
      {"clCaptionText", 9},
      {"clActiveBorder", 10},
      {"clInactiveBorder", 11},
      {"clAppWorkSpace", 12},
      {"clHighlight", 13},
      {"clHighlightText", 14},
      {"clBtnFace", 15},
      {"clBtnShadow", 16},
      {"clGrayText", 17},
      {"clBtnText", 18},
      {"clInactiveCaptionText", 19},
      {"clBtnHighlight", 20},
      {"cl3DDkShadow", 21},
      {"cl3DLight", 22},
      {"clInfoText", 23},
      {"clInfoBk", 24},
      {"clHotLight", 26},
      {"clGradientActiveCaption", 27},
      {"clGradientInactiveCaption", 28},
      {"clMenuHighlight", 29},
      {"clMenuBar", 30},
  };
  for (std::size_t i = 0; i < std::size(kColors); ++i) {
    // System colours are 0xFF000000 plus their index, as a 32-bit Integer.
    const std::int64_t v = i < 22 ? kColors[i].value : 0xFF000000ll + kColors[i].value;
    s.AddConst(kColors[i].name, "Integer", Variant(static_cast<int>(static_cast<std::uint32_t>(v))));
  }
  // Names are numbered in the order listed, and the EnumSet counts below match these lists.
  s.AddEnumSet("TFontStyles", "fsBold, fsItalic, fsUnderline, fsStrikeout");
  s.AddEnum("TFontPitch", "fpDefault, fpVariable, fpFixed");
  s.AddEnum("TPenStyle", "psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame");
  s.AddEnum("TPenMode",
            "pmBlack, pmWhite, pmNop, pmNot, pmCopy, pmNotCopy, pmMergePenNot, pmMaskPenNot, pmMergeNotPen, "
            "pmMaskNotPen, pmMerge, pmNotMerge, pmMask, pmNotMask, pmXor, pmNotXor");
  s.AddEnum("TBrushStyle",
            "bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross");

  TfsClassVariable* c = s.AddClass("TFont", "TPersistent");
  c->AddConstructor("constructor Create",
                    [](TfsMethodCall&) { return fslib::Ref(fslib::Make<TfsFontObj>()); });
  c->AddProperty(
      "Name", "String",
      [](void* o, TfsClassVariable*, const std::string& n) {
        return Variant(fslib::Cast<TfsFontObj>(o, n).name);
      },
      [](void* o, TfsClassVariable*, const std::string& n, const Variant& v) {
        fslib::Cast<TfsFontObj>(o, n).name = v.ToString();
      });
  c->AddProperty("Size", "Integer", IntGet(&TfsFontObj::size), IntSet(&TfsFontObj::size));
  c->AddProperty(
      "Height", "Integer",
      [](void* o, TfsClassVariable*, const std::string& n) {
        // Height is the negative pixel height at 96 dots per inch.
        const int size = fslib::Cast<TfsFontObj>(o, n).size;
        // This rounds to nearest: size 10 gives (960 + 36) / 72 = 13, so Height reads -13.
        return Variant(-static_cast<int>((static_cast<std::int64_t>(size) * 96 + 36) / 72));
      },
      [](void* o, TfsClassVariable*, const std::string& n, const Variant& v) {
        // The absolute value makes positive and negative heights mean the same thing: 13 or -13
        // gives (936 + 48) / 96 = 10, back to size 10.
        const std::int64_t h = std::llabs(v.ToInt64());
        fslib::Cast<TfsFontObj>(o, n).size = static_cast<int>((h * 72 + 48) / 96);
      });
  c->AddProperty("Color", "TColor", IntGet(&TfsFontObj::color), IntSet(&TfsFontObj::color));
  c->AddProperty("Charset", "Integer", IntGet(&TfsFontObj::charset), IntSet(&TfsFontObj::charset));
  c->AddProperty("Pitch", "TFontPitch", IntGet(&TfsFontObj::pitch), EnumSet(&TfsFontObj::pitch, 3));
  c->AddProperty(
      "Style", "TFontStyles",
      [](void* o, TfsClassVariable*, const std::string& n) {
        return MaskToSet(fslib::Cast<TfsFontObj>(o, n).style);
      },
      [](void* o, TfsClassVariable*, const std::string& n, const Variant& v) {
        // Only the four font-style bits are allowed: [fsBold, fsUnderline] gives mask 5, and any
        // higher bit is refused.
        const int mask = SetToMask(v);
        if (mask & ~0xF) throw ERangeError("Invalid value for " + n);
        fslib::Cast<TfsFontObj>(o, n).style = mask;
      });

  c = s.AddClass("TPen", "TPersistent");
  c->AddConstructor("constructor Create",
                    [](TfsMethodCall&) { return fslib::Ref(fslib::Make<TfsPenObj>()); });
  c->AddProperty("Color", "TColor", IntGet(&TfsPenObj::color), IntSet(&TfsPenObj::color));
  c->AddProperty("Mode", "TPenMode", IntGet(&TfsPenObj::mode), EnumSet(&TfsPenObj::mode, 16));
  c->AddProperty("Style", "TPenStyle", IntGet(&TfsPenObj::style), EnumSet(&TfsPenObj::style, 7));
  c->AddProperty("Width", "Integer", IntGet(&TfsPenObj::width), IntSet(&TfsPenObj::width));

  c = s.AddClass("TBrush", "TPersistent");
  c->AddConstructor("constructor Create",
                    [](TfsMethodCall&) { return fslib::Ref(fslib::Make<TfsBrushObj>()); });
  c->AddProperty("Color", "TColor", IntGet(&TfsBrushObj::color), IntSet(&TfsBrushObj::color));
  c->AddProperty("Style", "TBrushStyle", IntGet(&TfsBrushObj::style), EnumSet(&TfsBrushObj::style, 8));

  // A canvas made directly has no pixels and is never resized, so its drawing calls change
  // nothing.
  c = s.AddClass("TCanvas", "TPersistent");
  c->AddConstructor("constructor Create",
                    [](TfsMethodCall&) { return fslib::Ref(fslib::Make<TfsCanvasObj>()); });
  auto nothing = [](TfsMethodCall& m) {
    // The instance check is all these methods do.
    fslib::Self<TfsCanvasObj>(m);  // still a live canvas
    return Variant();
  };
  c->AddMethod("procedure Draw(X, Y: Integer; Graphic: TGraphic)", nothing);
  c->AddMethod("procedure Ellipse(X1, Y1, X2, Y2: Integer)", nothing);
  c->AddMethod("procedure RoundRect(X1, Y1, X2, Y2, X3, Y3: Integer)", nothing);
  c->AddMethod("procedure StretchDraw(X1, Y1, X2, Y2: Integer; Graphic: TGraphic)", nothing);
  c->AddMethod("procedure TextOut(X, Y: Integer; const Text: string)", nothing);
  // Only the pen position changes, kept in 64 bits so LineTo sees the values untruncated.
  c->AddMethod("procedure MoveTo(X, Y: Integer)", [](TfsMethodCall& m) {
    auto& cv = fslib::Self<TfsCanvasObj>(m);
    cv.pen_x = m[0].ToInt64();
    cv.pen_y = m[1].ToInt64();
    return Variant();
  });
  c->AddMethod("procedure LineTo(X, Y: Integer)", [](TfsMethodCall& m) {
    auto& cv = fslib::Self<TfsCanvasObj>(m);
    const std::int64_t x = m[0].ToInt64(), y = m[1].ToInt64();
    // Because the end point is skipped, a chain of LineTo calls draws each joint once, from the
    // segment that starts there.
    cv.Line(cv.pen_x, cv.pen_y, x, y, false);  // the end point is not drawn
    cv.pen_x = x;
    cv.pen_y = y;
    return Variant();
  });
  // The corners are put in order first, so either pair may be given. The fill covers x1..x2-1 by
  // y1..y2-1, clipped to the picture, and is skipped for bsClear or when the brush was freed. The
  // outline is then drawn over it in pen colour. Rectangle(0,0,3,2) outlines all six covered
  // pixels, and an empty rectangle draws nothing.
  c->AddMethod("procedure Rectangle(X1, Y1, X2, Y2: Integer)", [](TfsMethodCall& m) {
    auto& cv = fslib::Self<TfsCanvasObj>(m);
    std::int64_t x1 = m[0].ToInt64(), y1 = m[1].ToInt64(), x2 = m[2].ToInt64(), y2 = m[3].ToInt64();
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    auto* brush = dynamic_cast<TfsBrushObj*>(fslib::Find(cv.brush));
    if (brush && brush->style != 1 /* bsClear */)
      for (std::int64_t y = std::max<std::int64_t>(y1, 0); y < std::min<std::int64_t>(y2, cv.height); ++y)
        for (std::int64_t x = std::max<std::int64_t>(x1, 0); x < std::min<std::int64_t>(x2, cv.width); ++x)
          cv.Set(x, y, brush->color);
    if (x2 > x1 && y2 > y1) {  // the outline stays inside the rectangle
      cv.Line(x1, y1, x2 - 1, y1, true);
      cv.Line(x2 - 1, y1, x2 - 1, y2 - 1, true);
      cv.Line(x2 - 1, y2 - 1, x1, y2 - 1, true);
      cv.Line(x1, y2 - 1, x1, y1, true);
    }
    return Variant();
  });
  // One callback serves reading and writing. A member name ending in ".SET" marks an assignment,
  // whose value arrives as the third argument.
  c->AddIndexProperty("Pixels", "Integer, Integer", "TColor", [](TfsMethodCall& m) {
    auto& cv = fslib::Self<TfsCanvasObj>(m);
    const std::int64_t x = m[0].ToInt64(), y = m[1].ToInt64();
    if (m.name.size() > 4 && m.name.compare(m.name.size() - 4, 4, ".SET") == 0) {
      cv.Set(x, y, m[2].ToInt());
      return Variant();
    }
    // Outside the picture there is no colour: -1, as a device answers.
    return Variant(cv.Inside(x, y) ? cv.pixels[static_cast<std::size_t>(y * cv.width + x)] : -1);
  });
  // Font, Pen and Brush have getters only, so scripts change the canvas's own objects and cannot
  // replace them.
  c->AddProperty("Font", "TFont", RefGet(&TfsCanvasObj::font));
  c->AddProperty("Pen", "TPen", RefGet(&TfsCanvasObj::pen));
  c->AddProperty("Brush", "TBrush", RefGet(&TfsCanvasObj::brush));

  c = s.AddClass("TGraphic", "TPersistent");
  // Each setter passes the other side unchanged to SetSize, so the size checks and the canvas
  // resize apply to either assignment. Setting Width to 100 while Height is still 0 is allowed.
  c->AddProperty("Width", "Integer", IntGet(&TfsGraphicObj::width),
                 [](void* o, TfsClassVariable*, const std::string& n, const Variant& v) {
                   auto& g = fslib::Cast<TfsGraphicObj>(o, n);
                   g.SetSize(v.ToInt64(), g.height);
                 });
  c->AddProperty("Height", "Integer", IntGet(&TfsGraphicObj::height),
                 [](void* o, TfsClassVariable*, const std::string& n, const Variant& v) {
                   auto& g = fslib::Cast<TfsGraphicObj>(o, n);
                   g.SetSize(g.width, v.ToInt64());
                 });

  c = s.AddClass("TPicture", "TPersistent");
  c->AddConstructor("constructor Create",
                    [](TfsMethodCall&) { return fslib::Ref(fslib::Make<TfsPictureObj>()); });
  // The bitmap is made on first read and made again if a script freed it.
  c->AddProperty("Bitmap", "TBitmap", [](void* o, TfsClassVariable*, const std::string& n) {
    auto& p = fslib::Cast<TfsPictureObj>(o, n);
    if (!p.bitmap || !fslib::IsAlive(p.bitmap)) p.bitmap = NewBitmap();
    return fslib::Ref(p.bitmap);
  });
  // Graphic never makes a bitmap: before Bitmap is first read, or after it is freed, it answers a
  // null reference.
  c->AddProperty("Graphic", "TGraphic", [](void* o, TfsClassVariable*, const std::string& n) {
    auto& p = fslib::Cast<TfsPictureObj>(o, n);
    return fslib::Ref(p.bitmap && fslib::IsAlive(p.bitmap) ? p.bitmap : nullptr);
  });
  // The size reads 0 when the picture has no live bitmap.
  auto picture_size = [](bool w) -> TfsGetValueEvent {
    return [w](void* o, TfsClassVariable*, const std::string& n) {
      auto& p = fslib::Cast<TfsPictureObj>(o, n);
      auto* g = p.bitmap ? dynamic_cast<TfsGraphicObj*>(fslib::Find(p.bitmap)) : nullptr;
      return Variant(g ? (w ? g->width : g->height) : 0);
    };
  };
  c->AddProperty("Width", "Integer", picture_size(true));
  c->AddProperty("Height", "Integer", picture_size(false));

  // A metafile has a size but no canvas, so nothing can be drawn into it.
  c = s.AddClass("TMetafile", "TGraphic");
  c->AddConstructor("constructor Create",
                    [](TfsMethodCall&) { return fslib::Ref(fslib::Make<TfsGraphicObj>("TMetafile")); });

  // Both constructor arguments are ignored, and the canvas made is not attached to the metafile.
  c = s.AddClass("TMetafileCanvas", "TCanvas");
  c->AddConstructor("constructor Create(AMetafile: TMetafile; ReferenceDevice: Integer)",
                    [](TfsMethodCall&) { return fslib::Ref(fslib::Make<TfsCanvasObj>("TMetafileCanvas")); });

  c = s.AddClass("TBitmap", "TGraphic");
  c->AddConstructor("constructor Create", [](TfsMethodCall&) { return fslib::Ref(NewBitmap()); });
  // The bitmap's canvas is handed out by reference, and its pixels follow the bitmap's Width and
  // Height.
  c->AddProperty("Canvas", "TCanvas", RefGet(&TfsGraphicObj::canvas));
}

}  // namespace lapora
