// Temporary files of the engine and the XML document: "fr" followed by six
// random characters, in the folder a report names (TempDir) or, when that is
// empty or not a folder, in the system's temporary folder.
#pragma once

#include <string>

namespace lapora {

// Creates the empty file and answers its path; raises EFileError when no
// file can be made. The caller removes the file.
std::string CreateTempFile(const std::string& dir);

}  // namespace lapora
