// The graphics, forms, dialogs and INI modules from scripts: constants and
// sets, bitmaps that really hold pixels, interactive calls that go on without
// waiting in a batch run, and INI files read and written on disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/format_settings.h"
#include "script/lib_library.h"
#include "script/script.h"

using namespace lapora;

namespace {

// Fixture with a scratch directory named from the process id and the test name. Its Run helper
// returns only the message on a runtime error, without R.
class Modules : public ::testing::Test {
 protected:
  void SetUp() override {
    ApplyRegionalSettings();
    fsRegisterStandardLibrary();
    dir = std::filesystem::temp_directory_path() /
          ("lapora_lib_modules_" + std::to_string(getpid()) + "_" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    // The sink is reset after each test because FormsAndDialogsDoNotWait installs one that
    // captures a local vector by reference, and that vector is gone once the test returns.
    fsSetMessageSink(nullptr);
  }
  std::string Run(const std::string& text) {
    TfsScript p;
    p.AddRTTI();
    p.SetVariable("Dir", Variant(dir.string() + "/"));
    p.SetText(text);
    if (!p.Compile()) return "COMPILE " + p.ErrorPosition + " " + p.ErrorMessage;
    try {
      p.Execute();
    } catch (const Exception& e) {
      return std::string("ERR ") + e.Message();
    }
    return p.GetVariable("R").ToString();
  }
  std::filesystem::path dir;
};

}  // namespace

TEST_F(Modules, GraphicsConstantsAndSets) {
  // AddRTTI is the only setup before Evaluate; no program text is set for these lone expressions.
  TfsScript s;
  s.AddRTTI();
  struct {
    const char* expr;
    long long value;
  } rows[] = {
      {"clRed", 0x0000FF},
      {"clNavy", 0x800000},
      {"clMoneyGreen", 0xC0DCC0},
      {"clNone", 0x1FFFFFFF},
      {"clDefault", 0x20000000},
      {"clScrollBar", -16777216},
      {"clBtnFace", -16777201},
      {"clMenuBar", -16777186},
      {"clHotLight", -16777190},
      {"fsStrikeout", 3},
      {"fpFixed", 2},
      {"psInsideFrame", 6},
      {"pmNotXor", 15},
      {"bsDiagCross", 7},
      {"mrYesToAll", 10},
      {"crHandPoint", -21},
      {"VK_F12", 123},
      {"mbHelp", 10},
      {"mtConfirmation", 3},
      {"dupError", 2},
  };
  // Values are compared as 64-bit integers, and the failing row's name is printed alongside.
  for (const auto& r : rows) EXPECT_EQ(s.Evaluate(r.expr).ToInt64(), r.value) << r.expr;

  // fsBold in Style gives -1 and fsItalic gives 0, and clRed reads as 255. Size 12 gives Height
  // -16, and Height -20 gives Size 15, a 4:3 ratio with the sign flipped. The default Name is
  // Arial. Assigning 0 to Style empties the set, so its Length is 0.
  EXPECT_EQ(
      Run("var f: TFont; R: String;\n"
          "begin\n"
          "  f := TFont.Create;\n"
          "  f.Style := [fsBold, fsUnderline]; f.Color := clRed; f.Size := 12;\n"
          "  R := BoolToStr(fsBold in f.Style) + BoolToStr(fsItalic in f.Style) + ' ' + IntToStr(f.Color)\n"
          "    + ' ' + IntToStr(f.Height) + ' ' + f.Name;\n"
          "  f.Height := -20; R := R + ' ' + IntToStr(f.Size);\n"
          "  f.Style := 0; R := R + IntToStr(Length(f.Style));\n"
          "  f.Free\n"
          "end."),
      "-10 255 -16 Arial 150");
}

TEST_F(Modules, BitmapCanvas) {
  // A new 10 by 5 bitmap is white, 16777215, and a pixel outside it such as x = 10 reads -1. The
  // line from (0,1) to (4,1) colours x = 3 blue but leaves the end point x = 4 white.
  // Rectangle(5,0,8,3) fills (6,1) with lime, while its corner (5,0) takes the blue pen. The huge
  // line, the ellipse and TextOut only need to finish without an error.
  EXPECT_EQ(
      Run("var b: TBitmap; R: String;\n"
          "begin\n"
          "  b := TBitmap.Create; b.Width := 10; b.Height := 5;\n"
          "  R := IntToStr(b.Canvas.Pixels[0, 0]) + ' ' + IntToStr(b.Canvas.Pixels[10, 0]);\n"
          "  b.Canvas.Pixels[2, 3] := clRed;\n"
          "  b.Canvas.Pen.Color := clBlue; b.Canvas.MoveTo(0, 1); b.Canvas.LineTo(4, 1);\n"
          "  R := R + ' ' + IntToStr(b.Canvas.Pixels[2, 3]) + ' ' + IntToStr(b.Canvas.Pixels[3, 1]) + ' ' +\n"
          "    IntToStr(b.Canvas.Pixels[4, 1]);\n"
          "  b.Canvas.Brush.Color := clLime; b.Canvas.Rectangle(5, 0, 8, 3);\n"
          "  R := R + ' ' + IntToStr(b.Canvas.Pixels[6, 1]) + ' ' + IntToStr(b.Canvas.Pixels[5, 0]);\n"
          "  b.Canvas.MoveTo(-100000000, -5); b.Canvas.LineTo(100000000, 2000000000);\n"
          "  b.Canvas.Ellipse(0, 0, 5, 5); b.Canvas.TextOut(1, 1, 'x');\n"
          "  b.Free\n"
          "end."),
      "16777215 -1 255 16711680 16777215 65280 16711680");
  // The message reports both sides of the refused size.
  EXPECT_EQ(Run("var b: TBitmap; begin b := TBitmap.Create; b.Width := 100000; b.Height := 100000 end."),
            "ERR Invalid picture size 100000 x 100000");
  // The canvas belongs to the bitmap, so freeing the bitmap makes c an invalid reference as well.
  EXPECT_EQ(Run("var b: TBitmap; c: TCanvas; begin b := TBitmap.Create; c := b.Canvas; b.Free; c.MoveTo(1, "
                "1) end."),
            "ERR Invalid object reference in 'MOVETO' (freed or unknown object)");
  // A pen style number outside the known ones raises an error naming the value and the property.
  EXPECT_EQ(Run("var p: TPen; begin p := TPen.Create; p.Style := 9 end."), "ERR Invalid value 9 for STYLE");
}

TEST_F(Modules, FormsAndDialogsDoNotWait) {
  std::vector<std::string> boxes;
  // The sink receives the text of each message box, so nothing waits for a user.
  fsSetMessageSink([&](const std::string& t) { boxes.push_back(t); });
  // The first ShowModal answers 0 without waiting, even though the button has mrOk, and leaves
  // Visible at -1. The second answers the form's ModalResult, mrCancel, printed as 2. Close sets
  // Visible to 0. MessageDlg answers 0, InputBox gives its default, and InputQuery answers 0 and
  // leaves v unchanged. Execute answers 0 and keeps FileName. Freeing the form frees e, which it
  // owns.
  EXPECT_EQ(Run("var f: TForm; e: TEdit; m: TMemo; b: TButton; R: String; v: String;\n"
                "begin\n"
                "  f := TForm.Create(nil); f.Caption := 'Ask';\n"
                "  e := TEdit.Create(f); e.Text := 'abc';\n"
                "  m := TMemo.Create(f); m.Lines.Add('one'); m.Lines.Add('two');\n"
                "  b := TButton.Create(f); b.ModalResult := mrOk;\n"
                "  R := IntToStr(f.ShowModal) + ' ' + e.Text + ' ' + m.Lines.CommaText + ' ' + "
                "BoolToStr(f.Visible);\n"
                "  f.ModalResult := mrCancel; R := R + IntToStr(f.ShowModal);\n"
                "  f.Close; R := R + BoolToStr(f.Visible) + ' ' + IntToStr(e.Font.Size);\n"
                "  R := R + ' ' + IntToStr(MessageDlg('Continue?', mtConfirmation, [mbYes, mbNo], 0));\n"
                "  R := R + ' ' + InputBox('Title', 'Name', 'guest');\n"
                "  v := 'keep'; R := R + ' ' + BoolToStr(InputQuery('Title', 'Name', v)) + v;\n"
                "  ShowMessage('done');\n"
                "  with TOpenDialog.Create(nil) do begin FileName := 'x.txt'; R := R + ' ' + "
                "BoolToStr(Execute) + FileName; Free end;\n"
                "  f.Free;\n"
                "  try R := R + e.Text except R := R + ' freed' end\n"
                "end."),
            "0 abc one,two -120 10 0 guest 0keep 0x.txt freed");
  // Only MessageDlg and ShowMessage reach the sink, in call order.
  EXPECT_EQ(boxes, (std::vector<std::string>{"Continue?", "done"}));
}

TEST_F(Modules, IniFiles) {
  const std::string file = (dir / "a.ini").string();
  {
    // Binary mode keeps the CR LF breaks, the comment line and the blanks around '=' exactly as
    // given.
    std::ofstream out(file, std::ios::binary);
    out << "; settings\r\n[Main]\r\nName = "
           "Lapora\r\nCount=12\r\nBad=1x\r\nOn=1\r\n\r\n[Dates]\r\nStart=17/08/2024\r\n";
  }
  // Section and key lookups ignore case, and the blanks around Lapora are trimmed. 1x is not a
  // number, so ReadInteger returns its default -1, and On=1 reads as True, -1. A missing section
  // yields def. ReadSections and ReadSection list names in file order. After
  // EraseSection('Dates'), SectionExists gives 0, while the new key is found, giving -1.
  EXPECT_EQ(Run("var ini: TIniFile; sl: TStringList; R: String;\n"
                "begin\n"
                "  ini := TIniFile.Create(Dir + 'a.ini'); sl := TStringList.Create;\n"
                "  R := ini.ReadString('main', 'NAME', '?') + ' ' + IntToStr(ini.ReadInteger('Main', "
                "'Count', 0)) +\n"
                "    ' ' + IntToStr(ini.ReadInteger('Main', 'Bad', -1)) + ' ' + "
                "BoolToStr(ini.ReadBool('Main', 'On', False)) +\n"
                "    ' ' + ini.ReadString('None', 'x', 'def') + ' ' + DateToStr(ini.ReadDate('Dates', "
                "'Start', 0));\n"
                "  ini.ReadSections(sl); R := R + ' ' + sl.CommaText;\n"
                "  ini.ReadSection('Main', sl); R := R + ' ' + sl.CommaText;\n"
                "  ini.WriteString('New', 'Key', 'v'); ini.WriteInteger('Main', 'Count', 13); "
                "ini.WriteFloat('New', 'F', 2.5);\n"
                "  ini.DeleteKey('Main', 'Bad'); ini.EraseSection('Dates');\n"
                "  R := R + ' ' + BoolToStr(ini.SectionExists('dates')) + BoolToStr(ini.ValueExists('new', "
                "'key'));\n"
                "  ini.Free; sl.Free\n"
                "end."),
            "Lapora 12 -1 -1 def 17/08/2024 Main,Dates Name,Count,Bad,On 0-1");
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  // The rewritten file drops the comment and the blanks, and Bad and the whole Dates section are
  // gone. Count is 13, New is appended with F written as 2,5, and each section is followed by an
  // empty line.
  EXPECT_EQ(ss.str(), "[Main]\r\nName=Lapora\r\nCount=13\r\nOn=1\r\n\r\n[New]\r\nKey=v\r\nF=2,5\r\n\r\n");

  // A memory INI file writes only on UpdateFile.
  EXPECT_EQ(Run("var ini: TMemIniFile; R: String;\n"
                "begin\n"
                "  ini := TMemIniFile.Create(Dir + 'b.ini'); ini.WriteBool('S', 'B', True);\n"
                "  R := BoolToStr(ini.ReadBool('S', 'B', False)) + ini.FileName;\n"
                "  ini.Free\n"
                "end."),
            "-1" + dir.string() + "/b.ini");
  // The file was neither created by Create nor by Free.
  EXPECT_FALSE(std::filesystem::exists(dir / "b.ini"));
  // An empty section name is refused before anything is stored.
  EXPECT_EQ(Run("var ini: TMemIniFile; begin ini := TMemIniFile.Create(Dir + 'c.ini'); ini.WriteString('', "
                "'k', 'v') end."),
            "ERR INI section and key names must not be empty");
  // The parent directories do not exist, so the write fails with a message starting with Cannot
  // create file.
  EXPECT_EQ(Run("var ini: TIniFile; begin ini := TIniFile.Create(Dir + 'no/such/dir.ini'); "
                "ini.WriteString('s', 'k', 'v') end.")
                .rfind("ERR Cannot create file", 0),
            0u);
}
