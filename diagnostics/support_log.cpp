// The support folder and the log file written by the Qt message handler.
#include "crashrep_internal.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace crashrep {

namespace {

// Written once at start-up (before other threads exist), read afterwards.
std::string s_data_dir;

// Serialises the size test, the rotation and the append, so that two threads
// crossing the size limit together neither rotate twice (removing the fresh
// ".old") nor append to a file that is being moved away.
std::mutex s_log_mutex;

constexpr long long kRotateAbove = 524288; // 512 KiB

bool pathExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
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
    const std::string home = qEnvironmentVariable("HOME").toUtf8().toStdString();
    const std::string current = home + "/Library/Application Support/Lumitra";
    const std::string legacy = home + "/Library/Application Support/Quorvane";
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
    case QtDebugMsg: return "DEBUG";
    case QtWarningMsg: return "WARN ";
    case QtCriticalMsg: return "CRIT "; // QtSystemMsg has the same value
    case QtFatalMsg: return "FATAL";
    case QtInfoMsg:
    default: return "INFO ";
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
    std::ifstream in(logFilePath(), std::ios::in | std::ios::binary);
    if (!in)
        return {};
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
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
        if (::stat(path.c_str(), &st) == 0 && static_cast<long long>(st.st_size) > kRotateAbove) {
            const std::string old = path + ".old";
            std::remove(old.c_str());
            std::rename(path.c_str(), old.c_str());
        }
        if (std::FILE* f = std::fopen(path.c_str(), "a")) {
            std::fwrite(line.data(), 1, line.size(), f);
            std::fputc('\n', f);
            std::fclose(f);
        }
    }
    if (type == QtFatalMsg) {
        detail::writeRawFull("Qt qFatal: " + line, {});
        std::abort();
    }
}

} // namespace crashrep
