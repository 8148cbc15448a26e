/*
 * Implements DefaultJobReport, which records properties, functions and job variables in memory and
 * only checks that a template file can be opened; connecting, preparing and exporting always
 * raise. Variables live in a list with an upper-cased name index, so SetJobVariable can insert in
 * the middle of the " Const" category without shifting entries. Clear empties the variables and
 * file name but keeps properties and functions.
 */
#include "app/job_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "base/strings.h"

namespace lapora {
namespace {

// ReportInitialSettings returns a span over this static array, so the span stays valid for the
// program's life.
constexpr ReportSetting kInitial[] = {
    {"Version", "5.2"},
    {"DotMatrixReport", "False"},
    {"EngineOptions.NewSilentMode", "simReThrow"},
    {"EngineOptions.UseFileCache", "True"},
    {"ScriptLanguage", "PascalScript"},
    {"ScriptText.Text", "begin\r\n\r\nend."},
};

constexpr std::string_view kConstCategory = " Const";

}  // namespace

std::span<const ReportSetting> ReportInitialSettings() {
  return kInitial;
}

void DefaultJobReport::SetProperty(std::string_view path, std::string_view value) {
  // Linear search with case ignored; a repeated path overwrites the first entry instead of adding
  // a second.
  for (auto& p : properties_)
    if (SameText(p.first, path)) {
      p.second = value;
      return;
    }
  properties_.emplace_back(std::string(path), std::string(value));
}

std::string DefaultJobReport::Property(std::string_view path) const {
  for (const auto& p : properties_)
    if (SameText(p.first, path)) return p.second;
  return {};
}

void DefaultJobReport::AddFunction(std::string_view declaration, std::string_view, std::string_view) {
  functions_.emplace_back(declaration);
}

void DefaultJobReport::Clear() {
  variables_.clear();
  index_.clear();
  has_const_ = false;
  file_name_.clear();
}

void DefaultJobReport::LoadFromFile(const std::string& path) {
  Clear();
  // Opened only to prove the file can be read, then closed; O_NONBLOCK keeps a FIFO without a
  // writer from hanging the open.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw ETemplateUnreadable("Cannot open file \"" + path + "\". " + std::strerror(errno));
  close(fd);
  file_name_ = path;
}

DefaultJobReport::Iter DefaultJobReport::Find(std::string_view name) {
  // Fills key_ as a side effect; SetJobVariable reuses it for the index entry, so no other Find
  // may run between the two.
  key_.assign(name);
  for (char& c : key_) c = AsciiUpper(c);
  const auto it = index_.find(key_);
  return it == index_.end() ? variables_.end() : it->second;
}

void DefaultJobReport::SetJobVariable(std::string_view name, std::string_view value) {
  if (!has_const_) {
    // This report never holds other entries named " Const" (it reads no
    // template variables), so the category is appended at the list's end.
    const_ = variables_.insert(variables_.end(), Variable{std::string(kConstCategory), "Null"});
    index_.try_emplace(UpperCase(kConstCategory), const_);
    // While const_end_ is end(), inserts go to the list's end; a blank-named entry moves it.
    const_end_ = variables_.end();
    has_const_ = true;
  } else {
    const_->value = "Null";
  }
  Iter it = Find(name);
  if (it == variables_.end()) {
    // Example: SetJobVariable for "a", then " x", then "b" gives the list " Const", a, b, " x",
    // since b goes before the category " x".
    it = variables_.insert(const_end_, Variable{std::string(name), ""});
    index_.emplace(key_, it);  // key_ holds the upper-cased name from Find
    // A name beginning with a blank is a category of its own: entries added
    // later go before it, at the end of " Const".
    if (!name.empty() && name[0] == ' ') const_end_ = it;
  }
  // An existing name, even in another category, only has its value replaced.
  it->value = value;
}

void DefaultJobReport::ConnectDatabase(const ConnectionSettings&) {
  throw Exception(std::string(kConnectUnavailable));
}

void DefaultJobReport::PrepareReport() {
  throw Exception(std::string(kPrepareUnavailable));
}

void DefaultJobReport::Export(ExportWriter&) {
  throw Exception("Cannot export: the report has not been prepared");
}

}  // namespace lapora
