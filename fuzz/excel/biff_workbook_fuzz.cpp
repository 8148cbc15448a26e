// Cell texts, sheet names and number formats come from reports and their
// data: any text must give a workbook stream of well-formed records whose
// shared strings read back as they went in (cut to the cell limit), and the
// value readers of the writer must take any text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "export/excel/biff_converter.h"
#include "export/excel/biff_workbook.h"

namespace {

using namespace lapora;

std::uint16_t U16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint16_t(b[at] | (b[at + 1] << 8));
}

// Reads the shared strings back, following CONTINUE records.
std::vector<std::u16string> ReadSst(const std::vector<std::uint8_t>& s) {
  std::vector<std::vector<std::uint8_t>> parts;
  for (std::size_t at = 0; at + 4 <= s.size();) {
    const std::uint16_t type = U16(s, at), len = U16(s, at + 2);
    if (len > 8224 || at + 4 + len > s.size()) __builtin_trap();
    if (type == 0x00FC || (type == 60 && !parts.empty()))
      parts.emplace_back(s.begin() + std::ptrdiff_t(at + 4), s.begin() + std::ptrdiff_t(at + 4 + len));
    else if (!parts.empty())
      break;
    at += 4 + len;
  }
  std::vector<std::u16string> out;
  if (parts.empty()) return out;
  std::size_t part = 0, pos = 8;
  auto need = [&](std::size_t n) {
    if (pos + n > parts[part].size()) {
      if (pos != parts[part].size() || ++part >= parts.size()) __builtin_trap();  // a header was cut
      pos = 0;
    }
  };
  const std::uint32_t count =
      parts[0][4] | (parts[0][5] << 8) | (parts[0][6] << 16) | (std::uint32_t(parts[0][7]) << 24);
  for (std::uint32_t i = 0; i < count; ++i) {
    need(3);
    const std::size_t n = U16(parts[part], pos);
    std::uint8_t opt = parts[part][pos + 2];
    pos += 3;
    std::size_t runs = 0;
    if (opt & 8) {
      need(2);
      runs = U16(parts[part], pos);
      pos += 2;
    }
    std::u16string text;
    while (text.size() < n) {
      if (pos == parts[part].size()) {
        if (++part >= parts.size()) __builtin_trap();
        opt = parts[part][0];
        pos = 1;
      }
      const std::size_t w = (opt & 1) ? 2 : 1;
      if (pos + w > parts[part].size()) __builtin_trap();
      text += w == 2 ? char16_t(U16(parts[part], pos)) : char16_t(parts[part][pos]);
      pos += w;
    }
    for (std::size_t r = 0; r < runs; ++r) {
      need(4);
      pos += 4;
    }
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The text: the input as UTF-16 units, repeated to reach the long-string
  // paths when the first byte asks for it.
  std::u16string text;
  for (std::size_t i = 1; i + 1 < size; i += 2) text += char16_t(data[i] | (data[i + 1] << 8));
  const std::size_t repeat = 1 + (data[0] & 0x3F) * 64;
  std::u16string longText;
  for (std::size_t k = 0; k < repeat && longText.size() < 80000; ++k) longText += text;

  TBiffWorkbook wb;
  auto sheet = std::make_unique<TBiffSheet>();
  sheet->Name = text;
  std::vector<std::u16string> expected;
  auto add = [&](TBiffUCS s) {
    std::u16string t = s.Text;
    if (t.size() > TBiffUCS::kMaxCellText) {
      t.resize(TBiffUCS::kMaxCellText);
      if (t.back() >= 0xD800 && t.back() <= 0xDBFF) t.pop_back();
    }
    const std::uint32_t i = wb.AddString(std::move(s));
    if (i == expected.size()) expected.push_back(t);
    sheet->AddText(int(i % 100), 0, 15, i);
  };
  add(TBiffUCS(text));
  add(TBiffUCS(longText));
  TBiffUCS rich(longText);
  for (std::size_t i = 1; i < size && rich.Runs.size() < 2000; i += 3)
    rich.Runs.push_back({std::uint16_t((data[i] << 7) % (longText.size() + 1)), std::uint16_t(data[i] & 7)});
  add(rich);
  sheet->AddNumber(0, 1, wb.AddXF(TBiffXF{.Format = wb.AddFormat(text)}), 1);
  wb.AddSheet(std::move(sheet));
  TBiffStream stream;
  const std::vector<std::uint8_t> bytes = wb.Save(stream);
  if (ReadSst(bytes) != expected) __builtin_trap();

  double v = 0;
  BiffParseNumber(text, u',', v);
  BiffParseNumber(text, u'.', v);
  BiffParseDateTime(text, v);
  BiffPrintfFormat(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
