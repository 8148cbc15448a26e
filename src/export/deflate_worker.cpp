#include "export/deflate_worker.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "base/error.h"

namespace lapora {

namespace {
// Buffers larger than this are not kept for reuse.
constexpr std::size_t kKeepLimit = 64u << 20;
}  // namespace

struct TDeflateWorker::Compressor {
  z_stream z{};
  bool ready = false;
  bool fresh = true;  // the next buffer starts a stream
  std::uint32_t crc = 0;
  ~Compressor() {
    if (ready) deflateEnd(&z);
  }
};

TDeflateWorker::TDeflateWorker(TDeflateFormat format, int level, std::size_t maxPending, bool crc)
    : format_(format),
      level_(level),
      maxPending_(maxPending ? maxPending : 1),
      crc_(crc),
      z_(std::make_unique<Compressor>()) {}

TDeflateWorker::~TDeflateWorker() {
  {
    std::lock_guard lk(m_);
    stop_ = true;
  }
  work_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TDeflateWorker::StartThread() {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread to be had: compress on the caller's thread instead.
    threadless_ = true;
  }
}

void TDeflateWorker::Submit(std::string data, bool last) {
  auto job = std::make_unique<Job>();
  job->input = std::move(data);
  job->last = last;
  {
    std::lock_guard lk(m_);
    if (jobs_.size() >= maxPending_)
      throw std::logic_error("deflate worker: take a result before submitting");
    if (!spare_.empty()) {
      job->result.Data = std::move(spare_.back());
      spare_.pop_back();
    }
    if (!thread_.joinable() && !threadless_) StartThread();
    if (threadless_) {
      Compress(*job);
      job->done = true;
      jobs_.push_back(std::move(job));
      ++next_;
      return;
    }
    jobs_.push_back(std::move(job));
  }
  work_.notify_one();
}

void TDeflateWorker::Run() {
  std::unique_lock lk(m_);
  for (;;) {
    work_.wait(lk, [&] { return stop_ || (next_ < jobs_.size() && !busy_); });
    if (stop_) return;
    CompressNext(lk);
    done_.notify_all();
  }
}

void TDeflateWorker::CompressNext(std::unique_lock<std::mutex>& lk) {
  Job& job = *jobs_[next_++];
  busy_ = true;
  lk.unlock();
  Compress(job);
  lk.lock();
  job.done = true;
  busy_ = false;
}

void TDeflateWorker::Compress(Job& job) {
  Compressor& c = *z_;
  z_stream& z = c.z;
  try {
    if (!c.ready) {
      const int bits = format_ == TDeflateFormat::Zlib ? MAX_WBITS : -MAX_WBITS;
      if (deflateInit2(&z, level_, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw EStreamError("Compression error");
      c.ready = true;
      c.fresh = false;
      c.crc = 0;
    } else if (c.fresh) {
      if (deflateReset(&z) != Z_OK) throw EStreamError("Compression error");
      c.fresh = false;
      c.crc = 0;
    }
    const std::string& in = job.input;
    if (crc_) c.crc = std::uint32_t(crc32_z(c.crc, reinterpret_cast<const Bytef*>(in.data()), in.size()));
    job.result.Crc = crc_ ? c.crc : 0;
    job.result.Last = job.last;

    // The output buffer keeps the size it had when it was recycled, so that
    // growing it to the bound rarely has to clear new memory.
    std::string& out = job.result.Data;
    std::size_t used = 0;
    const std::size_t want = job.last ? deflateBound(&z, uLong(in.size())) : in.size() / 2 + 1024;
    if (out.size() < want) out.resize(want);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    const int flush = job.last ? Z_FINISH : Z_NO_FLUSH;
    for (;;) {
      if (out.size() - used < 64) out.resize(out.size() * 2 + 1024);
      z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
      z.avail_out = uInt(std::min<std::size_t>(out.size() - used, 1u << 30));
      const uInt room = z.avail_out;
      const int rc = deflate(&z, flush);
      used += room - z.avail_out;
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK && rc != Z_BUF_ERROR) throw EStreamError("Compression error");
      if (rc == Z_BUF_ERROR && job.last && z.avail_out != 0) throw EStreamError("Compression error");
      if (!job.last && z.avail_in == 0 && z.avail_out != 0) break;
    }
    out.resize(used);
    if (job.last) c.fresh = true;
  } catch (...) {
    job.error = std::current_exception();
    c.fresh = true;
  }
}

TDeflated TDeflateWorker::Take() {
  std::unique_ptr<Job> job;
  {
    std::unique_lock lk(m_);
    if (jobs_.empty()) throw std::logic_error("deflate worker: nothing to take");
    if (next_ == 0 && !busy_) {
      // The thread has not started on it (on a busy machine it may not
      // have been scheduled yet): compressing it here is never slower than
      // waiting. The thread goes on with the buffers after it.
      CompressNext(lk);
      if (next_ < jobs_.size()) work_.notify_one();
    }
    done_.wait(lk, [&] { return jobs_.front()->done; });
    job = std::move(jobs_.front());
    jobs_.pop_front();
    --next_;
  }
  if (job->error) {
    Recycle(TDeflated{std::move(job->result.Data), std::move(job->input)});
    std::rethrow_exception(job->error);
  }
  job->result.Input = std::move(job->input);
  return std::move(job->result);
}

std::size_t TDeflateWorker::Pending() const {
  std::lock_guard lk(m_);
  return jobs_.size();
}

void TDeflateWorker::Cancel() {
  std::unique_lock lk(m_);
  done_.wait(lk, [&] { return !busy_; });
  jobs_.clear();
  next_ = 0;
  // The thread touches the compressor only after taking a job under the
  // lock, so this is seen before the next buffer is compressed.
  z_->fresh = true;
}

void TDeflateWorker::Recycle(TDeflated&& r) {
  std::lock_guard lk(m_);
  for (std::string* s : {&r.Data, &r.Input})
    if (s->capacity() && s->capacity() <= kKeepLimit && spare_.size() < 2 * maxPending_ + 2)
      spare_.push_back(std::move(*s));
}

std::string TDeflateWorker::Buffer() {
  std::lock_guard lk(m_);
  if (spare_.empty()) return std::string();
  std::string s = std::move(spare_.back());
  spare_.pop_back();
  s.clear();
  return s;
}

}  // namespace lapora
