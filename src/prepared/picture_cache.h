// Pictures of prepared pages, kept once each outside the page XML. A picture
// object on a prepared page carries only its ImageIndex (1-based; 0 = no
// picture). Items are byte ranges in a few large streams: memory buffers, or
// temporary files named "frPic..." in file mode.
//
// The bytes of one picture are the graphic class name with a one-byte length
// prefix followed by the graphic's own data, so that a picture comes back with
// the class it was stored with.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lapora {

class TfrxPictureData;

class TfrxPictureCache {
 public:
  TfrxPictureCache();
  ~TfrxPictureCache();
  TfrxPictureCache(const TfrxPictureCache&) = delete;
  TfrxPictureCache& operator=(const TfrxPictureCache&) = delete;

  // Both can only change while no stream exists.
  bool CacheInFile() const { return inFile_; }
  void SetCacheInFile(bool v);
  const std::string& TempDir() const { return tempDir_; }
  void SetTempDir(const std::string& dir);

  // Stores the picture once: a picture with the same class and bytes as one
  // stored before answers that one's index (1-based); 0 for an empty picture.
  int Add(const TfrxPictureData& picture);
  // Reads picture `index` into `picture`; an index outside 1..Count clears it.
  void Get(int index, TfrxPictureData& picture);
  // The stored bytes of picture `index` (empty outside 1..Count).
  std::string GetBytes(int index);
  // Appends a picture given as stored bytes (as GetBytes answers them), always
  // as a new item (saved reports keep their item numbers).
  int AddBytes(std::string_view bytes);
  int Count() const { return static_cast<int>(items_.size()); }
  // Frees every stream and deletes the temporary files.
  void Clear();

  // Streams start anew beyond this size.
  std::uint64_t MaxStreamSize = 1789569705;

 private:
  struct Item {
    int stream;
    std::uint64_t offset;
  };
  struct Stream {
    std::string memory;                  // memory mode
    std::unique_ptr<std::fstream> file;  // file mode
    std::string fileName;
    std::uint64_t size = 0;
  };
  Stream& StreamForAppend(std::size_t extra);
  std::vector<Item> items_;
  std::unordered_multimap<std::size_t, int> byHash_;  // hash of stored bytes -> index
  std::vector<std::unique_ptr<Stream>> streams_;
  bool inFile_ = false;
  std::string tempDir_;
};

}  // namespace lapora
