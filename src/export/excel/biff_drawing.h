// Pictures of a binary workbook as Office drawing records: the workbook's
// picture store (each distinct PNG once, counted by use) and, per sheet, a
// drawing of picture shapes anchored to cells.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace lapora {

struct TEscherBlip {
  std::array<std::uint8_t, 16> Digest{};  // MD5 of the data
  std::vector<std::uint8_t> Data;         // PNG file
  std::uint32_t RefCount = 0;
};

// A picture placed on a sheet: from (Col1, Row1) to (Col2, Row2), the
// second corner being the first cell outside the picture.
struct TEscherShape {
  std::uint32_t Blip = 0;  // 1-based number in the store
  std::uint16_t Col1 = 0, Row1 = 0, Col2 = 0, Row2 = 0;
};

// The drawing of one sheet.
class TEscherGroup {
 public:
  std::vector<TEscherShape> Shapes;
  // Set while the workbook is written.
  std::uint32_t DrawingId = 0;
  std::uint32_t FirstCluster = 0;  // shape ids start at FirstCluster × 1024
  std::uint32_t Clusters() const { return std::uint32_t((Shapes.size() + 1 + 1023) / 1024); }

  // The drawing as MSODRAWING record data, cut so that one piece ends with
  // each shape's client data (an OBJ record follows each piece).
  std::vector<std::vector<std::uint8_t>> Pieces() const;
};

class TEscherStorage {
 public:
  // Adds a PNG picture (or counts one more use of an equal one); answers
  // its 1-based number.
  std::uint32_t AddBlip(std::vector<std::uint8_t> png);
  std::size_t BlipCount() const { return blips_.size(); }
  void Clear();
  const TEscherBlip& Blip(std::size_t i) const { return blips_[i]; }

  // The drawing group (MSODRAWINGGROUP data) for these sheet drawings, whose
  // ids and clusters it assigns.
  std::vector<std::uint8_t> GroupData(const std::vector<TEscherGroup*>& drawings) const;

 private:
  mutable std::mutex lock_;
  std::vector<TEscherBlip> blips_;
  std::map<std::array<std::uint8_t, 16>, std::uint32_t> byDigest_;
};

}  // namespace lapora
