#include "export/matrix_content_store.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "base/error.h"
#include "base/temp_file.h"

namespace lapora {

namespace {

void PutBytes(std::vector<std::uint8_t>& b, const void* p, std::size_t n) {
  if (n == 0) return;
  const std::size_t at = b.size();
  b.resize(at + n);
  std::memcpy(b.data() + at, p, n);
}

void PutU32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  const std::uint8_t bytes[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                                 std::uint8_t(v >> 24)};
  PutBytes(b, bytes, 4);
}

// Reads back what this process wrote; a mismatch means the file was damaged
// underneath us and is reported, never read past.
struct Reader {
  const std::uint8_t* p;
  const std::uint8_t* end;
  void Need(std::size_t n) const {
    if (std::size_t(end - p) < n) throw EReadError("The matrix cache file is damaged");
  }
  std::uint32_t U32() {
    Need(4);
    const std::uint32_t v = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                            (std::uint32_t(p[3]) << 24);
    p += 4;
    return v;
  }
  void String(std::string& s) {
    const std::uint32_t n = U32();
    Need(n);
    s.assign(reinterpret_cast<const char*>(p), n);
    p += n;
  }
};

}  // namespace

std::size_t TfrxIEMContents::Bytes() const {
  std::size_t n = sizeof(*this) + Name.capacity() + URL.capacity() + Memo.capacity() * sizeof(std::u16string);
  for (const auto& l : Memo) n += l.capacity() * 2;
  if (Image) n += std::size_t(Image->Width()) * std::size_t(Image->Height()) * 4;
  return n;
}

// ---- chunk file ------------------------------------------------------------------------------------

TfrxIEMChunkFile::TfrxIEMChunkFile(bool useFile, std::string tempDir)
    : useFile_(useFile), tempDir_(std::move(tempDir)) {}

TfrxIEMChunkFile::~TfrxIEMChunkFile() {
  Clear();
}

std::size_t TfrxIEMChunkFile::AddChunk() {
  // A new chunk starts as plain memory; it goes to the file when it leaves
  // memory for the first time.
  const std::size_t i = chunks_.size();
  chunks_.reserve(i + 1);
  inFile_.reserve(i + 1);
  void* p =
      ::mmap(nullptr, kChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  chunks_.push_back(static_cast<std::uint8_t*>(p));
  inFile_.push_back(false);
  Use(i);
  return i;
}

void TfrxIEMChunkFile::Use(std::size_t i) {
  int k = 0;
  while (k < recentCount_ && recent_[k] != i) ++k;
  if (k == recentCount_) {
    if (recentCount_ == kResident) {
      Release(recent_[kResident - 1]);
      k = kResident - 1;
    } else {
      k = recentCount_++;
    }
  }
  for (; k > 0; --k) recent_[k] = recent_[k - 1];
  recent_[0] = i;
}

void TfrxIEMChunkFile::Release(std::size_t i) {
  if (!useFile_) return;
  if (inFile_[i]) {
    // The mapping is shared with the file: dropping the pages keeps what
    // was written (the file has it) and frees the process's memory.
    ::madvise(chunks_[i], kChunkBytes, MADV_DONTNEED);
    return;
  }
  if (fd_ < 0) {
    const std::string path = CreateTempFile(tempDir_);
    fd_ = ::open(path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
    // Nameless while in use: it goes with the process however that ends.
    ::unlink(path.c_str());
    if (fd_ < 0) throw EFileError("Cannot open the temporary file \"" + path + "\"");
  }
  // The chunk's bytes go to the file, and the file's copy takes the
  // chunk's place at the same address: references into it stay valid.
  const off_t at = off_t(i * kChunkBytes);
  if (!WriteAllAt(fd_, chunks_[i], kChunkBytes, std::uint64_t(at)))
    throw EFileError("Cannot write the layout matrix's temporary file (disk full?)");
  if (::mmap(chunks_[i], kChunkBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd_, at) == MAP_FAILED)
    throw std::bad_alloc();
  inFile_[i] = true;
}

void TfrxIEMChunkFile::ReleaseAll() {
  for (std::size_t i = 0; i < chunks_.size(); ++i) Release(i);
  recentCount_ = 0;
}

void TfrxIEMChunkFile::Clear() {
  for (std::uint8_t* p : chunks_) ::munmap(p, kChunkBytes);
  chunks_.clear();
  inFile_.clear();
  recentCount_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// ---- content store ---------------------------------------------------------------------------------

TfrxIEMContentStore::TfrxIEMContentStore(bool useFile, std::string tempDir)
    : useFile_(useFile), tempDir_(tempDir), slots_(useFile, tempDir) {}

namespace {
// Appended records are written in pieces of about this size.
constexpr std::size_t kIOBlock = std::size_t(1) << 20;
// Reading back reads this much ahead: enough for many records when they
// are read in the order they were written, little waste when they are not.
constexpr std::size_t kReadAhead = std::size_t(1) << 16;
}  // namespace

TfrxIEMContentStore::~TfrxIEMContentStore() {
  CloseFile();
}

void TfrxIEMContentStore::OpenFile() {
  const std::string path = CreateTempFile(tempDir_);
  fd_ = ::open(path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
  // The file has no name while in use: it goes away with the process,
  // however the process ends.
  ::unlink(path.c_str());
  if (fd_ < 0) throw EFileError("Cannot open the temporary file \"" + path + "\"");
  fileEnd_ = 0;
  pending_.clear();
  pending_.reserve(kIOBlock);
  window_.clear();
  windowAt_ = 0;
}

void TfrxIEMContentStore::CloseFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pending_.clear();
  window_.clear();
  windowAt_ = 0;
}

void TfrxIEMContentStore::WriteAt(const std::uint8_t* p, std::size_t n, std::int64_t at) {
  if (!WriteAllAt(fd_, p, n, std::uint64_t(at)))
    throw EFileError("Cannot write the layout matrix's temporary file (disk full?)");
}

void TfrxIEMContentStore::FlushWrites() {
  WriteAt(pending_.data(), pending_.size(), fileEnd_ - std::int64_t(pending_.size()));
  pending_.clear();
}

namespace {
// Line buffers kept for reuse: at most this many, of at most this many
// characters each.
constexpr std::size_t kSpareLines = 1024;
constexpr std::size_t kSpareLineChars = 512;
}  // namespace

void TfrxIEMContentStore::KeepLines(std::vector<std::u16string>& lines) {
  for (std::u16string& l : lines)
    if (spare_.size() < kSpareLines && l.capacity() <= kSpareLineChars) spare_.push_back(std::move(l));
  lines.clear();
}

std::u16string& TfrxIEMContentStore::NewLine(std::vector<std::u16string>& lines) {
  if (spare_.empty()) return lines.emplace_back();
  std::u16string& l = lines.emplace_back(std::move(spare_.back()));
  spare_.pop_back();
  l.clear();
  return l;
}

void TfrxIEMContentStore::SetMemo(int id, const std::vector<std::u16string>& lines) {
  TfrxIEMContents& c = Edit(id);
  KeepLines(c.Memo);
  c.Memo.reserve(lines.size());
  for (const std::u16string& l : lines) NewLine(c.Memo).assign(l);
}

void TfrxIEMContentStore::Clear() {
  headEdited_ = false;
  slots_.clear();
  entries_.clear();
  free_.clear();
  head_ = tail_ = -1;
  loaded_ = 0;
  bytes_ = 0;
  imagesSet_ = 0;
  CloseFile();
  fileEnd_ = 0;
}

int TfrxIEMContentStore::Add() {
  const int id = int(slots_.size());
  slots_.emplace_back();
  Load(id).Dirty = true;
  return id;
}

TfrxIEMContents& TfrxIEMContentStore::Edit(int id) {
  Entry& e = Load(id);
  e.Dirty = true;
  headEdited_ = true;
  return e.Contents;
}

void TfrxIEMContentStore::Unlink(int i) {
  Entry& e = entries_[i];
  if (e.Prev >= 0)
    entries_[e.Prev].Next = e.Next;
  else
    head_ = e.Next;
  if (e.Next >= 0)
    entries_[e.Next].Prev = e.Prev;
  else
    tail_ = e.Prev;
  e.Prev = e.Next = -1;
}

void TfrxIEMContentStore::PushFront(int i) {
  Entry& e = entries_[i];
  e.Prev = -1;
  e.Next = head_;
  if (head_ >= 0) entries_[head_].Prev = i;
  head_ = i;
  if (tail_ < 0) tail_ = i;
}

void TfrxIEMContentStore::Touch(int i) {
  if (head_ == i) return;
  Unlink(i);
  PushFront(i);
}

TfrxIEMContentStore::Entry& TfrxIEMContentStore::Load(int id) {
  // The contents handed out last for editing may have grown since; count
  // them anew.
  if (headEdited_ && head_ >= 0) {
    headEdited_ = false;
    Entry& h = entries_[head_];
    const std::size_t b = h.Contents.Bytes();
    bytes_ = bytes_ - h.Bytes + b;
    h.Bytes = b;
  }
  Slot& s = slots_[id];
  if (s.Entry >= 0) {
    Touch(s.Entry);
    return entries_[s.Entry];
  }
  EvictIfNeeded();
  int i;
  if (!free_.empty()) {
    i = free_.back();
    free_.pop_back();
  } else {
    i = int(entries_.size());
    entries_.emplace_back();
  }
  Entry& e = entries_[i];
  e.Id = id;
  e.Dirty = false;
  if (s.Offset >= 0) ReadIn(s, e.Contents);
  e.Bytes = e.Contents.Bytes();
  bytes_ += e.Bytes;
  ++loaded_;
  s.Entry = i;
  PushFront(i);
  return e;
}

void TfrxIEMContentStore::EvictIfNeeded() {
  if (!useFile_) return;
  while (loaded_ >= kKeep && (loaded_ >= kMaxLoaded || bytes_ > kMaxBytes) && tail_ >= 0) {
    const int i = tail_;
    Entry& e = entries_[i];
    if (e.Dirty) WriteOut(e);
    Unlink(i);
    slots_[e.Id].Entry = -1;
    bytes_ -= e.Bytes;
    --loaded_;
    // The entry is reused for the next object: small buffers keep their
    // memory (no allocation per object), large ones give it back.
    TfrxIEMContents& c = e.Contents;
    if (c.Name.capacity() > 64 || c.URL.capacity() > 64 || c.Memo.capacity() > 4) {
      c = TfrxIEMContents();
    } else {
      c.Name.clear();
      c.URL.clear();
      KeepLines(c.Memo);
      c.Image.reset();
      c.ImageAt = -1;
      c.ImageSize = 0;
    }
    e.Id = -1;
    e.Bytes = 0;
    free_.push_back(i);
  }
}

namespace {

std::uint8_t* StoreU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
  return p + 4;
}

std::uint8_t* StoreBytes(std::uint8_t* p, const void* src, std::size_t n) {
  if (n) std::memcpy(p, src, n);
  return p + n;
}

}  // namespace

void TfrxIEMContentStore::WriteOut(Entry& e) {
  Slot& s = slots_[e.Id];
  const TfrxIEMContents& c = e.Contents;
  e.Dirty = false;
  if (c.Empty()) {
    s.Offset = -1;
    s.Size = 0;
    return;
  }
  // The record: name, URL, the lines, where the picture is; each length
  // before its bytes.
  std::uint64_t size = 4 + c.Name.size() + 4 + c.URL.size() + 4 + 12;
  for (const auto& l : c.Memo) size += 4 + l.size() * 2;
  if (size > 0xFFFFFFFFu) throw EFileError("An object of the layout matrix is too large to cache");
  std::uint8_t* p = Reserve(std::size_t(size), s.Offset);
  p = StoreU32(p, std::uint32_t(c.Name.size()));
  p = StoreBytes(p, c.Name.data(), c.Name.size());
  p = StoreU32(p, std::uint32_t(c.URL.size()));
  p = StoreBytes(p, c.URL.data(), c.URL.size());
  p = StoreU32(p, std::uint32_t(c.Memo.size()));
  for (const auto& l : c.Memo) {
    p = StoreU32(p, std::uint32_t(l.size()));
    p = StoreBytes(p, l.data(), l.size() * 2);
  }
  p = StoreU32(p, std::uint32_t(std::uint64_t(c.ImageAt)));
  p = StoreU32(p, std::uint32_t(std::uint64_t(c.ImageAt) >> 32));
  StoreU32(p, c.ImageSize);
  Commit();
  s.Size = std::uint32_t(size);
}

std::uint8_t* TfrxIEMContentStore::Reserve(std::size_t size, std::int64_t& at) {
  if (fd_ < 0) OpenFile();
  if (pending_.size() + size > kIOBlock && !pending_.empty()) FlushWrites();
  at = fileEnd_;
  fileEnd_ += std::int64_t(size);
  if (size >= kIOBlock) {
    // Written at once from buf_ by Commit.
    buf_.resize(size);
    bigAt_ = at;
    return buf_.data();
  }
  bigAt_ = -1;
  const std::size_t old = pending_.size();
  pending_.resize(old + size);
  return pending_.data() + old;
}

void TfrxIEMContentStore::Commit() {
  if (bigAt_ >= 0) WriteAt(buf_.data(), buf_.size(), bigAt_);
  bigAt_ = -1;
}

std::int64_t TfrxIEMContentStore::Append() {
  if (buf_.size() > 0xFFFFFFFFu) throw EFileError("An object of the layout matrix is too large to cache");
  if (fd_ < 0) OpenFile();
  if (pending_.size() + buf_.size() > kIOBlock && !pending_.empty()) FlushWrites();
  const std::int64_t at = fileEnd_;
  fileEnd_ += std::int64_t(buf_.size());
  if (buf_.size() >= kIOBlock) {
    WriteAt(buf_.data(), buf_.size(), at);
  } else {
    pending_.insert(pending_.end(), buf_.begin(), buf_.end());
  }
  return at;
}

const std::uint8_t* TfrxIEMContentStore::ReadBack(std::int64_t at, std::uint32_t size) {
  const std::int64_t pendingAt = fileEnd_ - std::int64_t(pending_.size());
  if (fd_ < 0 || at < 0 || at + std::int64_t(size) > fileEnd_)
    throw EReadError("Cannot read the layout matrix's temporary file");
  if (at >= pendingAt) return pending_.data() + (at - pendingAt);
  if (at >= windowAt_ && at + std::int64_t(size) <= windowAt_ + std::int64_t(window_.size()))
    return window_.data() + (at - windowAt_);
  // A record reaching into the append buffer is written out first.
  if (at + std::int64_t(size) > pendingAt) FlushWrites();
  std::vector<std::uint8_t>& into = size > kReadAhead ? buf_ : window_;
  const std::size_t want =
      size > kReadAhead ? size : std::size_t(std::min<std::int64_t>(std::int64_t(kReadAhead), fileEnd_ - at));
  into.resize(want);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t r = ::pread(fd_, into.data() + done, want - done, off_t(at + std::int64_t(done)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) throw EReadError("Cannot read the layout matrix's temporary file");
    done += std::size_t(r);
  }
  into.resize(std::max(done, std::size_t(size)));
  if (&into == &window_) windowAt_ = at;
  return into.data();
}

// Pictures go to the file at once and are read back on each request, so
// that however large they are, none of them stays in memory here.
void TfrxIEMContentStore::SetImage(int id, std::shared_ptr<const TBitmap> image) {
  if (image) ++imagesSet_;
  if (!useFile_) {
    Edit(id).Image = std::move(image);
    return;
  }
  std::int64_t at = -1;
  if (image) {
    const TBitmap& b = *image;
    buf_.clear();
    PutU32(buf_, std::uint32_t(b.Width()));
    PutU32(buf_, std::uint32_t(b.Height()));
    PutU32(buf_, std::uint32_t(b.PixelFormat()));
    PutU32(buf_, (b.Transparent ? 1u : 0u) | (b.AlphaChannel ? 2u : 0u));
    PutU32(buf_, b.TransparentColor);
    for (int y = 0; y < b.Height(); ++y) PutBytes(buf_, b.Row(y), std::size_t(b.Width()) * 4);
    at = Append();
  }
  TfrxIEMContents& c = Edit(id);
  c.ImageAt = at;
  c.ImageSize = std::uint32_t(at < 0 ? 0 : buf_.size());
}

std::shared_ptr<const TBitmap> TfrxIEMContentStore::Image(int id) {
  const TfrxIEMContents& c = Get(id);
  if (!useFile_ || c.ImageAt < 0) return c.Image;
  const std::uint8_t* data = ReadBack(c.ImageAt, c.ImageSize);
  Reader r{data, data + c.ImageSize};
  const std::uint32_t w = r.U32(), h = r.U32();
  const auto format = TPixelFormat(r.U32());
  const std::uint32_t flags = r.U32();
  const TColor transparent = r.U32();
  if (std::uint64_t(w) * h > std::uint64_t(TBitmap::kMaxPixels))
    throw EReadError("The matrix cache file is damaged");
  r.Need(std::size_t(w) * std::size_t(h) * 4);
  auto b = std::make_shared<TBitmap>(int(w), int(h), format);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::memcpy(b->Row(int(y)), r.p, std::size_t(w) * 4);
    r.p += std::size_t(w) * 4;
  }
  b->Transparent = flags & 1;
  b->AlphaChannel = flags & 2;
  b->TransparentColor = transparent;
  return b;
}

void TfrxIEMContentStore::ReadIn(const Slot& s, TfrxIEMContents& c) {
  const std::uint8_t* data = ReadBack(s.Offset, s.Size);
  Reader r{data, data + s.Size};
  r.String(c.Name);
  r.String(c.URL);
  const std::uint32_t lines = r.U32();
  r.Need(std::size_t(lines) * 4);
  KeepLines(c.Memo);
  for (std::uint32_t i = 0; i < lines; ++i) {
    const std::uint32_t n = r.U32();
    r.Need(std::size_t(n) * 2);
    std::u16string& l = NewLine(c.Memo);
    // Records are packed, so the text may sit at an odd address: copy bytes.
    l.resize(n);
    if (n) std::memcpy(l.data(), r.p, std::size_t(n) * 2);
    r.p += std::size_t(n) * 2;
  }
  const std::uint32_t lo = r.U32(), hi = r.U32();
  c.ImageAt = std::int64_t(std::uint64_t(lo) | (std::uint64_t(hi) << 32));
  c.ImageSize = r.U32();
}

}  // namespace lapora
