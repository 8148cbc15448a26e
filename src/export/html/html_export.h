// The HTML writer: every exported page becomes one borderless table on the
// layout matrix's grid (fixed column widths and row heights), the matrix
// styles become CSS classes, memo inline tags become HTML elements and every
// other view is written as a picture file. Pages are stacked into one
// document, or written one file per page (Multipage), optionally inside a
// frameset with a navigation bar (Navigator).
//
// Files: FileName is the document; pictures, page files and the navigation
// files go to the folder "STEM.files" beside it (STEM is FileName without its
// extension), or beside the document as "STEM.NAME" with PicsInSameFolder.
//
// Everything taken from the report is escaped before it reaches the
// document: texts, names and links. Links whose scheme can run code in the
// browser (javascript:, vbscript:, data:, ...) are left out.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_filter.h"
#include "export/picture_file.h"
#include "platform/graphics.h"

namespace lapora {

class TfrxIEMatrix;
class TfrxIEMObject;
class TfrxIEMStyle;

class TfrxHTMLExport : public TfrxCustomExportFilter {
 public:
  LAPORA_CLASS_INFO()

  explicit TfrxHTMLExport(TComponent* owner = nullptr);
  ~TfrxHTMLExport() override;

  // Published.
  bool FixedWidth = true;
  bool ExportPictures = true;
  bool PicsInSameFolder = false;
  bool ExportStyles = true;
  bool Navigator = false;
  bool Multipage = false;
  bool MozillaFrames = false;  // kept for stored settings; no effect
  bool AbsLinks = false;
  bool Background = false;
  bool Centered = false;
  bool EmptyLines = true;
  // Markup of the caller's own, written as it is: text opening every
  // document (before the standard head lines), right after the body tag,
  // and closing every document (before the standard closing line).
  std::vector<std::string> HTMLDocumentBegin, HTMLDocumentBody, HTMLDocumentEnd;
  std::string URLTarget;
  bool Print = false;
  TfrxPictureType PictureType = TfrxPictureType::gpPNG;

  std::string Description() const override { return "HTML file"; }
  static constexpr std::string_view DefaultExt = ".html";
  static constexpr std::string_view FilterDesc = "HTML file (*.html)|*.html";

  // The writer protocol.
  bool BeginDocument() override;
  void BeginPage(TfrxReportPage* page, int index) override;
  void WriteObject(TfrxComponent* obj) override;
  void EndPage(TfrxReportPage* page, int index) override;
  void EndDocument() override;

  // Files written by the last export besides FileName itself (pictures,
  // page files, navigation files), in the order written.
  const std::vector<std::string>& Files() const { return files_; }

  // ---- pieces of the document, public for tests -------------------------
  // Memo text as cell content: inline tags as elements (when `tags`), every
  // character escaped, line breaks as "<br>", trimmed; "&nbsp;" when empty.
  static std::string CellText(std::u16string_view text, bool tags);
  // The CSS declarations of one matrix style (without the class line).
  static std::string StyleText(const TfrxIEMStyle& style);
  // A link target as it may appear in an href attribute: empty when the
  // link must not be written (a scheme that runs code); otherwise escaped.
  static std::string SafeURL(std::string_view url);

 private:
  std::string Stem() const;
  std::string StemName() const;
  // Where files are created; creates the picture folder when needed.
  std::string FilePrefix();
  std::string LinkPrefix() const;
  std::string FramePrefix() const;
  std::string ReportName() const;
  std::string PictureExt() const;
  // Saves a bitmap as a picture file of PictureType under `path`.
  void SavePicture(const TBitmap& bmp, const std::string& path);
  // Creates `path` anew (an existing file or link of that name is replaced).
  std::unique_ptr<std::ostream> CreateFile(const std::string& path);

  void WriteDocument(std::ostream& out);
  void WriteCells(std::string& row, int r, std::vector<bool>& written);
  void WriteNavigator();
  void WriteFrameset(std::ostream& out);
  // Runs a step in the error trap: the report's error mode decides whether
  // an error ends the export or is recorded and the export goes on.
  template <class Fn>
  void Trap(Fn fn);
  void RemoveWrittenFiles();

  std::unique_ptr<TfrxIEMatrix> matrix_;
  int pageCount_ = 0;
  int pictureCount_ = 0;
  bool hasBackground_ = false;
  TBitmap background_;
  std::vector<std::string> files_;
  bool madeFolder_ = false;
};

}  // namespace lapora
