/*
 * OpenMSSQL always throws, so no MSSQL connection can be opened.
 */
#include "platform/db/driver.h"
namespace lapora {
std::unique_ptr<DbDriverConnection> OpenMSSQL(const DbConnectionSettings&) {
  throw EDatabaseError("MSSQL: not built");
}
}  // namespace lapora
