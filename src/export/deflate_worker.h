// Deflate on a background thread. A writer hands over finished buffers one
// after another and takes the compressed bytes back in the same order while
// it goes on building the next buffer, so compression overlaps the rest of
// its work. The bytes are exactly those a single-threaded zlib deflate of
// the same input at the same level gives.
//
// A buffer is either a whole stream (the default) or a piece of one: pieces
// up to the one marked last form one stream, compressed without flushes in
// between, so splitting the input does not change the output.
//
// At most `maxPending` buffers are held at once (a caller takes the oldest
// before handing over one more), which bounds the memory. An error of the compressor is raised by the
// Take that would have answered that buffer. Destroying the worker (also
// while an exception unwinds) drops whatever is pending and joins the thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lapora {

enum class TDeflateFormat : std::uint8_t {
  Zlib,  // zlib header and Adler-32 trailer, as PDF streams carry them
  Raw,   // bare deflate data, as zip entries carry them
};

// One compressed buffer.
struct TDeflated {
  std::string Data;   // the compressed bytes of this buffer
  std::string Input;  // the buffer handed over, given back for reuse
  // When asked for: the CRC-32 of the stream's input so far, this buffer
  // included (a whole stream's CRC once Last); else 0.
  std::uint32_t Crc = 0;
  bool Last = true;  // this buffer ended its stream
};

class TDeflateWorker {
 public:
  // level: a zlib level (0-9, or -1 for zlib's default).
  // crc: also compute the CRC-32 of each input buffer (zip entries need it).
  explicit TDeflateWorker(TDeflateFormat format, int level, std::size_t maxPending = 2, bool crc = false);
  ~TDeflateWorker();
  TDeflateWorker(const TDeflateWorker&) = delete;
  TDeflateWorker& operator=(const TDeflateWorker&) = delete;

  // Hands over a buffer; `last` ends the current stream (the next buffer
  // starts a new one). With maxPending buffers not yet taken it raises
  // std::logic_error: take one first.
  void Submit(std::string data, bool last = true);
  // The result of the oldest buffer not yet taken: waits while it is
  // being compressed, and compresses it on the caller's thread when the
  // worker has not started on it (on a busy machine the thread may not get
  // to run in time). Raises the compressor's error for that buffer, and
  // std::logic_error when nothing is pending.
  TDeflated Take();
  // Buffers submitted and not yet taken.
  std::size_t Pending() const;
  // Drops every pending buffer and starts the next Submit on a new stream.
  void Cancel();
  // Gives the strings of a taken result back, so later buffers reuse their
  // memory instead of allocating; Buffer() answers an empty string with
  // room (a recycled input buffer, or a new string).
  void Recycle(TDeflated&& r);
  std::string Buffer();

 private:
  struct Job {
    std::string input;
    bool last = true;
    bool done = false;
    TDeflated result;
    std::exception_ptr error;
  };
  struct Compressor;
  void Run();
  void Compress(Job& job);
  // Compresses jobs_[next_] with the lock released meanwhile (busy_ set).
  void CompressNext(std::unique_lock<std::mutex>& lk);
  void StartThread();

  const TDeflateFormat format_;
  const int level_;
  const std::size_t maxPending_;
  const bool crc_;
  std::unique_ptr<Compressor> z_;
  mutable std::mutex m_;
  std::condition_variable work_;           // a job was queued, or stop
  std::condition_variable done_;           // a job finished, or was taken
  std::deque<std::unique_ptr<Job>> jobs_;  // in submission order
  std::size_t next_ = 0;                   // index in jobs_ of the next job to compress
  bool stop_ = false;
  // The compressor is in use outside the lock (by the thread, or by Take
  // compressing a buffer the thread had not started on).
  bool busy_ = false;
  bool threadless_ = false;  // no thread could be started: compress in Submit
  std::thread thread_;
  std::vector<std::string> spare_;  // recycled buffers
};

}  // namespace lapora
