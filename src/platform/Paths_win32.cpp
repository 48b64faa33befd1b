/*
 * Tests existence by a name's attributes, so folders count too, and returns paths unresolved.
 */
#include "platform/Paths.h"
#include "platform/WideText_win32.h"

namespace vandrel {

std::string CanonicalPath(const std::string& path)
{
    return path;
}

bool PathExists(const std::string& path)
{
    return ::GetFileAttributesW(Widened(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace vandrel
