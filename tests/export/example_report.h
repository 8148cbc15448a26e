// The example program's reports for the writers' tests: a template of the
// example program reading from a fresh copy of the example database,
// prepared by the band engine the way the job runner prepares it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/variant.h"
#include "engine/band_engine.h"
#include "engine/report_runtime.h"
#include "model/report.h"
#include "shell_run.h"

namespace lapora::testutil {

// Makes the example database at `db`, loads the example template `name`
// (examples/program/fr3) into `report` pointed at it and prepares it with
// errors raised. The number-spelling functions the job runner adds answer
// "words" (their words do not matter here). `before` may set more of the
// report just before it is prepared. False, with the test failed, when any
// step fails.
inline bool PrepareExample(TfrxReport& report, const std::string& name, const std::string& db,
                           const std::function<void(TfrxReport&)>& before = {}) {
  if (std::system(("python3 " LAPORA_SOURCE_DIR "/examples/make_db.py '" + db + "' > /dev/null").c_str()) !=
      0) {
    ADD_FAILURE() << "the example database was not made at " << db;
    return false;
  }
  std::string xml = ReadFile(LAPORA_SOURCE_DIR "/examples/program/fr3/" + name);
  const std::string from = "DatabaseName=\"lapora_demo.db\"";
  const std::size_t at = xml.find(from);
  if (at == std::string::npos) {
    ADD_FAILURE() << name << " names no example database";
    return false;
  }
  xml.replace(at, from.size(), "DatabaseName=\"" + db + "\"");

  RegisterReportEngine();
  RegisterLayoutEngine();
  report.LoadFromString(xml);
  report.EngineOptions()->NewSilentMode = TfrxSilentMode::simReThrow;
  if (before) before(report);
  ReportRuntime& rt = ReportRuntimeOf(report);
  rt.AddFunction("function TerbilangId(N : Double; WithCurr : boolean = True) : String", "Terbilang");
  rt.AddFunction("function TerbilangEn(N : Double; WithCurr : boolean = True) : String;", "Terbilang");
  rt.OnUserFunction = [](std::string_view, std::span<const Variant>) { return Variant("words"); };
  if (!rt.PrepareReport()) {
    ADD_FAILURE() << name << " was not prepared";
    return false;
  }
  return true;
}

}  // namespace lapora::testutil
