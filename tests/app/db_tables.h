// A table of five known rows on a test server (or a SQLite file), made for
// one test and dropped afterwards. Firebird has no session tables, so its
// users take turns through a lock file shared with the database tests.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "../platform/db/test_servers.h"
#include "app/job_report.h"
#include "platform/db/db.h"

namespace lapora::testing {

struct ServerKind {
  const char* prefix;       // env-file prefix: "PG", "MY", "FB"
  int driver_kind;          // as the runner passes it
  const char* driver_name;  // DriverName of a job file
};

inline const ServerKind kServerKinds[] = {{"PG", 3, "POSTGRESQL"}, {"MY", 1, "MYSQL"}, {"FB", 0, "FIREBIRD"}};

// What a job would pass for the server.
inline ConnectionSettings JobSettings(const ServerKind& k, int connection_kind) {
  ConnectionSettings s;
  s.connection_kind = connection_kind;
  s.driver_kind = k.driver_kind;
  const std::string p = k.prefix;
  s.server = ServerFact(p + "_HOST");
  s.port = std::stoi("0" + ServerFact(p + "_PORT"));
  s.database = ServerFact(p + "_DATABASE");
  s.user = ServerFact(p + "_USER");
  s.password = ServerFact(p + "_PASSWORD");
  return s;
}

// Rows: (1 'Ani' 1.25) (2 'Budi' 2.5) (3 'Citra' 100) (4 'Dewi' NULL) (5 NULL 0.05).
class KnownTable {
 public:
  KnownTable(const DbConnectionSettings& s, std::string name) : name_(std::move(name)) {
    conn_.Settings() = s;
    conn_.Open();
    if (conn_.Kind() == DbDriverKind::Firebird) {
      lock_ = ::open("/tmp/lapora-db-tests-fb.lock", O_CREAT | O_RDWR, 0666);
      if (lock_ >= 0) ::flock(lock_, LOCK_EX);
    }
    Drop();
    conn_.ExecSQL("create table " + name_ +
                  "(id integer not null primary key, name varchar(20), amount numeric(10,2), "
                  "big bigint, d date)");
    conn_.ExecSQL("insert into " + name_ + " values(1, 'Ani', 1.25, 9007199254740993, '2024-02-29')");
    conn_.ExecSQL("insert into " + name_ + " values(2, 'Budi', 2.5, 2, '2024-03-01')");
    conn_.ExecSQL("insert into " + name_ + " values(3, 'Citra', 100, 3, '2024-03-02')");
    conn_.ExecSQL("insert into " + name_ + " values(4, 'Dewi', null, null, null)");
    conn_.ExecSQL("insert into " + name_ + " values(5, null, 0.05, 5, '2024-03-04')");
  }
  ~KnownTable() {
    Drop();
    conn_.Close();
    if (lock_ >= 0) ::close(lock_);
  }
  const std::string& Name() const { return name_; }

 private:
  void Drop() {
    try {
      conn_.ExecSQL("drop table " + name_);
    } catch (const EDatabaseError&) {
    }
  }
  std::string name_;
  DbConnection conn_;
  int lock_ = -1;
};

// A table name of this process, so parallel test programs never share one.
inline std::string TableName(const char* stem) {
  return std::string(stem) + "_" + std::to_string(::getpid());
}

}  // namespace lapora::testing
