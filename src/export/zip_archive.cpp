#include "export/zip_archive.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>

#include "base/error.h"

namespace lapora {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint64_t kStoreLimit = 128;  // files this small are stored
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::uint64_t kMax32 = 0xFFFFFFFFull;

// One entry as recorded in its local header and again in the directory.
struct TfrxZipLocalFile {
  std::string Name;
  std::uint16_t Method = kStored;
  std::uint16_t Time = 0, Date = 0;
  std::uint32_t Crc = 0;
  std::uint64_t CompressedSize = 0, UncompressedSize = 0;
  std::uint64_t Offset = 0;
};

class ByteWriter {
 public:
  void U16(std::uint16_t v) {
    buf_.push_back(char(v & 0xFF));
    buf_.push_back(char(v >> 8));
  }
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) buf_.push_back(char((v >> (8 * i)) & 0xFF));
  }
  void Bytes(const std::string& s) { buf_ += s; }
  const std::string& Data() const { return buf_; }

 private:
  std::string buf_;
};

void Put(std::ostream& out, const std::string& bytes) {
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw EFileError("Stream write error");
}

std::uint32_t Checked32(std::uint64_t v) {
  if (v > kMax32) throw EFileError("The archive is larger than 4 GiB");
  return std::uint32_t(v);
}

std::string LocalHeader(const TfrxZipLocalFile& e) {
  ByteWriter w;
  w.U32(kLocalSignature);
  w.U16(kVersion);
  w.U16(0);  // flags
  w.U16(e.Method);
  w.U16(e.Time);
  w.U16(e.Date);
  w.U32(e.Crc);
  w.U32(Checked32(e.CompressedSize));
  w.U32(Checked32(e.UncompressedSize));
  w.U16(std::uint16_t(e.Name.size()));
  w.U16(0);  // extra field length
  w.Bytes(e.Name);
  return w.Data();
}

std::string CentralHeader(const TfrxZipLocalFile& e) {
  ByteWriter w;
  w.U32(kCentralSignature);
  w.U16(kVersion);  // made by
  w.U16(kVersion);  // needed
  w.U16(0);
  w.U16(e.Method);
  w.U16(e.Time);
  w.U16(e.Date);
  w.U32(e.Crc);
  w.U32(Checked32(e.CompressedSize));
  w.U32(Checked32(e.UncompressedSize));
  w.U16(std::uint16_t(e.Name.size()));
  w.U16(0);  // extra
  w.U16(0);  // comment
  w.U16(0);  // disk number start
  w.U16(0);  // internal attributes
  w.U32(0);  // external attributes
  w.U32(Checked32(e.Offset));
  w.Bytes(e.Name);
  return w.Data();
}

// The file's modification time in local time, or SOURCE_DATE_EPOCH (in UTC)
// when that is set, so that the same content gives the same archive.
void DosStamp(const std::string& path, std::uint16_t& date, std::uint16_t& time) {
  std::tm tm{};
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  char* end = nullptr;
  const long long fixed = epoch && *epoch ? std::strtoll(epoch, &end, 10) : -1;
  if (end && *end == 0 && fixed >= 0) {
    const std::time_t t = std::time_t(fixed);
    gmtime_r(&t, &tm);
  } else {
    struct stat st {};
    const std::time_t t = ::stat(path.c_str(), &st) == 0 ? st.st_mtime : std::time(nullptr);
    localtime_r(&t, &tm);
  }
  if (tm.tm_year < 80) tm = std::tm{0, 0, 0, 1, 0, 80, 0, 0, 0, 0, nullptr};  // DOS dates start in 1980
  if (tm.tm_year > 207) tm = std::tm{58, 59, 23, 31, 11, 207, 0, 0, 0, 0, nullptr};
  date = std::uint16_t(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  time = std::uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

std::string EntryName(const std::string& path, const std::string& base) {
  std::string name = path;
  if (!base.empty()) {
    std::size_t p = name.find(base);
    if (p != std::string::npos) name.erase(p, base.size());
  }
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.size() > 0xFFFF) throw EFileError("File name too long for an archive: " + name);
  return name;
}

[[noreturn]] void ReadFailed(const std::string& path) {
  throw EFileError("Cannot open file \"" + path + "\"");
}

// Raw deflate of everything `in` holds, handing each compressed piece to
// `sink`; answers the CRC-32 and the sizes.
template <class Sink>
void DeflateFile(std::istream& in, const std::string& path, TfrxZipLocalFile& e, Sink&& sink) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw EFileError("Cannot compress \"" + path + "\"");
  std::unique_ptr<z_stream, void (*)(z_stream*)> guard(&z, [](z_stream* s) { deflateEnd(s); });
  std::vector<char> inBuf(kChunk), outBuf(kChunk);
  std::uint32_t crc = std::uint32_t(crc32(0L, Z_NULL, 0));
  std::uint64_t total = 0, packed = 0;
  int flush = Z_NO_FLUSH;
  do {
    in.read(inBuf.data(), std::streamsize(inBuf.size()));
    std::streamsize got = in.gcount();
    if (in.bad()) ReadFailed(path);
    flush = in.eof() ? Z_FINISH : Z_NO_FLUSH;
    total += std::uint64_t(got);
    crc = std::uint32_t(crc32(crc, reinterpret_cast<const Bytef*>(inBuf.data()), uInt(got)));
    z.next_in = reinterpret_cast<Bytef*>(inBuf.data());
    z.avail_in = uInt(got);
    do {
      z.next_out = reinterpret_cast<Bytef*>(outBuf.data());
      z.avail_out = uInt(outBuf.size());
      int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) throw EFileError("Cannot compress \"" + path + "\"");
      std::size_t have = outBuf.size() - z.avail_out;
      packed += have;
      if (have) sink(outBuf.data(), have);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  e.Crc = crc;
  e.UncompressedSize = total;
  e.CompressedSize = packed;
}

}  // namespace

TfrxZipArchive::TfrxZipArchive() {
  Reset();
}

void TfrxZipArchive::Reset() {
  files_.clear();
  MissingFiles.clear();
  BaseFolder.clear();
}

void TfrxZipArchive::AddFolderTree(const std::string& folder) {
  std::string dir = folder;
  if (dir.empty()) return;
  if (dir.back() != '/') dir += '/';
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return;
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = dir + name;
    if (fs::is_directory(path, ec))
      AddFolderTree(path);
    else if (fs::is_regular_file(path, ec))
      AddSingleFile(path);
  }
}

void TfrxZipArchive::AddSingleFile(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    MissingFiles.push_back("File " + path + " not found!");
    return;
  }
  files_.push_back(path);
  if (BaseFolder.empty()) {
    std::size_t slash = path.find_last_of('/');
    BaseFolder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  }
}

void TfrxZipArchive::WriteArchive(std::ostream& out) {
  if (files_.size() > 0xFFFF) throw EFileError("Too many files for an archive");
  const std::streamoff start = out.tellp();
  const bool seekable = start >= 0;
  std::uint64_t pos = seekable ? std::uint64_t(start) : 0;  // position relative to the stream's start
  std::vector<TfrxZipLocalFile> entries;
  entries.reserve(files_.size());

  for (const std::string& path : files_) {
    TfrxZipLocalFile e;
    e.Name = EntryName(path, BaseFolder);
    std::ifstream in(path, std::ios::binary);
    if (!in) ReadFailed(path);
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) ReadFailed(path);
    DosStamp(path, e.Date, e.Time);
    e.Offset = pos;
    Checked32(e.Offset);
    if (size <= kStoreLimit) {
      std::string data(std::size_t(size), '\0');
      in.read(data.data(), std::streamsize(size));
      if (std::uint64_t(in.gcount()) != size) ReadFailed(path);
      e.Method = kStored;
      e.Crc =
          std::uint32_t(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), uInt(size)));
      e.CompressedSize = e.UncompressedSize = size;
      std::string header = LocalHeader(e);
      Put(out, header);
      Put(out, data);
      pos += header.size() + data.size();
    } else if (seekable) {
      // Header first with sizes to be filled in, data streamed after it.
      e.Method = kDeflated;
      const std::streamoff headerAt = out.tellp();
      std::string header = LocalHeader(e);
      Put(out, header);
      DeflateFile(in, path, e, [&](const char* p, std::size_t n) {
        out.write(p, std::streamsize(n));
        if (!out) throw EFileError("Stream write error");
      });
      const std::streamoff end = out.tellp();
      out.seekp(headerAt);
      Put(out, LocalHeader(e));
      out.seekp(end);
      if (!out) throw EFileError("Stream write error");
      pos += header.size() + e.CompressedSize;
    } else {
      e.Method = kDeflated;
      std::string data;
      DeflateFile(in, path, e, [&](const char* p, std::size_t n) { data.append(p, n); });
      std::string header = LocalHeader(e);
      Put(out, header);
      Put(out, data);
      pos += header.size() + data.size();
    }
    if (e.UncompressedSize != size) ReadFailed(path);  // the file changed while it was read
    entries.push_back(std::move(e));
    if (OnEntryWritten) OnEntryWritten(*this);
  }

  const std::uint64_t dirStart = pos;
  for (const TfrxZipLocalFile& e : entries) {
    std::string rec = CentralHeader(e);
    Put(out, rec);
    pos += rec.size();
  }
  ByteWriter w;
  w.U32(kEndSignature);
  w.U16(0);
  w.U16(0);
  w.U16(std::uint16_t(entries.size()));
  w.U16(std::uint16_t(entries.size()));
  w.U32(Checked32(pos - dirStart));
  w.U32(Checked32(dirStart));
  w.U16(0);
  Put(out, w.Data());
}

// ---- staging folders -------------------------------------------------------

std::string CreateStagingFolder(const std::string& tempDir) {
  std::error_code ec;
  std::string folder = tempDir;
  if (folder.empty() || !fs::is_directory(folder, ec)) folder = fs::temp_directory_path(ec).string();
  if (folder.empty()) folder = "/tmp";
  if (folder.back() != '/') folder += '/';
  std::string path = folder + "frXXXXXX";
  if (!::mkdtemp(path.data())) throw EFileError("Cannot create temporary folder in \"" + folder + "\"");
  return path + "/";
}

void CreateStagingSubfolder(const std::string& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) throw EFileError("Cannot create folder \"" + folder + "\"");
}

void DeleteFolderTree(const std::string& folder) {
  if (folder.empty()) return;
  std::error_code ec;
  fs::remove_all(folder, ec);
}

TfrxStagingFolder::TfrxStagingFolder(const std::string& tempDir) : path_(CreateStagingFolder(tempDir)) {}

TfrxStagingFolder::~TfrxStagingFolder() {
  Remove();
}

void TfrxStagingFolder::AddSubfolder(const std::string& relative) {
  CreateStagingSubfolder(path_ + relative);
}

void TfrxStagingFolder::Remove() {
  if (path_.empty()) return;
  DeleteFolderTree(path_);
  path_.clear();
}

}  // namespace lapora
