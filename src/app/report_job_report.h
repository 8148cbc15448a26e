// The job runner's report: a real TfrxReport with its engine, the job's
// variables and the data module's two database connections.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/job_connections.h"
#include "app/job_report.h"
#include "base/strings.h"

namespace lapora {

class TfrxReport;
class TfrxVariable;

class ReportJobReport : public JobReport {
 public:
  // program_folder ends in "/". The report engine must be registered
  // (RegisterReportEngine) before the first report is made.
  explicit ReportJobReport(std::string program_folder = {});
  ~ReportJobReport() override;

  void SetProperty(std::string_view path, std::string_view value) override;
  void AddFunction(std::string_view declaration, std::string_view category,
                   std::string_view description) override;
  void Clear() override;
  void LoadFromFile(const std::string& path) override;
  void SetJobVariable(std::string_view name, std::string_view value) override;
  void ConnectDatabase(const ConnectionSettings& settings) override;
  void PrepareReport() override;
  void Export(ExportWriter& writer) override;

  // The report, with every job variable in its list.
  TfrxReport& Report();

 private:
  // A job variable not yet in the report's list. A job may define 10^6 of
  // them inside a category in the middle of the list: they are collected
  // here and entered in one pass before the report is used.
  struct Pending {
    std::string name;
    std::string value;
  };
  using PendingIter = std::list<Pending>::iterator;
  struct Slot {
    TfrxVariable* var = nullptr;  // in the report's list, or
    PendingIter pending;          // waiting (var == nullptr)
  };

  void ResetVariables();  // index the report's variables as loaded
  void FlushVariables();

  std::unique_ptr<TfrxReport> report_;
  JobConnections connections_;
  std::list<Pending> pending_;
  std::unordered_map<std::string, Slot, TextHasher, TextEqual> index_;  // first variable of each name
  TfrxVariable* const_ = nullptr;  // the " Const" category's header, once it exists
  PendingIter constEnd_;           // pending entries go before this one
};

}  // namespace lapora
