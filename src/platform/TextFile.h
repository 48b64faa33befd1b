#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vandrel {

// Files named as the program names them: drive-letter paths go through the drive map, and the
// path's bytes go to the system as they are (a name need not be valid UTF-8).

// True when the path names an existing file; a folder does not count and an empty path never
// exists.
bool IsExistingFile(const std::string& path);

// The file as lines (CR LF, LF or a lone CR end a line; a NUL ends the text). Throws FileError
// when the file cannot be opened or read.
std::vector<std::string> LoadTextFile(const std::string& path);

// Writes `bytes` to the file, replacing what it held. Throws FileError when it cannot.
void SaveFileBytes(const std::string& path, std::string_view bytes);

} // namespace vandrel
