// A page rasterizer for tests and diagnostics: each exported page is painted
// onto a white bitmap at a chosen resolution by the views' own PaintView and
// saved as a PNG file. Not one of the job runner's writers.
//
// Files: FileName with its extension replaced by "-N.png", N the 1-based
// page index in the store ("out.png" gives "out-1.png", "out-2.png", ...).
// A failed export removes the files it wrote.
#pragma once

#include <string>
#include <vector>

#include "export/export_filter.h"
#include "platform/canvas.h"

namespace lapora {

class TfrxRasterExport : public TfrxCustomExportFilter {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxRasterExport(TComponent* owner = nullptr);
  ~TfrxRasterExport() override;

  int Resolution = 96;     // dots per inch; 96 paints one device pixel per report pixel
  bool KeepPages = false;  // keep the painted pages in Pages() as well
  bool SaveFiles = true;   // write the PNG files

  std::string Description() const override { return "Page images (PNG)"; }
  bool BeginDocument() override;
  void BeginPage(TfrxReportPage* page, int index) override;
  void WriteObject(TfrxComponent* obj) override;
  void EndPage(TfrxReportPage* page, int index) override;
  void EndDocument() override;

  // The file page `index` (0-based) is written to.
  std::string PageFileName(int index) const;
  // Painted pages, in export order (with KeepPages).
  const std::vector<TBitmap>& Pages() const { return pages_; }
  // Files written by the last export.
  const std::vector<std::string>& Files() const { return files_; }

 private:
  double Scale() const { return Resolution / 96.0; }
  TBitmap bitmap_;
  std::unique_ptr<TCanvas> canvas_;
  std::vector<TBitmap> pages_;
  std::vector<std::string> files_;
};

}  // namespace lapora
