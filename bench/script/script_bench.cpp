// Script engine benchmarks, each beside Lua 5.4 doing the same work in the
// same process: reading a 10,000-line program (Lua: parse only, as luac -p).
#include <benchmark/benchmark.h>

#include <string>

#include "script/il_parser.h"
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

// 10,000 lines in blocks of 10: a function with a loop, a condition and assignments.
std::string PascalProgram() {
  // Each block is 10 lines, blank line included, and each function calls itself in its else
  // branch, so the parser sees recursion. 1000 blocks give 10,000 lines, plus the 2-line main
  // block.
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

// Has the same shape as the Pascal text, block for block, with LF endings and no main block, since
// a Lua chunk needs none.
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
    // The language is selected inside the timed loop, so its cost is counted on each iteration.
    p.SelectLanguage("PascalScript");
    if (!p.BuildSyntaxTree(text)) state.SkipWithError(p.ErrorMessage.c_str());
    benchmark::DoNotOptimize(p.Tree().Root());
  }
  // Bytes processed is the program size times iterations, so the two readers compare by
  // throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadProgram_Lapora)->Unit(benchmark::kMillisecond);

#ifdef LAPORA_HAVE_LUA
void BM_ReadProgram_Lua(benchmark::State& state) {
  const std::string text = LuaProgram();
  lua_State* L = luaL_newstate();
  for (auto _ : state) {
    // Success pushes the compiled chunk and failure pushes the message; either way one value is
    // pushed, and the pop below keeps the stack level.
    if (luaL_loadbuffer(L, text.data(), text.size(), "bench") != LUA_OK)
      state.SkipWithError(lua_tostring(L, -1));
    lua_pop(L, 1);
  }
  lua_close(L);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadProgram_Lua)->Unit(benchmark::kMillisecond);
#endif

// ---------------------------------------------------------------- execution

void RunPascal(benchmark::State& state, const std::string& text, const char* check_var) {
  // Compiling happens once before the loop; only Execute is timed.
  TfsScript s;
  s.AddRTTI();
  s.SetText(text);
  if (!s.Compile()) {
    state.SkipWithError((s.ErrorPosition + " " + s.ErrorMessage).c_str());
    return;
  }
  for (auto _ : state) s.Execute();
  // The length of the checked variable's text is reported as a visible result to compare with Lua.
  // For the string build, s is 100,000 × 'ab', so check is 200,000; for Fib(27) = 196418, check is
  // 6.
  state.counters["check"] = static_cast<double>(s.GetVariable(check_var).ToString().size());
}

#ifdef LAPORA_HAVE_LUA
void RunLua(benchmark::State& state, const char* text) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_loadstring(L, text) != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  // luaL_ref pops the loaded chunk into the registry. Each iteration pushes it back with
  // lua_rawgeti, and lua_pcall pops it, with no results kept.
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) state.SkipWithError(lua_tostring(L, -1));
  }
  lua_close(L);
}
#endif

void BM_SumLoop_Lapora(benchmark::State& state) {
  RunPascal(state, "var s, i: Integer; begin s := 0; for i := 1 to 10000000 do s := s + i * 2 end.", "s");
}
BENCHMARK(BM_SumLoop_Lapora)->Unit(benchmark::kMillisecond);

void BM_Fib27_Lapora(benchmark::State& state) {
  RunPascal(state,
            "function Fib(n: Integer): Integer; begin if n < 2 then Result := n else Result := Fib(n - 1) + "
            "Fib(n - 2) end; var r: Integer; begin r := Fib(27) end.",
            "r");
}
BENCHMARK(BM_Fib27_Lapora)->Unit(benchmark::kMillisecond);

void BM_StringBuild_Lapora(benchmark::State& state) {
  RunPascal(state, "var s: String; i: Integer; begin s := ''; for i := 1 to 100000 do s := s + 'ab' end.",
            "s");
}
BENCHMARK(BM_StringBuild_Lapora)->Unit(benchmark::kMillisecond);

// A report expression compiled once and called many times, as the report's
// expression cache does, with two variables changing between calls.
void BM_ReportExpression_Lapora(benchmark::State& state) {
  TfsScript s;
  s.AddRTTI();
  // The Price handle is kept because only Price is rewritten in the loop; Qty stays at 3.
  TfsCustomVariable* price = s.AddVariable("Price", "Variant", Variant(1.5));
  s.AddVariable("Qty", "Variant", Variant(3));
  s.SetText("function fr3f0: Variant; begin Result := Price * Qty + 10 end; begin end.");
  if (!s.Compile()) {
    state.SkipWithError(s.ErrorMessage.c_str());
    return;
  }
  // The compiled function is looked up once and then called directly, without running the main
  // block.
  auto* f = static_cast<TfsProcVariable*>(s.FindLocal("fr3f0"));
  double sum = 0;
  int i = 0;
  for (auto _ : state) {
    for (int k = 0; k < 1000000; ++k) {
      // ++i & 1023 cycles Price through 1..1023 and then 0. For example, i = 1024 gives 0, so
      // values stay small and the product never grows.
      price->value = Variant(static_cast<double>(++i & 1023));
      sum += s.CallProc(f, nullptr, 0).ToDouble();
    }
  }
  // Each benchmark iteration makes 1,000,000 calls, so the rate is that count times iterations per
  // second.
  state.counters["evals_per_s"] =
      benchmark::Counter(1e6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ReportExpression_Lapora)->Unit(benchmark::kMillisecond);

#ifdef LAPORA_HAVE_LUA
void BM_SumLoop_Lua(benchmark::State& state) {
  // The Lua bodies store into the global result so the final value outlives the chunk.
  RunLua(state, "local s = 0; for i = 1, 10000000 do s = s + i * 2 end; result = s");
}
BENCHMARK(BM_SumLoop_Lua)->Unit(benchmark::kMillisecond);

void BM_Fib27_Lua(benchmark::State& state) {
  RunLua(state,
         "local function fib(n) if n < 2 then return n else return fib(n - 1) + fib(n - 2) end end; "
         "result = fib(27)");
}
BENCHMARK(BM_Fib27_Lua)->Unit(benchmark::kMillisecond);

void BM_StringBuild_Lua(benchmark::State& state) {
  RunLua(state, "local s = ''; for i = 1, 100000 do s = s .. 'ab' end; result = s");
}
BENCHMARK(BM_StringBuild_Lua)->Unit(benchmark::kMillisecond);

void BM_StringBuildTable_Lua(benchmark::State& state) {
  // Builds the same 200,000-character string as the concatenation loop, but joins the pieces once
  // at the end with table.concat.
  RunLua(state, "local t = {}; for i = 1, 100000 do t[#t + 1] = 'ab' end; result = table.concat(t)");
}
BENCHMARK(BM_StringBuildTable_Lua)->Unit(benchmark::kMillisecond);

void BM_ReportExpression_Lua(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  // Defines Price, Qty and fr3f0 as globals, which the loop below reads and overwrites by name.
  luaL_dostring(L, "Price = 1.5; Qty = 3; function fr3f0() return Price * Qty + 10 end");
  double sum = 0;
  int i = 0;
  for (auto _ : state) {
    for (int k = 0; k < 1000000; ++k) {
      // lua_setglobal pops the pushed number. lua_call pops fr3f0 and pushes one result, which the
      // pop removes, so the stack is empty again after each call.
      lua_pushnumber(L, static_cast<double>(++i & 1023));
      lua_setglobal(L, "Price");
      lua_getglobal(L, "fr3f0");
      lua_call(L, 0, 1);
      sum += lua_tonumber(L, -1);
      lua_pop(L, 1);
    }
  }
  state.counters["evals_per_s"] =
      benchmark::Counter(1e6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  benchmark::DoNotOptimize(sum);
  lua_close(L);
}
BENCHMARK(BM_ReportExpression_Lua)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
