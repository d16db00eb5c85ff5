// The support folder and the log file written by the Qt message handler.
#include "crashrep_internal.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

namespace crashrep {

namespace {

// Written once at start-up (before other threads exist), read afterwards.
std::string s_data_dir;

// Serialises the size test, the rotation and the append between the threads
// of this process; the lock on the log file itself (openLockedLog) does the
// same between running copies of the program. Together they keep two writers
// crossing the size limit from rotating twice (removing the fresh ".old") or
// appending to a file that is being moved away.
std::mutex s_log_mutex;

constexpr long long kRotateAbove = 524288; // 512 KiB

// Set, under s_log_mutex, once this process has said that the log file's
// path holds something it cannot move aside.
bool s_stuck_log_said = false;

bool pathExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Opens the log file for appending (creating it) and takes an exclusive
// advisory lock on it. When another writer rotated the file away while this
// one waited for the lock, the descriptor names the ".old" file: open the
// current one again. Only a regular file is taken, and the open never waits:
// anything else at the path (a FIFO, whose plain open would wait for a reader
// for ever, a folder, a device, a symbolic link) gives -1 and sets notAFile.
// -1 also when the file cannot be opened.
int openLockedLog(const std::string& path, struct stat& locked, bool& notAFile)
{
    notAFile = false;
    for (;;) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0644);
        if (fd < 0) {
            // ENXIO: a FIFO without a reader (or a socket); ELOOP: a link.
            notAFile = errno == ENXIO || errno == ELOOP || errno == EISDIR;
            return -1;
        }
        if (::fstat(fd, &locked) == 0 && !S_ISREG(locked.st_mode)) {
            ::close(fd); // a FIFO with a reader, a device
            notAFile = true;
            return -1;
        }
        int rc;
        while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {}
        if (::fstat(fd, &locked) != 0) {
            locked = {};
            return fd;
        }
        // Without a lock (a file system that has none) there is nothing to
        // check: the mutex still orders this process's threads.
        struct stat named;
        if (rc != 0 ||
            (::stat(path.c_str(), &named) == 0 && named.st_dev == locked.st_dev && named.st_ino == locked.st_ino))
            return fd;
        ::close(fd);
    }
}

// Says on the standard error stream what became of an unusable log file,
// the one place left to say it.
void warnOnStderr(const std::string& text)
{
    const std::string line = "warning: log file: " + text + "\n";
    detail::writeAll(STDERR_FILENO, line.data(), line.size());
}

enum class SetAside { Moved, Gone, Stuck };

// Moves what is at the log file's path, not a regular file, to the name
// followed by ".unusable", so that the log begins afresh in a regular file;
// what was done goes into movedText.
SetAside setAsideLog(const std::string& path, std::string& movedText)
{
    const std::string aside = path + ".unusable";
    if (std::rename(path.c_str(), aside.c_str()) == 0) {
        movedText = path + " was not a regular file: moved to " + aside;
        warnOnStderr(movedText);
        return SetAside::Moved;
    }
    if (errno == ENOENT)
        return SetAside::Gone; // another writer moved it
    // Said once: every message would meet it again.
    if (!s_stuck_log_said) {
        s_stuck_log_said = true;
        warnOnStderr(path + " is not a regular file and cannot be moved aside (" + std::strerror(errno) +
                     "): nothing is logged");
    }
    return SetAside::Stuck;
}

} // namespace

void setDataDir(const std::string& dir)
{
    s_data_dir = dir;
}

std::string dataDir()
{
    return s_data_dir;
}

std::string defaultDataDir()
{
    // The user's data folder: $XDG_DATA_HOME when it is an absolute path (a
    // relative one is to be ignored), else $HOME/.local/share.
    std::string dataHome = qEnvironmentVariable("XDG_DATA_HOME").toUtf8().toStdString();
    if (dataHome.empty() || dataHome[0] != '/')
        dataHome = qEnvironmentVariable("HOME").toUtf8().toStdString() + "/.local/share";
    while (!dataHome.empty() && dataHome.back() == '/')
        dataHome.pop_back();
    const std::string current = dataHome + "/Lumitra";
    const std::string legacy = dataHome + "/Quorvane";
    const bool legacyExists = pathExists(legacy);
    const bool currentExists = pathExists(current);
    return (legacyExists && !currentExists) ? legacy : current;
}

std::string logFilePath()
{
    return s_data_dir + "/logs/lumitra.log";
}

void makeDirs(const std::string& path)
{
    std::string prefix;
    prefix.reserve(path.size() + 1);
    for (std::size_t i = 0; i <= path.size(); ++i) {
        const char c = i < path.size() ? path[i] : '/';
        prefix.push_back(c);
        if (c == '/')
            ::mkdir(prefix.c_str(), 0755); // exists / no permission: ignored
    }
}

namespace detail {

const char* levelText(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "DEBUG";
    case QtWarningMsg:
        return "WARN ";
    case QtCriticalMsg:
        return "CRIT "; // QtSystemMsg has the same value
    case QtFatalMsg:
        return "FATAL";
    case QtInfoMsg:
    default:
        return "INFO ";
    }
}

std::string formatLogLine(QtMsgType type, const QDateTime& localTime, const char* file, int line,
                          const QString& message)
{
    QString text = QStringLiteral("[%1] [%2] %3")
                       .arg(localTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                            QString::fromLatin1(levelText(type)), message);
    if (file)
        text += QStringLiteral(" (%1:%2)").arg(QString::fromUtf8(file), QString::number(line));
    return text.toUtf8().toStdString();
}

std::string logTail(std::size_t n)
{
    // Read as the raw crash file is: a FIFO or a link to a device there
    // gives no tail rather than a report that never comes.
    std::string text;
    if (readRegularFile(logFilePath(), kMaxLogTailBytes, FilePart::Tail, text) != FileRead::Read)
        return {};
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(cutText(line, kMaxLogLineBytes));
    const std::size_t skip = lines.size() > n ? lines.size() - n : 0;
    std::string out;
    for (std::size_t i = skip; i < lines.size(); ++i) {
        out += lines[i];
        out += '\n';
    }
    return out;
}

} // namespace detail

void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const std::string line =
        detail::formatLogLine(type, QDateTime::currentDateTime(), context.file, context.line, message);
    const std::string path = logFilePath();
    {
        std::lock_guard<std::mutex> lock(s_log_mutex);
        struct stat st;
        bool notAFile = false;
        int fd = openLockedLog(path, st, notAFile);
        // The fresh log file begins by saying what became of the old one.
        std::string bytes;
        std::string movedText;
        if (fd < 0 && notAFile && setAsideLog(path, movedText) != SetAside::Stuck) {
            fd = openLockedLog(path, st, notAFile);
            if (!movedText.empty())
                bytes = detail::formatLogLine(QtWarningMsg, QDateTime::currentDateTime(), nullptr, 0,
                                              QString::fromStdString("Log file " + movedText)) +
                        '\n';
        }
        if (fd >= 0 && static_cast<long long>(st.st_size) > kRotateAbove) {
            // Rotated under the lock; the next writer, this one included,
            // finds the moved file no longer under the name and opens anew.
            const std::string old = path + ".old";
            std::remove(old.c_str());
            std::rename(path.c_str(), old.c_str());
            ::close(fd);
            fd = openLockedLog(path, st, notAFile);
        }
        if (fd >= 0) {
            bytes += line + '\n'; // one write: the line stays whole
            detail::writeAll(fd, bytes.data(), bytes.size());
            ::close(fd); // also releases the lock
        }
    }
    if (type == QtFatalMsg) {
        detail::writeRawFull("Qt qFatal: " + line, {});
        std::abort();
    }
}

} // namespace crashrep
