// A result file written beside its output under a locked temporary name and
// moved into place whole.
#include "output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr size_t kRandomDigits = 8;

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// "<stem>" and "<ending>" of a temporary file's name ".<stem>.XXXXXXXX<ending>".
struct TemporaryName {
    std::string stem;
    std::string ending;

    bool matches(const std::string& name) const
    {
        const size_t digits = 1 + stem.size() + 1;
        if (name.size() != digits + kRandomDigits + ending.size() || name[0] != '.' ||
            name.compare(1, stem.size(), stem) != 0 || name[digits - 1] != '.' ||
            name.compare(digits + kRandomDigits, ending.size(), ending) != 0)
            return false;
        for (size_t k = digits; k < digits + kRandomDigits; ++k) {
            if (!isHexDigit(name[k]))
                return false;
        }
        return true;
    }
};

TemporaryName temporaryName(const fs::path& destination, OutputFile::Naming naming)
{
    std::string name = destination.filename().string();
    if (naming == OutputFile::Naming::Part) {
        if (name.size() > 200) // room for the rest within a name's 255 bytes
            name.resize(200);
        return {name, ".part"};
    }
    // The suffix after the last dot, as the encoders read it.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return {name, std::string()};
    return {name.substr(0, dot), name.substr(dot)};
}

bool sameInode(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Deletes the temporary files of this output that no process holds: their
// writer ended (was killed, lost power) before it could remove them. A live
// writer keeps its file locked, so only a file whose lock can be taken goes.
void removeStale(const fs::path& folder, const TemporaryName& name)
{
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        if (!name.matches(path.filename().string()))
            continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::lstat(path.c_str(), &named) == 0 && sameInode(held, named))
            ::unlink(path.c_str());
        ::close(fd);
    }
}

} // namespace

bool OutputFile::mayReplace(const std::string& output)
{
    struct stat st {};
    // Where nothing can be found (or reached), open() says why.
    return ::stat(output.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

OutputFile::~OutputFile()
{
    discard();
}

bool OutputFile::open(const std::string& output, Naming naming)
{
    discard();
    error_ = 0;
    const auto fail = [this](int error) {
        error_ = error;
        discard();
        return false;
    };

    std::error_code ec;
    fs::path destination = fs::absolute(output, ec);
    if (ec || output.empty())
        return fail(ec ? ec.value() : ENOENT);
    // An existing file is replaced where it really lies, and only when it
    // may be written. Nothing but a regular file is replaced; a folder in
    // the way is left for the move to refuse.
    struct stat existing {};
    if (::stat(destination.c_str(), &existing) == 0 && !S_ISDIR(existing.st_mode)) {
        if (!S_ISREG(existing.st_mode))
            return fail(EINVAL);
        const fs::path real = fs::canonical(destination, ec);
        if (!ec)
            destination = real;
        if (::access(destination.c_str(), W_OK) != 0)
            return fail(errno);
    }
    destination_ = destination.string();

    const fs::path folder = destination.parent_path();
    fs::create_directories(folder, ec);
    if (ec)
        return fail(ec.value());

    const TemporaryName name = temporaryName(destination, naming);
    removeStale(folder, name);

    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(random()));
        const fs::path candidate = folder / ("." + name.stem + "." + digits + name.ending);
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return fail(errno);
        }
        // Locked, and still under its name: another job's clean-up may have
        // taken the file for stale in the moment before the lock.
        struct stat held {};
        struct stat named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 || ::lstat(candidate.c_str(), &named) != 0 ||
            !sameInode(held, named)) {
            ::close(fd);
            continue;
        }
        fd_ = fd;
        temporary_ = candidate.string();
        return true;
    }
    return fail(EEXIST);
}

bool OutputFile::commit()
{
    if (fd_ < 0) {
        error_ = EBADF;
        return false;
    }
    // Nor is a device, FIFO or socket that came to stand at the destination
    // while the file was written (a link is replaced itself, never what it
    // leads to; a folder makes the move fail).
    struct stat replaced {};
    if (::lstat(destination_.c_str(), &replaced) == 0 && !S_ISREG(replaced.st_mode) && !S_ISLNK(replaced.st_mode) &&
        !S_ISDIR(replaced.st_mode)) {
        error_ = EINVAL;
        discard();
        return false;
    }
    if (::stat(destination_.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode))
        ::fchmod(fd_, replaced.st_mode & 07777);
    if (::fsync(fd_) != 0 || ::rename(temporary_.c_str(), destination_.c_str()) != 0) {
        error_ = errno;
        discard();
        return false;
    }
    temporary_.clear();
    // The new name on disk too. The file is in place by now, whatever this
    // gives (some file systems cannot flush a folder).
    const int folder = ::open(fs::path(destination_).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    close();
    return true;
}

void OutputFile::discard()
{
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
    close();
}

void OutputFile::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}
