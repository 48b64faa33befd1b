#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel {

// Files named as the program names them: drive-letter paths go through the drive map, and the
// path's bytes go to the system as they are (a name need not be valid UTF-8).

// True when the path names an existing file; a folder does not count and an empty path never
// exists.
bool IsExistingFile(const std::string& path);

// The longest text file the program reads. Firmware for a 16-bit address space is well under
// 1 MB of HEX text (64 KiB of data in 16-byte records is about 180 KB); this leaves a wide
// margin for comments and long records while keeping a device such as /dev/zero, named by
// mistake, from being read until memory runs out.
inline constexpr std::size_t kLongestTextFile = 16 * 1024 * 1024;

// The whole file. Only a regular file is read: a device or a FIFO named as a file could never
// end, or block for good. Throws FileError, with the path and the reason, when the file cannot
// be opened or read, is not a regular file, or is longer than kLongestTextFile.
std::string ReadTextFile(const std::string& path);

// ReadTextFile as lines (CR LF, LF or a lone CR end a line; a NUL ends the text).
std::vector<std::string> LoadTextFile(const std::string& path);

// Writes `bytes` to the file, replacing what it held. Throws FileError when it cannot.
void SaveFileBytes(const std::string& path, std::string_view bytes);

// Writes `bytes` to a new file beside the one `path` names, flushes it to the disk and renames
// it over that file: whatever fails (a full disk, a crash), the file holds what it held before
// or all of `bytes`, never a part, and no half-written file is left behind. Only a regular
// file or a new one is written: a folder, a device or a FIFO (which could block for good) is
// refused. A symbolic link keeps pointing where it did, and its target gets the bytes.
// Throws FileError, with the path and the reason, when it cannot.
void ReplaceFileBytes(const std::string& path, std::string_view bytes);

} // namespace vandrel
