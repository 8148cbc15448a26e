// Password protection: a small hand-made workbook is encrypted and then
// decrypted by msoffcrypto-tool, opened by LibreOffice with its password and
// refused without it; the key derivation is checked on its own values.
#include "export/excel/biff_rc4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/error.h"
#include "base/strings.h"
#include "export/excel/cbff.h"
#include "external_reader.h"
#include "tiny_workbook.h"

namespace lapora {
namespace {

using testing_excel::Python;
using testing_excel::Quote;
using testing_excel::Shell;
using testing_excel::TempFolder;

// One sheet "Data": A1 a long text, then rows 2..600 with 1.5 x the row
// number in column B, so the sheet spans several key blocks.
std::vector<std::uint8_t> SmallWorkbook(const std::vector<std::uint8_t>& filepass) {
  testing_excel::TinySheet sheet{"Data", {}};
  testing_excel::TinyCell text;
  text.Kind = testing_excel::TinyCell::kText;
  text.Text = std::string(1500, 'x');
  sheet.Cells.push_back(text);
  for (int row = 1; row < 600; ++row) {
    testing_excel::TinyCell c;
    c.Row = static_cast<std::uint16_t>(row);
    c.Col = 1;
    c.Num = 1.5 * (row + 1);
    sheet.Cells.push_back(c);
  }
  return testing_excel::TinyWorkbook({sheet}, filepass);
}

void WriteWorkbookFile(const std::filesystem::path& p, const std::vector<std::uint8_t>& stream) {
  TCbffDocument doc;
  doc.Root().AddChild(u"Workbook")->Data().Write(stream);
  testing_excel::WriteBytes(p, doc.WriteDocument());
}

std::vector<std::uint8_t> ReadStream(const std::filesystem::path& p) {
  const std::string hex = Shell(Python() +
                                " -c \"import olefile,sys; sys.stdout.write(olefile.OleFileIO(sys.argv[1])"
                                ".openstream('Workbook').read().hex())\" " +
                                Quote(p));
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(BiffRC4, MsoffcryptoDecryptsToThePlainStream) {
  TempFolder tmp("biff_rc4");
  const std::u16string password = u"S\u00e9cret 7";
  TBiffRC4 rc4(password);
  const std::vector<std::uint8_t> plain = SmallWorkbook(rc4.FilePassData());
  std::vector<std::uint8_t> enc = plain;
  rc4.EncryptStream(enc);
  ASSERT_GT(plain.size(), 10000u);
  ASSERT_NE(enc, plain);
  WriteWorkbookFile(tmp / "enc.xls", enc);

  int status = 0;
  const std::string out = Shell("msoffcrypto-tool -p '" + Utf16ToUtf8(password) + "' " +
                                    Quote(tmp / "enc.xls") + " " + Quote(tmp / "dec.xls"),
                                &status);
  ASSERT_EQ(status, 0) << out;
  // The reader hands back the records as they were before encryption; it
  // blanks the FILEPASS record (after the 20-byte BOF): type and data zero,
  // length kept.
  const std::vector<std::uint8_t> dec = ReadStream(tmp / "dec.xls");
  ASSERT_EQ(dec.size(), plain.size());
  const std::size_t filepass_end = 20 + 4 + 54;
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 20, dec.begin()));
  EXPECT_EQ(dec[20] | dec[21], 0);
  EXPECT_EQ(dec[22] | dec[23] << 8, 54);
  EXPECT_TRUE(
      std::all_of(dec.begin() + 24, dec.begin() + filepass_end, [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(plain.begin() + filepass_end, plain.end(), dec.begin() + filepass_end));

  // A wrong password is refused.
  const std::string wrong = Shell(
      "msoffcrypto-tool -p 'secret 7' " + Quote(tmp / "enc.xls") + " " + Quote(tmp / "wrong.xls"), &status);
  EXPECT_NE(status, 0) << wrong;
}

TEST(BiffRC4, LibreOfficeOpensWithThePasswordOnly) {
  TempFolder tmp("biff_rc4_lo");
  TBiffRC4 rc4(u"Geheim");
  std::vector<std::uint8_t> stream = SmallWorkbook(rc4.FilePassData());
  rc4.EncryptStream(stream);
  WriteWorkbookFile(tmp / "enc.xls", stream);
  const std::string script =
      Python() + " " LAPORA_SOURCE_DIR "/tests/export/excel/lo_cells.py " + Quote(tmp / "enc.xls");
  const std::string with = Shell(script + " Geheim");
  EXPECT_NE(with.find("cell A1 " + std::string(1500, 'x')), std::string::npos) << with.substr(0, 300);
  EXPECT_NE(with.find("cell B600 900 = 900"), std::string::npos) << with.substr(0, 300);
  const std::string without = Shell(script);
  EXPECT_NE(without.find("refused"), std::string::npos) << without.substr(0, 300);
  EXPECT_EQ(without.find("cell "), std::string::npos);
  const std::string wrong = Shell(script + " geheim");
  EXPECT_NE(wrong.find("refused"), std::string::npos) << wrong.substr(0, 300);
}

TEST(BiffRC4, PlainRecordsAndFields) {
  TBiffRC4 rc4(u"pw");
  const std::vector<std::uint8_t> plain = SmallWorkbook(rc4.FilePassData());
  std::vector<std::uint8_t> enc = plain;
  rc4.EncryptStream(enc);
  // Walk the records: headers, BOF, FILEPASS, INTERFACEHDR and BOUNDSHEET's
  // first four bytes are unchanged; every other record is changed.
  std::size_t pos = 0;
  while (pos < plain.size()) {
    const int type = plain[pos] | plain[pos + 1] << 8;
    const std::size_t len = plain[pos + 2] | plain[pos + 3] << 8;
    EXPECT_TRUE(std::equal(plain.begin() + pos, plain.begin() + pos + 4, enc.begin() + pos)) << pos;
    const auto p0 = plain.begin() + pos + 4;
    const auto e0 = enc.begin() + pos + 4;
    if (type == 0x0809 || type == 0x002F || type == 0x00E1) {
      EXPECT_TRUE(std::equal(p0, p0 + len, e0)) << type;
    } else if (type == 0x0085) {
      EXPECT_TRUE(std::equal(p0, p0 + 4, e0));
      EXPECT_FALSE(std::equal(p0 + 4, p0 + len, e0 + 4));
    } else if (len >= 4) {
      EXPECT_FALSE(std::equal(p0, p0 + len, e0)) << type << " at " << pos;
    }
    pos += 4 + len;
  }
  // Fixed salt and verifier give fixed bytes; two random ones differ.
  TBiffRC4::TBlock16 salt{}, verifier{};
  for (int i = 0; i < 16; ++i)
    salt[i] = static_cast<std::uint8_t>(i), verifier[i] = static_cast<std::uint8_t>(0xF0 + i);
  EXPECT_EQ(TBiffRC4(u"pw", salt, verifier).FilePassData(), TBiffRC4(u"pw", salt, verifier).FilePassData());
  EXPECT_NE(TBiffRC4(u"pw", salt, verifier).FilePassData(), TBiffRC4(u"px", salt, verifier).FilePassData());
  EXPECT_NE(TBiffRC4(u"pw").FilePassData(), TBiffRC4(u"pw").FilePassData());
  EXPECT_EQ(TBiffRC4(u"pw").FilePassData().size(), 54u);
}

TEST(BiffRC4, PasswordLength) {
  EXPECT_NO_THROW(TBiffRC4(std::u16string(255, u'p')));
  try {
    TBiffRC4 rc4(std::u16string(300, u'p'));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(
        e.Message(),
        "Attempting to set a password of 300 characters. The maximum allowed length of a password is 255 "
        "characters.");
  }
  EXPECT_THROW(TBiffRC4(u""), Exception);
}

TEST(BiffRC4, Rc4KnownAnswer) {
  // The classic test vector: key "Key", plain text "Plaintext".
  const std::string key = "Key";
  TCryptoRC4 rc4(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
  std::uint8_t text[] = {'P', 'l', 'a', 'i', 'n', 't', 'e', 'x', 't'};
  rc4.Crypt(text, sizeof text);
  const std::uint8_t expected[] = {0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3};
  EXPECT_EQ(std::memcmp(text, expected, sizeof text), 0);
}

}  // namespace
}  // namespace lapora
