// A minimal binary workbook made by hand for tests of the formula compiler
// and the encryption, independent of the workbook writer: the fewest records
// that spreadsheet programs need to open a file.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace lapora::testing_excel {

// One cell of a hand-made sheet; Kind decides which one of Num, Text or Tokens is written, and the
// other two are ignored.
struct TinyCell {
  std::uint16_t Row = 0, Col = 0;
  enum { kNumber, kText, kFormula } Kind = kNumber;
  double Num = 0;
  // Only text cells use this; it goes into the shared string list one byte per character after a
  // two-byte length, so it must not be longer than 65535 bytes.
  std::string Text;                  // Latin-1 text of a text cell
  // Written unchanged after a two-byte length, so the formula record carries exactly these bytes.
  std::vector<std::uint8_t> Tokens;  // a formula's parsed expression
};

// Name is written after a one-byte length, so names longer than 255 bytes do not fit.
struct TinySheet {
  std::string Name;
  std::vector<TinyCell> Cells;
};

// Writes each value little-endian in n bytes, low byte first, and drops the higher bytes; for
// example {0x12345, 2} gives 45 23. The values used here take at most eight bytes.
inline std::vector<std::uint8_t> Le(std::initializer_list<std::pair<std::uint64_t, int>> fields) {
  std::vector<std::uint8_t> out;
  for (auto [v, n] : fields)
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

// Collects records one after another, each as a two-byte type, a two-byte data length and then the
// data.
class TinyRecords {
 public:
  // Returns the offset of the record's header, so a caller can later patch bytes inside the record
  // at that offset plus 4.
  std::size_t Add(std::uint16_t type, const std::vector<std::uint8_t>& data) {
    const std::size_t at = Bytes.size();
    const auto head = Le({{type, 2}, {data.size(), 2}});
    Bytes.insert(Bytes.end(), head.begin(), head.end());
    Bytes.insert(Bytes.end(), data.begin(), data.end());
    return at;
  }
  std::vector<std::uint8_t> Bytes;
};

// Appends the eight bytes of v in the order the machine stores them in memory.
inline void AppendDouble(std::vector<std::uint8_t>& out, double v) {
  std::uint8_t b[8];
  std::memcpy(b, &v, 8);
  out.insert(out.end(), b, b + 8);
}

// `filepass`: FILEPASS data (empty for none); `supbook`/`externsheet`: the
// link records' data (empty for none).
inline std::vector<std::uint8_t> TinyWorkbook(const std::vector<TinySheet>& sheets,
                                              const std::vector<std::uint8_t>& filepass = {},
                                              const std::vector<std::uint8_t>& supbook = {},
                                              const std::vector<std::uint8_t>& externsheet = {}) {
  TinyRecords r;
  // Every stream part opens with this same record; only the second word differs, 5 for the
  // workbook part and 0x10 for each sheet.
  const auto bof = [&](std::uint32_t type) {
    r.Add(0x0809, Le({{0x0600, 2}, {type, 2}, {8211, 2}, {1997, 2}, {0xC009, 4}, {0x0306, 4}}));
  };
  bof(5);
  // When given, this record comes right after the first record and before all the others.
  if (!filepass.empty()) r.Add(0x002F, filepass);
  r.Add(0x00E1, Le({{1200, 2}}));
  r.Add(0x0042, Le({{1200, 2}}));
  r.Add(0x003D, Le({{0, 2}, {0, 2}, {15600, 2}, {8190, 2}, {0x38, 2}, {0, 2}, {0, 2}, {1, 2}, {400, 2}}));
  // The name length 5 and a flag byte 0 come before the five Latin-1 bytes of the name; the same
  // record is then added five times.
  std::vector<std::uint8_t> font =
      Le({{200, 2}, {0, 2}, {0x7FFF, 2}, {400, 2}, {0, 2}, {0, 4}, {5, 1}, {0, 1}});
  font.insert(font.end(), {'A', 'r', 'i', 'a', 'l'});
  for (int i = 0; i < 5; ++i) r.Add(0x0031, font);
  // Sixteen records of one kind; the first fifteen differ from the last only in the third and
  // seventh fields.
  for (int i = 0; i < 16; ++i)
    r.Add(0x00E0, Le({{0, 2},
                      {0, 2},
                      {i < 15 ? 0xFFF5u : 0x0001u, 2},
                      {0x20, 1},
                      {0, 1},
                      {0, 1},
                      {i < 15 ? 0xF4u : 0u, 1},
                      {0, 4},
                      {0, 4},
                      {0x20C0, 2}}));
  r.Add(0x0293, Le({{0x8000, 2}, {0, 1}, {0xFF, 1}}));
  // Each sheet record's first four data bytes stay zero for now. Their offset (header plus 4) is
  // kept so they can be patched once the sheet's start is known.
  std::vector<std::size_t> positions;
  for (const TinySheet& s : sheets) {
    // The fields are the four-byte placeholder, two zero bytes, the name length in one byte and a
    // zero flag byte, followed by the name's bytes.
    std::vector<std::uint8_t> bs = Le({{0, 4}, {0, 1}, {0, 1}, {s.Name.size(), 1}, {0, 1}});
    bs.insert(bs.end(), s.Name.begin(), s.Name.end());
    positions.push_back(r.Add(0x0085, bs) + 4);
  }
  // Text strings are gathered in sheet order and then cell order. This must match the order in
  // which text cells are written below, because each text cell takes the next index.
  std::vector<std::string> strings;
  for (const TinySheet& s : sheets)
    for (const TinyCell& c : s.Cells)
      if (c.Kind == TinyCell::kText) strings.push_back(c.Text);
  if (!strings.empty()) {
    // Both counts are the number of text cells. Equal texts are not merged, so every text cell has
    // an entry of its own.
    std::vector<std::uint8_t> sst = Le({{strings.size(), 4}, {strings.size(), 4}});
    for (const std::string& t : strings) {
      const auto head = Le({{t.size(), 2}, {0, 1}});
      sst.insert(sst.end(), head.begin(), head.end());
      sst.insert(sst.end(), t.begin(), t.end());
    }
    r.Add(0x00FC, sst);
  }
  // The link records come after the string table and before the record that closes the workbook
  // part.
  if (!supbook.empty()) r.Add(0x01AE, supbook);
  if (!externsheet.empty()) r.Add(0x0017, externsheet);
  r.Add(0x000A, {});

  // A running index into the string table that advances only on text cells and carries on from one
  // sheet to the next.
  std::uint32_t sst_index = 0;
  for (std::size_t k = 0; k < sheets.size(); ++k) {
    const std::size_t at = r.Bytes.size();
    // Patches the sheet record's placeholder with the offset at which this sheet starts; for
    // example, a workbook part of 300 bytes makes the first sheet's bytes 2C 01 00 00.
    for (int i = 0; i < 4; ++i) r.Bytes[positions[k] + i] = static_cast<std::uint8_t>(at >> (8 * i));
    bof(0x10);
    // One past the highest row and column used, for example 3 and 1 for a single cell at row 2,
    // column 0; a sheet without cells gives 0 and 0.
    std::uint32_t rows = 0, cols = 0;
    for (const TinyCell& c : sheets[k].Cells) {
      rows = std::max<std::uint32_t>(rows, c.Row + 1u);
      cols = std::max<std::uint32_t>(cols, c.Col + 1u);
    }
    r.Add(0x0200, Le({{0, 4}, {rows, 4}, {0, 2}, {cols, 2}, {0, 2}}));
    for (const TinyCell& c : sheets[k].Cells) {
      // Every cell record starts with its row, its column and the constant 15.
      std::vector<std::uint8_t> d = Le({{c.Row, 2}, {c.Col, 2}, {15, 2}});
      if (c.Kind == TinyCell::kNumber) {
        AppendDouble(d, c.Num);
        r.Add(0x0203, d);
      } else if (c.Kind == TinyCell::kText) {
        const auto idx = Le({{sst_index++, 4}});
        d.insert(d.end(), idx.begin(), idx.end());
        r.Add(0x00FD, d);
      } else {
        // Fourteen zero bytes follow the common start, then the token length and the tokens
        // themselves.
        const auto rest = Le({{0, 8}, {0, 2}, {0, 4}, {c.Tokens.size(), 2}});
        d.insert(d.end(), rest.begin(), rest.end());
        d.insert(d.end(), c.Tokens.begin(), c.Tokens.end());
        r.Add(0x0006, d);
      }
    }
    // Only the first sheet gets 0x06B6 in the first field; every later sheet gets 0x06B0.
    r.Add(0x023E,
          Le({{k == 0 ? 0x06B6u : 0x06B0u, 2}, {0, 2}, {0, 2}, {64, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 4}}));
    r.Add(0x000A, {});
  }
  return r.Bytes;
}

}  // namespace lapora::testing_excel
