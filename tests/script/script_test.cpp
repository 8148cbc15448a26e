// Compiling and running PascalScript programs: results, side effects on host
// variables, compile errors with positions, run-time errors, host functions
// and classes registered by declaration strings.
#include "script/script.h"

#include <gtest/gtest.h>

#include "base/error.h"

using namespace lapora;

namespace {

// Test helper holding one script with the RTTI library added and the text set. Compile returns
// success. Error joins position and message, e.g. "1:32 Undeclared identifier: 'Fact'".
struct Program {
  TfsScript s;
  explicit Program(const std::string& text) {
    s.AddRTTI();
    s.SetText(text);
  }
  bool Compile() { return s.Compile(); }
  std::string Error() const { return s.ErrorPosition + " " + s.ErrorMessage; }
};

// Runs a program and answers the value of its variable R.
Variant RunR(const std::string& text) {
  Program p(text);
  // Compile failures become a string Variant with a "COMPILE " prefix, so the tables can compare
  // them like ordinary results. Run-time exceptions from Execute are not caught here; they pass to
  // the caller.
  if (!p.Compile()) return Variant("COMPILE " + p.Error());
  p.s.Execute();
  return p.s.GetVariable("R");
}

}  // namespace

TEST(Script, Programs) {
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {
      {"var R: Integer; begin R := 1 + 2 * 3 end.", "7"},
      {"var R, i: Integer; begin for i := 1 to 10 do R := R + i end.", "55"},
      {"var R, i: Integer; begin for i := 5 to 1 do R := R + 1 end.", "0"},
      {"var R, i: Integer; begin for i := 1 to 3 do begin i := 10; R := R + 1 end end.", "3"},
      {"var R, i: Integer; begin for i := 3 downto 1 do R := R * 10 + i end.", "321"},
      {"var R: Integer; begin while R < 100 do begin R := R + 7; if R > 50 then break end end.", "56"},
      {"var R, i: Integer; begin repeat i := i + 1; if i mod 2 = 0 then continue; R := R + i until i >= 9 "
       "end.",
       "25"},
      {"function F(n: Integer): Integer; begin if n < 2 then Result := n else Result := F(n - 1) + F(n - 2) "
       "end;"
       "var R: Integer; begin R := F(15) end.",
       "610"},
      {"var R: Integer; begin R := Fact(6) end. ", "COMPILE 1:32 Undeclared identifier: 'Fact'"},
      {"var R: Integer; begin R := Twice(4) end; function Twice(x: Integer): Integer; begin Result := x * 2 "
       "end;",
       "COMPILE 1:40 '.' expected"},
      {"function Twice(x: Integer): Integer; begin Result := Later(x) end; "
       "function Later(x: Integer): Integer; begin Result := x * 2 end; var R: Integer; begin R := Twice(4) "
       "end.",
       "8"},
      {"procedure Inc2(var x: Integer); begin x := x + 2 end; var R: Integer; begin R := 1; Inc2(R); Inc2(R) "
       "end.",
       "5"},
      {"var R: String; begin R := 'ab'; R := R + 'c'; R[1] := 'X' end.", "Xbc"},
      {"var R: Variant; begin case 4 of 1: R := 'one'; 3..5: R := 'mid' else R := 'other' end end.", "mid"},
      {"var R: Variant; begin case 9 of 1: R := 'one'; 3..5: R := 'mid' else R := 'other' end end.", "other"},
      {"var R: String; begin try R := 'a'; R := R + IntToStrX(1) except R := ExceptionMessage end end.",
       "COMPILE 1:54 Undeclared identifier: 'IntToStrX'"},
      {"var R: String; i: Integer; begin try i := 0; i := 5 div i except R := ExceptionClassName + ': ' + "
       "ExceptionMessage end end.",
       "EDivByZero: Division by zero"},
      {"var R: Integer; procedure P; begin try R := 1; exit; R := 2 finally R := R + 10 end; R := 100 end; "
       "begin P end.",
       "11"},
      {"var R: Integer; i: Integer; begin for i := 1 to 5 do try if i = 3 then break finally R := R + 1 end "
       "end.",
       "3"},
      {"const K = 6 * 7; var R: Integer; begin R := K end.", "42"},
      {"var R: Integer = 5; begin R := R * 2 end.", "10"},
      {"var A: array[1..3] of Integer; R, i: Integer; begin for i := 1 to 3 do A[i] := i * i; R := A[1] + "
       "A[2] + "
       "A[3] end.",
       "14"},
      {"var A: array[2, 3] of Variant; R: Variant; begin A[1, 2] := 'x'; R := A[1, 2] end.", "x"},
      {"var R: Boolean; x: Variant; begin x := Null; R := (x <> Null) and (x > 5) end.", "False"},
      {"var R: Boolean; begin R := 4 in [1, 3..5] end.", "True"},
      {"var R: Boolean; begin R := 2 in [1, 3..5] end.", "False"},
      {"var R: Integer; begin R := 2.5 end.", "COMPILE 1:23 Incompatible types: 'Integer', 'Extended'"},
      {"var R: Variant; begin R := 'a' * 2 end.", "COMPILE 1:33 Incompatible types"},
      {"var R: Integer; begin R := 1; R := ; end.", "COMPILE 1:36 Expression expected"},
      {"var R: Integer; R: String; begin end.", "COMPILE 1:18 Identifier redeclared: 'R'"},
      {"var R: TNoSuchClass; begin end.", "COMPILE 1:20 Unknown type: 'TNoSuchClass'"},
      {"var R: Integer; begin True := 1 end.", "COMPILE 1:23 Left side cannot be assigned to"},
      {"var R: Double; begin for R := 1 to 2 do ; end.", "2"},
      {"var R: Float; begin end.", "COMPILE 1:13 Unknown type: 'Float'"},
      {"var R: String; i: String; begin for i := 1 to 2 do ; end.",
       "COMPILE 1:38 For loop variable must be numeric variable"},
      {"procedure P(a, b: Integer); begin end; var R: Integer; begin P(1) end.",
       "COMPILE 1:63 Not enough actual parameters"},
      {"procedure P(a: Integer); begin end; var R: Integer; begin P(1, 2) end.",
       "COMPILE 1:60 Too many actual parameters"},
      {"procedure P(a: Integer; b: String = 'd'); begin R := b end; var R: String; begin P(1) end.",
       "COMPILE 1:50 Undeclared identifier: 'R'"},
      {"var R: String; procedure P(a: Integer; b: String = 'd'); begin R := b end; begin P(1) end.", "d"},
      {"var R: Integer; function G: Integer; var k: Integer; begin k := 3; Result := k end; "
       "begin R := G + G end.",
       "6"},
  };
  // Each row's result is compared as text. The streamed program text identifies the failing row.
  for (const auto& c : cases) EXPECT_EQ(RunR(c.text).ToString(), c.result) << c.text;
}

// Every program must compile. The error has to come from Execute, and only its message is
// compared. Unbounded recursion is stopped by a limit on nested calls, not by the host stack.
TEST(Script, RunTimeErrors) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"var i: Integer; begin i := 0; i := 1 div i end.", "Division by zero"},
      {"var x: Variant; begin x := 0; x := 1 / x end.", "Floating point division by zero"},
      {"var x: Variant; begin x := 0.0; x := x / x end.", "Invalid floating point operation"},
      {"var x: Variant; i: Integer; begin x := 'abc'; i := x end.",
       "Could not convert variant of type (String) into type (Int64)"},
      {"var x: Variant; begin x := 'abc'; x := x - 1 end.",
       "Could not convert variant of type (String) into type (Double)"},
      {"var s: String; begin s := 'ab'; s := s[3] end.", "String index out of bounds"},
      {"function F(n: Integer): Integer; begin Result := F(n + 1) end; begin F(1) end.",
       "Stack overflow: more than 1000 nested calls"},
  };
  for (const auto& c : cases) {
    Program p(c.text);
    // ASSERT stops the test here, because running a program that failed to compile would make the
    // message check meaningless.
    ASSERT_TRUE(p.Compile()) << c.text << " " << p.Error();
    try {
      p.s.Execute();
      // Reached only when Execute returned normally, which counts as a failure for these programs.
      ADD_FAILURE() << "no error: " << c.text;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message) << c.text;
    }
  }
}

// Checks each expression's value and its Variant type. 2147483647 + 1 widens to Int64, string
// comparison is case-sensitive ('A' < 'a' is True, 'abc' = 'ABC' is False), and a Double product
// such as 2 * 1.5 stays Double even when whole.
TEST(Script, Expressions) {
  struct Case {
    const char* expr;
    const char* value;
    VarType type;
  } cases[] = {
      {"1 + 2 * 3", "7", VarType::Integer},
      {"(1 + 2) * 3", "9", VarType::Integer},
      {"7 div 2", "3", VarType::Integer},
      {"7 mod 3", "1", VarType::Integer},
      {"7 / 2", "3.5", VarType::Double},
      {"2 - 3 - 4", "-5", VarType::Integer},
      {"-2 * 3", "-6", VarType::Integer},
      {"1 shl 4", "16", VarType::Integer},
      {"256 shr 4", "16", VarType::Integer},
      {"5 and 3", "1", VarType::Integer},
      {"5 or 3", "7", VarType::Integer},
      {"5 xor 3", "6", VarType::Integer},
      {"not 0", "-1", VarType::Integer},
      {"not True and False", "False", VarType::Boolean},
      {"True xor True", "False", VarType::Boolean},
      {"'A' < 'a'", "True", VarType::Boolean},
      {"'abc' = 'ABC'", "False", VarType::Boolean},
      {"'ab' + 'c'", "abc", VarType::String},
      {"2147483647 + 1", "2147483648", VarType::Int64},
      {"1.5 + 2", "3.5", VarType::Double},
      {"2 * 1.5", "3", VarType::Double},
      {"$FF", "255", VarType::Integer},
      {"1 <> 2", "True", VarType::Boolean},
      {"3 >= 3", "True", VarType::Boolean},
      {"Null = Null", "True", VarType::Boolean},
      {"'10' + 'x' = '10x'", "True", VarType::Boolean},
  };
  TfsScript s;
  s.AddRTTI();
  for (const auto& c : cases) {
    const Variant v = s.Evaluate(c.expr);
    EXPECT_FALSE(s.EvaluationRaisedError) << c.expr << ": " << v.ToString();
    // Double results are compared as numbers because their text form depends on the decimal
    // separator in effect, which the system-function tests show as a comma.
    if (c.type == VarType::Double)
      EXPECT_EQ(v.ToDouble(), std::stod(c.value)) << c.expr;
    else
      EXPECT_EQ(v.ToString(), c.value) << c.expr;
    EXPECT_EQ(v.Type(), c.type) << c.expr;
  }
  // An incomplete expression does not throw. The flag is set, and the value carries the parser's
  // message instead of a result.
  const Variant err = s.Evaluate("1 +");
  EXPECT_TRUE(s.EvaluationRaisedError);
  EXPECT_EQ(err.ToString(), "';' expected");  // the dangling "+" is dropped
}

TEST(Script, HostVariablesFunctionsAndProcedures) {
  TfsScript s;
  s.AddRTTI();
  // Host variables registered here are shared with the script. The script's AddTo changes Total,
  // and the host reads the new value back.
  s.AddVariable("Total", "Integer", Variant(0));
  std::vector<std::string> seen;
  // A host function registered from a declaration string, with the handler, then a category and a
  // description. The script calls it in lower case, and the handler sees the name upper-cased,
  // "TERBILANGID". WithCurr defaults to True, so a call that omits it gets the " rupiah" suffix.
  s.AddMethod(
      "function TerbilangId(N : Double; WithCurr : boolean = True) : String",
      [&](TfsMethodCall& c) {
        seen.push_back(c.name);
        return Variant(c[0].ToString() + (c[1].ToBool() ? " rupiah" : ""));
      },
      "Terbilang", "Fungsi terbilang dalam bahasa Indonesia");
  // The declaration's trailing semicolon is accepted.
  s.AddMethod("function TerbilangEn(N : Double; WithCurr : boolean = True) : String;",
              [](TfsMethodCall& c) { return Variant(c[0].ToString() + "!"); });
  // Both parameters are declared var, so swapping the call's argument slots writes back into the
  // script's a and b. After the swap, a holds "2" and b holds "1500 rupiah".
  s.AddMethod("procedure Swap(var a, b: Variant)", [](TfsMethodCall& c) {
    std::swap(c[0], c[1]);
    return Variant();
  });
  s.SetText(
      "var a, b: Variant;\n"
      "procedure AddTo(n: Integer); begin Total := Total + n end;\n"
      "function Twice(x: Integer): Integer; begin Result := x * 2 end;\n"
      "begin\n"
      "  a := terbilangid(1500); b := TerbilangId(2, False);\n"
      "  Swap(a, b);\n"
      "  AddTo(5)\n"
      "end.");
  ASSERT_TRUE(s.Compile()) << s.ErrorPosition << " " << s.ErrorMessage;
  s.Execute();
  EXPECT_EQ(s.GetVariable("a").ToString(), "2");
  EXPECT_EQ(s.GetVariable("b").ToString(), "1500 rupiah");
  EXPECT_EQ(s.GetVariable("Total").ToInt(), 5);
  // The handler ran once for each of the two calls in the script.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "TERBILANGID");

  // After Execute, script routines stay callable from the host. An unknown name answers Null
  // rather than throwing.
  EXPECT_EQ(s.CallFunction("Twice", {Variant(21)}).ToInt(), 42);
  s.CallFunction("AddTo", {Variant(10)});
  EXPECT_EQ(s.GetVariable("Total").ToInt(), 15);
  EXPECT_TRUE(s.CallFunction("NoSuchProc", {}).IsNull());
  // Evaluate sees both the script's functions and the host variable: Twice(15) + 1 = 31.
  EXPECT_EQ(s.Evaluate("Twice(Total) + 1").ToInt(), 31);
  EXPECT_EQ(s.Evaluate("TerbilangEn(3)").ToString(), "3!");

  VariantArray args{Variant(1), Variant(2)};
  TfsScript v;
  v.SetText("procedure Sw(var a: Integer; b: Integer); begin a := a + b; b := 0 end; begin end.");
  ASSERT_TRUE(v.Compile());
  // CallFunction1 writes var parameters back into the caller's array: a becomes 1 + 2 = 3. The
  // value parameter b keeps 2 even though the body sets it to 0.
  v.CallFunction1("Sw", args);
  EXPECT_EQ(args[0].ToInt(), 3);
  EXPECT_EQ(args[1].ToInt(), 2);  // not a var parameter
}

namespace {

// The host object behind Shape1. items starts with three entries, so only indexes 0 to 2 are
// valid, and at() throws for any other.
struct Shape {
  std::string name;
  double width = 0;
  std::vector<int> items{10, 20, 30};
};

}  // namespace

TEST(Script, HostClasses) {
  TfsScript s;
  s.AddRTTI();
  // TShape inherits Name from TShapeBase. This lets the script use Shape1.Name and makes "Shape1
  // is TShapeBase" true.
  TfsClassVariable* base = s.AddClass("TShapeBase", "");
  base->AddProperty(
      "Name", "String",
      [](void* o, TfsClassVariable*, const std::string&) { return Variant(static_cast<Shape*>(o)->name); },
      [](void* o, TfsClassVariable*, const std::string&, const Variant& v) {
        static_cast<Shape*>(o)->name = v.ToString();
      });
  TfsClassVariable* cls = s.AddClass("TShape", "TShapeBase");
  cls->AddProperty(
      "Width", "Extended",
      [](void* o, TfsClassVariable*, const std::string&) { return Variant(static_cast<Shape*>(o)->width); },
      [](void* o, TfsClassVariable*, const std::string&, const Variant& v) {
        static_cast<Shape*>(o)->width = v.ToDouble();
      });
  cls->AddMethod("function Area(h: Extended): Extended", [](TfsMethodCall& c) {
    return Variant(static_cast<Shape*>(c.instance)->width * c[0].ToDouble());
  });
  // One handler serves both reading and writing the default property, told apart by the call name
  // "ITEMS.SET". On a set, c[0] is the index and c[1] the value. Shape1[1] := Shape1[0] +
  // Shape1.Items[2] stores 10 + 30 = 40.
  cls->AddDefaultProperty("Items", "Integer", "Integer", [](TfsMethodCall& c) {
    auto* sh = static_cast<Shape*>(c.instance);
    if (c.name == "ITEMS.SET") {
      sh->items.at(static_cast<std::size_t>(c[0].ToInt())) = c[1].ToInt();
      return Variant();
    }
    return Variant(sh->items.at(static_cast<std::size_t>(c[0].ToInt())));
  });
  Shape shape;
  s.AddObject("Shape1", &shape, "TShape");
  // The resolver answers "TShape" only for this object's address. It is cleared at the end of the
  // test because the lambda refers to a local that will no longer exist.
  fsSetObjectClassResolver([&](void* o) { return o == &shape ? std::string("TShape") : std::string(); });
  s.SetText(
      "var a: Extended; n: Integer; b: Boolean;\n"
      "begin\n"
      "  Shape1.Width := 2.5; Shape1.Name := 'box';\n"
      "  a := Shape1.Area(4);\n"
      "  Shape1[1] := Shape1[0] + Shape1.Items[2];\n"
      "  with Shape1 do Name := Name + '!';\n"
      "  b := Shape1 is TShapeBase\n"
      "end.");
  ASSERT_TRUE(s.Compile()) << s.ErrorPosition << " " << s.ErrorMessage;
  s.Execute();
  EXPECT_EQ(shape.width, 2.5);
  EXPECT_EQ(shape.name, "box!");
  // Area multiplies the width set by the script by its argument: 2.5 × 4 = 10.
  EXPECT_EQ(s.GetVariable("a").ToDouble(), 10.0);
  EXPECT_EQ(shape.items[1], 40);
  EXPECT_TRUE(s.GetVariable("b").ToBool());

  // The same script object is recompiled with new text. An unknown member is a compile error,
  // reported at the column just past "Nope".
  s.SetText("begin Shape1.Nope := 1 end.");
  EXPECT_FALSE(s.Compile());
  EXPECT_EQ(s.ErrorMessage, "Undeclared identifier: 'Nope'");
  EXPECT_EQ(s.ErrorPosition, "1:18");
  fsSetObjectClassResolver(nullptr);
}

TEST(Script, Declarations) {
  TfsScript s;
  s.AddRTTI();
  s.AddConst("Big", "Integer", Variant(99));
  // The declaration reader resolves defaults as it parses. Big comes from the constant registered
  // above (99), an unknown name gives Null, and an empty string default still makes the parameter
  // optional.
  const TfsDeclaration d = fsReadDeclaration(
      "function F(const a, b: Integer; var c: String; d: Extended = -1.5; e: String = ''; f: Integer = Big; "
      "g: "
      "Variant = Unknown): Boolean;",
      &s);
  EXPECT_TRUE(d.is_function);
  EXPECT_EQ(d.name, "F");
  EXPECT_EQ(d.result_type, "Boolean");
  ASSERT_EQ(d.params.size(), 7u);
  EXPECT_FALSE(d.params[0].is_var);
  EXPECT_TRUE(d.params[2].is_var);
  EXPECT_EQ(d.params[3].default_value.ToDouble(), -1.5);
  EXPECT_TRUE(d.params[4].is_optional);
  EXPECT_EQ(d.params[4].default_value.ToString(), "");
  EXPECT_EQ(d.params[5].default_value.ToInt(), 99);
  EXPECT_TRUE(d.params[6].default_value.IsNull());
  const TfsDeclaration m =
      fsReadDeclaration("macrofunction IIF(Expr: Boolean; TrueValue, FalseValue: Variant): Variant", &s);
  EXPECT_TRUE(m.is_macro);
  EXPECT_TRUE(m.is_function);
  // A text starting with an unknown kind, or a parameter without its colon, is rejected by
  // throwing.
  EXPECT_THROW(fsReadDeclaration("variable X", &s), Exception);
  EXPECT_THROW(fsReadDeclaration("function F(a Integer): Integer", &s), Exception);
}

TEST(Script, UnitsEventsAndScopes) {
  TfsScript s;
  s.AddRTTI();
  // The loader answers true for every name, giving empty text for any unit except "lib".
  s.OnGetUnit = [](const std::string& name, std::string& text) {
    text = name == "lib" ? "function Sq(x: Integer): Integer; begin Result := x * x end; begin end." : "";
    return true;
  };
  std::vector<std::string> lines;
  s.OnRunLine = [&](TfsScript*, const std::string& unit, const std::string& pos) {
    lines.push_back(unit + "@" + pos);
  };
  // Reads of Magic go through this callback. The script sees 7 although the variable was
  // registered with 0, so Sq(Magic) = 49.
  s.OnGetVarValue = [](const std::string& name, TfsVarType, const Variant&) {
    return name == "Magic" ? Variant(7) : Variant();
  };
  s.AddVariable("Magic", "Integer", Variant(0));
  // A macrofunction receives its argument's source text, spacing included, instead of its value:
  // "r  +  1".
  s.AddMethod("macrofunction Src(e: Variant): String", [](TfsMethodCall& c) { return c[0]; });
  s.AddMethod("procedure Stop", [](TfsMethodCall& c) {
    c.script->Terminate();
    return Variant();
  });
  s.SetText(
      "uses 'lib';\n"
      "var r: Integer; t: String;\n"
      "begin\n"
      "  r := Sq(Magic);\n"
      "  t := Src(r  +  1);\n"
      "  Stop;\n"
      "  r := 0\n"
      "end.");
  ASSERT_TRUE(s.Compile()) << s.ErrorPosition << " " << s.ErrorMessage;
  s.Execute();
  EXPECT_EQ(s.GetVariable("r").ToInt(), 49);
  EXPECT_EQ(s.GetVariable("t").ToString(), "r  +  1");
  EXPECT_EQ(lines, (std::vector<std::string>{"@4:3", "lib@1:41", "@5:3", "@6:3"}));

  // Evaluate sees the script's items and switches line events off.
  lines.clear();
  // 49 × 49 + 7: Evaluate uses the compiled script's r and Sq, while the empty lines vector shows
  // no line events were raised.
  EXPECT_EQ(s.Evaluate("Sq(r) + Magic").ToInt(), 49 * 49 + 7);
  EXPECT_TRUE(lines.empty());

  // Items registered for one owner go with ClearItems(owner).
  int owner;
  // Items added while AddedBy is set are tagged with that owner. ClearItems(&owner) then removes
  // only those, leaving Magic in place.
  s.AddedBy = &owner;
  s.AddVariable("Temp", "Integer", Variant(1));
  s.AddedBy = nullptr;
  s.ClearItems(&owner);
  EXPECT_EQ(s.Find("Temp"), nullptr);
  EXPECT_NE(s.Find("Magic"), nullptr);
}

TEST(Script, CompileErrorsInUnitsAndHostileScripts) {
  TfsScript s;
  s.OnGetUnit = [](const std::string&, std::string& text) {
    text = "begin x := 1 end.";
    return true;
  };
  s.SetText("uses 'u1'; begin end.");
  // The error is reported against the unit that caused it: ErrorUnit names it, and the position is
  // within that unit's text.
  EXPECT_FALSE(s.Compile());
  EXPECT_EQ(s.ErrorMessage, "Undeclared identifier: 'x'");
  EXPECT_EQ(s.ErrorUnit, "u1");
  EXPECT_EQ(s.ErrorPosition, "1:8");

  // A long operator chain is refused before it can exhaust the stack.
  std::string chain = "var r: Integer; begin r := 1";
  // A chain of 100000 additions is refused at compile time with a message, not by exhausting the
  // stack.
  for (int i = 0; i < 100000; ++i) chain += "+1";
  chain += " end.";
  TfsScript c;
  c.SetText(chain);
  EXPECT_FALSE(c.Compile());
  EXPECT_EQ(c.ErrorMessage, "Expression too complex");

  // A 1 MB script reads and compiles.
  std::string big = "var r: Integer;\r\nbegin\r\n";
  while (big.size() < (1u << 20)) big += "  r := r + 1; if r > 5 then r := r - 1;\r\n";
  big += "end.";
  TfsScript b;
  b.SetText(big);
  EXPECT_TRUE(b.Compile()) << b.ErrorMessage;
  b.Execute();
  EXPECT_EQ(b.GetVariable("r").ToInt(), 5);

  // Repeated compile-run-destroy cycles keep no state behind.
  for (int i = 0; i < 50; ++i) {
    TfsScript t;
    t.AddRTTI();
    t.SetText("function F(n: Integer): String; begin Result := 'x' + IntToHex(n) end; begin end.");
    // The first text is expected to fail. Clear then lets the same object compile and run a valid
    // text, repeated 50 times.
    EXPECT_FALSE(t.Compile());
    t.Clear();
    t.SetText(
        "function F(n: String): String; begin Result := n + n end; var v: Variant; begin v := F('ab') end.");
    EXPECT_TRUE(t.Compile());
    t.Execute();
  }
}

TEST(Script, HostEvents) {
  TfsScript s;
  s.AddRTTI();
  TfsEventHandler* stored = nullptr;
  int sets = 0;
  TfsClassVariable* cls = s.AddClass("TButton", "");
  // The setter receives the event name upper-cased and the handler bound to the script procedure.
  // It runs once for each accepted assignment.
  cls->AddEvent("OnClick", [&](void*, TfsClassVariable*, const std::string& name, TfsEventHandler* h) {
    EXPECT_EQ(name, "ONCLICK");
    stored = h;
    ++sets;
  });
  int button = 0;
  s.AddObject("Button1", &button, "TButton");
  s.AddVariable("Count", "Integer", Variant(0));
  s.SetText(
      "procedure Click(Sender: Variant; var Handled: Boolean); begin Handled := True; Count := Count + 1 "
      "end;\n"
      "procedure Bind(n: String); begin Button1.OnClick := n end;\n"
      "begin Button1.OnClick := 'Click' end.");
  ASSERT_TRUE(s.Compile()) << s.ErrorPosition << " " << s.ErrorMessage;
  s.Execute();
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->Instance(), &button);
  VariantArray args{Variant::FromObject(&button), Variant(false)};
  // Fire runs the script procedure. Its var parameter Handled is written back into args[1], and
  // Count grows to 1.
  stored->Fire(args);
  EXPECT_TRUE(args[1].ToBool());
  EXPECT_EQ(s.GetVariable("Count").ToInt(), 1);
  // Assigning '0' unbinds the event, which reaches the setter as a null handler.
  s.CallFunction("Bind", {Variant("0")});
  EXPECT_EQ(stored, nullptr);
  try {
    // A name that is not a procedure is refused before the setter runs. That is why sets stays at
    // 2: the first binding plus the unbinding.
    s.CallFunction("Bind", {Variant("Count")});
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Event handler must be a procedure");
  }
  EXPECT_EQ(sets, 2);
}
