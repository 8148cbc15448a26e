// The dialogs module. A batch run never waits for a person: message boxes
// write their text to the message sink and answer mrNone, InputBox answers
// its default, InputQuery answers False and leaves the value alone, and the
// file, font and colour dialogs answer False from Execute.
#include "script/lib_classes.h"
#include "script/lib_library.h"

namespace lapora {

namespace {

// One host class serves every dialog; the class name handed to the constructor is what tells a
// TOpenDialog from a TColorDialog. The fields only hold what scripts assign, since Execute never
// reads them.
class TfsDialogObj : public TfsComponentObj {
 public:
  TfsDialogObj(void* owner_ref, std::string class_name) : TfsComponentObj(owner_ref, std::move(class_name)) {}
  std::string file_name, filter, initial_dir, default_ext, title;
  int filter_index = 1, color = 0;
};

// The field is a template argument rather than a capture, so each instantiation makes capture-free
// getter and setter lambdas. The getter copies the field into a Variant, and the setter converts
// any assigned value with ToString.
template <std::string TfsDialogObj::*F>
void StringProperty(TfsClassVariable* c, const char* name) {
  c->AddProperty(
      name, "String",
      [](void* o, TfsClassVariable*, const std::string& n) {
        return Variant(fslib::Cast<TfsDialogObj>(o, n).*F);
      },
      [](void* o, TfsClassVariable*, const std::string& n, const Variant& v) {
        fslib::Cast<TfsDialogObj>(o, n).*F = v.ToString();
      });
}

}  // namespace

void fsAddDialogsModule(TfsScript& s) {
  s.AddEnum("TMsgDlgType", "mtWarning, mtError, mtInformation, mtConfirmation, mtCustom");
  s.AddEnumSet(
      "TMsgDlgButtons",
      "mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp");

  // Only Msg reaches the sink; DlgType, Buttons and HelpCtx are accepted and ignored.
  s.AddMethod(
      "function MessageDlg(Msg: string; DlgType: TMsgDlgType; Buttons: TMsgDlgButtons; HelpCtx: Longint): "
      "Integer",
      [](TfsMethodCall& c) {
        fsShowMessageBox(c[0].ToString());
        return Variant(0);  // mrNone: no button was pressed
      },
      "ctOther");
  // The answer is the third argument, ADefault, converted to a string.
  s.AddMethod(
      "function InputBox(ACaption, APrompt, ADefault: string): string",
      [](TfsMethodCall& c) { return Variant(c[2].ToString()); }, "ctOther");
  // Value is never written, so a script's variable keeps whatever it held before the call.
  s.AddMethod(
      "function InputQuery(ACaption, APrompt: string; var Value: string): Boolean",
      [](TfsMethodCall&) { return Variant(false); }, "ctOther");

  // The class name is a string literal with static lifetime, so capturing the pointer is enough.
  // The first constructor argument becomes the owner that the component base class records.
  auto ctor = [](const char* cls) {
    return [cls](TfsMethodCall& m) { return fslib::Ref(fslib::Make<TfsDialogObj>(m[0].ToObject(), cls)); };
  };
  TfsClassVariable* c = s.AddClass("TCommonDialog", "TComponent");
  // Self is still called so that Execute on something that is not a live dialog goes through the
  // same check as the other members before answering False.
  c->AddMethod("function Execute: Boolean", [](TfsMethodCall& m) {
    fslib::Self<TfsDialogObj>(m);
    return Variant(false);
  });

  // The second character picks the ancestor: 'O' gives TOpenDialog under TCommonDialog, and 'S'
  // gives TSaveDialog under TOpenDialog.
  for (const char* name : {"TOpenDialog", "TSaveDialog"}) {
    c = s.AddClass(name, name[1] == 'O' ? "TCommonDialog" : "TOpenDialog");
    c->AddConstructor("constructor Create(AOwner: TComponent)", ctor(name));
    // TSaveDialog gets only its constructor here; the file properties are registered once on
    // TOpenDialog, its ancestor.
    if (name[1] != 'O') continue;
    StringProperty<&TfsDialogObj::file_name>(c, "FileName");
    StringProperty<&TfsDialogObj::filter>(c, "Filter");
    StringProperty<&TfsDialogObj::initial_dir>(c, "InitialDir");
    StringProperty<&TfsDialogObj::default_ext>(c, "DefaultExt");
    StringProperty<&TfsDialogObj::title>(c, "Title");
    c->AddProperty(
        "FilterIndex", "Integer",
        [](void* o, TfsClassVariable*, const std::string& n) {
          return Variant(fslib::Cast<TfsDialogObj>(o, n).filter_index);
        },
        [](void* o, TfsClassVariable*, const std::string& n, const Variant& v) {
          fslib::Cast<TfsDialogObj>(o, n).filter_index = v.ToInt();
        });
  }
  // The font and print dialogs add nothing beyond their constructors and the inherited Execute.
  c = s.AddClass("TFontDialog", "TCommonDialog");
  c->AddConstructor("constructor Create(AOwner: TComponent)", ctor("TFontDialog"));
  c = s.AddClass("TColorDialog", "TCommonDialog");
  c->AddConstructor("constructor Create(AOwner: TComponent)", ctor("TColorDialog"));
  c->AddProperty(
      "Color", "TColor",
      [](void* o, TfsClassVariable*, const std::string& n) {
        return Variant(fslib::Cast<TfsDialogObj>(o, n).color);
      },
      [](void* o, TfsClassVariable*, const std::string& n, const Variant& v) {
        // The colour is stored as a plain integer through ToInt, with no range check.
        fslib::Cast<TfsDialogObj>(o, n).color = v.ToInt();
      });
  c = s.AddClass("TPrintDialog", "TCommonDialog");
  c->AddConstructor("constructor Create(AOwner: TComponent)", ctor("TPrintDialog"));
}

}  // namespace lapora
