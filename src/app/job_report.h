// The report object as the job runner drives it. The runner needs only these
// operations; the implementation forwards them to the report, its database
// connections and its writers.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/writers.h"
#include "base/error.h"

namespace lapora {

// A template from which nothing usable could be read (it cannot be opened,
// decompressed or parsed, or its password was refused): the job ends with
// the message and writes no outputs.
LAPORA_DECLARE_ERROR(ETemplateUnreadable, Exception);

// What ConnectDatabase passes on. Connection kind: 0 dbExpress, 1 Zeos (other
// values open nothing). Driver kind: 0 Firebird/InterBase, 1 MySQL, 2 MSSQL,
// 3 PostgreSQL. A port of 0 or less means none was given.
struct ConnectionSettings {
  int connection_kind = 0;
  int driver_kind = 0;
  std::string server;
  std::int32_t port = 0;
  std::string database;
  std::string user;
  std::string password;
};

// A published property of the report, by dotted path, with its value written
// as in templates.
struct ReportSetting {
  std::string_view path;
  std::string_view value;
};

// The report object's state when the program starts; the engine options here
// survive every template load.
std::span<const ReportSetting> ReportInitialSettings();

class JobReport {
 public:
  virtual ~JobReport() = default;

  // Sets a published property of the report by dotted path
  // ("EngineOptions.NewSilentMode" = "simReThrow").
  virtual void SetProperty(std::string_view path, std::string_view value) = 0;
  // Adds a script function whose calls reach ReportUserFunction (app/user_functions.h).
  virtual void AddFunction(std::string_view declaration, std::string_view category,
                           std::string_view description) = 0;

  virtual void Clear() = 0;
  // Loads a template; raises with the load's message when it fails, as
  // ETemplateUnreadable when nothing usable was read. The runner has checked
  // that the file exists.
  virtual void LoadFromFile(const std::string& path) = 0;
  // Gives the report variable `name` the expression `value`: the " Const"
  // category is created at the end of the list when missing; a variable of
  // that name (case ignored, first match) keeps its place in whatever
  // category it is; otherwise it is appended to the " Const" category.
  virtual void SetJobVariable(std::string_view name, std::string_view value) = 0;
  // Configures and opens the connection of the given kind; raises with the
  // connection's message when opening fails.
  virtual void ConnectDatabase(const ConnectionSettings& settings) = 0;
  // Prepares the report, earlier prepared pages cleared.
  virtual void PrepareReport() = 0;
  // Runs a configured writer over the prepared pages.
  virtual void Export(ExportWriter& writer) = 0;
};

// A stand-in report for the runner's own tests (the program uses
// ReportJobReport): it keeps the variables and checks the template file, and
// preparing, connecting and exporting fail with messages that say what is
// missing.
class DefaultJobReport : public JobReport {
 public:
  struct Variable {
    std::string name;
    std::string value;  // expression text; "Null" for a category
  };

  void SetProperty(std::string_view path, std::string_view value) override;
  void AddFunction(std::string_view declaration, std::string_view category,
                   std::string_view description) override;
  void Clear() override;
  void LoadFromFile(const std::string& path) override;
  void SetJobVariable(std::string_view name, std::string_view value) override;
  void ConnectDatabase(const ConnectionSettings& settings) override;
  void PrepareReport() override;
  void Export(ExportWriter& writer) override;

  // In list order.
  std::vector<Variable> Variables() const { return {variables_.begin(), variables_.end()}; }
  const std::string& FileName() const { return file_name_; }
  std::string Property(std::string_view path) const;
  const std::vector<std::string>& Functions() const { return functions_; }

 private:
  using Iter = std::list<Variable>::iterator;
  Iter Find(std::string_view name);  // end() when missing

  // A list, so that inserting at the end of a category in the middle stays
  // cheap: a job file may add 10^6 variables, some of them named like
  // categories (a name beginning with a blank).
  std::list<Variable> variables_;
  std::unordered_map<std::string, Iter> index_;  // upper-cased name -> first entry of that name
  Iter const_;                                   // the " Const" category's header
  Iter const_end_;                               // the entry after the " Const" category
  std::string key_;                              // upper-cased lookup key, reused
  bool has_const_ = false;
  std::vector<std::pair<std::string, std::string>> properties_;
  std::vector<std::string> functions_;
  std::string file_name_;
};

// Messages of DefaultJobReport, shared with the tests.
inline constexpr std::string_view kPrepareUnavailable =
    "Cannot prepare the report: the report engine is not part of this build yet";
inline constexpr std::string_view kConnectUnavailable =
    "Cannot open the database connection: database access is not part of this build yet";

}  // namespace lapora
