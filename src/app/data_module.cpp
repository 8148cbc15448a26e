/*
 * Runs one report job per process. RunProgram builds a Tdm and applies its settings, then RunJob
 * clears old markers, reads the key lines of the job file, loads the template, prepares the report
 * and runs each chosen writer. Each path through RunJob either returns after writing a ".err" file
 * or an empty ".ok" marker in the output folder, or raises. When the error file cannot be written,
 * AnswerLost passes every trap up to RunProgram, which prints it and returns 1. Writers are made
 * once for each index and kept for later calls.
 */
#include "app/data_module.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "app/job_file.h"
#include "app/paths.h"
#include "app/user_functions.h"
#include "base/conversions.h"
#include "base/error.h"
#include "base/format_settings.h"
#include "base/strings.h"

namespace lapora {
namespace {

constexpr std::string_view kFileInputNotFound = "File input not found";
constexpr std::string_view kFileReportNotFound = "File report not found";
constexpr std::string_view kOutputTypeNotDefined = "Output Type not defined";

// The nine keys of a job file, in the order of the job state they fill.
enum Key {
  kReportName,
  kOutputType,
  kConnection,
  kDriverName,
  kDBServer,
  kDBName,
  kDBPort,
  kDBUser,
  kDBPassword
};
// The order matches Key, so the index KeyOf returns serves both.
constexpr std::string_view kKeys[] = {"REPORTNAME", "OUTPUTTYPE", "CONNECTION", "DRIVERNAME", "DBSERVER",
                                      "DBNAME",     "DBPORT",     "DBUSER",     "DBPASSWORD"};
constexpr int kKeyCount = 9;

int KeyOf(std::string_view name) {
  // The keys run from 6 characters (DBNAME, DBPORT, DBUSER) to 10 (REPORTNAME, DBPASSWORD and
  // others), so any other length fails without comparing.
  if (name.size() < 6 || name.size() > 10) return -1;  // the keys' lengths
  for (int k = 0; k < kKeyCount; ++k)
    if (SameText(name, kKeys[k])) return k;
  return -1;
}

// Reads errno at the time of the call, so it must come before any other call that may change it.
std::string ErrnoText() {
  return std::strerror(errno);
}

// Creates or truncates path and writes data; the reason on failure, empty on success.
std::string WriteWholeFile(const std::string& path, std::string_view data) {
  // O_TRUNC makes a second error file replace the first; umask filters the 0666 mode.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return "Cannot create file \"" + path + "\". " + ErrnoText();
  std::string reason;
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      // A write cut short by a signal is retried with the same data.
      if (errno == EINTR) continue;
      reason = "Cannot write file \"" + path + "\". " + ErrnoText();
      break;
    }
    // A partial write leaves the rest in data for the next loop.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  // A close failure is reported only when no write failure came first, so the first reason is
  // kept.
  if (close(fd) != 0 && reason.empty()) reason = "Cannot write file \"" + path + "\". " + ErrnoText();
  return reason;
}

std::int32_t PortOf(std::string_view text) {
  std::int64_t v = 0;
  // Text that is not a number, or that lies outside int32, gives port 0; "70000" gives 70000 and
  // "3000000000" gives 0.
  if (!TryStrToInt64(text, v) || v < INT32_MIN || v > INT32_MAX) return 0;
  return static_cast<std::int32_t>(v);
}

}  // namespace

int ConnectionKindOf(std::string_view connection_name) {
  // The comparison is exact; RunJob upper-cases the name first.
  return connection_name == "ZEOS" ? 1 : 0;
}

int DriverKindOf(std::string_view driver_name) {
  if (driver_name == "MYSQL") return 1;
  if (driver_name == "MSSQL") return 2;
  if (driver_name == "POSTGRESQL") return 3;
  return 0;  // empty, FIREBIRD, INTERBASE, IBASE and any other name
}

std::string QuotedStr(std::string_view value) {
  std::string out;
  QuotedStr(value, out);
  return out;
}

// "O'Brien" becomes 'O''Brien'; out is cleared first, so a reused buffer holds only this value.
void QuotedStr(std::string_view value, std::string& out) {
  out.clear();
  out.reserve(value.size() + 2);
  out += '\'';
  for (char c : value) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
}

Tdm::Tdm(std::string program_folder, JobReport& report, const WriterRegistry& writers, std::ostream& messages)
    : program_folder_(std::move(program_folder)),
      template_folder_(program_folder_ + "fr3/"),
      output_folder_(program_folder_ + "output/"),
      report_(report),
      registry_(writers),
      messages_(messages) {}

void Tdm::DataModuleCreate() {
  ApplyRegionalSettings();
  for (const auto& s : ReportInitialSettings()) report_.SetProperty(s.path, s.value);
  for (const auto& f : ReportFunctions()) report_.AddFunction(f.declaration, f.category, f.description);
}

void Tdm::WriteErrorFile(const std::string& output_name, std::string_view message) {
  const std::string reason = WriteWholeFile(output_folder_ + ChangeFileExt(output_name, ".err"), message);
  // AnswerLost is not an Exception, so the job's traps let it pass up to RunProgram.
  if (!reason.empty()) throw AnswerLost{std::string(message), reason};
}

void Tdm::CreateOkMarker(const std::string& output_name) {
  // Empty data gives a zero-length marker.
  const std::string reason = WriteWholeFile(output_folder_ + ChangeFileExt(output_name, ".ok"), {});
  if (!reason.empty()) throw EFileError(reason);
}

bool Tdm::ConnectDatabase(const ConnectionSettings& settings) {
  // Other kinds return false without touching the report; RunJob ignores the result.
  if (settings.connection_kind != 0 && settings.connection_kind != 1) return false;
  report_.ConnectDatabase(settings);
  return true;
}

void Tdm::ExportTo(std::size_t index, const std::string& output_name) {
  const WriterInfo& info = Writers()[index];
  auto& writer = writers_[index];
  // On the first use of an index, the common settings are applied before the writer's own, so the
  // writer's own win. The four properties below are set on every call.
  if (!writer) {
    const WriterFactory* factory = registry_.Find(info.class_name);
    // This Exception reaches the job's trap and ends up in the error file.
    if (!factory)
      throw Exception("Cannot write the " + std::string(info.format) + " output: its writer (" +
                      std::string(info.class_name) + ") is not part of this build yet");
    writer = (*factory)();
    for (const auto& s : CommonWriterSettings()) writer->SetProperty(s.name, s.value);
    for (const auto& s : info.settings) writer->SetProperty(s.name, s.value);
  }
  writer->SetProperty("DefaultPath", output_folder_);
  writer->SetProperty("ShowDialog", "False");
  writer->SetProperty("ShowProgress", "False");
  writer->SetProperty("FileName", ChangeFileExt(output_name, info.extension));
  report_.Export(*writer);
}

void Tdm::ShowInformationBox(const ConnectionSettings& c, const std::string& connection_name,
                             const std::string& driver_name, const std::string& output_name) {
  // The box's lines are separated by CR; printed, each becomes one line.
  messages_ << "Koneksi = " << connection_name << '\n'
            << "Database = " << driver_name << '\n'
            << "Server = " << c.server << '\n'
            << "Port = " << c.port << '\n'
            << "Database Name = " << c.database << '\n'
            << "Username = " << c.user << '\n'
            << "Password = " << c.password << '\n'
            << "Path = " << program_folder_ << '\n'
            << "FR3 = " << template_folder_ << report_name_ << '\n'
            << "Output = " << output_folder_ << output_name << '\n';
  messages_.flush();
}

void Tdm::RunJob(const std::string& job_path, const std::string& output_name) {
  // Old markers go first, so a marker left now belongs to this job. A
  // marker that cannot be removed would report an outcome that is not this
  // job's: the job ends there.
  for (const char* ext : {".ok", ".err"}) {
    const std::string path = output_folder_ + ChangeFileExt(output_name, ext);
    // lstat makes a symbolic link be removed itself, not its target. Directories are left in
    // place, and ENOENT counts as gone.
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && unlink(path.c_str()) != 0 &&
        errno != ENOENT) {
      WriteErrorFile(output_name, "Cannot delete file \"" + path + "\". " + ErrnoText());
      return;
    }
  }

  // The job file.
  if (!FileExists(job_path)) {
    WriteErrorFile(output_name, kFileInputNotFound);
    return;
  }

  // A read failure is reported and the job goes on with no lines.
  std::string text;
  // On a read failure, the error file is written and text stays empty, so both passes below find
  // no lines.
  try {
    text = ReadJobFile(job_path);
  } catch (const Exception& e) {
    WriteErrorFile(output_name, e.Message());
  } catch (const std::bad_alloc&) {
    WriteErrorFile(output_name, "Out of memory");
  }
  // A key's value is that of the first line naming the key, whichever
  // line names it: one pass finds those values, a second runs the lines.
  std::array<std::string_view, kKeyCount> values{};
  std::array<bool, kKeyCount> seen{};
  JobLine line;
  for (JobLineReader reader(text); reader.Next(line);) {
    const int k = KeyOf(line.name);
    if (k >= 0 && !seen[k]) {
      seen[k] = true;
      values[k] = line.value;
    }
  }

  std::array<bool, kWriterCount> flags{};
  std::string connection_name, driver_name;
  ConnectionSettings conn;
  std::string quoted;
  for (JobLineReader reader(text); reader.Next(line);) {
    const int k = KeyOf(line.name);
    // A line with any other name becomes a job variable, quoted, in file order.
    if (k < 0) {
      QuotedStr(line.value, quoted);
      report_.SetJobVariable(line.name, quoted);
      continue;
    }
    const std::string_view v = values[k];
    switch (k) {
      case kReportName: {
        report_name_ = v;
        const std::string path = template_folder_ + report_name_;
        // A missing template ends the job.
        if (!FileExists(path)) {
          WriteErrorFile(output_name, kFileReportNotFound);
          return;
        }
        try {
          report_.Clear();
          report_.LoadFromFile(path);
        } catch (const ETemplateUnreadable& e) {
          // Nothing to print: the job ends with the load's message.
          WriteErrorFile(output_name, e.Message());
          return;
        } catch (const Exception& e) {
          WriteErrorFile(output_name, e.Message());
        } catch (const std::bad_alloc&) {
          WriteErrorFile(output_name, "Out of memory");
        }
        break;
      }
      case kOutputType: {
        // Each writer whose keyword appears anywhere in the upper-cased value is chosen, so one
        // value can pick several writers.
        const std::string upper = UpperCase(v);
        for (int w = 0; w < kWriterCount; ++w)
          flags[w] = upper.find(Writers()[w].keyword) != std::string::npos;
        break;
      }
      case kConnection:
        connection_name = UpperCase(v);
        break;
      case kDriverName:
        driver_name = UpperCase(v);
        break;
      case kDBServer:
        conn.server = v;
        break;
      case kDBName:
        conn.database = v;
        break;
      case kDBPort:
        conn.port = PortOf(v);
        break;
      case kDBUser:
        conn.user = v;
        break;
      case kDBPassword:
        conn.password = v;
        break;
    }
  }

  // Nothing to write: no preparation either.
  bool any = false;
  for (bool f : flags) any = any || f;
  if (!any) {
    WriteErrorFile(output_name, kOutputTypeNotDefined);
    return;
  }

  // One error trap from the connection to the ok marker.
  try {
    // The connection is made only when server, database and user are all given; otherwise the
    // report is prepared with no ConnectDatabase call.
    if (!conn.server.empty() && !conn.database.empty() && !conn.user.empty()) {
      conn.connection_kind = ConnectionKindOf(connection_name);
      conn.driver_kind = DriverKindOf(driver_name);
      // The option is upper-cased in RunProgram, so "/v" also shows the box.
      if (option_ == "/V") ShowInformationBox(conn, connection_name, driver_name, output_name);
      ConnectDatabase(conn);
    }
    report_.PrepareReport();
    // Writers run in Writers() order; the first failure skips the later writers and the ok marker.
    for (std::size_t w = 0; w < kWriterCount; ++w)
      if (flags[w]) ExportTo(w, output_name);
    CreateOkMarker(output_name);
  } catch (const Exception& e) {
    WriteErrorFile(output_name, e.Message());
  } catch (const std::bad_alloc&) {
    WriteErrorFile(output_name, "Out of memory");
  } catch (const std::exception& e) {
    WriteErrorFile(output_name, e.what());
  }
}

int RunProgram(std::span<const std::string> args, const std::string& program_folder, JobReport& report,
               const WriterRegistry& writers, std::ostream& messages) {
  Tdm dm(program_folder, report, writers, messages);
  dm.DataModuleCreate();
  // With fewer than two arguments, only the usage text is shown: no marker and status 0.
  if (args.size() < 2) {
    messages << "Contoh penggunaan:\n"
             << "Lapora path/fileInput path/fileOutput\n";
    messages.flush();
    return 0;
  }
  if (args.size() > 2) dm.SetOptionArgument(UpperCase(args[2]));
  // Set so that report errors are raised to the job's traps.
  report.SetProperty("EngineOptions.NewSilentMode", "simReThrow");
  // Only the file name of the second argument is kept; "/tmp/x/out.pdf" gives "out.pdf" in the
  // output folder.
  const std::string output_name = ExtractFileName(ExpandFileName(args[1]));
  const std::string job_path = ExpandFileName(args[0]);
  try {
    try {
      dm.RunJob(job_path, output_name);
    } catch (const AnswerLost&) {
      throw;
    } catch (const Exception& e) {
      // Outside the job's own trap (a report variable that could not be set, say):
      // still an answer in the error file.
      dm.WriteErrorFile(output_name, e.Message());
    } catch (const std::bad_alloc&) {
      dm.WriteErrorFile(output_name, "Out of memory");
    } catch (const std::exception& e) {
      dm.WriteErrorFile(output_name, e.what());
    }
  } catch (const AnswerLost& lost) {
    // Standard error is the only place left for the answer.
    messages << lost.message << '\n' << lost.reason << '\n';
    messages.flush();
    return 1;
  }
  return 0;
}

}  // namespace lapora
