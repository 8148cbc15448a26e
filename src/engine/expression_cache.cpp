/*
 * Compiles each distinct expression text once into a wrapper function of the cache's own script
 * and calls it on every later evaluation. Wrap writes the function source in the script's syntax;
 * Calc looks the text up, compiles on a miss, then calls the function with the report script's
 * main-program flag cleared for the call and restored afterwards. A failed compile removes only
 * the items it added, so functions compiled earlier stay callable.
 */
#include "engine/expression_cache.h"

#include "base/error.h"
#include "base/strings.h"

namespace lapora {
namespace {

// Owner mark of the items of a function being compiled: a failed compile
// removes exactly those.
const char kPending = 0;

// Language names compare without case; any other name gets the Pascal form. For name fr3f0 and
// text 1+2, C++Script gives "Variant fr3f0() { return 1+2; } {}".
std::string Wrap(std::string_view language, const std::string& name, std::string_view text) {
  std::string s;
  s.reserve(text.size() + 64);
  if (SameText(language, "C++Script")) {
    s.append("Variant ").append(name).append("() { return ").append(text).append("; } {}");
  } else if (SameText(language, "BasicScript")) {
    s.append("function ").append(name).append("\r\nreturn ").append(text).append("\r\nend function");
  } else if (SameText(language, "JScript")) {
    s.append("function ").append(name).append("() { return ").append(text).append("; }");
  } else {
    s.append("function ")
        .append(name)
        .append(": Variant; begin Result := ")
        .append(text)
        .append(" end; begin end.");
  }
  return s;
}

}  // namespace

TfrxExpressionCache::TfrxExpressionCache() {
  script_.ExtendedCharset = true;
  script_.AddRTTI();
}

void TfrxExpressionCache::Clear() {
  functions_.clear();
  script_.Clear();
}

Variant TfrxExpressionCache::Calc(std::string_view expression, TfsScript* parent, std::string& error) {
  error.clear();
  script_.Parent = parent;
  TfsProcVariable* fn = nullptr;
  if (auto it = functions_.find(expression); it != functions_.end()) {
    fn = it->second;
  } else {
    // A failed compile adds no entry, so the next text compiles under the same name.
    const std::string name = "fr3f" + std::to_string(functions_.size());
    script_.SetText(Wrap(script_.SyntaxType, name, expression));
    script_.AddedBy = &kPending;
    const bool ok = script_.Compile();
    script_.AddedBy = nullptr;
    TfsCustomVariable* item = ok ? script_.FindLocal(name) : nullptr;
    if (!item || item->Kind() != TfsItemKind::Proc) {
      // Earlier functions stay; only this text's items go.
      script_.ClearItems(&kPending);
      error = "Error in expression '" + std::string(expression) + "': " +
              (script_.ErrorMessage.empty() ? std::string("Invalid expression") : script_.ErrorMessage);
      return Variant::Null();
    }
    // Unstamping keeps a later failed compile from removing this function's items.
    for (const auto& it : script_.Items())
      if (it->added_by == &kPending) it->added_by = nullptr;
    fn = static_cast<TfsProcVariable*>(item);
    functions_.emplace(std::string(expression), fn);
  }

  // The expression runs as a function: while it does, the report script is
  // not running its main program.
  bool wasMain = false;
  if (MainScript) {
    wasMain = MainScript->IsMainProgram;
    MainScript->IsMainProgram = false;
  }
  // The destructor restores the flag on return and when the call throws.
  struct Restore {
    TfsScript* s;
    bool v;
    ~Restore() {
      if (s) s->IsMainProgram = v;
    }
  } restore{MainScript, wasMain};
  try {
    return script_.CallProc(fn, nullptr, 0);
  } catch (const Exception& e) {
    error = e.Message();
  }
  return Variant::Null();
}

}  // namespace lapora
