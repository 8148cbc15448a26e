// Any byte sequence read as a PascalScript program gives a tree or a
// positioned error; the tree always writes back as a readable document, and
// compiling the text gives a program or a positioned error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "script/il_parser.h"
#include "script/script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lapora;
  const std::string text(reinterpret_cast<const char*>(data), size);
  TfsILParser p;
  p.OnGetUnit = [](const std::string& name, std::string& unit) {
    unit = name.size() < 3 ? "uses '" + name + "x'; begin end." : "begin end.";
    return true;
  };
  p.SelectLanguage("PascalScript");
  try {
    if (p.BuildSyntaxTree(text)) {
      TfsXMLDocument copy;
      copy.LoadFromString(p.Tree().SaveToString());
    } else if (!p.ErrorMessage.empty() && p.ErrorPosition.empty()) {
      __builtin_trap();
    }
  } catch (const Exception&) {
    // "Language '...' not found" from a #language line is a clean answer.
  }
  // The same text compiled into a program: a program or a positioned error.
  try {
    TfsScript script;
    script.AddRTTI();
    script.SetText(text);
    if (!script.Compile() && !script.ErrorMessage.empty() && script.ErrorPosition.empty()) __builtin_trap();
  } catch (const Exception&) {
  }
  return 0;
}
