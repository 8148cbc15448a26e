// The binary Excel 97-2003 workbook writer (".xls"). Every printable object
// goes into the layout matrix; the matrix grid becomes one sheet for the
// whole report (with page breaks), one sheet per page, or sheets of a fixed
// number of rows. The workbook and its document properties are written into
// a compound file at the end.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "export/excel/biff_converter.h"
#include "export/export_filter.h"

namespace lapora {

class TfrxIEMatrix;
class TBiffWorkbook;

class TfrxBIFFExport : public TfrxCustomExportFilter {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxBIFFExport(TComponent* owner = nullptr);
  ~TfrxBIFFExport() override;

  // Published.
  bool SingleSheet = false;
  double Inaccuracy = 10;
  bool FitPages = false;
  bool Pictures = true;
  bool GridLines = true;
  bool DeleteEmptyRows = false;
  bool ExportFormulas = true;
  std::string Author, Comment, Keywords, Revision, AppName, Subject, Category, Company, Title, Manager;

  // Published, checked when set.
  int ChunkSize() const { return chunkSize_; }
  void SetChunkSize(int v);  // negative: "Chunk size must be a non negative integer value."
  double RowHeightScale() const { return rowHeightScale_; }
  void SetRowHeightScale(double v);  // not positive: "RowHeightScale must be positive"
  int ParallelPages() const { return parallelPages_; }
  void SetParallelPages(int v);  // 0 to 64
  const std::u16string& Password() const { return password_; }
  void SetPassword(const std::u16string& v);  // at most 255 characters

  std::string Description() const override { return "Excel 97/2000/XP file"; }

  bool BeginDocument() override;
  void BeginPage(TfrxReportPage* page, int index) override;
  void WriteObject(TfrxComponent* obj) override;
  void EndPage(TfrxReportPage* page, int index) override;
  void EndDocument() override;

 private:
  std::string TempDir() const;
  void NewMatrix();
  TfrxBiffPageOptions Options(int sheetNumber) const;
  void AddSheet(const TfrxBiffPageOptions& options);
  void Compose();

  int chunkSize_ = 0;
  double rowHeightScale_ = 1;
  int parallelPages_ = 0;
  std::u16string password_;

  std::unique_ptr<TBiffWorkbook> workbook_;
  std::unique_ptr<TfrxBiffStyles> styles_;
  std::unique_ptr<TfrxIEMatrix> matrix_;
  std::ostream* out_ = nullptr;
  TfrxPageInfo pageInfo_;
  double zeroWidth_ = 7, threeSpacesWidth_ = 9;
  int matrixPages_ = 0;  // pages placed into the current matrix
};

}  // namespace lapora
