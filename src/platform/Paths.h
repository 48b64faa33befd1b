#pragma once

#include <string>

namespace vandrel {

// Names of things in the file system, as bytes (UTF-8 on Windows).

// `path` with every symbolic link resolved, for telling whether two names lead to the same
// device; `path` itself when it does not exist. On Windows, where ports are not files, the path
// as given.
std::string CanonicalPath(const std::string& path);

// True when something (a file, a folder, a device) has this name.
bool PathExists(const std::string& path);

} // namespace vandrel
