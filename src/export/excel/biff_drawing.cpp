/*
 * Writes the drawing records for a workbook's pictures, little-endian. TEscherGroup::Pieces lays
 * out one sheet's drawing as byte pieces, one per picture shape. TEscherStorage keeps the PNG
 * images, deduplicated by MD5 under a mutex, and GroupData writes the workbook-level drawing group
 * with its image store. GroupData also assigns each group's DrawingId and FirstCluster, which
 * Pieces reads for its shape ids.
 */
#include "export/excel/biff_drawing.h"

#include "base/md5.h"

namespace lapora {
namespace {

void Put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}

void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// A record header: version (4 bits) and instance (12 bits), type, length.
void Header(std::vector<std::uint8_t>& b, int ver, int inst, std::uint16_t type, std::uint32_t len) {
  // Version 0xF with instance 0 gives the first word 0x000F.
  Put16(b, std::uint16_t((ver & 0xF) | (inst << 4)));
  Put16(b, type);
  Put32(b, len);
}

// A container header plus the shape (8 + 8), the properties (8 + 6), the anchor (8 + 18) and the
// client data header (8).
constexpr std::uint32_t kPictureShapeBytes = 8 + 16 + 14 + 26 + 8;  // container of one picture
constexpr std::uint32_t kGroupShapeBytes = 8 + 8 + 16 + 8 + 8;

}  // namespace

std::vector<std::vector<std::uint8_t>> TEscherGroup::Pieces() const {
  std::vector<std::vector<std::uint8_t>> out;
  // The group shape takes id base, and picture i takes base + i + 1: FirstCluster 1 gives 1024,
  // then 1025, 1026 and so on.
  const std::uint32_t base = FirstCluster * 1024;
  const std::uint32_t spgrLen = kGroupShapeBytes + kPictureShapeBytes * std::uint32_t(Shapes.size());
  std::vector<std::uint8_t> b;
  // The length covers the 16-byte drawing record and the group container with its 8-byte header.
  Header(b, 0xF, 0, 0xF002, 16 + 8 + spgrLen);  // drawing container
  Header(b, 0, int(DrawingId), 0xF008, 8);      // drawing: shape count, last id
  Put32(b, std::uint32_t(Shapes.size() + 1));
  Put32(b, base + std::uint32_t(Shapes.size()));
  Header(b, 0xF, 0, 0xF003, spgrLen);               // group container
  Header(b, 0xF, 0, 0xF004, kGroupShapeBytes - 8);  // the group itself
  Header(b, 1, 0, 0xF009, 16);
  for (int i = 0; i < 4; ++i) Put32(b, 0);
  Header(b, 2, 0, 0xF00A, 8);
  Put32(b, base);
  Put32(b, 5);  // group, patriarch
  for (std::size_t i = 0; i < Shapes.size(); ++i) {
    const TEscherShape& s = Shapes[i];
    Header(b, 0xF, 0, 0xF004, kPictureShapeBytes - 8);
    Header(b, 2, 75, 0xF00A, 8);  // picture frame
    Put32(b, base + std::uint32_t(i) + 1);
    Put32(b, 0x0A00);            // has anchor, has shape type
    Header(b, 3, 1, 0xF00B, 6);  // properties: the picture
    Put16(b, 0x4104);
    Put32(b, s.Blip);
    Header(b, 0, 0, 0xF010, 18);  // anchored to cells
    Put16(b, 0);
    for (std::uint16_t v : {s.Col1, std::uint16_t(0), s.Row1, std::uint16_t(0), s.Col2, std::uint16_t(0),
                            s.Row2, std::uint16_t(0)})
      Put16(b, v);
    Header(b, 0, 0, 0xF011, 0);  // client data: an OBJ record follows
    // Each piece ends after one picture's client data header; the first piece also carries the
    // drawing and group headers, so the caller can put a record between pieces.
    out.push_back(std::move(b));
    b.clear();
  }
  // Without pictures, one piece holds only the headers.
  if (Shapes.empty()) out.push_back(std::move(b));
  return out;
}

void TEscherStorage::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  // Swapping with an empty vector also releases its memory.
  decltype(blips_)().swap(blips_);
  byDigest_.clear();
}

std::uint32_t TEscherStorage::AddBlip(std::vector<std::uint8_t> png) {
  // The digest is computed before locking. A repeated image only raises its RefCount and gets the
  // same 1-based index; a new one gets the next index.
  const TMD5Digest d = MD5(std::span<const std::uint8_t>(png));
  std::lock_guard<std::mutex> g(lock_);
  auto it = byDigest_.find(d);
  if (it != byDigest_.end()) {
    ++blips_[it->second - 1].RefCount;
    return it->second;
  }
  TEscherBlip b;
  b.Digest = d;
  b.Data = std::move(png);
  b.RefCount = 1;
  blips_.push_back(std::move(b));
  const std::uint32_t n = std::uint32_t(blips_.size());
  byDigest_.emplace(d, n);
  return n;
}

std::vector<std::uint8_t> TEscherStorage::GroupData(const std::vector<TEscherGroup*>& drawings) const {
  // Each drawing's clusters follow the previous one's, and saved counts each drawing's shapes plus
  // its group shape.
  std::uint32_t clusters = 0, saved = 0;
  for (std::size_t i = 0; i < drawings.size(); ++i) {
    drawings[i]->DrawingId = std::uint32_t(i + 1);
    drawings[i]->FirstCluster = clusters + 1;
    clusters += drawings[i]->Clusters();
    saved += std::uint32_t(drawings[i]->Shapes.size() + 1);
  }
  std::uint32_t storeLen = 0;
  // Per image: the 8-byte store entry header, 36 bytes of fields, the 8-byte image header, 17
  // bytes of digest and tag, then the PNG.
  for (const TEscherBlip& b : blips_) storeLen += 8 + 36 + 8 + 17 + std::uint32_t(b.Data.size());
  const std::uint32_t dggLen = 16 + 8 * clusters;
  const std::uint32_t optLen = 18, menuLen = 16;
  std::vector<std::uint8_t> b;
  b.reserve(8 + 8 + dggLen + 8 + storeLen + 8 + optLen + 8 + menuLen);
  // The store is left out entirely when there are no images.
  Header(b, 0xF, 0, 0xF000, 8 + dggLen + (blips_.empty() ? 0 : 8 + storeLen) + 8 + optLen + 8 + menuLen);
  Header(b, 0, 0, 0xF006, dggLen);
  Put32(b, 1024 * clusters + 1025);  // beyond every shape id in use
  Put32(b, clusters + 1);
  Put32(b, saved);
  Put32(b, std::uint32_t(drawings.size()));
  for (const TEscherGroup* g : drawings) {
    // Splits each drawing's shape count over its clusters, up to 1024 each: 1501 over two clusters
    // gives 1024 and then 477.
    std::uint32_t left = std::uint32_t(g->Shapes.size() + 1);
    for (std::uint32_t c = 0; c < g->Clusters(); ++c) {
      Put32(b, g->DrawingId);
      Put32(b, left > 1024 ? 1024 : left);
      left = left > 1024 ? left - 1024 : 0;
    }
  }
  if (!blips_.empty()) {
    Header(b, 0xF, int(blips_.size()), 0xF001, storeLen);
    for (const TEscherBlip& blip : blips_) {
      const std::uint32_t n = std::uint32_t(blip.Data.size());
      Header(b, 2, 6, 0xF007, 36 + 8 + 17 + n);
      b.push_back(6);  // PNG for both platforms
      b.push_back(6);
      b.insert(b.end(), blip.Digest.begin(), blip.Digest.end());
      Put16(b, 0xFF);
      // The image record's whole size: its 8-byte header plus 17 bytes plus the data.
      Put32(b, n + 25);
      Put32(b, blip.RefCount);
      Put32(b, 0);
      Put32(b, 0);  // unused, name length, unused, unused
      Header(b, 0, 0x6E0, 0xF01E, 17 + n);
      b.insert(b.end(), blip.Digest.begin(), blip.Digest.end());
      b.push_back(0xFF);
      b.insert(b.end(), blip.Data.begin(), blip.Data.end());
    }
  }
  Header(b, 3, 3, 0xF00B, optLen);  // default properties
  Put16(b, 191);
  Put32(b, 0x00080008);
  Put16(b, 385);
  Put32(b, 0x08000041);
  Put16(b, 448);
  Put32(b, 0x08000040);
  Header(b, 0, 4, 0xF11E, menuLen);  // split menu colours
  for (std::uint32_t c : {0x0800000Du, 0x0800000Cu, 0x08000017u, 0x100000F7u}) Put32(b, c);
  return b;
}

}  // namespace lapora
