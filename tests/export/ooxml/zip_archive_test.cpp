// Zip archives read back by unzip and Python's zipfile, entry by entry and
// byte for byte.
#include "export/zip_archive.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../shell_run.h"
#include "base/error.h"

namespace lapora {
namespace {

namespace fs = std::filesystem;

using testutil::ReadFile;
using testutil::Shell;
using testutil::ShellRun;

void WriteFile(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

std::uint32_t U32(const std::string& s, std::size_t at) {
  return std::uint32_t(std::uint8_t(s[at])) | std::uint32_t(std::uint8_t(s[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(s[at + 2])) << 16 | std::uint32_t(std::uint8_t(s[at + 3])) << 24;
}
std::uint16_t U16(const std::string& s, std::size_t at) {
  return std::uint16_t(std::uint8_t(s[at]) | std::uint8_t(s[at + 1]) << 8);
}

// Each entry as Python's zipfile sees it: name, method, CRC, sizes and the
// hex of the content it decompresses.
struct PyEntry {
  int method = -1;
  std::uint32_t crc = 0;
  std::uint64_t csize = 0, usize = 0;
  std::string hex;
};

std::map<std::string, PyEntry> PythonRead(const fs::path& zip) {
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist():\n"
      "    print(i.filename, i.compress_type, i.CRC, i.compress_size, i.file_size, z.read(i).hex() or '-')\n";
  const fs::path py = zip.parent_path() / "read.py";
  WriteFile(py, script);
  const ShellRun r = Shell("/usr/bin/python3 '" + py.string() + "' '" + zip.string() + "'");
  EXPECT_EQ(r.code, 0) << r.out;
  std::map<std::string, PyEntry> out;
  std::istringstream in(r.out);
  std::string name;
  PyEntry e;
  while (in >> name >> e.method >> e.crc >> e.csize >> e.usize >> e.hex) {
    if (e.hex == "-") e.hex.clear();
    out[name] = e;
  }
  return out;
}

std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

class ZipArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) / ("zip_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    stage = dir / "stage";
    fs::create_directories(stage);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string Zip(TfrxZipArchive& zip) {
    std::ofstream out(dir / "out.zip", std::ios::binary);
    zip.WriteArchive(out);
    out.close();
    return ReadFile(dir / "out.zip");
  }

  fs::path dir, stage;
};

TEST_F(ZipArchiveTest, EveryEntryReadsBackByteForByte) {
  // Sizes around the stored/deflated boundary, an empty file, a file in a
  // subfolder, a dot file and a large one that takes many compression steps.
  std::map<std::string, std::string> files;
  files["empty.txt"] = "";
  files["exactly128.bin"] = std::string(128, 'x');
  files["just129.bin"] = std::string(129, 'y');
  files["_rels/.rels"] = "<Relationships/>";
  files["xl/worksheets/sheet1.xml"] = "<worksheet>" + std::string(5000, 'a') + "</worksheet>";
  std::string big;
  std::uint32_t seed = 12345;
  for (int i = 0; i < 600000; ++i) {
    seed = seed * 1103515245u + 12345u;
    big += char(i % 3 == 0 ? (seed >> 16) & 0xFF : 'a' + i % 7);
  }
  files["xl/media/big.bin"] = big;
  for (const auto& [name, content] : files) WriteFile(stage / name, content);

  TfrxZipArchive zip;
  zip.BaseFolder = stage.string() + "/";
  zip.AddFolderTree(stage.string());
  EXPECT_EQ(zip.EntryCount(), int(files.size()));
  int written = 0;
  zip.OnEntryWritten = [&](TfrxZipArchive&) { ++written; };
  Zip(zip);
  EXPECT_EQ(written, int(files.size()));

  const ShellRun t = Shell("unzip -t '" + (dir / "out.zip").string() + "'");
  EXPECT_EQ(t.code, 0) << t.out;
  EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;

  const auto py = PythonRead(dir / "out.zip");
  ASSERT_EQ(py.size(), files.size());
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(py.count(name));
    const PyEntry& e = py.at(name);
    EXPECT_EQ(e.hex, Hex(content));
    EXPECT_EQ(e.usize, content.size());
    EXPECT_EQ(e.method, content.size() <= 128 ? 0 : 8);
    if (content.empty()) {
      EXPECT_EQ(e.crc, 0u);
    }
  }
  EXPECT_LT(py.at("xl/worksheets/sheet1.xml").csize, 200u);
}

TEST_F(ZipArchiveTest, RecordFieldsAndEmptyArchive) {
  // An empty folder gives only the 22-byte end record.
  TfrxZipArchive empty;
  empty.AddFolderTree(stage.string());
  const std::string none = Zip(empty);
  ASSERT_EQ(none.size(), 22u);
  EXPECT_EQ(U32(none, 0), 0x06054B50u);
  EXPECT_EQ(U16(none, 8), 0);
  EXPECT_EQ(U32(none, 12), 0u);
  EXPECT_EQ(U32(none, 16), 0u);

  // One stored entry in a subfolder: the header fields as written.
  WriteFile(stage / "docProps" / "a.xml", "abc");
  TfrxZipArchive zip;
  zip.BaseFolder = stage.string() + "/";
  zip.AddFolderTree(stage.string());
  const std::string z = Zip(zip);
  EXPECT_EQ(U32(z, 0), 0x04034B50u);
  EXPECT_EQ(U16(z, 4), 20);            // version needed
  EXPECT_EQ(U16(z, 6), 0);             // flags
  EXPECT_EQ(U16(z, 8), 0);             // stored
  EXPECT_EQ(U32(z, 14), 0x352441C2u);  // CRC-32 of "abc"
  EXPECT_EQ(U32(z, 18), 3u);
  EXPECT_EQ(U32(z, 22), 3u);
  EXPECT_EQ(U16(z, 26), 14);
  EXPECT_EQ(U16(z, 28), 0);
  EXPECT_EQ(z.substr(30, 14), "docProps/a.xml");
  const std::size_t central = 30 + 14 + 3;
  EXPECT_EQ(U32(z, central), 0x02014B50u);
  EXPECT_EQ(U32(z, central + 42), 0u);  // local header offset
  const std::size_t end = z.size() - 22;
  EXPECT_EQ(U32(z, end), 0x06054B50u);
  EXPECT_EQ(U16(z, end + 10), 1);
  EXPECT_EQ(U32(z, end + 12), end - central);
  EXPECT_EQ(U32(z, end + 16), central);
}

// A stream that cannot seek: the archive is built the same byte for byte.
class AppendOnlyBuf : public std::stringbuf {
 protected:
  pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override {
    return pos_type(-1);
  }
  pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(-1); }
};

TEST_F(ZipArchiveTest, UnseekableStreamGivesTheSameBytes) {
  WriteFile(stage / "a.xml", std::string(3000, 'q') + "end");
  WriteFile(stage / "b" / "c.xml", "small");
  TfrxZipArchive zip;
  zip.AddFolderTree(stage.string());
  EXPECT_EQ(zip.BaseFolder, stage.string() + "/");
  const std::string viaFile = Zip(zip);
  AppendOnlyBuf buf;
  std::ostream out(&buf);
  zip.WriteArchive(out);
  EXPECT_EQ(buf.str(), viaFile);
}

// Entries written straight into the archive, in pieces of every size, are
// the entries the same contents get as staged files: the same header
// fields and the same compressed bytes, on streams that can seek and on
// streams that cannot.
TEST_F(ZipArchiveTest, EntriesWrittenDirectlyMatchStagedFiles) {
  std::string big;
  std::uint32_t seed = 99;
  for (int i = 0; i < 1200000; ++i) {  // several of the pieces compressed beside the caller
    seed = seed * 1103515245u + 12345u;
    big += i % 5 == 0 ? char('0' + (seed >> 16) % 10) : "<c r=\"A1\"/>"[i % 11];
  }
  const std::vector<std::pair<std::string, std::string>> contents = {{"xl/empty.xml", ""},
                                                                     {"xl/small.xml", std::string(128, 's')},
                                                                     {"xl/over.xml", std::string(129, 'o')},
                                                                     {"xl/worksheets/sheet1.xml", big}};
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);  // staged and direct entries get one time
  for (const auto& [name, content] : contents) WriteFile(stage / name, content);
  TfrxZipArchive staged;
  staged.BaseFolder = stage.string() + "/";
  for (const auto& [name, content] : contents) staged.AddSingleFile((stage / name).string());
  const std::string expected = Zip(staged);

  for (const bool seekable : {true, false}) {
    for (const std::size_t piece : {std::size_t(1), std::size_t(100), std::size_t(70000)}) {
      SCOPED_TRACE(std::to_string(piece) + (seekable ? " seekable" : " append-only"));
      AppendOnlyBuf appendOnly;
      std::stringstream seekableOut;
      std::ostream appendOut(&appendOnly);
      std::ostream& out = seekable ? static_cast<std::ostream&>(seekableOut) : appendOut;
      TfrxZipArchive direct;
      int notified = 0;
      direct.OnEntryWritten = [&](TfrxZipArchive& z) { EXPECT_EQ(z.EntriesWritten(), ++notified); };
      for (const auto& [name, content] : contents) {
        direct.BeginEntry(out, name);
        for (std::size_t at = 0; at < content.size(); at += piece)
          direct.WriteEntry(std::string_view(content).substr(at, piece));
        direct.EndEntry();
      }
      EXPECT_EQ(direct.EntryCount(), 4);
      direct.WriteArchive(out);
      EXPECT_EQ(notified, 4);
      EXPECT_TRUE((seekable ? seekableOut.str() : appendOnly.str()) == expected);
    }
  }

  // Direct entries first, then the listed files, in one archive.
  TfrxZipArchive mixed;
  std::ofstream out(dir / "mixed.zip", std::ios::binary);
  mixed.BeginEntry(out, "direct/part.xml");
  mixed.WriteEntry(big);
  mixed.EndEntry();
  mixed.BaseFolder = stage.string() + "/";
  mixed.AddSingleFile((stage / "xl/over.xml").string());
  EXPECT_EQ(mixed.EntryCount(), 2);
  mixed.WriteArchive(out);
  out.close();
  unsetenv("SOURCE_DATE_EPOCH");
  const auto py = PythonRead(dir / "mixed.zip");
  ASSERT_EQ(py.size(), 2u);
  EXPECT_EQ(py.at("direct/part.xml").hex, Hex(big));
  EXPECT_EQ(py.at("xl/over.xml").hex, Hex(std::string(129, 'o')));
  const ShellRun t = Shell("unzip -t '" + (dir / "mixed.zip").string() + "'");
  EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;

  // A stream that fails in the middle of an entry is an error, and the
  // archive can be dropped at once (nothing keeps compressing).
  {
    struct FailingBuf : std::streambuf {
      std::size_t room = 100000;
      int overflow(int c) override {
        if (room == 0) return traits_type::eof();
        --room;
        return c;
      }
      pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override { return 0; }
    } failing;
    std::ostream failOut(&failing);
    TfrxZipArchive z;
    z.BeginEntry(failOut, "xl/worksheets/sheet1.xml");
    EXPECT_THROW(
        {
          for (int i = 0; i < 20; ++i) z.WriteEntry(big);
          z.EndEntry();
        },
        EFileError);
  }

  // Misuse is an error, not a damaged archive.
  TfrxZipArchive misuse;
  std::ostringstream sink;
  EXPECT_THROW(misuse.WriteEntry("x"), EFileError);
  misuse.BeginEntry(sink, "a");
  EXPECT_THROW(misuse.BeginEntry(sink, "b"), EFileError);
  EXPECT_THROW(misuse.WriteArchive(sink), EFileError);
}

TEST_F(ZipArchiveTest, MissingAndVanishedFiles) {
  TfrxZipArchive zip;
  zip.AddSingleFile((stage / "nope.xml").string());
  ASSERT_EQ(zip.MissingFiles.size(), 1u);
  EXPECT_EQ(zip.MissingFiles[0], "File " + (stage / "nope.xml").string() + " not found!");
  EXPECT_EQ(zip.EntryCount(), 0);
  zip.AddFolderTree((stage / "no-such-folder").string());
  EXPECT_EQ(zip.EntryCount(), 0);

  // A file removed between the walk and the writing fails the write.
  WriteFile(stage / "gone.xml", std::string(500, 'g'));
  zip.AddFolderTree(stage.string());
  fs::remove(stage / "gone.xml");
  std::ostringstream out;
  EXPECT_THROW(zip.WriteArchive(out), EFileError);

  zip.Reset();
  EXPECT_TRUE(zip.MissingFiles.empty());
  EXPECT_TRUE(zip.BaseFolder.empty());
  EXPECT_EQ(zip.EntryCount(), 0);
}

TEST_F(ZipArchiveTest, StagingFolderIsRemovedWithEverythingInIt) {
  std::string path;
  {
    TfrxStagingFolder staging(dir.string());
    path = staging.Path();
    EXPECT_EQ(path.back(), '/');
    EXPECT_EQ(path.rfind(dir.string() + "/fr", 0), 0u);
    staging.AddSubfolder("xl/worksheets/_rels");
    WriteFile(fs::path(path) / "xl/worksheets/_rels/x.rels", "x");
    EXPECT_TRUE(fs::exists(fs::path(path) / "xl/worksheets/_rels/x.rels"));
  }
  EXPECT_FALSE(fs::exists(path));
  try {
    TfrxStagingFolder staging(dir.string());
    path = staging.Path();
    throw EFileError("failed export");
  } catch (const EFileError&) {
  }
  EXPECT_FALSE(fs::exists(path));
  // A subfolder that cannot be made (a file is in the way) raises.
  TfrxStagingFolder staging(dir.string());
  WriteFile(fs::path(staging.Path()) / "xl", "file");
  EXPECT_THROW(staging.AddSubfolder("xl/_rels"), EFileError);
  DeleteFolderTree((dir / "does-not-exist").string());  // ignored
}

}  // namespace
}  // namespace lapora
