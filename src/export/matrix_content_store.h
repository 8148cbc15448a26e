// The contents of the layout matrix's objects (name, text lines, URL,
// picture), kept apart from their geometry. With the file cache on, contents
// are written to a temporary file when they leave a small set of recently
// used ones and read back on access (pictures go to the file at once), so the memory they take stays bounded
// however many objects a report has.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/graphics.h"

namespace lapora {

// Memory for fixed-size records, in chunks that never move. With a file the
// chunks are windows onto a temporary file: chunks not used recently are
// dropped from the process's memory (their contents stay in the file and
// come back on the next access), so a matrix of millions of objects keeps
// only a few chunks resident. Without a file the chunks are plain memory.
class TfrxIEMChunkFile {
 public:
  static constexpr std::size_t kChunkBytes = std::size_t(128) << 10;
  // Chunks kept in memory after their last use (the most recent ones).
  static constexpr int kResident = 8;

  TfrxIEMChunkFile(bool useFile, std::string tempDir);
  ~TfrxIEMChunkFile();
  TfrxIEMChunkFile(const TfrxIEMChunkFile&) = delete;
  TfrxIEMChunkFile& operator=(const TfrxIEMChunkFile&) = delete;

  std::size_t Count() const { return chunks_.size(); }
  std::uint8_t* Chunk(std::size_t i) const { return chunks_[i]; }
  // Appends a chunk (zero-filled) and answers its index.
  std::size_t AddChunk();
  // Notes that chunk i is in use; the least recently used chunk beyond
  // kResident leaves memory.
  void Use(std::size_t i);
  // Drops every chunk from memory (the contents stay), also those reached
  // through references without Use.
  void ReleaseAll();
  // Removes every chunk and the file.
  void Clear();

 private:
  void Release(std::size_t i);

  bool useFile_;
  std::string tempDir_;
  int fd_ = -1;
  std::vector<std::uint8_t*> chunks_;
  std::vector<bool> inFile_;            // the chunk is mapped from the file (else plain memory)
  std::size_t recent_[kResident] = {};  // most recent first
  int recentCount_ = 0;
};

// An array of trivially destructible records in a chunk file. Records never
// move: references stay valid until Clear, also after their chunk left
// memory (it is read back on access).
template <class T>
class TfrxIEMRecordArray {
  static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>);
  static constexpr std::size_t kPerChunk = TfrxIEMChunkFile::kChunkBytes / sizeof(T);

 public:
  TfrxIEMRecordArray(bool useFile, const std::string& tempDir) : file_(useFile, tempDir) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) const {
    const std::size_t c = i / kPerChunk;
    if (c != last_) {
      last_ = c;
      file_.Use(c);
      if (hook_) hook_(hookContext_, c * kPerChunk, kPerChunk);
    }
    return reinterpret_cast<T*>(file_.Chunk(c))[i % kPerChunk];
  }
  // Called with the range of records of a chunk when an access moves to
  // it: records of another array used alongside can be kept resident.
  using ChunkHook = void (*)(void* context, std::size_t first, std::size_t count);
  void SetChunkHook(ChunkHook hook, void* context) {
    hook_ = hook;
    hookContext_ = context;
  }
  // Marks the chunks of records [first, first + count) as in use, for
  // records reached through references rather than through this array.
  void Touch(std::size_t first, std::size_t count) const {
    if (first >= size_ || count == 0) return;
    const std::size_t last = std::min(size_, first + count) - 1;
    for (std::size_t c = first / kPerChunk; c <= last / kPerChunk; ++c) file_.Use(c);
  }
  T& emplace_back() {
    if (size_ == file_.Count() * kPerChunk) file_.AddChunk();
    T* p = &(*this)[size_];
    ++size_;
    return *new (p) T();
  }
  void push_back(const T& v) { emplace_back() = v; }
  // Inserts at the front, moving every record one place up (linear).
  void push_front(const T& v) {
    emplace_back();
    for (std::size_t i = size_ - 1; i > 0; --i) (*this)[i] = (*this)[i - 1];
    (*this)[0] = v;
  }
  void clear() {
    file_.Clear();
    size_ = 0;
    last_ = std::size_t(-1);
  }
  // Lets every record leave memory (after a pass over all of them).
  void Release() {
    file_.ReleaseAll();
    last_ = std::size_t(-1);
  }

  class iterator {
   public:
    iterator(const TfrxIEMRecordArray* a, std::size_t i) : a_(a), i_(i) {}
    T& operator*() const { return (*a_)[i_]; }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const iterator& o) const { return i_ != o.i_; }

   private:
    const TfrxIEMRecordArray* a_;
    std::size_t i_;
  };
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size_); }

 private:
  mutable TfrxIEMChunkFile file_;
  std::size_t size_ = 0;
  mutable std::size_t last_ = std::size_t(-1);  // the chunk used last
  ChunkHook hook_ = nullptr;
  void* hookContext_ = nullptr;
};

struct TfrxIEMContents {
  std::string Name;
  std::string URL;
  std::vector<std::u16string> Memo;
  std::shared_ptr<const TBitmap> Image;  // without the file cache
  std::int64_t ImageAt = -1;             // with it: where the picture is in the file
  std::uint32_t ImageSize = 0;
  bool Empty() const { return Name.empty() && URL.empty() && Memo.empty() && !Image && ImageAt < 0; }
  std::size_t Bytes() const;
};

class TfrxIEMContentStore {
 public:
  // Loaded contents kept at least (the most recently used ones stay, so
  // references handed out remain valid for a while) and at most, by count
  // and by bytes, before the least recently used are written out.
  static constexpr int kKeep = 64;
  static constexpr int kMaxLoaded = 512;
  static constexpr std::size_t kMaxBytes = 8u << 20;

  TfrxIEMContentStore(bool useFile, std::string tempDir);
  ~TfrxIEMContentStore();
  TfrxIEMContentStore(const TfrxIEMContentStore&) = delete;
  TfrxIEMContentStore& operator=(const TfrxIEMContentStore&) = delete;

  // A new, empty entry; answers its id.
  int Add();
  const TfrxIEMContents& Get(int id) { return Load(id).Contents; }
  // For changing: the entry will be written again when it leaves memory.
  TfrxIEMContents& Edit(int id);
  // Sets the text lines, reusing the memory of lines no longer loaded.
  void SetMemo(int id, const std::vector<std::u16string>& lines);
  // The picture: with the file cache it is written out at once and read
  // back (a new bitmap) on each request.
  void SetImage(int id, std::shared_ptr<const TBitmap> image);
  std::shared_ptr<const TBitmap> Image(int id);
  void Clear();

  int Count() const { return int(slots_.size()); }
  int LoadedCount() const { return loaded_; }
  std::size_t LoadedBytes() const { return bytes_; }
  // Bytes written to the cache file so far.
  std::int64_t FileBytes() const { return fileEnd_; }

 private:
  struct Slot {
    std::int64_t Offset = -1;  // in the file; -1: nothing written (empty contents)
    std::uint32_t Size = 0;
    int Entry = -1;  // index of the loaded entry, -1 when not loaded
  };
  struct Entry {
    TfrxIEMContents Contents;
    int Id = -1;
    int Prev = -1, Next = -1;  // recency list; head is the most recent
    std::size_t Bytes = 0;
    bool Dirty = false;
  };

  Entry& Load(int id);
  void Touch(int e);
  void Unlink(int e);
  void PushFront(int e);
  void EvictIfNeeded();
  void WriteOut(Entry& e);
  void ReadIn(const Slot& s, TfrxIEMContents& c);
  std::int64_t Append();  // adds buf_ at the end of the file; answers where
  // Room for a record of `size` bytes at the end of the file (its place in
  // `at`); fill it, then Commit before anything else is written.
  std::uint8_t* Reserve(std::size_t size, std::int64_t& at);
  void Commit();
  // Answers where the `size` bytes written at `at` can be read: in the
  // append buffer, in the read window, or in buf_ for a record larger than
  // the window. Valid until the next Append or ReadBack.
  const std::uint8_t* ReadBack(std::int64_t at, std::uint32_t size);
  void WriteAt(const std::uint8_t* p, std::size_t n, std::int64_t at);
  void FlushWrites();
  void OpenFile();
  void CloseFile();
  // Moves the lines' buffers to spare_ and empties `lines`.
  void KeepLines(std::vector<std::u16string>& lines);
  // Appends an empty line to `lines`, with a spare buffer when there is one.
  std::u16string& NewLine(std::vector<std::u16string>& lines);

  bool useFile_;
  std::string tempDir_;
  int fd_ = -1;
  std::int64_t fileEnd_ = 0;  // bytes appended so far, the buffered ones included
  // Appended bytes not yet written; they start at fileEnd_ - pending_.size().
  std::vector<std::uint8_t> pending_;
  // Bytes read ahead from the file, starting at windowAt_. Contents are read
  // back mostly in the order they were written, so one read serves many.
  std::vector<std::uint8_t> window_;
  std::int64_t windowAt_ = 0;
  TfrxIEMRecordArray<Slot> slots_;
  std::deque<Entry> entries_;  // stable addresses: references into contents stay valid
  std::vector<int> free_;
  int head_ = -1, tail_ = -1;
  int loaded_ = 0;
  std::size_t bytes_ = 0;
  std::vector<std::uint8_t> buf_;
  std::vector<std::u16string> spare_;  // line buffers for reuse
  std::int64_t bigAt_ = -1;            // where a record too large for pending_ goes
  bool headEdited_ = false;            // the head entry was handed out for changing
};

}  // namespace lapora
