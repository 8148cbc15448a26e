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
#include "export/deflate_worker.h"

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
constexpr std::size_t kPiecesInFlight = 3;  // pieces of a direct entry being compressed at once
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

// DOS date and time of `t` in local time, or of SOURCE_DATE_EPOCH (in UTC)
// when that is set, so that the same content gives the same archive.
void DosStamp(std::time_t t, std::uint16_t& date, std::uint16_t& time) {
  std::tm tm{};
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  char* end = nullptr;
  const long long fixed = epoch && *epoch ? std::strtoll(epoch, &end, 10) : -1;
  if (end && *end == 0 && fixed >= 0) {
    const std::time_t f = std::time_t(fixed);
    gmtime_r(&f, &tm);
  } else {
    localtime_r(&t, &tm);
  }
  if (tm.tm_year < 80) tm = std::tm{0, 0, 0, 1, 0, 80, 0, 0, 0, 0, nullptr};  // DOS dates start in 1980
  if (tm.tm_year > 207) tm = std::tm{58, 59, 23, 31, 11, 207, 0, 0, 0, 0, nullptr};
  date = std::uint16_t(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  time = std::uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

std::time_t ModificationTime(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : std::time(nullptr);
}

std::string CheckedName(std::string name) {
  if (name.size() > 0xFFFF) throw EFileError("File name too long for an archive: " + name);
  return name;
}

std::string EntryName(const std::string& path, const std::string& base) {
  std::string name = path;
  if (!base.empty()) {
    std::size_t p = name.find(base);
    if (p != std::string::npos) name.erase(p, base.size());
  }
  std::replace(name.begin(), name.end(), '\\', '/');
  return CheckedName(std::move(name));
}

[[noreturn]] void ReadFailed(const std::string& path) {
  throw EFileError("Cannot open file \"" + path + "\"");
}

// Writes one entry, its content handed piece by piece: up to 128 bytes are
// held back, and the entry is stored when it ends there; beyond that the
// header goes out with its sizes still open and the content is deflated
// straight after it, the header being completed at the end (or, on a stream
// that cannot seek, the compressed bytes are held until the end). zlib's
// output does not depend on how its input is divided, so the entry's bytes
// are those of the whole content compressed at once.
//
// Given a background worker, the content is gathered into large pieces that
// the worker compresses (and sums) while the caller produces the next ones;
// the compressed bytes are written in order as they come back.
class EntryWriter {
 public:
  EntryWriter(std::ostream& out, bool seekable, std::uint64_t& pos, TfrxZipLocalFile& e,
              TDeflateWorker* worker = nullptr)
      : out_(out), seekable_(seekable), pos_(pos), e_(e), worker_(worker) {
    e_.Offset = pos_;
    Checked32(e_.Offset);
    crc_ = std::uint32_t(crc32(0L, Z_NULL, 0));
  }
  ~EntryWriter() {
    if (deflating_ && !worker_) deflateEnd(&z_);
    // An entry left unfinished leaves nothing behind in the worker.
    if (deflating_ && worker_) worker_->Cancel();
  }
  EntryWriter(const EntryWriter&) = delete;
  EntryWriter& operator=(const EntryWriter&) = delete;

  void Write(const char* p, std::size_t n) {
    if (n == 0) return;
    total_ += n;
    if (!deflating_) {
      held_.append(p, n);
      if (held_.size() <= kStoreLimit) return;
      StartDeflate();
      std::string first;
      first.swap(held_);
      if (worker_) {
        piece_ = std::move(first);
        if (piece_.size() >= kPiece) SubmitPiece(false);
        return;
      }
      crc_ = std::uint32_t(crc32_z(crc_, reinterpret_cast<const Bytef*>(first.data()), first.size()));
      Deflate(first.data(), first.size(), Z_NO_FLUSH);
      return;
    }
    if (worker_) {
      piece_.append(p, n);
      if (piece_.size() >= kPiece) SubmitPiece(false);
      return;
    }
    crc_ = std::uint32_t(crc32_z(crc_, reinterpret_cast<const Bytef*>(p), n));
    Deflate(p, n, Z_NO_FLUSH);
  }

  void Finish() {
    e_.UncompressedSize = total_;
    if (!deflating_) {
      crc_ = std::uint32_t(crc32_z(crc_, reinterpret_cast<const Bytef*>(held_.data()), held_.size()));
      e_.Crc = crc_;
      e_.Method = kStored;
      e_.CompressedSize = total_;
      const std::string header = LocalHeader(e_);
      Put(header);
      Put(held_);
      return;
    }
    if (worker_) {
      SubmitPiece(true);
      while (worker_->Pending() > 0) TakePiece();
      deflating_ = false;
    } else {
      Deflate(nullptr, 0, Z_FINISH);
    }
    e_.Crc = crc_;
    e_.CompressedSize = packed_;
    if (seekable_) {
      const std::streamoff end = out_.tellp();
      out_.seekp(headerAt_);
      const std::string header = LocalHeader(e_);
      out_.write(header.data(), std::streamsize(header.size()));
      out_.seekp(end);
      if (!out_) throw EFileError("Stream write error");
    } else {
      const std::string header = LocalHeader(e_);
      Put(header);
      Put(held_);
    }
  }

 private:
  // Pieces handed to the worker.
  static constexpr std::size_t kPiece = std::size_t(256) << 10;

  void Put(const std::string& bytes) {
    lapora::Put(out_, bytes);
    pos_ += bytes.size();
  }

  void StartDeflate() {
    if (!worker_ &&
        deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw EFileError("Cannot compress \"" + e_.Name + "\"");
    deflating_ = true;
    e_.Method = kDeflated;
    if (seekable_) {
      headerAt_ = out_.tellp();
      Put(LocalHeader(e_));
    }
    if (!worker_) out_buf_.resize(kChunk);
  }

  void SubmitPiece(bool last) {
    if (worker_->Pending() >= kPiecesInFlight) TakePiece();
    std::string next = worker_->Buffer();
    next.reserve(kPiece + kChunk);
    worker_->Submit(std::move(piece_), last);
    piece_ = std::move(next);
  }

  void TakePiece() {
    TDeflated r;
    try {
      r = worker_->Take();
    } catch (const EStreamError&) {
      throw EFileError("Cannot compress \"" + e_.Name + "\"");
    }
    crc_ = r.Crc;
    Emit(r.Data.data(), r.Data.size());
    worker_->Recycle(std::move(r));
  }

  void Emit(const char* p, std::size_t have) {
    packed_ += have;
    if (have == 0) return;
    if (seekable_) {
      out_.write(p, std::streamsize(have));
      if (!out_) throw EFileError("Stream write error");
      pos_ += have;
    } else {
      held_.append(p, have);
    }
  }

  void Deflate(const char* p, std::size_t n, int flush) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
    z_.avail_in = uInt(n);
    do {
      z_.next_out = reinterpret_cast<Bytef*>(out_buf_.data());
      z_.avail_out = uInt(out_buf_.size());
      if (deflate(&z_, flush) == Z_STREAM_ERROR) throw EFileError("Cannot compress \"" + e_.Name + "\"");
      Emit(out_buf_.data(), out_buf_.size() - z_.avail_out);
    } while (z_.avail_out == 0 || z_.avail_in > 0);
  }

  std::ostream& out_;
  bool seekable_;
  std::uint64_t& pos_;
  TfrxZipLocalFile& e_;
  TDeflateWorker* worker_;
  z_stream z_{};
  bool deflating_ = false;
  std::streamoff headerAt_ = 0;
  std::string held_;   // the first bytes, or the compressed ones on a stream that cannot seek
  std::string piece_;  // content gathered for the worker
  std::vector<char> out_buf_;
  std::uint32_t crc_ = 0;
  std::uint64_t total_ = 0, packed_ = 0;
};

}  // namespace

// The archive being written: the stream, where it is (relative to the
// stream's start when the stream can tell), and the entries so far.
struct TfrxZipArchive::State {
  std::ostream* Out = nullptr;
  bool Seekable = false;
  std::uint64_t Pos = 0;
  std::vector<TfrxZipLocalFile> Entries;
  std::size_t Direct = 0;  // entries written directly (they come first)
  // Compresses the entries written directly, beside the caller (made for
  // the first of them).
  std::unique_ptr<TDeflateWorker> Worker;
  std::unique_ptr<EntryWriter> Open;  // the entry being written directly
};

TfrxZipArchive::TfrxZipArchive() {
  Reset();
}

TfrxZipArchive::~TfrxZipArchive() = default;

void TfrxZipArchive::Reset() {
  files_.clear();
  MissingFiles.clear();
  BaseFolder.clear();
  state_.reset();
}

int TfrxZipArchive::EntryCount() const {
  const std::size_t direct = state_ ? state_->Direct : 0;
  return int(files_.size() + direct);
}

int TfrxZipArchive::EntriesWritten() const {
  if (!state_) return 0;
  return int(state_->Entries.size()) - (state_->Open ? 1 : 0);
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

TfrxZipArchive::State& TfrxZipArchive::Begin(std::ostream& out) {
  if (state_) {
    if (state_->Out != &out) throw EFileError("An archive is written to one stream only");
    return *state_;
  }
  state_ = std::make_unique<State>();
  state_->Out = &out;
  const std::streamoff start = out.tellp();
  state_->Seekable = start >= 0;
  state_->Pos = state_->Seekable ? std::uint64_t(start) : 0;
  return *state_;
}

void TfrxZipArchive::EntryDone() {
  if (OnEntryWritten) OnEntryWritten(*this);
}

void TfrxZipArchive::BeginEntry(std::ostream& out, const std::string& name) {
  State& st = Begin(out);
  if (st.Open) throw EFileError("An archive entry is still being written");
  if (st.Entries.size() + files_.size() >= 0xFFFF) throw EFileError("Too many files for an archive");
  TfrxZipLocalFile& e = st.Entries.emplace_back();
  ++st.Direct;
  e.Name = CheckedName(name);
  DosStamp(std::time(nullptr), e.Date, e.Time);
  if (!st.Worker)
    st.Worker = std::make_unique<TDeflateWorker>(TDeflateFormat::Raw, Z_DEFAULT_COMPRESSION, kPiecesInFlight,
                                                 /*crc=*/true);
  st.Open = std::make_unique<EntryWriter>(out, st.Seekable, st.Pos, e, st.Worker.get());
}

void TfrxZipArchive::WriteEntry(std::string_view bytes) {
  if (!state_ || !state_->Open) throw EFileError("No archive entry is being written");
  try {
    state_->Open->Write(bytes.data(), bytes.size());
  } catch (...) {
    state_.reset();
    throw;
  }
}

void TfrxZipArchive::EndEntry() {
  if (!state_ || !state_->Open) throw EFileError("No archive entry is being written");
  try {
    state_->Open->Finish();
  } catch (...) {
    state_.reset();
    throw;
  }
  state_->Open.reset();
  EntryDone();
}

void TfrxZipArchive::WriteArchive(std::ostream& out) {
  try {
    WriteRest(out);
  } catch (...) {
    state_.reset();  // a failed archive is not continued
    throw;
  }
  // The archive is complete: what was written directly is forgotten, and
  // the list may be written again as a new archive.
  state_.reset();
}

void TfrxZipArchive::WriteRest(std::ostream& out) {
  State& st = Begin(out);
  if (st.Open) throw EFileError("An archive entry is still being written");
  if (files_.size() + st.Entries.size() > 0xFFFF) throw EFileError("Too many files for an archive");
  st.Entries.reserve(st.Entries.size() + files_.size());
  std::vector<char> buf(kChunk);

  for (const std::string& path : files_) {
    TfrxZipLocalFile& e = st.Entries.emplace_back();
    e.Name = EntryName(path, BaseFolder);
    std::ifstream in(path, std::ios::binary);
    if (!in) ReadFailed(path);
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) ReadFailed(path);
    DosStamp(ModificationTime(path), e.Date, e.Time);
    EntryWriter w(out, st.Seekable, st.Pos, e);
    while (in) {
      in.read(buf.data(), std::streamsize(buf.size()));
      if (in.bad()) ReadFailed(path);
      w.Write(buf.data(), std::size_t(in.gcount()));
    }
    w.Finish();
    if (e.UncompressedSize != size) ReadFailed(path);  // the file changed while it was read
    EntryDone();
  }

  const std::uint64_t dirStart = st.Pos;
  std::uint64_t pos = st.Pos;
  for (const TfrxZipLocalFile& e : st.Entries) {
    std::string rec = CentralHeader(e);
    Put(out, rec);
    pos += rec.size();
  }
  ByteWriter w;
  w.U32(kEndSignature);
  w.U16(0);
  w.U16(0);
  w.U16(std::uint16_t(st.Entries.size()));
  w.U16(std::uint16_t(st.Entries.size()));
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
