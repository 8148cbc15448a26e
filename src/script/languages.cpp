/*
 * Keeps a process-wide list of language names with their grammar texts, and compiles a grammar the
 * first time it is asked for. Lookup ignores case. Registering an existing name replaces its text
 * and drops the compiled grammar, so the next request compiles the new text, while parsers already
 * holding the old grammar keep it through the shared pointer.
 */
#include "script/languages.h"

#include <map>
#include <mutex>

#include "base/error.h"
#include "base/strings.h"
#include "script/grammar.h"

namespace lapora {

namespace {

struct Entry {
  std::string name;
  std::string grammar;
  std::shared_ptr<const TfsGrammar> compiled;
};

struct Registry {
  std::vector<Entry> entries;
  Entry* Find(std::string_view name) {
    for (auto& e : entries)
      if (SameText(e.name, name)) return &e;
    return nullptr;
  }
  void Register(std::string_view name, std::string_view grammar) {
    if (Entry* e = Find(name)) {
      e->grammar.assign(grammar);
      e->compiled.reset();
      return;
    }
    entries.push_back(Entry{std::string(name), std::string(grammar), nullptr});
  }
};

// The shipped grammars. A further language is one more line here.
Registry& Languages() {
  // Built once, on first use, with the shipped grammar.
  static Registry r = [] {
    Registry reg;
    reg.Register("PascalScript", kPascalScriptGrammar);
    return reg;
  }();
  return r;
}

}  // namespace

void RegisterLanguage(std::string_view name, std::string_view grammar) {
  Languages().Register(name, grammar);
}

std::string GetLanguageGrammar(std::string_view name) {
  if (Entry* e = Languages().Find(name)) return e->grammar;
  throw Exception("Language '" + std::string(name) + "' not found");
}

std::vector<std::string> GetLanguageList() {
  std::vector<std::string> out;
  // Names beginning with "@" stay registered and usable but are left out of the list.
  for (const auto& e : Languages().entries)
    if (e.name.empty() || e.name[0] != '@') out.push_back(e.name);
  return out;
}

std::shared_ptr<const TfsGrammar> GetCompiledGrammar(std::string_view name) {
  Entry* e = Languages().Find(name);
  if (!e) throw Exception("Language '" + std::string(name) + "' not found");
  // Compiled on first request and cached; a compile error raises and leaves the cache empty.
  if (!e->compiled) e->compiled = CompileGrammar(e->name, e->grammar);
  return e->compiled;
}

}  // namespace lapora
