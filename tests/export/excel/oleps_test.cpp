// Document property streams: read by olefile, and the set layout on the bytes.
#include "export/excel/oleps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

#include "base/conversions.h"
#include "base/error.h"
#include "export/excel/cbff.h"
#include "external_reader.h"
#include "tiny_workbook.h"

namespace lapora {
namespace {

using testing_excel::Python;
using testing_excel::Quote;
using testing_excel::Shell;
using testing_excel::TempFolder;

// Builds a compound document with a 100-byte Workbook stream of 0x42 beside the two property
// streams written from `s`, dumps it with cfb_dump.py and returns only the "meta key=value" lines
// as a map, so stream lines in the output are ignored.
std::map<std::string, std::string> Meta(const TOlepsSummary& s, const TempFolder& tmp) {
  TCbffDocument doc;
  doc.Root().AddChild(u"Workbook")->Data().WriteRepeated(0x42, 100);
  WriteSummaryInformation(s, doc.Root().AddChild(kSummaryInformationName)->Data());
  WriteDocumentSummaryInformation(s, doc.Root().AddChild(kDocumentSummaryInformationName)->Data());
  const auto path = tmp / "props.cfb";
  testing_excel::WriteBytes(path, doc.WriteDocument());
  int status = 0;
  const std::string out =
      Shell(Python() + " " LAPORA_SOURCE_DIR "/tests/export/excel/cfb_dump.py " + Quote(path), &status);
  EXPECT_EQ(status, 0) << out;
  std::map<std::string, std::string> meta;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("meta ", 0) == 0) {
      const auto eq = line.find('=');
      meta[line.substr(5, eq - 5)] = line.substr(eq + 1);
    }
  return meta;
}

TEST(OlepsStream, ProgramSettingsReadBack) {
  TempFolder tmp("oleps_program");
  TOlepsSummary s;
  s.Author = "Lapora";
  s.CreationTime = EncodeDate(2026, 12, 13) + EncodeTime(1, 2, 3, 0);
  // Only Author and CreationTime are set, yet five properties come back: the author is repeated as
  // last_saved_by, the creation time as last_saved_time, and security is 0. The whole map is
  // compared, so any extra reported property fails.
  const std::map<std::string, std::string> expected = {
      {"author", "Lapora"},
      {"last_saved_by", "Lapora"},
      {"create_time", "2026-12-13 01:02:03"},
      {"last_saved_time", "2026-12-13 01:02:03"},
      {"security", "0"},
  };
  EXPECT_EQ(Meta(s, tmp), expected);
}

TEST(OlepsStream, EveryPropertyAndNonAsciiTexts) {
  TempFolder tmp("oleps_all");
  TOlepsSummary s;
  s.Title = "Jahresübersicht 2026";
  s.Subject = "Umsatz";
  s.Author = "Lapora";
  s.Keywords = "a;b";
  s.Revision = "7";
  s.AppName = "Lapora";
  s.Comment = "Привет";
  s.Category = "Finanzen";
  s.Company = "Dünn & Söhne";
  s.Manager = "M";
  s.CreationTime = EncodeDate(1999, 1, 31) + EncodeTime(23, 59, 58, 0);
  // Comment is reported as "comments", Revision as "revision_number" and AppName as
  // "creating_application"; the umlauts and Cyrillic must survive the round trip unchanged.
  const std::map<std::string, std::string> expected = {
      {"title", s.Title},
      {"subject", s.Subject},
      {"author", "Lapora"},
      {"keywords", s.Keywords},
      {"comments", s.Comment},
      {"last_saved_by", "Lapora"},
      {"revision_number", "7"},
      {"creating_application", "Lapora"},
      {"create_time", "1999-01-31 23:59:58"},
      {"last_saved_time", "1999-01-31 23:59:58"},
      {"security", "0"},
      {"category", s.Category},
      {"company", s.Company},
      {"manager", "M"},
  };
  EXPECT_EQ(Meta(s, tmp), expected);
}

// LibreOffice reads the properties of a workbook, non-ASCII texts included.
TEST(OlepsStream, LibreOfficeReadsTheProperties) {
  TempFolder tmp("oleps_lo");
  // One default cell is added so the tiny workbook has a cell to write.
  testing_excel::TinySheet sheet{"Data", {}};
  sheet.Cells.emplace_back();
  TOlepsSummary s;
  s.Author = "Lapora";
  s.Title = "Übersicht für Müller";
  s.Subject = "Продажи";
  s.CreationTime = EncodeDate(2026, 12, 13);
  TCbffDocument doc;
  doc.Root().AddChild(u"Workbook")->Data().Write(testing_excel::TinyWorkbook({sheet}));
  WriteSummaryInformation(s, doc.Root().AddChild(kSummaryInformationName)->Data());
  WriteDocumentSummaryInformation(s, doc.Root().AddChild(kDocumentSummaryInformationName)->Data());
  testing_excel::WriteBytes(tmp / "p.xls", doc.WriteDocument());
  const std::string out =
      Shell(Python() + " " LAPORA_SOURCE_DIR "/tests/export/excel/lo_cells.py " + Quote(tmp / "p.xls"));
  // Each property line must be followed by a newline, so a value that is longer than expected does
  // not match.
  for (const std::string& line :
       {"property Title=" + s.Title, "property Subject=" + s.Subject, std::string("property Author=Lapora")})
    EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;
}

TEST(OlepsStream, SetLayout) {
  TOlepsSummary s;
  s.Author = "Lapora";
  TBlockStream b(9);
  WriteSummaryInformation(s, b);
  const auto& f = b.Bytes();
  auto u32 = [&](std::size_t at) {
    return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | static_cast<std::uint32_t>(f[at + 3]) << 24;
  };
  // Header 28 + one set entry 20; the set: 8 + 5 x 8 + author twice (16
  // each) + two times (12 each) + security (8).
  ASSERT_EQ(f.size(), 48u + 48 + 32 + 24 + 8);
  EXPECT_EQ(u32(24), 1u);
  EXPECT_EQ(u32(44), 48u);
  // Set size: 8 + 40 + 32 + 24 + 8 = 112.
  EXPECT_EQ(u32(48), 112u);
  EXPECT_EQ(u32(52), 5u);
  // The SummaryInformation ids for author, last author, create time, last save time and security.
  // Offsets are relative to the set: 48 after the 8-byte set header and 5 x 8 index, then +16,
  // +16, +12, +12, ending at 112.
  const std::uint32_t ids[] = {4, 8, 12, 13, 19};
  const std::uint32_t offsets[] = {48, 64, 80, 92, 104};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(u32(56 + 8 * i), ids[i]);
    EXPECT_EQ(u32(60 + 8 * i), offsets[i]);
  }
  EXPECT_EQ(f[48 + 48], 30);    // VT_LPSTR
  // Type 4 + count 4 + "Lapora" with its zero padded to 8 makes the 16 bytes of each author entry.
  EXPECT_EQ(u32(48 + 52), 7u);  // "Lapora" and its zero
  const TOlepsGuid g = OlepsGuid("F29F85E0-4FF9-1068-AB91-08002B27B3D9");
  // The first group is stored little-endian (E0 first), the second as F9 4F, and the last eight
  // bytes in text order.
  EXPECT_EQ(g[0], 0xE0);
  EXPECT_EQ(g[4], 0xF9);
  EXPECT_EQ(g[8], 0xAB);
  EXPECT_EQ(std::memcmp(f.data() + 28, g.data(), 16), 0);
  // Empty, one digit short, 'x' instead of '-', and a non-hex 'G'.
  for (const char* bad : {"", "F29F85E0-4FF9-1068-AB91-08002B27B3D", "F29F85E0x4FF9-1068-AB91-08002B27B3D9",
                          "G29F85E0-4FF9-1068-AB91-08002B27B3D9"})
    EXPECT_THROW(OlepsGuid(bad), Exception) << bad;
}

}  // namespace
}  // namespace lapora
