/*
 * Entry point: registers the writers and the report engine before the report object is made, then
 * runs the command-line job and returns its exit code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "app/data_module.h"
#include "app/paths.h"
#include "app/report_job_report.h"
#include "engine/report_runtime.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  lapora::RegisterBuiltInWriters(lapora::GlobalWriterRegistry());
  lapora::RegisterReportEngine();
  const std::string folder = lapora::ExecutableFolder();
  lapora::ReportJobReport report(folder);
  return lapora::RunProgram(args, folder, report, lapora::GlobalWriterRegistry(), std::cerr);
}
