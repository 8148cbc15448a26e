// Script engine benchmarks, each beside Lua 5.4 doing the same work in the
// same process: reading a 10,000-line program (Lua: parse only, as luac -p).
#include <benchmark/benchmark.h>

#include <string>

#include "script/il_parser.h"

#ifdef LAPORA_HAVE_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

using namespace lapora;

namespace {

// 10,000 lines in blocks of 10: a function with a loop, a condition and assignments.
std::string PascalProgram() {
  std::string s;
  s.reserve(400000);
  for (int i = 0; i < 1000; ++i) {
    const std::string n = std::to_string(i);
    s += "function F" + n + "(a: Integer; b: Integer): Integer;\r\n";
    s += "var i, s: Integer;\r\n";
    s += "begin\r\n";
    s += "  s := 0;\r\n";
    s += "  for i := 1 to a do\r\n";
    s += "    if (i mod 3 = 0) and (b > 2) then s := s + i * 2 else s := s - F" + n + "(i, b - 1);\r\n";
    s += "  Result := s + Length('text " + n + "');\r\n";
    s += "  while s > 100 do s := s div 2;\r\n";
    s += "end;\r\n";
    s += "\r\n";
  }
  s += "begin\r\nend.\r\n";
  return s;
}

std::string LuaProgram() {
  std::string s;
  s.reserve(400000);
  for (int i = 0; i < 1000; ++i) {
    const std::string n = std::to_string(i);
    s += "function F" + n + "(a, b)\n";
    s += "  local i, s\n";
    s += "  s = 0\n";
    s += "  for i = 1, a do\n";
    s += "    if (i % 3 == 0) and (b > 2) then s = s + i * 2 else s = s - F" + n + "(i, b - 1) end\n";
    s += "  end\n";
    s += "  local result = s + string.len('text " + n + "')\n";
    s += "  while s > 100 do s = s // 2 end\n";
    s += "  return result end\n";
    s += "\n";
  }
  return s;
}

void BM_ReadProgram_Lapora(benchmark::State& state) {
  const std::string text = PascalProgram();
  TfsILParser p;
  for (auto _ : state) {
    p.SelectLanguage("PascalScript");
    if (!p.BuildSyntaxTree(text)) state.SkipWithError(p.ErrorMessage.c_str());
    benchmark::DoNotOptimize(p.Tree().Root());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadProgram_Lapora)->Unit(benchmark::kMillisecond);

#ifdef LAPORA_HAVE_LUA
void BM_ReadProgram_Lua(benchmark::State& state) {
  const std::string text = LuaProgram();
  lua_State* L = luaL_newstate();
  for (auto _ : state) {
    if (luaL_loadbuffer(L, text.data(), text.size(), "bench") != LUA_OK)
      state.SkipWithError(lua_tostring(L, -1));
    lua_pop(L, 1);
  }
  lua_close(L);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadProgram_Lua)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
