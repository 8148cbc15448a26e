// The nine output writers of a job: their fixed call order, the keyword that
// selects each one in the job file's OutputType, the file extension, and the
// settings every job runs them with. Writers themselves live in the export
// libraries; the runner finds them by class name in a WriterRegistry that is
// filled at start-up.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace lapora {

// A published property set by name. Values are written as in templates:
// "True"/"False" for booleans, identifiers for enumerations, decimal numbers
// with a point, sets as a bracketed identifier list ("[ePrint,eCopy]").
struct WriterSetting {
  std::string_view name;
  std::string_view value;
};

struct WriterInfo {
  std::string_view keyword;                 // substring of the upper-cased OutputType value that selects it
  std::string_view format;                  // the format's name in messages
  std::string_view routine;                 // the data module's routine that runs it
  std::string_view field;                   // the data module's field holding it
  std::string_view class_name;              // registry key
  std::string_view extension;               // with the leading "."
  std::span<const WriterSetting> settings;  // writer-specific settings in force
};

inline constexpr int kWriterCount = 9;

// The writers in the order in which a job runs them: PDF, XML spreadsheet,
// BIFF workbook, HTML, RTF, ODS, ODT, DOCX, XLSX.
std::span<const WriterInfo, kWriterCount> Writers();

// Settings common to all writers, applied before the writer's own ones.
std::span<const WriterSetting> CommonWriterSettings();

// The name with the part from its last "." on replaced by ext ("report.pdf"
// and ".xlsx" give "report.xlsx"); a name without "." gets ext appended.
std::string ChangeFileExt(std::string_view name, std::string_view ext);

// A writer object as the runner drives it: configured by published property
// name (DefaultPath, FileName, ShowDialog, ... and the table above), then
// handed to JobReport::Export. The export layer's filters are adapted to it.
class ExportWriter {
 public:
  virtual ~ExportWriter() = default;
  // Raises an error with a clear message for a name the writer does not have
  // or a value it cannot take.
  virtual void SetProperty(std::string_view name, std::string_view value) = 0;
};

using WriterFactory = std::function<std::unique_ptr<ExportWriter>()>;

class WriterRegistry {
 public:
  void Register(std::string_view class_name, WriterFactory factory);
  // Null when no writer of that class was registered (case ignored).
  const WriterFactory* Find(std::string_view class_name) const;

 private:
  std::map<std::string, WriterFactory> factories_;  // key upper-cased
};

// The registry the program uses; RegisterBuiltInWriters fills it at start-up.
WriterRegistry& GlobalWriterRegistry();
void RegisterBuiltInWriters(WriterRegistry& registry);

}  // namespace lapora
