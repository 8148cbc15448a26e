/*
 * Drives the binary workbook export through the filter's document, page and object callbacks.
 * BeginDocument creates the workbook and styles, measures the default font and opens the output;
 * WriteObject places each printable view into a layout matrix. With neither chunks nor
 * SingleSheet, EndPage turns each page's grid into a sheet and drops the matrix. Otherwise one
 * matrix grows across all pages, and EndDocument cuts it into sheets of 65535 rows (SingleSheet)
 * or of ChunkSize rows. Compose finally writes the workbook stream and both summary property sets
 * into a compound file on the output stream.
 */
#include "export/excel/biff_export.h"

#include <cmath>

#include "base/strings.h"
#include "export/excel/biff_stream.h"
#include "export/excel/biff_workbook.h"
#include "export/excel/cbff.h"
#include "export/excel/oleps.h"
#include "export/export_matrix.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"
#include "platform/font_service.h"

namespace lapora {

const ClassInfo& TfrxBIFFExport::StaticClassInfo() {
  using F = TfrxBIFFExport;
  // The class info is built once, on the first call, by a static initialized from this lambda.
  static const ClassInfo info = [] {
    ClassBuilder<F> b("TfrxBIFFExport", &TfrxCustomExportFilter::StaticClassInfo());
    // ChunkSize, RowHeightScale, ParallelPages and Password are bound to their checking setters,
    // so loaded values pass the same checks as assigned ones.
    b.Bool<&F::SingleSheet>("SingleSheet", false)
        .Integer<&F::ChunkSize, &F::SetChunkSize>("ChunkSize", 0)
        .Float<&F::Inaccuracy>("Inaccuracy")
        .Float<&F::RowHeightScale, &F::SetRowHeightScale>("RowHeightScale")
        .Bool<&F::FitPages>("FitPages", false)
        .Bool<&F::Pictures>("Pictures", true)
        .Bool<&F::GridLines>("GridLines", true)
        .Bool<&F::DeleteEmptyRows>("DeleteEmptyRows", false)
        .Bool<&F::ExportFormulas>("ExportFormulas", true)
        .Integer<&F::ParallelPages, &F::SetParallelPages>("ParallelPages", 0)
        .String<&F::Author>("Author")
        .String<&F::Comment>("Comment")
        .String<&F::Keywords>("Keywords")
        .String<&F::Revision>("Revision")
        .String<&F::AppName>("AppName")
        .String<&F::Subject>("Subject")
        .String<&F::Category>("Category")
        .String<&F::Company>("Company")
        .String<&F::Title>("Title")
        .String<&F::Manager>("Manager")
        .WideString<&F::Password, &F::SetPassword>("Password")
        .Creator();
    return b.Build();
  }();
  return info;
}

TfrxBIFFExport::TfrxBIFFExport(TComponent* owner) : TfrxCustomExportFilter(owner) {}

TfrxBIFFExport::~TfrxBIFFExport() = default;

void TfrxBIFFExport::SetChunkSize(int v) {
  if (v < 0) throw Exception("Chunk size must be a non negative integer value.");
  chunkSize_ = v;
}

void TfrxBIFFExport::SetRowHeightScale(double v) {
  // The negated comparison also rejects NaN, which fails every comparison; isfinite rejects
  // infinity.
  if (!(v > 0) || !std::isfinite(v)) throw Exception("RowHeightScale must be positive");
  rowHeightScale_ = v;
}

void TfrxBIFFExport::SetParallelPages(int v) {
  if (v < 0 || v > 64) throw Exception("Invalid value of ParallelPages property: " + std::to_string(v));
  parallelPages_ = v;
}

void TfrxBIFFExport::SetPassword(const std::u16string& v) {
  // The length is counted in UTF-16 code units, so 255 is the longest accepted.
  if (v.size() >= 256)
    throw Exception("Attempting to set a password of " + std::to_string(v.size()) +
                    " characters. The maximum allowed length of a password is 255 characters.");
  password_ = v;
}

bool TfrxBIFFExport::BeginDocument() {
  // Chunks and SingleSheet are exclusive; the pair is refused before the base class does any
  // setup.
  if (chunkSize_ > 0 && SingleSheet) throw Exception("SingleSheet must be False when exporting to chunks");
  if (!TfrxCustomExportFilter::BeginDocument()) return false;
  // Headers and footers are suppressed whenever several pages share one matrix.
  SuppressPageHeadersFooters = SingleSheet || chunkSize_ > 0;
  workbook_ = std::make_unique<TBiffWorkbook>(UseFileCache, TempDir());
  if (!password_.empty()) workbook_->SetPassword(password_);
  TFontDesc d;
  d.Name = "Arial";
  d.Height = 24;  // cell height in pixels: the first font's 240 twips / 10
  const auto font = TFontService::Instance().Get(d);
  // Both widths are clamped to at least 1 pixel.
  zeroWidth_ = std::max(1, font->TextWidth(u"0"));
  threeSpacesWidth_ = std::max(1, font->TextWidth(u"   "));
  styles_ = std::make_unique<TfrxBiffStyles>(*workbook_, threeSpacesWidth_);
  // A previous run's matrix is dropped; the output stream is only remembered here and written in
  // Compose.
  matrix_.reset();
  matrixPages_ = 0;
  out_ = &OpenOutput();
  return true;
}

std::string TfrxBIFFExport::TempDir() const {
  return Report ? Report->EngineOptions()->TempDir : std::string();
}

// Pictures are always collected into the matrix; the published Pictures flag reaches the converter
// through Options instead.
void TfrxBIFFExport::NewMatrix() {
  matrix_ = std::make_unique<TfrxIEMatrix>(UseFileCache, TempDir());
  TfrxIEMatrix& m = *matrix_;
  m.Background = false;
  m.BackgroundPicture = false;
  m.ExportNotPrintable = ExportNotPrintable;
  m.RichText = false;
  m.RichTextAsPlain = false;
  m.Inaccuracy = Inaccuracy;
  m.DeleteTags = false;
  m.Pictures = true;
  m.WrapText = false;
  m.EmptyLines = !DeleteEmptyRows;
  m.BrushAsBitmap = false;
  m.MetafilePictures = true;
  m.MaxCellWidth = 2000;
  // floor(546.1333) is 546, so at RowHeightScale 2 a cell may be at most 273 units tall.
  m.MaxCellHeight = std::floor(546.1333) / rowHeightScale_;
  m.DotMatrix = Report && Report->DotMatrixReport;
  m.ShowProgress = ShowProgress;
  matrixPages_ = 0;
}

void TfrxBIFFExport::BeginPage(TfrxReportPage*, int) {
  // With SingleSheet or chunks the matrix survives across pages, so a new one is made only when
  // none exists.
  if (!matrix_) NewMatrix();
}

void TfrxBIFFExport::WriteObject(TfrxComponent* obj) {
  if (!obj || !matrix_) return;
  // The nearest enclosing report page gets its top set to Inaccuracy before the view is placed.
  for (TfrxComponent* p = obj->Parent(); p; p = p->Parent())
    if (auto* page = As<TfrxReportPage>(p)) {
      page->SetTop(Inaccuracy);
      break;
    }
  auto* v = As<TfrxView>(obj);
  // Non-views and the page-background view are skipped; non-printable views are placed only with
  // ExportNotPrintable.
  if (!v || v->Name() == "_pagebackground") return;
  if (ExportNotPrintable || v->Printable()) matrix_->PlaceView(v);
}

TfrxBiffPageOptions TfrxBIFFExport::Options(int sheetNumber) const {
  // pageInfo_ holds the paper settings of the page ended last, so every sheet built later uses
  // that page's settings.
  TfrxBiffPageOptions o;
  o.Matrix = matrix_.get();
  o.PageInfo = pageInfo_;
  o.SheetNumber = sheetNumber;
  o.Pictures = Pictures;
  o.SingleSheet = SingleSheet;
  o.FitPages = FitPages;
  o.GridLines = GridLines;
  o.RowHeightScale = rowHeightScale_;
  o.ExportFormulas = ExportFormulas;
  o.ZeroWidth = zeroWidth_;
  o.ThreeSpacesWidth = threeSpacesWidth_;
  o.Workbook = workbook_.get();
  o.StreamCells = true;
  o.ShowProgress = ShowProgress;
  return o;
}

void TfrxBIFFExport::AddSheet(const TfrxBiffPageOptions& options) {
  TfrxBiffConverter converter(options, *styles_);
  workbook_->AddSheet(converter.Convert());
}

void TfrxBIFFExport::EndPage(TfrxReportPage* page, int index) {
  if (!matrix_ || !page) return;
  pageInfo_.PaperWidth = page->PaperWidth();
  pageInfo_.PaperHeight = page->PaperHeight();
  pageInfo_.LeftMargin = page->LeftMargin;
  pageInfo_.RightMargin = page->RightMargin;
  pageInfo_.TopMargin = page->TopMargin;
  pageInfo_.BottomMargin = page->BottomMargin;
  pageInfo_.Orientation = page->Orientation();
  pageInfo_.Copies = page->PageCount;
  pageInfo_.PaperSize = page->PaperSize();
  // Paper sizes are scaled by fr01cm for the matrix, while margins go as they are.
  matrix_->BeginMatrixPage(page->Orientation(), page->PaperWidth() * fr01cm, page->PaperHeight() * fr01cm,
                           page->LeftMargin, page->TopMargin, page->RightMargin, page->BottomMargin,
                           page->MirrorMargins, index);
  ++matrixPages_;
  // Per-page mode: unless the export has failed, the grid becomes a sheet now; the matrix is
  // dropped either way, so BeginPage starts the next page afresh.
  if (chunkSize_ == 0 && !SingleSheet) {
    if (!ExportFailed()) {
      matrix_->BuildGrid();
      AddSheet(Options(index));
    }
    matrix_.reset();
  }
}

void TfrxBIFFExport::EndDocument() {
  if (!workbook_) return;
  // After a failure nothing is written; matrix and workbook are simply discarded.
  if (ExportFailed()) {
    matrix_.reset();
    workbook_.reset();
    return;
  }
  try {
    if (matrix_ && (SingleSheet || chunkSize_ > 0)) {
      TfrxIEMatrix& m = *matrix_;
      m.BuildGrid();
      std::vector<int> pictures;
      // Picture objects are non-text objects with a positive width, listed once and shared by
      // every sheet.
      if (Pictures)
        for (int i = 0; i < m.ObjectsCount(); ++i) {
          const TfrxIEMObject* o = m.GetObjectById(i);
          if (o && !o->IsText && o->Width > 0) pictures.push_back(i);
        }
      // One sheet holds at most 65535 rows: a longer single sheet goes on
      // in further sheets rather than losing its rows.
      const int step = SingleSheet ? 65535 : chunkSize_;
      int sheet = 0, page = 0;
      // The loop runs at least once. Example: a grid of height 150000 with SingleSheet gives f =
      // 0, 65535 and 131070, so three sheets.
      for (int f = 0; f == 0 || f < m.Height() - 1; f += step) {
        TfrxBiffPageOptions o = Options(sheet++);
        o.FirstRow = f;
        o.Rows = step;
        o.PictureObjects = &pictures;
        while (page < m.PagesCount() && f < m.Height() && m.GetYPosById(f) > m.GetPage(page).Value) ++page;
        o.FirstPage = page;
        AddSheet(o);
        // A grid of one line or none yields exactly one sheet.
        if (m.Height() <= 1) break;
      }
    }
    matrix_.reset();
    Compose();
  } catch (...) {
    matrix_.reset();
    workbook_.reset();
    throw;
  }
  workbook_.reset();
}

void TfrxBIFFExport::Compose() {
  TCbffDocument doc;
  // The workbook stream goes from its temporary file (and the sheets' cells
  // from theirs) straight into the output file as the compound file is
  // written: it is never held in memory as a whole.
  TBiffStream stream(UseFileCache, TempDir());
  workbook_->SaveToStream(stream);
  // The model is released once its stream is saved; only the stream is read from here on.
  workbook_->ReleaseModel();
  // The entry's size is the stream position after saving. The lambda copies the stream into the
  // sink while the document is written, and captures by reference, so stream and workbook_ must
  // live until WriteDocument returns.
  doc.Root().AddChild(u"Workbook")->SetSource(stream.Position(), [&](const TCbffSink& sink) {
    workbook_->CopyStream(stream, sink);
  });
  TOlepsSummary s;
  s.Title = Title;
  s.Subject = Subject;
  s.Author = Author;
  s.Keywords = Keywords;
  s.Revision = Revision;
  s.AppName = AppName;
  s.Comment = Comment;
  s.Category = Category;
  s.Company = Company;
  s.Manager = Manager;
  s.CreationTime = CreationTime;
  WriteSummaryInformation(s, doc.Root().AddChild(kSummaryInformationName)->Data());
  WriteDocumentSummaryInformation(s, doc.Root().AddChild(kDocumentSummaryInformationName)->Data());
  doc.WriteDocument(*out_);
  // Flushing first makes a failed write show in the stream state checked next.
  out_->flush();
  if (!*out_) throw EFileError("Cannot write the workbook file " + FileName);
}

}  // namespace lapora
