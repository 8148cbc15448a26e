// Shared by the workbook tests: writing a workbook model into a compound
// file, walking the records of a workbook stream, and the readers' output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "export/excel/biff_workbook.h"
#include "export/excel/cbff.h"
#include "external_reader.h"

namespace lapora::testing_excel {

struct BiffRecord {
  std::uint16_t Type = 0;
  std::vector<std::uint8_t> Data;
};

inline std::vector<BiffRecord> SplitRecords(const std::vector<std::uint8_t>& s) {
  std::vector<BiffRecord> out;
  for (std::size_t at = 0; at + 4 <= s.size();) {
    BiffRecord r;
    r.Type = std::uint16_t(s[at] | (s[at + 1] << 8));
    const std::size_t len = std::size_t(s[at + 2] | (s[at + 3] << 8));
    r.Data.assign(s.begin() + std::ptrdiff_t(at + 4), s.begin() + std::ptrdiff_t(at + 4 + len));
    out.push_back(std::move(r));
    at += 4 + len;
  }
  return out;
}

// The workbook as a compound file at `path`; answers the workbook stream.
inline std::vector<std::uint8_t> SaveWorkbook(TBiffWorkbook& wb, const std::filesystem::path& path) {
  TBiffStream stream;
  std::vector<std::uint8_t> bytes = wb.Save(stream);
  TCbffDocument doc;
  doc.Root().AddChild(u"Workbook")->Data().Write(bytes.data(), bytes.size());
  std::ofstream f(path, std::ios::binary);
  doc.WriteDocument(f);
  return bytes;
}

inline std::string SourceDir() {
  return std::string(LAPORA_SOURCE_DIR) + "/tests/export/excel/";
}

// What xlrd reads (see xls_dump.py).
inline std::string Xlrd(const std::filesystem::path& file) {
  return Shell(Python() + " " + SourceDir() + "xls_dump.py " + Quote(file));
}

// Gnumeric's reading of every sheet as CSV: the sheets' texts one after the
// other, after what ssconvert printed (warnings) on a line starting "ssconvert:".
inline std::string Gnumeric(const std::filesystem::path& file) {
  const std::filesystem::path out = file.string() + ".%n.csv";
  int status = -1;
  const std::string said =
      Shell("ssconvert -S -T Gnumeric_stf:stf_csv " + Quote(file) + " '" + out.string() + "'", &status);
  std::string all = "ssconvert:" + said + "\n";
  for (int i = 0; i < 64; ++i) {
    const std::filesystem::path sheet = file.string() + "." + std::to_string(i) + ".csv";
    if (!std::filesystem::exists(sheet)) break;
    std::ifstream in(sheet, std::ios::binary);
    all += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

// LibreOffice through its UNO bridge: "sheet NAME" and "cell A1 FORMULA = TEXT" lines.
inline std::string LibreOffice(const std::filesystem::path& file, const std::string& password = {}) {
  std::string cmd = Python() + " " + SourceDir() + "lo_cells.py " + Quote(file);
  if (!password.empty()) cmd += " '" + password + "'";
  return Shell(cmd);
}

// LibreOffice's reading of workbook `xls` saved as an ODS document next to
// it; answers the document's path.
inline std::filesystem::path LibreOfficeOds(const std::filesystem::path& xls) {
  testutil::LibreOfficeConvert(xls, "ods", xls.parent_path());
  return std::filesystem::path(xls).replace_extension(".ods");
}

// The drawing frames of an ODS document (one per anchored picture).
inline std::size_t OdsFrames(const std::filesystem::path& ods) {
  const std::string content = Shell("unzip -p " + Quote(ods) + " content.xml");
  std::size_t frames = 0;
  for (std::size_t k = content.find("<draw:frame"); k != std::string::npos;
       k = content.find("<draw:frame", k + 1))
    ++frames;
  return frames;
}

inline bool Has(const std::string& text, const std::string& line) {
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l == line) return true;
  return false;
}

inline int CountPrefix(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  int n = 0;
  for (std::string l; std::getline(in, l);) n += l.rfind(prefix, 0) == 0;
  return n;
}

}  // namespace lapora::testing_excel
