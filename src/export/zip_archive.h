// Zip archives for the package writers. A writer puts every part of its
// package as a file into a private staging folder, then the archive walks
// the folder, compresses each file (stored when 128 bytes or smaller,
// otherwise raw deflate at zlib's default level) and writes one plain zip
// archive: no zip64, no data descriptors, no extra fields, no comments, no
// encryption. Entry names are the paths below the base folder with forward
// slashes; each entry is stamped with its file's modification time, or with
// SOURCE_DATE_EPOCH when that is set. The archive only writes; it never
// reads archives.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace lapora {

class TfrxZipArchive {
 public:
  TfrxZipArchive();

  // Cut off every file's path to form its entry name (with trailing "/").
  // When empty at the first added file it becomes that file's folder.
  std::string BaseFolder;
  // "File <path> not found!" for every offered path that did not exist.
  std::vector<std::string> MissingFiles;
  // Called after each entry's header and data have been written.
  std::function<void(TfrxZipArchive&)> OnEntryWritten;

  // Every file below `folder`, recursively, names in byte order within each
  // folder; nothing when the folder does not exist.
  void AddFolderTree(const std::string& folder);
  // One file if it exists, otherwise a line in MissingFiles.
  void AddSingleFile(const std::string& path);
  void Reset();
  int EntryCount() const { return int(files_.size()); }
  const std::vector<std::string>& Files() const { return files_; }

  // Writes the whole archive at the stream's current position. A file that
  // cannot be read raises EFileError; an archive beyond the format's limits
  // (65,535 entries, 4 GiB) raises EFileError instead of being written
  // wrongly. Files are compressed piece by piece, so memory stays small
  // whatever their size.
  void WriteArchive(std::ostream& stream);

 private:
  std::vector<std::string> files_;
};

// Creates a new empty folder "fr" + random characters in `tempDir` (or in
// the system's temporary folder when that is empty or not a folder) and
// answers its path with a trailing "/". Raises EFileError on failure.
std::string CreateStagingFolder(const std::string& tempDir = {});
// Creates `folder` (and its parents); raises EFileError on failure.
void CreateStagingSubfolder(const std::string& folder);
// Removes the folder and everything below it; failures are ignored.
void DeleteFolderTree(const std::string& folder);

// A staging folder that is removed with everything in it when the object
// goes, also when an export fails.
class TfrxStagingFolder {
 public:
  explicit TfrxStagingFolder(const std::string& tempDir = {});
  ~TfrxStagingFolder();
  TfrxStagingFolder(const TfrxStagingFolder&) = delete;
  TfrxStagingFolder& operator=(const TfrxStagingFolder&) = delete;
  // The folder with a trailing "/".
  const std::string& Path() const { return path_; }
  // Creates Path() + relative (e.g. "xl/_rels").
  void AddSubfolder(const std::string& relative);
  // Removes the folder now (the destructor then does nothing).
  void Remove();

 private:
  std::string path_;
};

}  // namespace lapora
