#include "platform/db/driver.h"
namespace lapora {
std::unique_ptr<DbDriverConnection> OpenMySQL(const DbConnectionSettings&) {
  throw EDatabaseError("MySQL: not built");
}
std::unique_ptr<DbDriverConnection> OpenFirebird(const DbConnectionSettings&) {
  throw EDatabaseError("Firebird: not built");
}
std::unique_ptr<DbDriverConnection> OpenMSSQL(const DbConnectionSettings&) {
  throw EDatabaseError("MSSQL: not built");
}
}  // namespace lapora
