// Zip archives for the package writers. A writer puts the parts of its
// package as files into a private staging folder, then the archive walks
// the folder, compresses each file (stored when 128 bytes or smaller,
// otherwise raw deflate at zlib's default level) and writes one plain zip
// archive: no zip64, no data descriptors, no extra fields, no comments, no
// encryption. Entry names are the paths below the base folder with forward
// slashes; each entry is stamped with its file's modification time, or with
// SOURCE_DATE_EPOCH when that is set. The archive only writes; it never
// reads archives.
//
// Large parts that a writer produces piece by piece can skip the staging
// folder: they are deflated straight into the archive as they come
// (BeginEntry, WriteEntry, EndEntry), on a background thread while the
// caller produces the next pieces, and get the same entry, byte for byte,
// that the same content would get as a staged file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace lapora {

class TfrxZipArchive {
 public:
  TfrxZipArchive();
  ~TfrxZipArchive();
  TfrxZipArchive(const TfrxZipArchive&) = delete;
  TfrxZipArchive& operator=(const TfrxZipArchive&) = delete;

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
  // Empties the file list and MissingFiles, clears BaseFolder and forgets
  // the entries written directly.
  void Reset();
  // Entries of the archive: the listed files and those written directly.
  int EntryCount() const;
  // Entries written so far to the archive being written.
  int EntriesWritten() const;
  const std::vector<std::string>& Files() const { return files_; }

  // An entry written straight into `stream` at its current position, with
  // no file behind it: WriteEntry hands its content piece by piece and
  // EndEntry finishes it. Entries written so come first in the archive, in
  // this order; WriteArchive must then be given the same stream. Raises
  // EFileError when the stream fails.
  void BeginEntry(std::ostream& stream, const std::string& name);
  void WriteEntry(std::string_view bytes);
  void EndEntry();

  // Writes the listed files and the central directory, at the stream's
  // current position (after the entries written directly, if any). A file
  // that cannot be read raises EFileError; an archive beyond the format's
  // limits (65,535 entries, 4 GiB) raises EFileError instead of being
  // written wrongly. Files are compressed piece by piece, so memory stays
  // small whatever their size.
  void WriteArchive(std::ostream& stream);

 private:
  struct State;
  State& Begin(std::ostream& stream);
  void WriteRest(std::ostream& stream);
  void EntryDone();

  std::vector<std::string> files_;
  std::unique_ptr<State> state_;  // the archive being written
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
