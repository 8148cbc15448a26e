/*
 * Tests the job file helpers: splitting job text into name and value lines, reading a job file
 * with its byte order mark removed and its failures, and the path functions that derive output
 * names. Split turns the SplitJobLines result into plain string pairs so that whole expected lists
 * compare in one EXPECT_EQ.
 */
#include "app/job_file.h"

#include <gtest/gtest.h>

#include "app/paths.h"
#include "app/writers.h"
#include "base/error.h"
#include "e2e_harness.h"

namespace lapora {
namespace {

std::vector<std::pair<std::string, std::string>> Split(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& l : SplitJobLines(text)) out.emplace_back(l.name, l.value);
  return out;
}

using Lines = std::vector<std::pair<std::string, std::string>>;

// CR, LF and CRLF each end a line, and a final line end adds no line; an empty line gives an empty
// pair. Blanks and null bytes are kept, and only the first '=' splits, so "a=b=c" keeps "b=c". A
// line without '=' gives an empty name and the text after its first character, as "abc" gives
// "bc".
TEST(SplitJobLines, LineEndsNamesAndValues) {
  const std::pair<std::string, Lines> kCases[] = {
      {"", {}},
      {"a=b", {{"a", "b"}}},
      {"a=b\n", {{"a", "b"}}},
      {"a=b\r\nc=d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"a=b\rc=d", {{"a", "b"}, {"c", "d"}}},
      {"a=b\n\nc=d", {{"a", "b"}, {"", ""}, {"c", "d"}}},
      {"a=b\r\rc=d", {{"a", "b"}, {"", ""}, {"c", "d"}}},
      {"a=b\n\rc=d", {{"a", "b"}, {"", ""}, {"c", "d"}}},
      {"\n", {{"", ""}}},
      {"\r\n\r\n", {{"", ""}, {"", ""}}},
      {" a = b ", {{" a ", " b "}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"=v", {{"", "v"}}},
      {"abc", {{"", "bc"}}},
      {"x", {{"", ""}}},
      {std::string("a\0=\0b", 5), {{std::string("a\0", 2), std::string("\0b", 2)}}},
  };
  for (const auto& [text, lines] : kCases) EXPECT_EQ(Split(text), lines) << testing::PrintToString(text);
}

TEST(ReadJobFile, ByteOrderMarkAndFailures) {
  e2e::ProgramFolder dir;
  const auto p = dir.Root() / "j.txt";
  e2e::WriteFile(p, "\xEF\xBB\xBFReportName=x\r\n\xff");
  // The UTF-8 byte order mark is dropped, while the CRLF and the trailing 0xFF byte come back
  // unchanged.
  EXPECT_EQ(ReadJobFile(p.string()), "ReportName=x\r\n\xff");
  try {
    ReadJobFile((dir.Root() / "none").string());
    FAIL();
  } catch (const EFileError& e) {
    // The message joins the absolute path of the missing file with the system's error text.
    EXPECT_EQ(e.Message(), "Cannot open file \"" + dir.Folder() + "none\". No such file or directory");
  }
  // One byte over kMaxJobFileSize is enough for the read to be refused.
  std::filesystem::resize_file(p, kMaxJobFileSize + 1);
  EXPECT_THROW(ReadJobFile(p.string()), EReadError);
}

TEST(Paths, OutputNameIsTheFileNamePart) {
  const std::pair<const char*, const char*> kCases[] = {
      {"/a/b/result.pdf", "result.pdf"},
      {"C:\\x\\y\\result.pdf", "result.pdf"},
      {"../../x", "x"},
      {"/a/b/../c.pdf", "c.pdf"},
      {"/a/b/", ""},
      {"/", ""},
      {"", ""},
  };
  // Either slash separates the name, and a path ending in a separator gives an empty name.
  for (const auto& [arg, name] : kCases) EXPECT_EQ(ExtractFileName(ExpandFileName(arg)), name) << arg;
  EXPECT_EQ(ExpandFileName("/a/./b//c/../d"), "/a/b/d");
  // Going above the root stays at the root.
  EXPECT_EQ(ExpandFileName("/../.."), "/");
  EXPECT_EQ(ExpandFileName("rel/x"), std::filesystem::current_path().string() + "/rel/x");
}

TEST(Paths, ChangeFileExt) {
  const std::tuple<const char*, const char*, const char*> kCases[] = {
      {"report.pdf", ".xlsx", "report.xlsx"}, {"report", ".ok", "report.ok"}, {"a.b.c", ".err", "a.b.err"},
      {"archive.", ".ok", "archive.ok"},      {"", ".err", ".err"},           {"..", ".pdf", "..pdf"},
  };
  // Only the text from the last dot on is replaced, so "a.b.c" keeps "a.b" and ".." becomes
  // "..pdf"; a name without a dot just gets the extension.
  for (const auto& [name, ext, out] : kCases) EXPECT_EQ(ChangeFileExt(name, ext), out);
}

}  // namespace
}  // namespace lapora
