// Loading and saving report templates.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/strings.h"
#include "model/prop_stream.h"
#include "model/report.h"
#include "model/xml_document.h"
#include "model/xml_serializer.h"

namespace lapora {

namespace {

// The top report loads at depth 1 and the nth ancestor at depth n+1, so LoadAncestor accepts at
// most eight ancestors before refusing a deeper one with an error.
constexpr int kMaxAncestorDepth = 8;

// Adds delta to each byte modulo 256: -10 makes the stored form of a password and +10 gives back
// the typed one, and byte 0xFA raised by 10 wraps to 0x04.
std::string ShiftPassword(const std::string& p, int delta) {
  std::string out = p;
  for (char& c : out) c = static_cast<char>((static_cast<unsigned char>(c) + delta) & 0xFF);
  return out;
}

// Empty when the link cannot be read, which leaves a relative ancestor name to be tried against
// the working directory.
std::string ProgramFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

}  // namespace

// The report is cleared before the file is checked, so a missing file leaves it empty; the result
// says whether the file existed, and only exceptionIfNotFound turns a missing file into
// EFileError.
bool TfrxReport::LoadFromFile(const std::string& fileName, bool exceptionIfNotFound) {
  Clear();
  fileName_.clear();
  templateRead_ = false;
  std::error_code ec;
  const bool exists = std::filesystem::is_regular_file(fileName, ec);
  if (exists || exceptionIfNotFound) {
    std::ifstream f(fileName, std::ios::binary);
    if (!f) throw EFileError("Cannot open file \"" + fileName + "\"");
    fileName_ = fileName;
    LoadFromStream(f);
  }
  return exists;
}

void TfrxReport::LoadFromStream(std::istream& stream) {
  std::ostringstream buf;
  buf << stream.rdbuf();
  LoadFromPlainStream(stream, std::move(buf).str(), false);
}

void TfrxReport::LoadFromString(std::string_view data) {
  std::istringstream dummy;
  LoadFromPlainStream(dummy, data, true);
}

void TfrxReport::LoadFromPlainStream(std::istream& /*stream*/, std::string_view input, bool /*fromString*/) {
  errors_.clear();
  templateRead_ = false;
  std::string inflated;
  std::string_view data = input;
  // The leading bytes 0x1F 0x8B mark a gzip-compressed template; a failed inflate ends the load
  // with TemplateRead false and the error reported.
  if (input.size() >= 2 && static_cast<unsigned char>(input[0]) == 0x1F &&
      static_cast<unsigned char>(input[1]) == 0x8B) {
    try {
      inflated = DecompressTemplate(input);
      data = inflated;
    } catch (const Exception& e) {
      AddError(e.Message());
      ReportError(std::string("The following error(s) have occured:\r\n") + e.Message());
      return;
    }
  }
  // Run-time settings the template must not change.
  TfrxEngineOptions savedEngine;
  // Host settings are snapshotted so that the host's values win over the template's; only the
  // options copied back below may come from the template.
  savedEngine.Assign(engineOptions_);
  TfrxPreviewOptions savedPreview;
  savedPreview.Assign(previewOptions_);
  const std::string savedIni = IniFile;
  const bool savedProgress = ShowProgress, savedStore = StoreInDFM;

  TfrxXMLSerializer s(this);
  try {
    TfrxXMLDocument doc;
    doc.LoadFromString(data);
    // Reaching here means the XML parsed, so TemplateRead stays true even if reading components
    // throws later; such exceptions become serializer errors.
    templateRead_ = true;
    s.OldVersion = doc.OldVersion;
    // The guard lowers the depth when the try block ends, so the password check below sees the
    // caller's depth, which is zero only for the outermost load.
    ++loadDepth_;
    struct Guard {
      int& d;
      ~Guard() { --d; }
    } guard{loadDepth_};
    // An ancestor is loaded first so that the template's own values override it.
    if (std::string parent = doc.Root()->Prop("ParentReport"); !parent.empty()) {
      ParentReport = parent;
      LoadAncestor(fileName_.empty() ? std::string()
                                     : std::filesystem::path(fileName_).parent_path().string());
    }
    s.ReadRootComponent(this, doc.Root());
  } catch (const Exception& e) {
    s.AddError(e.Message());
  }
  for (const std::string& e : s.Errors) AddError(e);

  // The template may set these three engine options and the outline, page cache and thumbnail
  // preview options; every other option goes back to its saved value.
  const bool convertNulls = engineOptions_.ConvertNulls, ignoreDiv = engineOptions_.IgnoreDevByZero,
             doublePass = engineOptions_.DoublePass;
  engineOptions_.Assign(savedEngine);
  engineOptions_.ConvertNulls = convertNulls;
  engineOptions_.IgnoreDevByZero = ignoreDiv;
  engineOptions_.DoublePass = doublePass;
  {
    TfrxPreviewOptions t;
    t.Assign(previewOptions_);
    previewOptions_.Assign(savedPreview);
    previewOptions_.OutlineVisible = t.OutlineVisible;
    previewOptions_.OutlineWidth = t.OutlineWidth;
    previewOptions_.OutlineExpand = t.OutlineExpand;
    previewOptions_.PagesInCache = t.PagesInCache;
    previewOptions_.ThumbnailVisible = t.ThumbnailVisible;
  }
  IniFile = savedIni;
  ShowProgress = savedProgress;
  StoreInDFM = savedStore;

  // Gives the typed password; an inherited password was lowered again in LoadAncestor, so it is
  // raised only once here.
  reportOptions_.Password = ShiftPassword(reportOptions_.Password, 10);
  // Ancestor loads run at a nonzero depth and skip this check. A refused template is cleared, and
  // its errors, with the refusal, go out in one message.
  if (loadDepth_ == 0 && !reportOptions_.Password.empty() && reportOptions_.Password != acceptedPassword_) {
    // Nobody can type a password in a batch run: only a password the host
    // set beforehand opens the template.
    AddError("Invalid password");
    templateRead_ = false;
    std::string msg = "The following error(s) have occured:";
    for (const std::string& e : errors_) msg += "\r\n" + e;
    Clear();
    ReportError(msg);
    return;
  }
  if (!errors_.empty()) {
    std::string msg = "The following error(s) have occured:";
    for (const std::string& e : errors_) msg += "\r\n" + e;
    ReportError(msg);
  }
}

void TfrxReport::LoadAncestor(const std::string& baseDir) {
  if (loadDepth_ > kMaxAncestorDepth) {
    AddError("Ancestor reports nested too deeply");
    return;
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p(ParentReport);
  std::string found;
  // An absolute name is used as is; a relative one is tried against the template's directory, then
  // the program's.
  if (p.is_absolute()) {
    if (fs::is_regular_file(p, ec)) found = p.string();
  } else {
    for (const std::string& dir : {baseDir, ProgramFolder()}) {
      fs::path c = dir.empty() ? p : fs::path(dir) / p;
      if (fs::is_regular_file(c, ec)) {
        found = c.string();
        break;
      }
    }
  }
  if (found.empty()) {
    AddError("Cannot find ancestor report \"" + ParentReport + "\"");
    return;
  }
  std::ifstream f(found, std::ios::binary);
  std::ostringstream buf;
  buf << f.rdbuf();
  // The ancestor loads into its own report at this depth, silently and with the same accepted
  // password, so its own ancestors count toward the limit and its errors are collected here.
  auto anc = std::make_unique<TfrxReport>();
  anc->loadDepth_ = loadDepth_;
  anc->engineOptions_.NewSilentMode = TfrxSilentMode::simSilent;
  anc->fileName_ = found;
  anc->acceptedPassword_ = acceptedPassword_;
  anc->LoadFromString(buf.str());
  for (const std::string& e : anc->Errors()) AddError(e);
  // Copy the ancestor into this report, then mark what came from it.
  TfrxXMLDocument doc;
  TfrxXMLSerializer w;
  // With default values written, every ancestor property reaches this still-empty report; the
  // template is read over it afterwards, so its own values override.
  w.SerializeDefaultValues = true;
  w.WriteRootComponent(anc.get(), true, doc.Root());
  TfrxXMLSerializer r(this);
  r.ReadRootComponent(this, doc.Root());
  for (const std::string& e : r.Errors) AddError(e);
  // The tree and collections hold only ancestor content at this point, so every object and item is
  // flagged as inherited.
  for (TfrxComponent* c : AllObjects()) c->IsAncestor = true;
  for (TfrxCollection* c : {static_cast<TfrxCollection*>(&variables_), static_cast<TfrxCollection*>(&styles_),
                            static_cast<TfrxCollection*>(&dataSets_)})
    for (int i = 0; i < c->Count(); ++i) c->Items(i)->IsInherited = true;
  reportOptions_.Password = ShiftPassword(reportOptions_.Password, -10);  // raised again after the load
  ancestor_ = std::move(anc);
}

bool TfrxReport::ReadBinaryProp(const PropEntry& e) {
  TfrxCollection* target = nullptr;
  if (SameText(e.Name, "Datasets"))
    target = &dataSets_;
  else if (SameText(e.Name, "Variables"))
    target = &variables_;
  // Other names return false for the caller to handle; each text in the list becomes a new item of
  // the matching collection.
  if (!target) return false;
  std::vector<std::string> texts;
  if (!ReadTextList(e.Value, texts)) return false;
  TfrxXMLSerializer s(this);
  for (const std::string& t : texts) s.ReadPersistentStr(this, target->Add(), t);
  for (const std::string& err : s.Errors) AddError(err);
  return true;
}

namespace {

// Writes the report's tree into `doc`, the password stored lowered by 10 per
// character as templates keep it.
void WriteReport(TfrxReport& r, bool saveChildren, bool saveDefaultValues, TfrxXMLDocument& doc) {
  std::string& password = r.ReportOptions()->Password;
  TfrxXMLSerializer s(&r);
  s.SerializeDefaultValues = saveDefaultValues;
  // The typed password is put back on both paths, so a failed write leaves the report unchanged.
  const std::string typed = password;
  password = ShiftPassword(typed, -10);
  try {
    s.WriteRootComponent(&r, saveChildren, doc.Root());
  } catch (...) {
    password = typed;
    throw;
  }
  password = typed;
}

}  // namespace

void TfrxReport::SaveToStream(std::ostream& stream, bool saveChildren, bool saveDefaultValues) {
  TfrxXMLDocument doc;
  doc.AutoIndent = true;
  WriteReport(*this, saveChildren, saveDefaultValues, doc);
  if (reportOptions_.Compressed) {
    std::string xml = doc.SaveToString();
    std::string gz = CompressTemplate(xml, "1.fr3", 9);
    stream.write(gz.data(), static_cast<std::streamsize>(gz.size()));
  } else {
    doc.SaveToStream(stream);
  }
}

std::string TfrxReport::SaveCopy() {
  TfrxXMLDocument doc;
  // Children but no default values, unindented and never compressed, whatever
  // ReportOptions.Compressed says.
  WriteReport(*this, true, false, doc);
  return doc.SaveToString();
}

std::vector<std::string> TfrxReport::RestoreCopy(std::string_view copy) {
  const std::string password = reportOptions_.Password, accepted = acceptedPassword_;
  const int splicing = printOptions_.SplicingLine;
  const TfrxSilentMode mode = engineOptions_.NewSilentMode;
  std::vector<std::string> loadErrors = std::move(errors_);
  // The destructor restores the accepted password, SplicingLine and silent mode, and drops the
  // restoring flag, even when the load throws.
  struct Restore {
    TfrxReport& r;
    const std::string& accepted;
    int splicing;
    TfrxSilentMode mode;
    ~Restore() {
      r.restoringCopy_ = false;
      r.acceptedPassword_ = accepted;
      r.printOptions_.SplicingLine = splicing;
      r.engineOptions_.NewSilentMode = mode;
    }
  } restore{*this, accepted, splicing, mode};
  // The copy carries the password it was made with: it opens without asking.
  acceptedPassword_ = password;
  engineOptions_.NewSilentMode = TfrxSilentMode::simSilent;
  restoringCopy_ = true;
  Clear();
  LoadFromString(copy);
  std::vector<std::string> copyErrors = std::move(errors_);
  errors_ = std::move(loadErrors);
  // The typed password saved above is set again after the load.
  reportOptions_.Password = password;
  return copyErrors;
}

void TfrxReport::SaveToFile(const std::string& fileName) {
  std::ofstream f(fileName, std::ios::binary | std::ios::trunc);
  if (!f) throw EFileError("Cannot create file \"" + fileName + "\"");
  SaveToStream(f);
  // Flushing before the state check makes a failed write raise EFileError.
  f.flush();
  if (!f) throw EFileError("Cannot write file \"" + fileName + "\"");
}

}  // namespace lapora
