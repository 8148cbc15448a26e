// The process-wide list of script languages: a name and a grammar text each,
// in registration order. The shipped grammars are registered on first use.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lapora {

struct TfsGrammar;

void RegisterLanguage(std::string_view name, std::string_view grammar);
// Raises "Language '%s' not found".
std::string GetLanguageGrammar(std::string_view name);
// Every registered name except those beginning with "@".
std::vector<std::string> GetLanguageList();
// The grammar of a language, read once and kept until the language is registered again.
std::shared_ptr<const TfsGrammar> GetCompiledGrammar(std::string_view name);

// Grammar texts of the shipped languages.
extern const char* const kPascalScriptGrammar;

}  // namespace lapora
