// The PDF writer: writes prepared pages as one PDF document. Lines, shapes,
// frames, fills and plain memo text are vector drawing and text operators
// with composite fonts; every other object is drawn into a bitmap and
// embedded as a JPEG image, with a soft mask where its background is
// transparent. Identical images within a page are stored once.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/md5.h"
#include "export/deflate_worker.h"
#include "export/export_filter.h"
#include "export/pdf/pdf_font.h"
#include "export/pdf/pdf_output.h"
#include "platform/font_service.h"
#include "platform/graphics.h"
#include "prepared/draw_text.h"

namespace lapora {

class TfrxComponent;
class TfrxReportPage;
class TfrxView;
class TfrxCustomMemoView;
class TfrxCustomLineView;
class TfrxShapeView;
class TfrxFrame;

enum TfrxPDFProtection : std::uint8_t { ePrint = 1, eModify = 2, eCopy = 4, eAnnot = 8 };

const EnumInfo& PDFProtectionIdents();

class TfrxPDFExport : public TfrxCustomExportFilter {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxPDFExport(TComponent* owner = nullptr);
  ~TfrxPDFExport() override;

  // Published.
  bool Compressed = true;
  bool EmbeddedFonts = false;
  bool EmbedFontsIfProtected = true;
  bool PrintOptimized = false;
  bool Outline = false;
  bool Background = false;
  bool HTMLTags = true;
  int Quality = 95;
  std::string Title, Author = "Lapora", Subject = "Lapora PDF export", Keywords, Creator = "Lapora", Producer;
  std::string UserPassword, OwnerPassword;
  std::uint8_t ProtectionFlags = ePrint | eModify | eCopy | eAnnot;
  bool HideToolbar = false, HideMenubar = false, HideWindowUI = false, FitWindow = false,
       CenterWindow = false, PrintScaling = false;

  std::string Description() const override { return "PDF file"; }

  // The writer protocol.
  bool BeginDocument() override;
  void BeginPage(TfrxReportPage* page, int index) override;
  void WriteObject(TfrxComponent* obj) override;
  void EndPage(TfrxReportPage* page, int index) override;
  void EndDocument() override;

 private:
  struct Link {
    int Object = 0;  // reserved annotation number
    double Left = 0, Bottom = 0, Right = 0, Top = 0;
    bool Uri = false;
    std::u16string Target;
    int TargetPage = -1;   // 0-based page of the document for go-to links
    int AnchorPage = -1;   // or the store's page of an anchor
    double TargetTop = 0;  // report units from the target page's top
  };
  struct Image {
    int Object = 0;
    TMD5Digest Digest{};
  };
  // A finished page whose content stream is being compressed: what its
  // page object needs once the stream is written.
  struct PendingPage {
    bool Active = false;
    std::size_t Length = 0;  // of the uncompressed content
    double Width = 0, Height = 0;
    std::vector<TfrxPDFFont*> Fonts;
    std::vector<int> Links;
    std::vector<std::pair<int, int>> Images;  // resource index and object
  };

  double X(double x) const { return x * 0.75 + marginLeft_; }
  double Y(double y) const { return pageHeight_ - marginTop_ - y * 0.75; }
  // A number and one space.
  void Num(double v) {
    char buf[kPdfNumSize + 1];
    char* end = PdfNumTo(buf, v);
    *end++ = ' ';
    content_.append(buf, std::size_t(end - buf));
  }
  // An operator and its line end, appended at once.
  template <std::size_t N>
  void Op(const char (&op)[N]) {
    char line[N + 1];
    std::memcpy(line, op, N - 1);
    line[N - 1] = '\r';
    line[N] = '\n';
    content_.append(line, N + 1);
  }
  void StrokeColor(TColor c);
  void FillColor(TColor c);
  void Dash(int style, double width);
  void FrameLines(TfrxView* v, double left, double top, double width, double height);
  void WriteLine(TfrxCustomLineView* line);
  void WriteShape(TfrxShapeView* shape);
  void WriteMemo(TfrxCustomMemoView* memo);
  void WriteRaster(TfrxView* view);
  void AddLink(TfrxView* v);
  // Writes the pending page's content stream (waiting for its compression)
  // and its page object; nothing when no page is pending. Called before
  // anything else is written, so the file keeps the order of a writer that
  // compresses in place.
  void FinishPendingPage();
  // The content stream object and the page object of a page.
  void WritePageObjects(std::string_view stream, bool compressed, const PendingPage& p);
  // Drops a pending page and the compression in flight (failed export).
  void DropPendingPage();
  // The position in the document of a go-to link's target page, or -1.
  int LinkTarget(const Link& l) const;
  // Ascent in device pixels of an output font of the placement.
  double AscentOf(const TFontDesc& font);
  const std::string& ColorText(TColor c);
  // The prepared report's outline as bookmarks; answers the root object or 0.
  int WriteOutline();

  TPdfOutput out_;
  bool open_ = false;
  std::string fileId_;
  TPdfFontList fonts_;
  std::vector<TfrxPDFFont*> pageFonts_;
  std::vector<int> pageObjects_;
  std::vector<int> pageIndexes_;  // the store's index of each written page
  std::vector<double> pageHeights_;
  std::vector<double> pageMarginTops_;  // top margin × 0.05 of each written page
  std::vector<Image> images_;
  std::vector<int> pageImages_;
  std::vector<Link> links_;
  std::vector<int> pageLinks_;
  std::string content_;
  // Compresses each page's content stream while the next page is built.
  std::unique_ptr<TDeflateWorker> deflater_;
  PendingPage pending_;
  TfrxTextPlacement placement_;
  // The output font whose ascent was asked for last.
  TFontDesc ascentDesc_;
  std::shared_ptr<const TFontInstance> ascentFont_;
  double pageWidth_ = 0, pageHeight_ = 0, marginLeft_ = 0, marginTop_ = 0;
  // The font selection written last ("/F0 10 Tf" and its line end).
  TfrxPDFFont* tfFont_ = nullptr;
  int tfSize_ = 0;
  std::string tfText_;
  TColor lastColor_ = clNone;
  std::string lastColorText_;
  bool embedAll_ = false;
};

}  // namespace lapora
