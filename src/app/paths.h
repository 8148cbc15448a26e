// Path handling of the job runner: the program folder, the expansion of the
// command-line paths and the file-name part of the output argument.
#pragma once

#include <string>
#include <string_view>

namespace lapora {

// Folder of the running executable, ending in "/".
std::string ExecutableFolder();

// An absolute path: a relative one is taken from the current folder; "." and
// ".." segments and repeated separators are folded. The empty path stays empty.
std::string ExpandFileName(std::string_view path);

// The part after the last "/" or "\" (both separate folders in the paths
// callers pass), so the result never names a folder above the current one.
std::string ExtractFileName(std::string_view path);

// True when path names something that exists and is not a folder.
bool FileExists(const std::string& path);

}  // namespace lapora
