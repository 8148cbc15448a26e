#include "app/report_job_report.h"

#include "app/filter_writer.h"
#include "app/user_functions.h"
#include "base/error.h"
#include "base/strings.h"
#include "engine/report_runtime.h"
#include "export/report_export.h"
#include "model/report.h"
#include "model/variables.h"

namespace lapora {
namespace {

constexpr std::string_view kConstCategory = " Const";

bool IsHeader(const TfrxVariable* v) {
  return !v->Name.empty() && v->Name[0] == ' ';
}

}  // namespace

ReportJobReport::ReportJobReport(std::string program_folder)
    : report_(std::make_unique<TfrxReport>()), connections_(std::move(program_folder)) {
  // The runner's report object is called frxReport, which is what scripts
  // read as Report.Name; templates never name the report (a Name attribute
  // on their root element is ignored).
  report_->SetName("frxReport");
  ReportRuntime& rt = ReportRuntimeOf(*report_);
  rt.OnUserFunction = [](std::string_view name, std::span<const Variant> args) {
    return ReportUserFunction(name, args);
  };
  ResetVariables();
}

ReportJobReport::~ReportJobReport() = default;

void ReportJobReport::SetProperty(std::string_view path, std::string_view value) {
  TPersistent* obj = report_.get();
  const PropInfo* p = FindPropPath(obj, path);
  if (!p) throw Exception("Unknown report property \"" + std::string(path) + "\"");
  SetPropText(obj, *p, value);
}

void ReportJobReport::AddFunction(std::string_view declaration, std::string_view category,
                                  std::string_view description) {
  ReportRuntimeOf(*report_).AddFunction(declaration, category, description);
}

void ReportJobReport::Clear() {
  report_->Clear();
  ResetVariables();
}

void ReportJobReport::LoadFromFile(const std::string& path) {
  // A load that collects errors raises after the template was read as far as
  // it could be; the job goes on with what was loaded. A template of which
  // nothing could be read is a failed job instead: going on would write
  // empty documents and an ok marker beside the error.
  try {
    report_->LoadFromFile(path, false);
  } catch (const Exception& e) {
    ResetVariables();
    if (!report_->TemplateRead()) throw ETemplateUnreadable(e.Message());
    throw;
  } catch (...) {
    ResetVariables();
    throw;
  }
  ResetVariables();
}

void ReportJobReport::ResetVariables() {
  pending_.clear();
  index_.clear();
  const_ = nullptr;
  constEnd_ = pending_.end();
  TfrxVariables& vars = *report_->Variables();
  index_.reserve(static_cast<std::size_t>(vars.Count()));
  for (int i = 0; i < vars.Count(); ++i) index_.try_emplace(vars.Items(i)->Name, Slot{vars.Items(i), {}});
}

void ReportJobReport::SetJobVariable(std::string_view name, std::string_view value) {
  // The " Const" category is set to Null first, which adds it at the end of
  // the list when missing.
  if (!const_) {
    if (auto it = index_.find(kConstCategory); it != index_.end() && it->second.var) {
      const_ = it->second.var;
    } else {
      TfrxVariables& vars = *report_->Variables();
      const_ = vars.Add();
      const_->Name = std::string(kConstCategory);
      index_.try_emplace(const_->Name, Slot{const_, {}});
    }
  }
  const_->Value = Variant::Null();

  auto it = index_.find(name);
  if (it == index_.end()) {
    const PendingIter p = pending_.insert(constEnd_, Pending{std::string(name), {}});
    it = index_.try_emplace(p->name, Slot{nullptr, p}).first;
    // A name beginning with a blank is a category of its own: entries added
    // later go before it, at the end of " Const".
    if (!name.empty() && name[0] == ' ') constEnd_ = p;
  }
  if (it->second.var)
    it->second.var->Value = Variant(std::string(value));
  else
    it->second.pending->value.assign(value);
}

void ReportJobReport::FlushVariables() {
  if (pending_.empty()) return;
  TfrxVariables& vars = *report_->Variables();
  int pos = 0;
  while (pos < vars.Count() && vars.Items(pos) != const_) ++pos;
  ++pos;
  while (pos < vars.Count() && !IsHeader(vars.Items(pos))) ++pos;
  // Names for report inheritance that no existing entry uses, without the
  // list-wide search a plain insertion makes for every entry.
  long long serial = vars.Count() + 1;
  for (Pending& p : pending_) {
    auto v = std::make_unique<TfrxVariable>();
    v->SetInheritedName("TfrxVariable" + std::to_string(serial++));
    v->Name = std::move(p.name);
    v->Value = Variant(std::move(p.value));
    vars.AddItem(std::move(v), pos++);
  }
  const TfrxVariable* c = const_;
  ResetVariables();
  const_ = const_cast<TfrxVariable*>(c);
}

TfrxReport& ReportJobReport::Report() {
  FlushVariables();
  return *report_;
}

void ReportJobReport::ConnectDatabase(const ConnectionSettings& settings) {
  connections_.Connect(settings);
}

void ReportJobReport::PrepareReport() {
  FlushVariables();
  // Preparation reloads the report from its copy (DestroyForms): the index
  // of its variables is made again from the reloaded list.
  struct Reindex {
    ReportJobReport& r;
    ~Reindex() { r.ResetVariables(); }
  } reindex{*this};
  ReportRuntimeOf(*report_).PrepareReport(true);
}

void ReportJobReport::Export(ExportWriter& writer) {
  auto* w = dynamic_cast<FilterWriter*>(&writer);
  if (!w) throw Exception("Cannot export: the writer is not an export filter");
  RunExport(Report(), &w->Filter());
}

}  // namespace lapora
