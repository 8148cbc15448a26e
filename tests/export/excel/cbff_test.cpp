// The compound file writer, read back by olefile (an independent reader) and
// checked on the bytes where the layout itself matters.
#include "export/excel/cbff.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "base/error.h"
#include "base/md5.h"
#include "base/strings.h"
#include "export/excel/oleps.h"
#include "external_reader.h"

namespace lapora {
namespace {

using testing_excel::Python;
using testing_excel::Quote;
using testing_excel::Shell;
using testing_excel::TempFolder;

std::vector<std::uint8_t> Pattern(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return v;
}

std::uint32_t U32(const std::vector<std::uint8_t>& f, std::size_t at) {
  return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | static_cast<std::uint32_t>(f[at + 3]) << 24;
}

// Directory record `i`; the directories here lie in consecutive sectors
// from the header's first one.
std::size_t DirRecord(const std::vector<std::uint8_t>& f, std::size_t i) {
  return 512 + static_cast<std::size_t>(U32(f, 0x30)) * 512 + i * 128;
}

std::u16string EntryName(const std::vector<std::uint8_t>& f, std::size_t rec) {
  std::u16string s;
  const std::size_t len = (f[rec + 0x40] | f[rec + 0x41] << 8) / 2;
  for (std::size_t i = 0; i + 1 < len; ++i)
    s += static_cast<char16_t>(f[rec + 2 * i] | f[rec + 2 * i + 1] << 8);
  return s;
}

// What olefile reports: stream path -> "size md5", and "meta" lines.
struct Dump {
  std::map<std::string, std::string> streams;
  std::map<std::string, std::string> meta;
  std::string raw;
};

Dump ReadBack(const std::vector<std::uint8_t>& file, const TempFolder& tmp) {
  const auto path = tmp / "doc.cfb";
  testing_excel::WriteBytes(path, file);
  Dump d;
  int status = 0;
  d.raw = Shell(Python() + " " LAPORA_SOURCE_DIR "/tests/export/excel/cfb_dump.py " + Quote(path), &status);
  EXPECT_EQ(status, 0) << d.raw;
  std::istringstream in(d.raw);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("stream ", 0) == 0) {
      const std::string rest = line.substr(7);
      const auto sp = rest.find(' ');
      d.streams[rest.substr(0, sp)] = rest.substr(sp + 1);
    } else if (line.rfind("meta ", 0) == 0) {
      const auto eq = line.find('=');
      d.meta[line.substr(5, eq - 5)] = line.substr(eq + 1);
    }
  }
  return d;
}

std::string Expect(const std::vector<std::uint8_t>& data) {
  return std::to_string(data.size()) + " " + MD5Hex(MD5(std::span<const std::uint8_t>(data)));
}

TEST(CbffDocument, StreamsOfEverySizeReadBackByteForByte) {
  TempFolder tmp("cbff_sizes");
  // Around the mini-sector size, the mini stream cut-off and the sector size;
  // large enough for a multi-sector table.
  const std::size_t sizes[] = {0, 1, 63, 64, 65, 511, 512, 513, 4095, 4096, 4097, 70000, 1500000};
  TCbffDocument doc;
  std::map<std::string, std::string> expected;
  int i = 0;
  for (std::size_t n : sizes) {
    const std::string name = "S" + std::to_string(n);
    const auto data = Pattern(n, ++i);
    doc.Root().AddChild(Utf8ToUtf16(name))->Data().Write(data);
    expected[name] = Expect(data);
  }
  const Dump d = ReadBack(doc.WriteDocument(), tmp);
  EXPECT_EQ(d.streams, expected) << d.raw;
}

TEST(CbffDocument, ManyStreamsNestedStoragesAndLongNames) {
  TempFolder tmp("cbff_many");
  TCbffDocument doc;
  std::map<std::string, std::string> expected;
  // Added in descending name order, so the directory's name order differs
  // from the order of insertion.
  for (int i = 299; i >= 0; --i) {
    const std::string name = "Stream" + std::to_string(i);
    const auto data = Pattern(static_cast<std::size_t>(i) * 37 % 9000, i);
    doc.Root().AddChild(Utf8ToUtf16(name))->Data().Write(data);
    expected[name] = Expect(data);
  }
  TCbffDir* storage = doc.Root().AddChild(u"Storage");
  TCbffDir* inner = storage->AddChild(u"Inner");
  inner->AddChild(u"Deep")->Data().Write(Pattern(5000, 7));
  storage->AddChild(u"Leaf")->Data().Write(Pattern(10, 8));
  expected["Storage/Inner/Deep"] = Expect(Pattern(5000, 7));
  expected["Storage/Leaf"] = Expect(Pattern(10, 8));
  // Names are cut after 31 characters.
  doc.Root().AddChild(u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij")->Data().Write(Pattern(3, 9));
  expected["ABCDEFGHIJKLMNOPQRSTUVWXYZabcde"] = Expect(Pattern(3, 9));

  const auto file = doc.WriteDocument();
  const Dump d = ReadBack(file, tmp);
  EXPECT_EQ(d.streams, expected) << d.raw.substr(0, 2000);

  // Under the root, the child link and the chain of left siblings visit every
  // entry in strictly descending name order (shorter names are smaller), as
  // readers searching by name expect.
  auto less = [](const std::u16string& a, const std::u16string& b) {
    return a.size() != b.size() ? a.size() < b.size() : WideUpperCase(a) < WideUpperCase(b);
  };
  std::uint32_t at = U32(file, DirRecord(file, 0) + 0x4C);
  std::u16string prev;
  int visited = 0;
  while (at != kCbffNoStream) {
    const std::size_t rec = DirRecord(file, at);
    const std::u16string name = EntryName(file, rec);
    if (visited > 0) {
      EXPECT_TRUE(less(name, prev)) << Utf16ToUtf8(name) << " after " << Utf16ToUtf8(prev);
    }
    EXPECT_EQ(U32(file, rec + 0x48), kCbffNoStream);
    prev = name;
    at = U32(file, rec + 0x44);
    ++visited;
  }
  EXPECT_EQ(visited, 302);
}

// The workbook's own directory: three streams, one directory sector, the
// root's child the last stream and left links back to the first.
TEST(CbffDocument, WorkbookDirectoryAndStubPadding) {
  TCbffDocument doc;
  doc.Root().AddChild(u"Workbook")->Data().Write(Pattern(5000, 1));
  doc.Root().AddChild(kSummaryInformationName)->Data().Write(Pattern(200, 2));
  doc.Root().AddChild(kDocumentSummaryInformationName)->Data().Write(Pattern(100, 3));
  auto file = doc.WriteDocument();
  const std::size_t root = DirRecord(file, 0);
  EXPECT_EQ(EntryName(file, root), u"Root Entry");
  EXPECT_EQ(file[root + 0x42], 5);
  EXPECT_EQ(U32(file, root + 0x4C), 3u);
  EXPECT_EQ(U32(file, DirRecord(file, 3) + 0x44), 2u);
  EXPECT_EQ(U32(file, DirRecord(file, 2) + 0x44), 1u);
  EXPECT_EQ(U32(file, DirRecord(file, 1) + 0x44), kCbffNoStream);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(file[DirRecord(file, i) + 0x43], 1) << "black";
  // The directory is one sector: the next one is not directory (no Stub).
  // Layout: Workbook (10 sectors), mini stream (1), directory, mini table, table.
  EXPECT_EQ(U32(file, 0x30), 11u);
  EXPECT_EQ(file.size(), 512u + 14 * 512);

  // A fifth entry leaves three records to fill: Stub2, Stub1, Stub0.
  TCbffDocument doc5;
  for (const char16_t* n : {u"A", u"B", u"C", u"D"}) doc5.Root().AddChild(n)->Data().Write(Pattern(10, 1));
  file = doc5.WriteDocument();
  const char16_t* stubs[] = {u"Stub2", u"Stub1", u"Stub0"};
  for (int i = 0; i < 3; ++i) {
    const std::size_t rec = DirRecord(file, 5 + i);
    EXPECT_EQ(EntryName(file, rec), stubs[i]);
    EXPECT_EQ(file[rec + 0x42], 5);
    EXPECT_EQ(U32(file, rec + 0x74), kCbffEndOfChain);
    EXPECT_EQ(U32(file, rec + 0x78), 0u);
  }
}

TEST(CbffDocument, MiniStreamCutOffAndFFPadding) {
  // 4095 bytes: mini stream of 64 mini sectors (8 sectors), directory, mini
  // table and table. 4096 bytes: 8 regular sectors, directory and table.
  for (std::size_t n : {std::size_t{4095}, std::size_t{4096}}) {
    TCbffDocument doc;
    doc.Root().AddChild(u"Workbook")->Data().Write(Pattern(n, 5));
    const auto file = doc.WriteDocument();
    const bool mini = n < 4096;
    EXPECT_EQ(file.size(), mini ? 512u + 11 * 512 : 512u + 10 * 512) << n;
    EXPECT_EQ(U32(file, 0x3C), mini ? 9u : kCbffEndOfChain) << n;
    EXPECT_EQ(U32(file, 0x40), mini ? 1u : 0u) << n;
    EXPECT_EQ(U32(file, DirRecord(file, 0) + 0x78), mini ? 4096u : 0u) << n;
    // The stream starts in sector 0 either way (the mini stream is sector 0 too).
    EXPECT_EQ(file[512 + n], mini ? 0xFF : file[512 + n]) << "last mini sector padded";
  }
  // The last sector of a regular stream and of the mini stream is 0xFF-padded.
  TCbffDocument doc;
  doc.Root().AddChild(u"Big")->Data().Write(Pattern(5000, 6));
  doc.Root().AddChild(u"Small")->Data().Write(Pattern(100, 7));
  const auto file = doc.WriteDocument();
  for (std::size_t i = 5000; i < 5120; ++i) ASSERT_EQ(file[512 + i], 0xFF) << i;
  const std::size_t mini_start = 512 + 10 * 512;  // after Big's 10 sectors
  for (std::size_t i = 100; i < 512; ++i) ASSERT_EQ(file[mini_start + i], 0xFF) << i;
}

TEST(CbffDocument, AllocationTableIndexSectors) {
  // 13,952 data sectors need 110 table sectors with their index sector.
  TempFolder tmp("cbff_dif");
  TCbffDocument doc;
  const auto data = Pattern(13940 * 512, 11);
  doc.Root().AddChild(u"Workbook")->Data().Write(data);
  const auto file = doc.WriteDocument();
  EXPECT_EQ(U32(file, 0x2C), 110u);
  EXPECT_EQ(U32(file, 0x48), 1u);
  const std::uint32_t dif = U32(file, 0x44);
  const std::size_t dif_at = 512 + static_cast<std::size_t>(dif) * 512;
  ASSERT_EQ(file.size(), dif_at + 512);
  EXPECT_EQ(U32(file, dif_at), U32(file, 0x4C + 108 * 4) + 1) << "110th table sector";
  for (int j = 1; j < 128; ++j) EXPECT_EQ(U32(file, dif_at + 4 * j), kCbffFreeSect) << j;
  const Dump d = ReadBack(file, tmp);
  EXPECT_EQ(d.streams.at("Workbook"), Expect(data));

  // 109 table sectors still fit the header.
  TCbffDocument small;
  small.Root().AddChild(u"Workbook")->Data().Write(Pattern(13800 * 512, 12));
  const auto f2 = small.WriteDocument();
  EXPECT_EQ(U32(f2, 0x2C), 109u);
  EXPECT_EQ(U32(f2, 0x44), kCbffEndOfChain);
  EXPECT_EQ(U32(f2, 0x48), 0u);
}

// A stream written by a source when the file is written gives the file a
// stream held in memory gives, wherever it falls (mini stream, regular
// sectors, between other streams); a source that writes another count than
// it announced raises.
TEST(CbffDocument, StreamsFromSources) {
  for (std::size_t n : {std::size_t{100}, std::size_t{4095}, std::size_t{4096}, std::size_t{70001}}) {
    const auto data = Pattern(n, 13);
    auto build = [&](bool source) {
      TCbffDocument doc;
      doc.Root().AddChild(u"Before")->Data().Write(Pattern(5000, 14));
      TCbffDir* e = doc.Root().AddChild(u"Workbook");
      if (source) {
        e->SetSource(n, [&](const TCbffSink& sink) {
          for (std::size_t at = 0; at < n; at += 777)
            sink(data.data() + at, std::min<std::size_t>(777, n - at));
        });
      } else {
        e->Data().Write(data);
      }
      doc.Root().AddChild(u"After")->Data().Write(Pattern(6000, 15));
      doc.Root().AddChild(u"Small")->Data().Write(Pattern(10, 16));
      return doc.WriteDocument();
    };
    EXPECT_EQ(build(true), build(false)) << n;
  }
  for (std::size_t wrong : {std::size_t{4999}, std::size_t{5001}}) {
    TCbffDocument doc;
    const auto data = Pattern(wrong, 17);
    doc.Root().AddChild(u"Workbook")->SetSource(5000, [&](const TCbffSink& sink) {
      sink(data.data(), wrong);
    });
    EXPECT_THROW(doc.WriteDocument(), EStreamError) << wrong;
  }
}

TEST(CbffDocument, BlockStreamBounds) {
  for (int bad : {0, 13, -1}) {
    try {
      TBlockStream s(bad);
      FAIL() << bad;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), std::to_string(bad) + " is out of bounds [1, 12]");
    }
  }
  TBlockStream s(4);
  const std::size_t at = s.WriteInt(0x0A0B0C, 3);
  s.PadToBlock(0xEE);
  EXPECT_EQ(s.Size(), 16u);
  s.PatchInt(at, 0x0102, 2);
  EXPECT_EQ(s.Bytes()[0], 0x02);
  EXPECT_EQ(s.Bytes()[2], 0x0A);
  EXPECT_EQ(s.Bytes()[15], 0xEE);
  EXPECT_THROW(s.WriteInt(1, 5), Exception);
  EXPECT_THROW(s.PatchInt(15, 1, 2), Exception);
}

}  // namespace
}  // namespace lapora
