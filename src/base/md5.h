// MD5 message digest (RFC 1321): file identifiers, recognising identical
// pictures, and the key derivation of document encryption.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lapora {

using TMD5Digest = std::array<std::uint8_t, 16>;

class TMD5 {
 public:
  TMD5();
  void Update(std::span<const std::uint8_t> data);
  void Update(std::string_view data) {
    Update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  }
  TMD5Digest Final();

 private:
  void Block(const std::uint8_t* p);
  std::uint32_t s_[4];
  std::uint64_t length_ = 0;
  std::uint8_t buffer_[64];
  std::size_t used_ = 0;
};

TMD5Digest MD5(std::span<const std::uint8_t> data);
TMD5Digest MD5(std::string_view data);
// 32 lower-case hexadecimal digits.
std::string MD5Hex(const TMD5Digest& d);

}  // namespace lapora
