/*
 * Renders each report page onto a bitmap of its whole paper size at Resolution dots per inch,
 * saves each as a PNG named after FileName and the page number, and can keep the bitmaps in
 * memory. Calls run BeginDocument, then BeginPage, WriteObject and EndPage for each page, then
 * EndDocument. The canvas exists only from BeginPage to EndPage. When the export fails, every file
 * written so far is deleted.
 */
#include "export/raster_export.h"

#include <cmath>
#include <cstdio>

#include "base/error.h"
#include "model/pages.h"
#include "model/views.h"
#include "platform/picture.h"

namespace lapora {

const ClassInfo& TfrxRasterExport::StaticClassInfo() {
  using F = TfrxRasterExport;
  static const ClassInfo info = [] {
    ClassBuilder<F> b("TfrxRasterExport", &TfrxCustomExportFilter::StaticClassInfo());
    // Published properties with their defaults: 96 dpi, pages not kept, files saved.
    b.Integer<&F::Resolution>("Resolution", 96)
        .Bool<&F::KeepPages>("KeepPages", false)
        .Bool<&F::SaveFiles>("SaveFiles", true)
        .Creator();
    return b.Build();
  }();
  return info;
}

TfrxRasterExport::TfrxRasterExport(TComponent* owner) : TfrxCustomExportFilter(owner) {}

TfrxRasterExport::~TfrxRasterExport() = default;

bool TfrxRasterExport::BeginDocument() {
  // Lists from an earlier run are cleared, and the resolution is checked before anything is
  // written.
  pages_.clear();
  files_.clear();
  if (Resolution < 1 || Resolution > 2400)
    throw Exception("Resolution " + std::to_string(Resolution) + " is outside 1 to 2400 dots per inch");
  // Without saving files no file name is needed.
  if (!SaveFiles) return true;
  return TfrxCustomExportFilter::BeginDocument() && !FileName.empty();
}

// "out/report.png" with index 0 gives "out/report-1.png"; a dot before the last slash is not an
// extension, so "a.b/report" gives "a.b/report-1.png".
std::string TfrxRasterExport::PageFileName(int index) const {
  const std::size_t slash = FileName.rfind('/');
  const std::size_t dot = FileName.rfind('.');
  std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                         ? FileName.substr(0, dot)
                         : FileName;
  return base + "-" + std::to_string(index + 1) + ".png";
}

void TfrxRasterExport::BeginPage(TfrxReportPage* page, int) {
  // The whole sheet of paper: the page's objects sit inside its margins.
  const double s = Scale();
  // Paper size times fr01cm times Scale, rounded; each side is at least one pixel.
  const int w = static_cast<int>(std::lround(page->PaperWidth() * fr01cm * s));
  const int h = static_cast<int>(std::lround(page->PaperHeight() * fr01cm * s));
  canvas_.reset();
  bitmap_.SetSize(std::max(w, 1), std::max(h, 1), clWhite);
  canvas_ = std::make_unique<TCanvas>(bitmap_);
}

void TfrxRasterExport::WriteObject(TfrxComponent* obj) {
  // Bands are not painted; their objects are passed on their own.
  if (TfrxView* v = As<TfrxView>(obj); v && canvas_) v->PaintView(*canvas_, Scale(), Scale(), 0, 0);
}

void TfrxRasterExport::EndPage(TfrxReportPage*, int index) {
  // Nothing is saved or kept when no page was begun or the export already failed.
  if (!canvas_ || ExportFailed()) return;
  canvas_.reset();
  if (SaveFiles) {
    const std::string path = PageFileName(index);
    files_.push_back(path);  // listed first: a half-written file is removed too
    SaveFile(path, EncodePng(bitmap_));
  }
  // The bitmap is moved out; the next BeginPage sizes it again.
  if (KeepPages) pages_.push_back(std::move(bitmap_));
}

void TfrxRasterExport::EndDocument() {
  canvas_.reset();
  if (ExportFailed()) {
    for (const std::string& f : files_) std::remove(f.c_str());
    files_.clear();
    pages_.clear();
  }
}

}  // namespace lapora
