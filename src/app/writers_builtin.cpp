#include "app/filter_writer.h"
#include "app/writers.h"
#include "export/excel/biff_export.h"
#include "export/html/html_export.h"
#include "export/ooxml/xlsx_export.h"
#include "export/pdf/pdf_export.h"

namespace lapora {

// Each writer library adds its filter here as it becomes part of the program.
// A format whose writer is missing ends its job with an error naming the format.
void RegisterBuiltInWriters(WriterRegistry& registry) {
  registry.Register("TfrxPDFExport", [] { return MakeFilterWriter<TfrxPDFExport>(); });
  registry.Register("TfrxBIFFExport", [] { return MakeFilterWriter<TfrxBIFFExport>(); });
  registry.Register("TfrxXLSXExport", [] { return MakeFilterWriter<TfrxXLSXExport>(); });
  registry.Register("TfrxHTMLExport", [] { return MakeFilterWriter<TfrxHTMLExport>(); });
}

}  // namespace lapora
