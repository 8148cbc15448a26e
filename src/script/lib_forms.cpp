// The forms module: controls and forms with their published properties,
// and the modal-result, cursor and key-code constants. Nothing is ever shown
// in a batch run: a form keeps its properties, ShowModal answers at once
// with the form's ModalResult, and Show, Hide and Close only change state.
#include <unordered_map>

#include "base/strings.h"
#include "script/lib_classes.h"
#include "script/lib_library.h"

namespace lapora {

namespace {

// One host class serves every control and form. Published properties live in a name-keyed bag
// instead of fields, so one generic getter and setter pair covers them all. The Font and
// Lines/Items sub-objects are owned by the control and made on demand.
class TfsControlObj : public TfsComponentObj {
 public:
  TfsControlObj(void* owner_ref, std::string class_name)
      : TfsComponentObj(owner_ref, std::move(class_name)) {}
  // Sub-objects are only made when first read, so a null pointer means it was never made and there
  // is nothing to destroy.
  ~TfsControlObj() override {
    if (font) fslib::Destroy(font);
    if (strings) fslib::Destroy(strings);
  }
  // Lookups use the name passed in as n, which is why SetBool and ShowModal use the literal keys
  // "VISIBLE" and "MODALRESULT".
  std::unordered_map<std::string, Variant> props;  // by upper-cased name
  void* font = nullptr;
  // Memos, list boxes and combo boxes share this one field; each class exposes it under its own
  // property name.
  void* strings = nullptr;  // Lines of a memo, Items of a list or combo box
};

// The member name is passed along to fslib::Cast together with the instance.
TfsControlObj& Control(void* o, const std::string& member) {
  return fslib::Cast<TfsControlObj>(o, member);
}

// A published property kept in the control's property bag.
void BagProperty(TfsClassVariable* c, const char* name, const char* type, Variant def) {
  // The type is resolved once at registration and captured by the setter, so each assignment
  // converts without another lookup.
  const TfsVarType t = fsResolveType(c->script, type);
  c->AddProperty(
      name, type,
      [def](void* o, TfsClassVariable*, const std::string& n) {
        auto& ctl = Control(o, n);
        auto it = ctl.props.find(n);
        return it == ctl.props.end() ? def : it->second;
      },
      [t](void* o, TfsClassVariable*, const std::string& n, const Variant& v) {
        // The value is normalised by the resolved type before storing. Integer and enumeration
        // types go through ToInt, Boolean through ToBool, and String and Char through ToString.
        // Any other resolved type is stored exactly as given.
        Variant stored;
        switch (t) {
          case fvtInt:
          case fvtEnum:
            stored = Variant(v.ToInt());
            break;
          case fvtBool:
            stored = Variant(v.ToBool());
            break;
          case fvtString:
          case fvtChar:
            stored = Variant(v.ToString());
            break;
          default:
            stored = v;
        }
        Control(o, n).props[n] = std::move(stored);
      });
}

// A font made through the graphics module's registered TFont constructor.
void* NewFont() {
  // The lookup uses the global script rather than the one being set up, so a font can only be made
  // once the graphics module has registered TFont there. Otherwise this throws.
  TfsClassVariable* font = TfsScript::Global().FindClass("TFont");
  TfsCustomVariable* create = font ? font->FindMember("Create") : nullptr;
  if (!create || create->Kind() != TfsItemKind::Method) throw Exception("TFont is not registered");
  const std::string name = "CREATE";
  // The call carries only the class and the upper-cased member name, with the other fields null or
  // zero, because TFont's Create takes no parameters. The callback is invoked directly and its
  // object reference is unwrapped.
  TfsMethodCall call{nullptr, font, name, nullptr, 0, nullptr};
  return static_cast<TfsMethodHelper*>(create)->callback(call).ToObject();
}

// A sub-object made on first use (and again when a script freed it).
TfsGetValueEvent SubObject(void* TfsControlObj::*field, bool strings) {
  // The pointer is a reference into the control, so a newly made sub-object is remembered. A
  // reference that is no longer alive, after a script freed it, is replaced rather than handed out
  // again.
  return [field, strings](void* o, TfsClassVariable*, const std::string& n) {
    void*& p = Control(o, n).*field;
    if (!p || !fslib::IsAlive(p)) p = strings ? fslib::Make<TfsStringsObj>("TStrings") : NewFont();
    return fslib::Ref(p);
  };
}

// The property key must already be upper-cased to match the bag's keys, because this writes the
// bag directly instead of going through the property setter.
TfsCallMethodEvent SetBool(const char* prop, bool value) {
  return [prop, value](TfsMethodCall& m) {
    Control(m.instance, m.name).props[prop] = Variant(value);
    return Variant();
  };
}

}  // namespace

void fsAddFormsModule(TfsScript& s) {
  // All mr, cr and VK names share one table, and each entry becomes an Integer constant.
  static const struct {
    const char* name;
    int value;
  } kConstants[] = {
      {"mrNone", 0},       {"mrOk", 1},          {"mrCancel", 2},    {"mrAbort", 3},     {"mrRetry", 4},
      {"mrIgnore", 5},     {"mrYes", 6},         {"mrNo", 7},        {"mrAll", 8},       {"mrNoToAll", 9},
      {"mrYesToAll", 10},  {"crDefault", 0},     {"crNone", -1},     {"crArrow", -2},    {"crCross", -3},
      {"crIBeam", -4},     {"crSizeNESW", -6},   {"crSizeNS", -7},   {"crSizeNWSE", -8}, {"crSizeWE", -9},
      {"crUpArrow", -10},  {"crHourGlass", -11}, {"crDrag", -12},    {"crNoDrop", -13},  {"crHSplit", -14},
      {"crVSplit", -15},   {"crMultiDrag", -16}, {"crSQLWait", -17}, {"crNo", -18},      {"crAppStart", -19},
      {"crHelp", -20},     {"crHandPoint", -21}, {"crSizeAll", -22}, {"VK_LBUTTON", 1},  {"VK_RBUTTON", 2},
      {"VK_CANCEL", 3},    {"VK_MBUTTON", 4},    {"VK_BACK", 8},     {"VK_TAB", 9},      {"VK_CLEAR", 12},
      {"VK_RETURN", 13},   {"VK_SHIFT", 16},     {"VK_CONTROL", 17}, {"VK_MENU", 18},    {"VK_PAUSE", 19},
      {"VK_CAPITAL", 20},  {"VK_ESCAPE", 27},    {"VK_SPACE", 32},   {"VK_PRIOR", 33},   {"VK_NEXT", 34},
      {"VK_END", 35},      {"VK_HOME", 36},      {"VK_LEFT", 37},    {"VK_UP", 38},      {"VK_RIGHT", 39},
      {"VK_DOWN", 40},     {"VK_SELECT", 41},    {"VK_PRINT", 42},   {"VK_EXECUTE", 43}, {"VK_SNAPSHOT", 44},
      {"VK_INSERT", 45},   {"VK_DELETE", 46},    {"VK_HELP", 47},    {"VK_F1", 112},     {"VK_F2", 113},
      {"VK_F3", 114},      {"VK_F4", 115},       {"VK_F5", 116},     {"VK_F6", 117},     {"VK_F7", 118},
      {"VK_F8", 119},      {"VK_F9", 120},       {"VK_F10", 121},    {"VK_F11", 122},    {"VK_F12", 123},
      {"VK_NUMLOCK", 144}, {"VK_SCROLL", 145},
  };
  for (const auto& k : kConstants) s.AddConst(k.name, "Integer", Variant(k.value));
  // Both names are registered as integer types, so bag properties of these types take
  // BagProperty's integer branch when assigned.
  s.AddType("TModalResult", fvtInt);
  s.AddType("TCursor", fvtInt);
  s.AddEnum("TAlign", "alNone, alTop, alBottom, alLeft, alRight, alClient");
  s.AddEnum("TAlignment", "taLeftJustify, taRightJustify, taCenter");
  s.AddEnum("TCheckBoxState", "cbUnchecked, cbChecked, cbGrayed");
  s.AddEnum("TFormBorderStyle", "bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin");
  s.AddEnum("TPosition",
            "poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter, poDesktopCenter, "
            "poMainFormCenter, poOwnerFormCenter");
  s.AddEnum("TWindowState", "wsNormal, wsMinimized, wsMaximized");
  s.AddEnum("TScrollStyle", "ssNone, ssHorizontal, ssVertical, ssBoth");
  s.AddEnumSet("TShiftState", "ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble");
  s.AddEnum("TMouseButton", "mbLeft, mbRight, mbMiddle");
  s.AddEnum("TCloseAction", "caNone, caHide, caFree, caMinimize");

  auto ctor = [](const char* cls) {
    return [cls](TfsMethodCall& m) { return fslib::Ref(fslib::Make<TfsControlObj>(m[0].ToObject(), cls)); };
  };
  // Every class defined this way gets its own Create, which makes a TfsControlObj carrying that
  // class's name rather than its ancestor's.
  auto define = [&](const char* name, const char* ancestor) {
    TfsClassVariable* c = s.AddClass(name, ancestor);
    c->AddConstructor("constructor Create(AOwner: TComponent)", ctor(name));
    return c;
  };

  // Properties registered on TControl are reached by every control and form through their
  // ancestry.
  TfsClassVariable* c = define("TControl", "TComponent");
  BagProperty(c, "Left", "Integer", Variant(0));
  BagProperty(c, "Top", "Integer", Variant(0));
  BagProperty(c, "Width", "Integer", Variant(0));
  BagProperty(c, "Height", "Integer", Variant(0));
  BagProperty(c, "Visible", "Boolean", Variant(true));
  BagProperty(c, "Enabled", "Boolean", Variant(true));
  BagProperty(c, "Hint", "String", Variant(""));
  BagProperty(c, "ShowHint", "Boolean", Variant(false));
  BagProperty(c, "Cursor", "TCursor", Variant(0));
  BagProperty(c, "Align", "TAlign", Variant(0));
  // The bit pattern is cast to int, so the default is a negative Integer of the same form the
  // graphics module gives its system-colour constants.
  BagProperty(c, "Color", "TColor", Variant(static_cast<int>(0xFF00000Fu)));  // clBtnFace
  BagProperty(c, "Tag", "Integer", Variant(0));
  // Show and Hide only flip the stored Visible flag, which the Visible property then reads back.
  c->AddMethod("procedure Show", SetBool("VISIBLE", true));
  c->AddMethod("procedure Hide", SetBool("VISIBLE", false));

  c = define("TWinControl", "TControl");
  // SetFocus only checks that the instance is a control; nothing records the focus.
  c->AddMethod("procedure SetFocus", [](TfsMethodCall& m) {
    Control(m.instance, m.name);
    return Variant();
  });
  // Focused always answers False, since SetFocus keeps no state.
  c->AddMethod("function Focused: Boolean", [](TfsMethodCall& m) {
    Control(m.instance, m.name);
    return Variant(false);
  });
  define("TCustomControl", "TWinControl");
  define("TGraphicControl", "TControl");

  // Font is registered with a getter only; scripts change the font's own properties rather than
  // replacing it.
  auto with_font = [](TfsClassVariable* cls) {
    cls->AddProperty("Font", "TFont", SubObject(&TfsControlObj::font, false));
  };
  c = define("TLabel", "TGraphicControl");
  BagProperty(c, "Caption", "String", Variant(""));
  BagProperty(c, "Alignment", "TAlignment", Variant(0));
  BagProperty(c, "AutoSize", "Boolean", Variant(true));
  BagProperty(c, "WordWrap", "Boolean", Variant(false));
  with_font(c);

  c = define("TEdit", "TWinControl");
  BagProperty(c, "Text", "String", Variant(""));
  BagProperty(c, "MaxLength", "Integer", Variant(0));
  BagProperty(c, "ReadOnly", "Boolean", Variant(false));
  BagProperty(c, "PasswordChar", "Char", Variant(""));
  with_font(c);

  c = define("TMemo", "TWinControl");
  // The memo's Lines and the list and combo boxes' Items are the same strings field, made as a
  // plain string list with the class name TStrings.
  c->AddProperty("Lines", "TStrings", SubObject(&TfsControlObj::strings, true));
  BagProperty(c, "ReadOnly", "Boolean", Variant(false));
  BagProperty(c, "WordWrap", "Boolean", Variant(true));
  BagProperty(c, "ScrollBars", "TScrollStyle", Variant(0));
  with_font(c);

  c = define("TButton", "TWinControl");
  BagProperty(c, "Caption", "String", Variant(""));
  BagProperty(c, "ModalResult", "TModalResult", Variant(0));
  BagProperty(c, "Default", "Boolean", Variant(false));
  BagProperty(c, "Cancel", "Boolean", Variant(false));
  with_font(c);

  c = define("TCheckBox", "TWinControl");
  BagProperty(c, "Caption", "String", Variant(""));
  BagProperty(c, "Checked", "Boolean", Variant(false));
  BagProperty(c, "State", "TCheckBoxState", Variant(0));
  with_font(c);

  c = define("TRadioButton", "TWinControl");
  BagProperty(c, "Caption", "String", Variant(""));
  BagProperty(c, "Checked", "Boolean", Variant(false));
  with_font(c);

  c = define("TListBox", "TWinControl");
  c->AddProperty("Items", "TStrings", SubObject(&TfsControlObj::strings, true));
  // The default of -1 means no item is selected.
  BagProperty(c, "ItemIndex", "Integer", Variant(-1));
  with_font(c);

  c = define("TComboBox", "TWinControl");
  c->AddProperty("Items", "TStrings", SubObject(&TfsControlObj::strings, true));
  BagProperty(c, "ItemIndex", "Integer", Variant(-1));
  BagProperty(c, "Text", "String", Variant(""));
  with_font(c);

  c = define("TPanel", "TCustomControl");
  BagProperty(c, "Caption", "String", Variant(""));
  c = define("TGroupBox", "TCustomControl");
  BagProperty(c, "Caption", "String", Variant(""));

  c = define("TForm", "TWinControl");
  BagProperty(c, "Caption", "String", Variant(""));
  BagProperty(c, "ModalResult", "TModalResult", Variant(0));
  // The enumeration order makes 2 bsSizeable: bsNone is 0, bsSingle 1, bsSizeable 2.
  BagProperty(c, "BorderStyle", "TFormBorderStyle", Variant(2));
  BagProperty(c, "Position", "TPosition", Variant(0));
  BagProperty(c, "WindowState", "TWindowState", Variant(0));
  with_font(c);
  // The form's own ModalResult is read straight from the bag, and 0 (mrNone) comes back when it
  // was never set. Visible is left untouched.
  c->AddMethod("function ShowModal: Integer", [](TfsMethodCall& m) {
    auto& f = Control(m.instance, m.name);
    auto it = f.props.find("MODALRESULT");
    return it == f.props.end() ? Variant(0) : it->second;
  });
  // Close does the same as Hide: it sets Visible to False and nothing else.
  c->AddMethod("procedure Close", SetBool("VISIBLE", false));
}

}  // namespace lapora
