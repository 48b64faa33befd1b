#include "common/Errors.h"
#include "platform/DeviceMap.h"
#include "platform/TextFile.h"
#include "platform/UniqueFd_posix.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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

// Opens the file that `path` names through the drive map. `verb` words the failure: "open" or
// "create".
UniqueFd openMapped(const std::string& path, int flags, const char* verb)
{
    const std::optional<std::string> local = DeviceMap::TranslatePath(path);
    const std::string failure = std::string("Cannot ") + verb + " file \"" + path + "\". ";
    if (!local)
        throw FileError(failure + "The drive has no folder assigned");
    const int fd = ::open(local->c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0)
        throw FileError(failure + std::strerror(errno));
    return UniqueFd(fd);
}

} // namespace

std::string ReadTextFile(const std::string& path)
{
    // Non-blocking, so that opening a FIFO without a writer returns at once; the check below
    // then refuses it.
    const UniqueFd file = openMapped(path, O_RDONLY | O_NONBLOCK, "open");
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

namespace {

// False with errno set when not all of `bytes` could be written.
bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

void SaveFileBytes(const std::string& path, std::string_view bytes)
{
    const UniqueFd file = openMapped(path, O_WRONLY | O_CREAT | O_TRUNC, "create");
    if (!writeAll(file.Get(), bytes))
        throw FileError("Cannot write file \"" + path + "\". " + std::strerror(errno));
}

void ReplaceFileBytes(const std::string& path, std::string_view bytes)
{
    const std::string failure = "Cannot write file \"" + path + "\". ";
    const std::optional<std::string> mapped = DeviceMap::TranslatePath(path);
    if (!mapped)
        throw FileError(failure + "The drive has no folder assigned");
    std::string local = *mapped;
    struct stat status = {};
    if (::lstat(local.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        char* target = ::realpath(local.c_str(), nullptr);
        if (target == nullptr)
            throw FileError(failure + std::strerror(errno));
        local = target;
        std::free(target);
    }
    bool exists = false;
    if (::stat(local.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode))
            throw FileError(failure + "It is not a regular file: only a regular file, or a new "
                                      "one, is written");
        exists = true;
    } else if (errno != ENOENT) {
        throw FileError(failure + std::strerror(errno));
    }

    // Beside the file, on the same file system, so that the rename cannot fail for want of
    // room or cross a device; hidden, and named so that it is plain whose it is.
    const std::size_t slash = local.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : local.substr(0, slash));
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = folder + "/.vandrel-" + std::to_string(::getpid()) + "-" +
                    std::to_string(attempt) + ".tmp";
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100))
            throw FileError(failure + std::strerror(errno));
    }
    UniqueFd file(fd);
    const auto fail = [&](int error) {
        file.Close();
        ::unlink(temporary.c_str());
        return FileError(failure + std::strerror(error));
    };
    // The file keeps its permissions; a new one gets those the umask leaves, as any new file.
    if (exists && ::fchmod(file.Get(), status.st_mode & 07777) != 0)
        throw fail(errno);
    if (!writeAll(file.Get(), bytes) || ::fsync(file.Get()) != 0)
        throw fail(errno);
    if (!file.Close()) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw FileError(failure + std::strerror(error));
    }
    if (::rename(temporary.c_str(), local.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw FileError(failure + std::strerror(error));
    }
    // The rename itself reaches the disk with the folder.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}

} // namespace vandrel
