#include "common/Errors.h"
#include "platform/DeviceMap.h"
#include "platform/TextFile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vandrel {

bool IsExistingFile(const std::string& path)
{
    if (path.empty())
        return false;
    // Paths are bytes and go to the system as they are: a name that is not valid UTF-8 must
    // still name its file.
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

std::string ReadTextFile(const std::string& path)
{
    // Non-blocking, so that opening a FIFO without a writer returns at once; the check below
    // then refuses it.
    const Descriptor file = OpenMapped(path, O_RDONLY | O_NONBLOCK, "open");
    const std::string failure = "Cannot read file \"" + path + "\". ";
    struct stat status = {};
    if (::fstat(file.Get(), &status) != 0)
        throw FileError(failure + std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        throw FileError(failure + "It is not a regular file");
    const auto tooLong = [&] {
        return FileError(failure + "It is longer than " +
                         std::to_string(kLongestTextFile / (1024 * 1024)) +
                         " MiB, far more than any firmware file");
    };
    if (static_cast<std::uint64_t>(status.st_size) > kLongestTextFile)
        throw tooLong();

    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
        if (n > 0)
            bytes.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0)
            break;
        else if (errno != EINTR)
            throw FileError(failure + std::strerror(errno));
        // A file that grows while it is read is held to the same bound.
        if (bytes.size() > kLongestTextFile)
            throw tooLong();
    }
    return bytes;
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
