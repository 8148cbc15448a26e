// Password protection of binary workbooks: the 40-bit RC4 scheme of
// Office 97-2003 documents. The record stream is encrypted in place after
// it has been written; the FILEPASS record tells readers how to derive the
// key from the password.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace lapora {

// The RC4 stream cipher.
class TCryptoRC4 {
 public:
  explicit TCryptoRC4(std::span<const std::uint8_t> key);
  void Crypt(std::uint8_t* data, std::size_t n);  // XORs the next n key-stream bytes in
  void Skip(std::size_t n);

 private:
  std::uint8_t s_[256];
  std::uint8_t i_ = 0, j_ = 0;
};

// Complementary-multiply-with-carry random numbers (lag 4096). Seeded from
// the system's random source unless a seed is given (tests).
class TCryptoCMWC {
 public:
  TCryptoCMWC();
  explicit TCryptoCMWC(std::uint32_t seed);
  std::uint32_t Next();
  std::array<std::uint8_t, 16> Bytes16();

 private:
  void Seed(std::uint32_t seed);
  std::vector<std::uint32_t> q_;
  std::uint32_t c_ = 0;
  std::size_t i_ = 0;
};

class TBiffRC4 {
 public:
  using TBlock16 = std::array<std::uint8_t, 16>;
  static constexpr std::size_t kMaxPasswordLength = 255;
  static constexpr std::size_t kBlockSize = 1024;  // a new key every 1024 stream bytes

  // Random salt and verifier. Raises Exception for an empty password or one
  // longer than 255 characters.
  explicit TBiffRC4(std::u16string_view password);
  TBiffRC4(std::u16string_view password, const TBlock16& salt, const TBlock16& verifier);

  // The data of the FILEPASS record (54 bytes).
  std::vector<std::uint8_t> FilePassData() const;

  // Encrypts a whole record stream (type, length, data ...) in place. Record
  // headers stay plain but count in the key stream position; records that
  // readers need before decrypting stay plain.
  void EncryptStream(std::span<std::uint8_t> stream);
  // Encrypts one record's data, which starts at `data_pos` in the stream.
  void EncryptRecord(std::uint16_t type, std::uint64_t data_pos, std::uint8_t* data, std::size_t length) {
    EncryptRecordPart(type, data_pos, 0, data, length);
  }
  // The same for `length` bytes from byte `offset` of the record's data on.
  void EncryptRecordPart(std::uint16_t type, std::uint64_t data_pos, std::size_t offset, std::uint8_t* data,
                         std::size_t length);
  // Records that are never encrypted.
  static bool IsPlainRecord(std::uint16_t type);

 private:
  TCryptoRC4 KeyFor(std::uint32_t block) const;
  void Init(std::u16string_view password);

  TBlock16 salt_{};
  TBlock16 verifier_{};
  std::array<std::uint8_t, 5> key_base_{};  // the truncated second hash
  TBlock16 encrypted_verifier_{};
  TBlock16 encrypted_verifier_hash_{};
  std::int64_t cached_block_ = -1;
  std::array<std::uint8_t, kBlockSize> key_stream_{};
};

}  // namespace lapora
