// The contents of the layout matrix's objects (name, text lines, URL,
// picture), kept apart from their geometry. With the file cache on, contents
// are written to a temporary file when they leave a small set of recently
// used ones and read back on access (pictures go to the file at once), so the memory they take stays bounded
// however many objects a report has.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics.h"

namespace lapora {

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
  std::deque<Slot> slots_;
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
