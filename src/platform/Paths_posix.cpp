#include "platform/Paths.h"

#include <cstdlib>
#include <sys/stat.h>

namespace vandrel {

std::string CanonicalPath(const std::string& path)
{
    // The bytes go to the system as they are: a name need not be valid UTF-8.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return path;
    std::string canonical = resolved;
    std::free(resolved);
    return canonical;
}

bool PathExists(const std::string& path)
{
    struct stat status = {};
    return ::stat(path.c_str(), &status) == 0;
}

} // namespace vandrel
