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

namespace {

// Owns an open file descriptor.
class Descriptor
{
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return fd_; }

private:
    int fd_;
};

// Opens the file that `path` names through the drive map. `verb` words the failure: "open" or
// "create".
Descriptor OpenMapped(const std::string& path, int flags, const char* verb)
{
    const std::optional<std::string> local = DeviceMap::TranslatePath(path);
    const std::string failure = std::string("Cannot ") + verb + " file \"" + path + "\". ";
    if (!local)
        throw FileError(failure + "The drive has no folder assigned");
    const int fd = ::open(local->c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0)
        throw FileError(failure + std::strerror(errno));
    return Descriptor(fd);
}

} // namespace

std::vector<std::string> LoadTextFile(const std::string& path)
{
    const Descriptor file = OpenMapped(path, O_RDONLY, "open");
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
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
    const Descriptor file = OpenMapped(path, O_WRONLY | O_CREAT | O_TRUNC, "create");
    while (!bytes.empty()) {
        const ssize_t n = ::write(file.Get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw FileError("Cannot write file \"" + path + "\". " + std::strerror(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace vandrel
