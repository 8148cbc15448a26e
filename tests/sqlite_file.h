// A real SQLite database file for the tests that read rows from one.
#pragma once

#include <cstdio>
#include <string>

#include "platform/db/db.h"

namespace lapora::testutil {

// Makes a new database at `path` (removing an old file there first) and
// runs `sql` in it; the connection is closed again before it returns.
// Raises the driver's error when the file cannot be made or `sql` fails.
inline void MakeSqliteDatabase(const std::string& path, const std::string& sql) {
  std::remove(path.c_str());
  DbConnection c;
  c.Settings().protocol = "sqlite-3";
  c.Settings().database = path;
  c.Settings().params = {"CreateNewDatabase=true"};
  c.Open();
  c.ExecSQL(sql);
  c.Close();
}

}  // namespace lapora::testutil
