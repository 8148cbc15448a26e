#include "app/writers.h"

namespace lapora {

// Each writer library adds its filter here as it becomes part of the program,
// e.g. registry.Register("TfrxPDFExport", [] { return MakeFilterWriter<TfrxPDFExport>(); });
// A format whose writer is missing ends its job with an error naming the format.
void RegisterBuiltInWriters(WriterRegistry& registry) {
  (void)registry;
}

}  // namespace lapora
