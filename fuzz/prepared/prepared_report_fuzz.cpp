// Saved prepared reports, plain and compressed: any input ends in an empty
// store with an error or in a store whose pages can all be built, walked and
// saved again; nothing crashes. The first byte picks the form.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "model/pages.h"
#include "model/report.h"
#include "model/xml_serializer.h"
#include "prepared/preview_pages.h"

namespace {

void WalkOutline(lapora::TfrxOutline& o, int depth) {
  std::string text;
  int page = 0, top = 0;
  for (int i = 0; i < o.Count(); ++i) {
    o.GetItem(i, text, page, top);
    if (depth < 64) {
      o.LevelDown(i);
      WalkOutline(o, depth + 1);
      o.LevelUp();
    }
  }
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
  report.PreviewOptions()->PagesInCache = 4;
  TfrxPreviewPages pages(&report);
  pages.MaxInflatedSize = std::size_t(64) << 20;
  try {
    std::istringstream s(in);
    pages.ReadFrom(s);
  } catch (const Exception&) {
    if (pages.PageCount() != 0) std::abort();  // a failed read leaves the store empty
    return 0;
  }
  for (int i = 0; i < pages.PageCount() && i < 64; ++i) {
    int w = 0, h = 0;
    pages.PageSize(i, w, h);
    if (TfrxReportPage* p = pages.InstantiatePage(i)) (void)p->AllObjects().size();
  }
  WalkOutline(*pages.Outline(), 0);
  (void)pages.GetAnchorPage("a");

  // What was read saves, and the saved form reads back with as many pages.
  std::ostringstream out;
  pages.WriteTo(out);
  TfrxPreviewPages again(&report);
  std::istringstream back(out.str());
  again.ReadFrom(back);
  if (again.PageCount() != pages.PageCount()) {
    std::fprintf(stderr, "page count changed: %d -> %d\n", pages.PageCount(), again.PageCount());
    std::abort();
  }
  return 0;
}
