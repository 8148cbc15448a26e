#include "model/datasets.h"

namespace lapora {

void RegisterDatabaseClasses() {}

}  // namespace lapora
