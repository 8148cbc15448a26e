// Temporary files of the engine and the XML document: "fr" followed by six
// random characters, in the folder a report names (TempDir) or, when that is
// empty or not a folder, in the system's temporary folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lapora {

// Creates the empty file and answers its path; raises EFileError when no
// file can be made. The caller removes the file.
std::string CreateTempFile(const std::string& dir);

// Writes all `n` bytes at offset `at`, going on after signals and short
// writes; false when the file takes no more (disk full, an error).
bool WriteAllAt(int fd, const void* data, std::size_t n, std::uint64_t at);
// Reads exactly `n` bytes from offset `at`; false on an error or when the
// file ends first.
bool ReadAllAt(int fd, void* data, std::size_t n, std::uint64_t at);

}  // namespace lapora
