// The crash report built from the raw crash file, and the archive of sent
// raw crash files.
#include "crashrep_internal.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

namespace crashrep {

namespace detail {

std::string processorText(const std::string& brand, const std::string& model)
{
    // Some processors (many ARM ones) publish no brand text; say so rather
    // than guess at the maker.
    if (brand.empty())
        return "unknown (" + model + ")";
    if (model.empty())
        return brand;
    return brand + " [" + model + "]";
}

std::string gpuLine(const GpuInfo& gpu)
{
    const char* name = gpu.name.empty() ? "unknown" : gpu.name.c_str();
    char buf[110];
    if (gpu.memory == GpuInfo::Memory::Unknown)
        std::snprintf(buf, sizeof buf, "%s", name);
    else
        std::snprintf(buf, sizeof buf, "%s (%llu MB, %s)", name, static_cast<unsigned long long>(gpu.memoryBytes >> 20),
                      gpu.memory == GpuInfo::Memory::Unified ? "unified memory" : "video memory");
    return buf;
}

std::string systemInfoBlock(const MachineFacts& f)
{
    std::string out;
    std::string os = f.osName;
    if (!f.osVersion.empty())
        os += (os.empty() ? "" : " ") + f.osVersion;
    out += "platform  : " + os + " (" + f.kernelType + " " + f.kernelVersion + ")\n";
    out += "arch      : " + f.arch + "\n";
    out += "cpu       : " + processorText(f.cpuBrand, f.model) + "\n";
    if (f.physicalCores >= 1)
        out += "cores     : " + std::to_string(f.physicalCores) + " physical / " + std::to_string(f.logicalCores) +
               " logical\n";
    if (f.memoryBytes >= 1)
        out += "memory    : " + std::to_string(f.memoryBytes >> 30) + " GB\n";
    if (f.gpus.empty()) {
        out += "gpu       : unknown\n";
    } else {
        for (std::size_t i = 0; i < f.gpus.size(); ++i)
            out += (i == 0 ? "gpu       : " : "            ") + gpuLine(f.gpus[i]) + "\n";
    }
    return out;
}

std::string utcTimeText(long long unixSeconds)
{
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    if (!gmtime_r(&t, &tm))
        return std::to_string(unixSeconds); // beyond what the calendar functions represent
    char buf[32];
    if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0)
        return std::to_string(unixSeconds);
    return buf;
}

std::string cutText(const std::string& text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end; // back to the start of the sequence that would be cut
    return text.substr(0, end);
}

FileRead readRegularFile(const std::string& path, std::size_t maxBytes, FilePart part, std::string& text)
{
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? FileRead::Absent : FileRead::Unreadable; // ELOOP: a symbolic link
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (part == FilePart::Whole && static_cast<std::size_t>(st.st_size) > maxBytes)) {
        ::close(fd);
        return FileRead::Unreadable;
    }
    // Whole: one byte more than the bound shows a file that grew past it.
    // Tail: one byte before the last maxBytes shows whether a line begins
    // right at them.
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    const std::size_t tailStart = part == FilePart::Tail && size > maxBytes ? size - maxBytes : 0;
    const off_t from = static_cast<off_t>(tailStart > 0 ? tailStart - 1 : 0);
    text.resize(part == FilePart::Tail && tailStart == 0 ? maxBytes : maxBytes + 1);
    std::size_t got = 0;
    ssize_t n = 0;
    while (got < text.size()) {
        n = ::pread(fd, &text[got], text.size() - got, from + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    if (n < 0 || (part == FilePart::Whole && got > maxBytes)) {
        text.clear();
        return FileRead::Unreadable;
    }
    if (tailStart > 0) {
        // The text up to the first line feed belongs to a line that began
        // before the bytes read (or is that line feed alone).
        const std::size_t lineFeed = text.find('\n');
        text.erase(0, lineFeed == std::string::npos ? text.size() : lineFeed + 1);
    }
    return FileRead::Read;
}

std::string plainUtf8(const std::string& text)
{
    // The decoder turns every invalid sequence into U+FFFD.
    QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    for (QChar& c : decoded) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\n' && u != u'\t') || (u >= 0x7F && u <= 0x9F))
            c = QChar::ReplacementCharacter;
    }
    return decoded.toUtf8().toStdString();
}

std::string composeReport(const std::string& rawPath, const ReportSources& sources, std::string& kindOut,
                          bool* unreadable)
{
    kindOut.clear();
    std::string text;
    const FileRead read = readRegularFile(rawPath, kMaxRawBytes, FilePart::Whole, text);
    if (unreadable)
        *unreadable = read == FileRead::Unreadable;
    if (read != FileRead::Read)
        return {};
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != "SRCRASH1")
        return {};

    // No field is taken longer, and no more frames, than the writers write.
    std::string kind;
    std::string timeText;
    while (std::getline(in, line) && line != "---") {
        if (line.compare(0, 5, "kind=") == 0)
            kind = cutText(line.substr(5), kMaxKindBytes);
        else if (line.compare(0, 5, "time=") == 0)
            timeText = cutText(line.substr(5), 32);
    }
    std::string frames;
    for (std::size_t n = 0; std::getline(in, line) && line != "---";) {
        if (n++ == kMaxFrames)
            break;
        frames += cutText(line, kMaxFrameBytes);
        frames += '\n';
    }

    const MachineFacts facts = sources.facts();
    const std::string id = facts.machineId.substr(0, 16);
    std::string report;
    report += "===== Lumitra Crash Report =====\n";
    report += "generated : " + utcTimeText(sources.now()) + "\n";
    report += "app       : Lumitra 1.0.1\n";
    report += systemInfoBlock(facts);
    report += "machine   : " + id + "...\n";
    report += "crash kind: " + kind + "\n";
    const long long crashTime = std::strtoll(timeText.c_str(), nullptr, 10);
    if (crashTime >= 1)
        report += "crash time: " + utcTimeText(crashTime) + "\n";
    report += "\n---- stack frames ----\n";
    report += frames;
    report += "\n---- recent log (tail) ----\n";
    report += sources.logTail();

    // The report is sent as UTF-8 text: bytes of a damaged file (invalid
    // sequences, NUL, terminal escapes) go no further.
    kindOut = plainUtf8(kind);
    return plainUtf8(report);
}

std::string systemInfoBlock()
{
    return systemInfoBlock(readMachineFacts());
}

std::vector<std::string> gpuModels()
{
    std::vector<std::string> lines;
    for (const GpuInfo& gpu : readMachineFacts().gpus)
        lines.push_back(gpuLine(gpu));
    return lines;
}

void archivePendingAt(const std::function<long long()>& now)
{
    rearmCrashWriters();
    if (!hasPendingRaw())
        return;
    const std::string sent = dataDir() + "/crash/sent";
    makeDirs(sent);

    std::string target;
    for (long long n = 0;; ++n) {
        target = sent + "/raw-" + std::to_string(now()) + (n > 0 ? "-" + std::to_string(n) : "") + ".raw";
        struct stat st;
        if (::stat(target.c_str(), &st) != 0)
            break;
    }
    const std::string raw = pendingRawPath();
    std::remove(target.c_str());
    if (std::rename(raw.c_str(), target.c_str()) == 0)
        std::remove(raw.c_str());

    QDir dir(QString::fromUtf8(sent.c_str()));
    const QStringList names = dir.entryList(QStringList{QStringLiteral("raw-*.raw")}, QDir::Files | QDir::System,
                                            QDir::Name | QDir::Reversed);
    for (int i = 5; i < names.size(); ++i)
        dir.remove(names.at(i));
}

} // namespace detail

std::string composePendingReport(std::string& kindOut)
{
    detail::ReportSources sources;
    sources.facts = [] { return detail::readMachineFacts(); };
    sources.now = [] { return static_cast<long long>(std::time(nullptr)); };
    sources.logTail = [] { return detail::logTail(40); };
    bool unreadable = false;
    const std::string report = detail::composeReport(pendingRawPath(), sources, kindOut, &unreadable);
    if (unreadable) {
        // Not a file the crash writers made: set aside, so that it is not
        // met again at every start.
        qWarning("Damaged crash file %s (not a regular file, or larger than %zu bytes): moved to crash/sent unread",
                 pendingRawPath().c_str(), detail::kMaxRawBytes);
        archivePending();
    }
    return report;
}

void archivePending()
{
    detail::archivePendingAt([] { return static_cast<long long>(std::time(nullptr)); });
}

} // namespace crashrep
