// Compiled report expressions. Each distinct expression text becomes one
// function "fr3fN" of a script of its own, compiled once per preparation and
// called for every evaluation. Names in expressions resolve through the
// cache script's parent (the report script) at compile time.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "base/variant.h"
#include "script/script.h"

namespace lapora {

class TfrxExpressionCache {
 public:
  TfrxExpressionCache();

  // Forgets every compiled expression.
  void Clear();
  void SetLanguage(std::string_view language) { script_.SyntaxType = language; }
  // The report script: marked as not running its main program while an
  // expression runs.
  TfsScript* MainScript = nullptr;

  // Evaluates `expression` with `parent` as the scope of its names. On a
  // compile or run-time error answers Null and sets `error` (empty otherwise).
  Variant Calc(std::string_view expression, TfsScript* parent, std::string& error);

  int Count() const { return static_cast<int>(functions_.size()); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  TfsScript script_;
  // Expression text -> compiled function. Texts compare exactly: 'abc' and
  // 'ABC' are different expressions.
  std::unordered_map<std::string, TfsProcVariable*, Hash, std::equal_to<>> functions_;
};

}  // namespace lapora
