/*
 * Keeps the bytes of each distinct picture once, in append-only streams that are either memory
 * strings or temporary files, and hands out 1-based item numbers. Add frames a picture as a
 * length-prefixed class name followed by its data, and reuses the index of an equal byte string
 * found through the hash map. New bytes go through AddBytes, which writes to the last stream or
 * opens a new one when the bytes would push it past MaxStreamSize. Items record only a stream and
 * a start offset, so GetBytes takes an item's end from the next item's offset; items are therefore
 * appended in order and removed only all at once by Clear.
 */
#include "prepared/picture_cache.h"

#include <filesystem>

#include "base/error.h"
#include "base/temp_file.h"
#include "model/pages.h"

namespace lapora {

TfrxPictureCache::TfrxPictureCache() = default;
TfrxPictureCache::~TfrxPictureCache() {
  Clear();
}

void TfrxPictureCache::SetCacheInFile(bool v) {
  // Once a stream exists, a change of mode would leave earlier items in the other form, so the
  // call is ignored.
  if (streams_.empty()) inFile_ = v;
}

void TfrxPictureCache::SetTempDir(const std::string& dir) {
  if (streams_.empty()) tempDir_ = dir;
}

void TfrxPictureCache::Clear() {
  for (auto& s : streams_) {
    if (s->file) {
      s->file.reset();
      std::error_code ec;
      std::filesystem::remove(s->fileName, ec);
    }
  }
  streams_.clear();
  items_.clear();
  byHash_.clear();
}

TfrxPictureCache::Stream& TfrxPictureCache::StreamForAppend(std::size_t extra) {
  // A picture larger than MaxStreamSize still goes whole into the fresh stream opened for it.
  if (streams_.empty() || streams_.back()->size + extra > MaxStreamSize) {
    auto s = std::make_unique<Stream>();
    if (inFile_) {
      // Named like the engine's other temporary files but with its own prefix.
      std::string base = CreateTempFile(tempDir_);
      std::filesystem::path p(base);
      std::string name = (p.parent_path() / ("frPic" + p.filename().string())).string();
      std::error_code ec;
      std::filesystem::rename(base, name, ec);
      // When the rename fails, the file keeps the name CreateTempFile gave it.
      if (ec) name = base;
      s->fileName = name;
      s->file = std::make_unique<std::fstream>(
          name, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
      if (!*s->file) {
        std::filesystem::remove(name, ec);
        throw EFileError("Cannot open temporary file \"" + name + "\"");
      }
    }
    streams_.push_back(std::move(s));
  }
  return *streams_.back();
}

int TfrxPictureCache::AddBytes(std::string_view bytes) {
  Stream& s = StreamForAppend(bytes.size());
  // The item starts at the stream's size before this write, in the stream last in the list.
  Item item{static_cast<int>(streams_.size() - 1), s.size};
  if (s.file) {
    // Clears eof or fail flags left by an earlier read, which would otherwise make the seek and
    // write fail.
    s.file->clear();
    s.file->seekp(static_cast<std::streamoff>(s.size));
    s.file->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!*s.file) throw EFileError("Cannot write temporary file \"" + s.fileName + "\"");
  } else {
    s.memory.append(bytes);
  }
  s.size += bytes.size();
  items_.push_back(item);
  return static_cast<int>(items_.size());
}

int TfrxPictureCache::Add(const TfrxPictureData& picture) {
  if (picture.Empty()) return 0;
  std::string bytes;
  // A class name longer than 255 bytes is cut so that its length fits the single prefix byte.
  const std::size_t n = picture.GraphicClass.size() > 255 ? 255 : picture.GraphicClass.size();
  bytes.reserve(1 + n + picture.Data.size());
  bytes.push_back(static_cast<char>(n));
  bytes.append(picture.GraphicClass, 0, n);
  bytes += picture.Data;
  const std::size_t h = std::hash<std::string_view>()(bytes);
  auto range = byHash_.equal_range(h);
  for (auto it = range.first; it != range.second; ++it)
    if (GetBytes(it->second) == bytes) return it->second;
  const int index = AddBytes(bytes);
  byHash_.emplace(h, index);
  return index;
}

std::string TfrxPictureCache::GetBytes(int index) {
  if (index < 1 || index > Count()) return {};
  const Item& item = items_[static_cast<std::size_t>(index - 1)];
  Stream& s = *streams_[static_cast<std::size_t>(item.stream)];
  // A picture ends where the next one in the same stream begins, or at the
  // stream's end.
  std::uint64_t end = s.size;
  // Example: items at offsets 0 and 100 of one stream make the first item 100 bytes long.
  if (static_cast<std::size_t>(index) < items_.size() &&
      items_[static_cast<std::size_t>(index)].stream == item.stream)
    end = items_[static_cast<std::size_t>(index)].offset;
  std::string out;
  if (end <= item.offset) return out;
  out.resize(static_cast<std::size_t>(end - item.offset));
  if (s.file) {
    s.file->clear();
    s.file->seekg(static_cast<std::streamoff>(item.offset));
    s.file->read(out.data(), static_cast<std::streamsize>(out.size()));
    if (!*s.file) throw EFileError("Cannot read temporary file \"" + s.fileName + "\"");
  } else {
    out.assign(s.memory, static_cast<std::size_t>(item.offset), out.size());
  }
  return out;
}

void TfrxPictureCache::Get(int index, TfrxPictureData& picture) {
  std::string bytes = GetBytes(index);
  if (bytes.empty()) {
    picture.Set({}, {});
    return;
  }
  // Read as unsigned, so a prefix byte above 127 gives a length up to 255 rather than a negative
  // one.
  const std::size_t n = static_cast<std::uint8_t>(bytes[0]);
  // A prefix longer than the stored bytes leaves the picture cleared, as does an unknown index.
  if (1 + n > bytes.size()) {
    picture.Set({}, {});
    return;
  }
  picture.Set(bytes.substr(1, n), bytes.substr(1 + n));
}

}  // namespace lapora
