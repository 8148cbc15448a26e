#include <iostream>
#include <string>
#include <vector>

#include "app/data_module.h"
#include "app/paths.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  lapora::RegisterBuiltInWriters(lapora::GlobalWriterRegistry());
  lapora::DefaultJobReport report;
  return lapora::RunProgram(args, lapora::ExecutableFolder(), report, lapora::GlobalWriterRegistry(),
                            std::cerr);
}
