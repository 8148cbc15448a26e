// The job runner: one job per process, from the command line to the markers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "app/job_report.h"
#include "app/writers.h"

namespace lapora {

// Raised when neither the error file nor the ok marker can be written: the
// program then prints the message and the reason to standard error and exits
// with status 1. Deliberately outside the Exception family, so that no error
// trap turns it into an error file.
struct AnswerLost {
  std::string message;  // what the error file would have held
  std::string reason;   // why it could not be written
};

// Connection kind and driver kind from the job file's (upper-cased) names.
int ConnectionKindOf(std::string_view connection_name);
int DriverKindOf(std::string_view driver_name);

// Report variable text for a job value: in single quotes, inner ones doubled.
std::string QuotedStr(std::string_view value);
void QuotedStr(std::string_view value, std::string& out);  // reuses out's buffer

// The data module: folders, the report, the writers and the job's steps.
class Tdm {
 public:
  // program_folder ends in "/"; messages receives the message boxes.
  Tdm(std::string program_folder, JobReport& report, const WriterRegistry& writers, std::ostream& messages);

  // Regional settings, the report's initial state and its two functions.
  void DataModuleCreate();

  void SetOptionArgument(std::string option) { option_ = std::move(option); }

  // Runs the job; returns normally whenever a marker tells the outcome.
  // Raises AnswerLost when no marker could be written.
  void RunJob(const std::string& job_path, const std::string& output_name);
  // Writes the message's bytes exactly as the job's error file; raises AnswerLost when it cannot.
  void WriteErrorFile(const std::string& output_name, std::string_view message);
  // 0 dbExpress, 1 Zeos; other kinds do nothing and give false.
  bool ConnectDatabase(const ConnectionSettings& settings);
  // Runs writer `index` of Writers() into the output folder.
  void ExportTo(std::size_t index, const std::string& output_name);

  void ExportToPDF(const std::string& name) { ExportTo(0, name); }
  void ExportToXMLSpreadsheet(const std::string& name) { ExportTo(1, name); }
  void ExportToBIFF(const std::string& name) { ExportTo(2, name); }
  void ExportToHTML(const std::string& name) { ExportTo(3, name); }
  void ExportToRTF(const std::string& name) { ExportTo(4, name); }
  void ExportToODS(const std::string& name) { ExportTo(5, name); }
  void ExportToODT(const std::string& name) { ExportTo(6, name); }
  void ExportToDOCX(const std::string& name) { ExportTo(7, name); }
  void ExportToXLSX(const std::string& name) { ExportTo(8, name); }

  const std::string& ProgramFolder() const { return program_folder_; }
  const std::string& TemplateFolder() const { return template_folder_; }
  const std::string& OutputFolder() const { return output_folder_; }

 private:
  void ShowInformationBox(const ConnectionSettings& c, const std::string& connection_name,
                          const std::string& driver_name, const std::string& output_name);
  void CreateOkMarker(const std::string& output_name);

  std::string program_folder_, template_folder_, output_folder_;
  std::string option_;
  std::string report_name_;
  JobReport& report_;
  const WriterRegistry& registry_;
  std::ostream& messages_;
  std::array<std::unique_ptr<ExportWriter>, kWriterCount> writers_;
};

// The program: args are the command-line arguments after the program's own
// name. Returns the exit status: 0 when the job's outcome is in a marker (or
// the usage box was shown), 1 when no marker could be written.
int RunProgram(std::span<const std::string> args, const std::string& program_folder, JobReport& report,
               const WriterRegistry& writers, std::ostream& messages);

}  // namespace lapora
