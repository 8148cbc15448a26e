// Template loading, plain and compressed: any input loads what it can and
// collects errors; nothing crashes. The first byte picks the form.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "model/report.h"
#include "model/xml_serializer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lapora;
  if (size == 0) return 0;
  std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    try {
      in = CompressTemplate(in);
    } catch (const Exception&) {
      return 0;
    }
    if ((data[0] & 2) && in.size() > 20) in.resize(in.size() / 2);  // truncated container
  }
  TfrxReport report;
  report.EngineOptions()->NewSilentMode = TfrxSilentMode::simSilent;
  report.LoadFromString(in);
  // Whatever loaded must save and load again.
  std::ostringstream out;
  report.SaveToStream(out);
  TfrxReport again;
  again.EngineOptions()->NewSilentMode = TfrxSilentMode::simSilent;
  again.LoadFromString(out.str());
  return 0;
}
