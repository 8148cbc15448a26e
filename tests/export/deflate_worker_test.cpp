// Background deflate: the bytes must be exactly zlib's for the same input
// and level, in submission order, whatever way the input is cut into
// pieces; errors reach the caller; nothing hangs when work is dropped.
#include "export/deflate_worker.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error.h"

namespace lapora {
namespace {

// One-shot deflate of `in` with zlib itself.
std::string Reference(const std::string& in, TDeflateFormat format, int level) {
  z_stream z{};
  EXPECT_EQ(
      deflateInit2(&z, level, Z_DEFLATED, format == TDeflateFormat::Zlib ? 15 : -15, 8, Z_DEFAULT_STRATEGY),
      Z_OK);
  std::string out(deflateBound(&z, uLong(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Page-like text and bytes that do not compress.
std::string Input(std::size_t size, bool noise, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(size);
  while (s.size() < size) {
    if (noise)
      s += char(rng());
    else
      s += "BT\r\n/F0 10 Tf\r\n" + std::to_string(rng() % 600) +
           ".00 700.50 Td\r\n<0024004500460047> Tj\r\nET\r\n";
  }
  s.resize(size);
  return s;
}

TEST(DeflateWorker, StreamsMatchZlibInOrderWhateverThePieces) {
  struct Case {
    TDeflateFormat format;
    int level;
    std::size_t size;
    bool noise;
    std::size_t piece;  // 0: the stream in one buffer
  };
  const Case cases[] = {
      {TDeflateFormat::Zlib, 1, 0, false, 0},          {TDeflateFormat::Zlib, 1, 50'000, false, 0},
      {TDeflateFormat::Zlib, 1, 3'000'000, false, 0},  {TDeflateFormat::Zlib, 1, 400'000, true, 0},
      {TDeflateFormat::Raw, 6, 300'000, false, 0},     {TDeflateFormat::Raw, 6, 300'000, false, 4096},
      {TDeflateFormat::Raw, -1, 700'000, true, 65536}, {TDeflateFormat::Zlib, 1, 1'000'000, false, 100'003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format " << int(c.format) << " level " << c.level << " size "
                                      << c.size << " piece " << c.piece);
    TDeflateWorker w(c.format, c.level, 3, true);
    // Three streams after one another, each checked on its own.
    for (unsigned stream = 0; stream < 3; ++stream) {
      const std::string in = Input(c.size + stream * 17, c.noise, stream);
      std::string packed;
      std::uint32_t crc = 0;
      std::size_t at = 0;
      std::vector<std::size_t> lengths;  // of the pieces, to check the inputs come back in order
      const auto take = [&] {
        TDeflated r = w.Take();
        packed += r.Data;
        crc = r.Crc;
        EXPECT_EQ(r.Input.size(), lengths.front());
        lengths.erase(lengths.begin());
        w.Recycle(std::move(r));
      };
      do {
        const std::size_t n = c.piece ? std::min(c.piece, in.size() - at) : in.size();
        std::string buf = w.Buffer();
        buf.assign(in, at, n);
        at += n;
        if (w.Pending() == 3) take();
        lengths.push_back(n);
        w.Submit(std::move(buf), at == in.size());
      } while (at < in.size());
      while (w.Pending()) take();
      EXPECT_EQ(packed, Reference(in, c.format, c.level));
      EXPECT_EQ(crc, std::uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(in.data()), in.size())));
    }
  }
}

TEST(DeflateWorker, MisuseAndCompressorErrorsAreReported) {
  TDeflateWorker w(TDeflateFormat::Zlib, 1, 1);
  EXPECT_THROW(w.Take(), std::logic_error);
  w.Submit("abc");
  EXPECT_THROW(w.Submit("def"), std::logic_error);  // the first result is not taken yet
  EXPECT_EQ(w.Take().Data, Reference("abc", TDeflateFormat::Zlib, 1));

  // A level zlib does not know fails each buffer; the caller hears of it.
  TDeflateWorker bad(TDeflateFormat::Raw, 42, 2);
  bad.Submit("abc");
  bad.Submit("def");
  EXPECT_THROW(bad.Take(), EStreamError);
  EXPECT_THROW(bad.Take(), EStreamError);
}

TEST(DeflateWorker, DroppedWorkLeavesNothingBehind) {
  const std::string big = Input(8'000'000, false, 7);
  {
    // Cancelled in the middle of a stream: the next stream starts afresh.
    TDeflateWorker w(TDeflateFormat::Raw, 6, 2);
    w.Submit(big, false);
    w.Submit(big.substr(0, 1000), false);
    w.Cancel();
    EXPECT_EQ(w.Pending(), 0u);
    w.Submit("after the cancel");
    EXPECT_EQ(w.Take().Data, Reference("after the cancel", TDeflateFormat::Raw, 6));
  }
  // Destroyed with work in flight and results not taken: returns (joins) and
  // does not crash.
  for (int i = 0; i < 20; ++i) {
    TDeflateWorker w(TDeflateFormat::Zlib, 1, 2);
    w.Submit(big);
    if (i % 2) w.Submit("x");
  }
}

}  // namespace
}  // namespace lapora
