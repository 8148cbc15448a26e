// The data module's two database connections and their report-side default
// bindings: a query or table of a template that names no database object of
// its own runs on the connection of its family configured here.
#pragma once

#include <memory>
#include <string>

#include "app/job_report.h"

namespace lapora {

class TDBXConnection;
class TZConnection;
class TfrxDBXComponents;
class TfrxZeosComponents;

class JobConnections {
 public:
  // program_folder ends in "/" (the dbExpress library names are prefixed with it).
  explicit JobConnections(std::string program_folder = {});
  ~JobConnections();
  JobConnections(const JobConnections&) = delete;
  JobConnections& operator=(const JobConnections&) = delete;

  // Configures and opens the connection of s.connection_kind (0 dbExpress,
  // 1 Zeos; other kinds do nothing; ConnectDatabase then answers false). A
  // failed open raises lapora::Exception with the connection's message.
  void Connect(const ConnectionSettings& s);
  bool ConnectDatabase(const ConnectionSettings& s);
  bool ConnectDBExpress(const ConnectionSettings& s);
  bool ConnectZeos(const ConnectionSettings& s);

  TDBXConnection& dbxConn() { return *dbxConn_; }
  TZConnection& zdbConn() { return *zdbConn_; }

 private:
  std::string program_folder_;
  std::unique_ptr<TDBXConnection> dbxConn_;
  std::unique_ptr<TZConnection> zdbConn_;
  std::unique_ptr<TfrxDBXComponents> frxDBX_;
  std::unique_ptr<TfrxZeosComponents> frxZeos_;
};

}  // namespace lapora
