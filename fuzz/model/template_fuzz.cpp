// Template loading, plain and compressed: any input loads what it can and
// collects errors; nothing crashes. The first byte picks the form. A saved
// report comes back unchanged from the copy preparation keeps of it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "model/report.h"
#include "model/xml_serializer.h"

namespace {

// A list of lines is saved without its last line end, so a list that ends in
// empty lines loses one of them on every save: the format has no way to
// tell. Comparisons look past those.
std::string TrimListEnds(std::string s) {
  static const std::string kEnd = "&#13;&#10;\"";
  for (std::size_t p; (p = s.find(kEnd)) != std::string::npos;) s.erase(p, kEnd.size() - 1);
  return s;
}

}  // namespace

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

  // The copy a preparation restores from must give back the same report.
  // It is checked on the report read back from its saved form: a first load
  // may hold values saving never keeps (an empty font name, say). An
  // ancestor is read from disk again, its errors with it.
  if (again.ParentReport.empty()) {
    const std::string copy = again.SaveCopy();
    const std::vector<std::string> errors = again.RestoreCopy(copy);
    if (!errors.empty()) {
      std::fprintf(stderr, "copy gave errors: %s\n", errors[0].c_str());
      std::abort();
    }
    if (const std::string back = again.SaveCopy(); back != copy && TrimListEnds(back) != TrimListEnds(copy)) {
      std::fprintf(stderr, "copy changed:\n%s\n---\n%s\n", copy.c_str(), back.c_str());
      std::abort();
    }
  }
  return 0;
}
