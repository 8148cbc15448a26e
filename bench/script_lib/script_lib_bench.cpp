// Calls per second of library functions from a script: IntToStr, Copy, Pos, Length,
// FormatFloat('#,##0.00', x) and FormatDateTime('dd mmmm yyyy', d), each
// beside Lua 5.4 doing the same work with string.format, string.sub,
// string.find and os.date. Both sides run the same loop of kCalls calls; the
// bare loop is measured too, so the cost of the call itself can be read off.
#include <benchmark/benchmark.h>

#include <string>

#include "base/format_settings.h"
#include "script/lib_library.h"
#include "script/script.h"

#ifdef LAPORA_HAVE_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

using namespace lapora;

namespace {

constexpr int kCalls = 100000;

struct Work {
  const char* name;
  const char* pascal_body;  // inside "for i := 1 to N do"
  const char* lua_body;     // inside "for i = 1, N do"
};

const Work kWork[] = {
    {"Loop", "s := t", "s = t"},
    {"IntToStr", "s := IntToStr(i)", "s = string.format('%d', i)"},
    {"Copy", "s := Copy(t, 3, 5)", "s = string.sub(t, 3, 7)"},
    {"Pos", "n := Pos('needle', t)", "n = string.find(t, 'needle', 1, true)"},
    {"Length", "n := Length(t)", "n = utf8.len(t)"},
    {"FormatFloat", "s := FormatFloat('#,##0.00', i * 1.37)", "s = string.format('%.2f', i * 1.37)"},
    {"FormatDateTime", "s := FormatDateTime('dd mmmm yyyy', d + i)",
     "s = os.date('%d %B %Y', d + i * 86400)"},
};

std::string PascalProgram(const Work& w) {
  return "var i, n: Integer; s, t: String; d: Extended;\n"
         "begin\n"
         "  t := 'a haystack with a needle in it, and more';\n"
         "  d := EncodeDate(2024, 1, 1);\n"
         "  for i := 1 to " +
         std::to_string(kCalls) + " do " + w.pascal_body +
         ";\n"
         "end.";
}

std::string LuaProgram(const Work& w) {
  return "local s, n\n"
         "local t = 'a haystack with a needle in it, and more'\n"
         "local d = os.time({year = 2024, month = 1, day = 1, hour = 12})\n"
         "for i = 1, " +
         std::to_string(kCalls) + " do " + w.lua_body + " end\n";
}

void BM_Lapora(benchmark::State& state, const Work& w) {
  ApplyRegionalSettings();
  fsRegisterStandardLibrary();
  TfsScript s;
  s.AddRTTI();
  s.SetText(PascalProgram(w));
  if (!s.Compile()) {
    state.SkipWithError((s.ErrorPosition + " " + s.ErrorMessage).c_str());
    return;
  }
  for (auto _ : state) s.Execute();
  state.SetItemsProcessed(state.iterations() * kCalls);
}

#ifdef LAPORA_HAVE_LUA
void BM_Lua(benchmark::State& state, const Work& w) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  const std::string text = LuaProgram(w);
  if (luaL_loadbuffer(L, text.data(), text.size(), "bench") != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  for (auto _ : state) {
    lua_pushvalue(L, -1);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
  }
  lua_close(L);
  state.SetItemsProcessed(state.iterations() * kCalls);
}
#endif

const int kRegistered = [] {
  for (const Work& w : kWork) {
    benchmark::RegisterBenchmark((std::string("BM_") + w.name + "_Lapora").c_str(), BM_Lapora, w)
        ->Unit(benchmark::kMillisecond);
#ifdef LAPORA_HAVE_LUA
    benchmark::RegisterBenchmark((std::string("BM_") + w.name + "_Lua").c_str(), BM_Lua, w)
        ->Unit(benchmark::kMillisecond);
#endif
  }
  return 0;
}();

}  // namespace
