/*
 * Encrypts a finished workbook record stream with the Office 97-2003 RC4 scheme. TBiffRC4 takes
 * its salt and verifier from TCryptoCMWC, or from the caller. With MD5 it turns the password and
 * salt into a 5-byte key base, and from that it makes a new RC4 key for every 1024-byte block of
 * the stream. FilePassData publishes the salt and the encrypted verifier so readers can check a
 * password. EncryptStream and EncryptRecordPart XOR each data byte with the key stream at the
 * byte's absolute stream position, so records can be encrypted in any order; the key stream of one
 * block is cached between calls.
 */
#include "export/excel/biff_rc4.h"

#include <cstring>
#include <random>
#include <utility>

#include "base/error.h"
#include "base/md5.h"

namespace lapora {

// ---------------------------------------------------------------------------
// TCryptoRC4

TCryptoRC4::TCryptoRC4(std::span<const std::uint8_t> key) {
  // The key must hold at least one byte, since its size is the divisor; a 16-byte key is cycled
  // through 16 times.
  for (int k = 0; k < 256; ++k) s_[k] = static_cast<std::uint8_t>(k);
  std::uint8_t j = 0;
  for (int k = 0; k < 256; ++k) {
    j = static_cast<std::uint8_t>(j + s_[k] + key[k % key.size()]);
    std::swap(s_[k], s_[j]);
  }
}

// Encrypting and decrypting are the same XOR. i_ and j_ persist between calls, so calls of 10 and
// 6 bytes give the same stream as one call of 16; Init relies on this.
void TCryptoRC4::Crypt(std::uint8_t* data, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    i_ = static_cast<std::uint8_t>(i_ + 1);
    j_ = static_cast<std::uint8_t>(j_ + s_[i_]);
    std::swap(s_[i_], s_[j_]);
    data[k] ^= s_[static_cast<std::uint8_t>(s_[i_] + s_[j_])];
  }
}

// Moves the key stream forward n bytes and discards the output, 64 bytes at a time.
void TCryptoRC4::Skip(std::size_t n) {
  std::uint8_t dummy[64];
  while (n > 0) {
    const std::size_t m = std::min(n, sizeof dummy);
    Crypt(dummy, m);
    n -= m;
  }
}

// ---------------------------------------------------------------------------
// TCryptoCMWC

namespace {
// The lag is a power of two, so Next can wrap its index with a mask.
constexpr std::size_t kLag = 4096;
constexpr std::uint64_t kMultiplier = 18782;
}  // namespace

TCryptoCMWC::TCryptoCMWC() {
  std::random_device rd;
  Seed(rd());
  // Mix in more system randomness than one 32-bit seed carries.
  for (auto& v : q_) v ^= rd();
}

TCryptoCMWC::TCryptoCMWC(std::uint32_t seed) {
  Seed(seed);
}

void TCryptoCMWC::Seed(std::uint32_t seed) {
  q_.resize(kLag);
  // A zero seed is replaced because this xorshift maps 0 to 0, which would leave the whole state
  // at zero.
  std::uint32_t x = seed ? seed : 0x9E3779B9u;
  for (auto& v : q_) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    v = x;
  }
  c_ = 362436;
  // Starting at the last slot makes the first Next use q_[0].
  i_ = kLag - 1;
}

std::uint32_t TCryptoCMWC::Next() {
  i_ = (i_ + 1) & (kLag - 1);
  // The high 32 bits of t become the new carry and the low half plus the carry gives x; when that
  // addition wraps (x < c_), both are raised by one.
  const std::uint64_t t = kMultiplier * q_[i_] + c_;
  c_ = static_cast<std::uint32_t>(t >> 32);
  std::uint32_t x = static_cast<std::uint32_t>(t) + c_;
  if (x < c_) {
    ++x;
    ++c_;
  }
  // The complement replaces q_[i_], so each slot is refreshed once every 4096 calls.
  return q_[i_] = 0xFFFFFFFEu - x;
}

std::array<std::uint8_t, 16> TCryptoCMWC::Bytes16() {
  std::array<std::uint8_t, 16> out{};
  for (int k = 0; k < 4; ++k) {
    const std::uint32_t v = Next();
    // Each word goes in low byte first; 0x11223344 gives 44 33 22 11.
    for (int b = 0; b < 4; ++b) out[4 * k + b] = static_cast<std::uint8_t>(v >> (8 * b));
  }
  return out;
}

// ---------------------------------------------------------------------------
// TBiffRC4

TBiffRC4::TBiffRC4(std::u16string_view password) {
  // The salt and the verifier are taken in turn from one generator, so they are two different
  // draws.
  TCryptoCMWC random;
  salt_ = random.Bytes16();
  verifier_ = random.Bytes16();
  Init(password);
}

TBiffRC4::TBiffRC4(std::u16string_view password, const TBlock16& salt, const TBlock16& verifier)
    : salt_(salt), verifier_(verifier) {
  // With a given salt and verifier, the same password always gives the same FILEPASS data and the
  // same ciphertext.
  Init(password);
}

void TBiffRC4::Init(std::u16string_view password) {
  // Length is counted in UTF-16 code units, so a character outside the Basic Multilingual Plane
  // counts as two.
  if (password.empty() || password.size() > kMaxPasswordLength)
    throw Exception("Attempting to set a password of " + std::to_string(password.size()) +
                    " characters. The maximum allowed length of a password is " +
                    std::to_string(kMaxPasswordLength) + " characters.");
  // The password as UTF-16LE, hashed; its first 5 bytes and the salt,
  // repeated 16 times, hashed again: the first 5 bytes of that are the base
  // of every block key.
  std::vector<std::uint8_t> pw;
  for (char16_t c : password) {
    pw.push_back(static_cast<std::uint8_t>(c));
    pw.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  const TMD5Digest h0 = MD5(std::span<const std::uint8_t>(pw));
  std::vector<std::uint8_t> buf;
  // 16 × (5 + 16) gives 336 bytes for the second hash.
  for (int k = 0; k < 16; ++k) {
    buf.insert(buf.end(), h0.begin(), h0.begin() + 5);
    buf.insert(buf.end(), salt_.begin(), salt_.end());
  }
  const TMD5Digest h1 = MD5(std::span<const std::uint8_t>(buf));
  std::memcpy(key_base_.data(), h1.data(), 5);

  // The verifier and its hash, encrypted with one key stream of block 0.
  TCryptoRC4 rc4 = KeyFor(0);
  encrypted_verifier_ = verifier_;
  // Bytes 0-15 of block 0's key stream encrypt the verifier.
  rc4.Crypt(encrypted_verifier_.data(), 16);
  const TMD5Digest vh = MD5(std::span<const std::uint8_t>(verifier_));
  std::memcpy(encrypted_verifier_hash_.data(), vh.data(), 16);
  // The same cipher object continues, so the MD5 of the verifier gets key-stream bytes 16-31; a
  // reader decrypts both and compares them.
  rc4.Crypt(encrypted_verifier_hash_.data(), 16);
}

// The key is the MD5 of the key base followed by the block number low byte first; block 3 appends
// 03 00 00 00.
TCryptoRC4 TBiffRC4::KeyFor(std::uint32_t block) const {
  std::uint8_t buf[9];
  std::memcpy(buf, key_base_.data(), 5);
  for (int b = 0; b < 4; ++b) buf[5 + b] = static_cast<std::uint8_t>(block >> (8 * b));
  const TMD5Digest key = MD5(std::span<const std::uint8_t>(buf, 9));
  return TCryptoRC4(std::span<const std::uint8_t>(key.data(), 16));
}

std::vector<std::uint8_t> TBiffRC4::FilePassData() const {
  std::vector<std::uint8_t> out;
  // 6 header bytes plus salt, encrypted verifier and encrypted hash at 16 bytes each: 54.
  out.reserve(6 + 3 * 16);
  for (std::uint8_t b : {0x01, 0x00,               // RC4
                         0x01, 0x00, 0x01, 0x00})  // version 1.1
    out.push_back(b);
  out.insert(out.end(), salt_.begin(), salt_.end());
  out.insert(out.end(), encrypted_verifier_.begin(), encrypted_verifier_.end());
  out.insert(out.end(), encrypted_verifier_hash_.begin(), encrypted_verifier_hash_.end());
  return out;
}

bool TBiffRC4::IsPlainRecord(std::uint16_t type) {
  switch (type) {
    case 0x0809:  // BOF
    case 0x002F:  // FILEPASS
    case 0x00E1:  // INTERFACEHDR
    case 0x0138:  // revision records
    case 0x0194:
    case 0x0195:
    case 0x0196:
      return true;
    default:
      return false;
  }
}

void TBiffRC4::EncryptRecordPart(std::uint16_t type, std::uint64_t data_pos, std::size_t offset,
                                 std::uint8_t* data, std::size_t length) {
  if (IsPlainRecord(type)) return;
  std::size_t from = 0;
  // BOUNDSHEET: the sheet's stream position stays plain.
  if (type == 0x0085 && offset < 4) from = std::min<std::size_t>(4 - offset, length);
  for (std::size_t k = from; k < length; ++k) {
    const std::uint64_t pos = data_pos + offset + k;
    // Key choice depends only on position: stream byte 2050 is byte 2 of block 2.
    const auto block = static_cast<std::int64_t>(pos / kBlockSize);
    // cached_block_ starts at -1, so the first byte always builds a key stream; alternating
    // between blocks rebuilds it each time.
    if (block != cached_block_) {
      if (block > 0xFFFFFFFFll) throw Exception("The workbook is too large to be encrypted");
      // XORing zeros yields the raw key stream, which is then reused for the whole block.
      key_stream_.fill(0);
      TCryptoRC4 rc4 = KeyFor(static_cast<std::uint32_t>(block));
      rc4.Crypt(key_stream_.data(), kBlockSize);
      cached_block_ = block;
    }
    data[k] ^= key_stream_[pos % kBlockSize];
  }
}

void TBiffRC4::EncryptStream(std::span<std::uint8_t> stream) {
  std::size_t pos = 0;
  // Each header is 4 bytes (type, length, both low byte first). The data starts at pos + 4, so
  // headers count toward key positions while staying plain.
  while (pos + 4 <= stream.size()) {
    const auto type = static_cast<std::uint16_t>(stream[pos] | stream[pos + 1] << 8);
    const std::size_t length = stream[pos + 2] | stream[pos + 3] << 8;
    if (length > stream.size() - pos - 4) throw Exception("Assertion failure");
    EncryptRecord(type, pos + 4, stream.data() + pos + 4, length);
    pos += 4 + length;
  }
  if (pos != stream.size()) throw Exception("Assertion failure");
}

}  // namespace lapora
