#include "platform/TextFile.h"

#include "common/ByteText.h"
#include "common/Errors.h"
#include "platform/DeviceMap.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vandrel {

bool IsExistingFile(const std::string& path)
{
    if (path.empty())
        return false;
    // Paths are bytes and go to the system as they are: Qt's file classes would decode them,
    // and a name that is not valid UTF-8 would then name no file at all.
    const std::optional<std::string> local = DeviceMap::TranslatePath(path);
    struct stat status = {};
    return local && ::stat(local->c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::vector<std::string> LoadTextFile(const std::string& path)
{
    const std::optional<std::string> local = DeviceMap::TranslatePath(path);
    if (!local)
        throw FileError("Cannot open file \"" + path + "\". The drive has no folder assigned");
    const int fd = ::open(local->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw FileError("Cannot open file \"" + path + "\". " + std::strerror(errno));
    const struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            bytes.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0)
            break;
        else if (errno != EINTR)
            throw FileError("Cannot read file \"" + path + "\". " + std::strerror(errno));
    }
    return SplitTextLines(bytes);
}

void SaveFileBytes(const std::string& path, std::string_view bytes)
{
    const std::optional<std::string> local = DeviceMap::TranslatePath(path);
    if (!local)
        throw FileError("Cannot create file \"" + path + "\". The drive has no folder assigned");
    const int fd = ::open(local->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw FileError("Cannot create file \"" + path + "\". " + std::strerror(errno));
    const struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw FileError("Cannot write file \"" + path + "\". " + std::strerror(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace vandrel
