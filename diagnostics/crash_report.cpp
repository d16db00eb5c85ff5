// The crash report built from the raw crash file, and the archive of sent
// raw crash files.
#include "crashrep_internal.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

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

std::string composeReport(const std::string& rawPath, const ReportSources& sources, std::string& kindOut)
{
    kindOut.clear();
    std::ifstream in(rawPath, std::ios::in | std::ios::binary);
    if (!in)
        return {};
    std::string line;
    if (!std::getline(in, line) || line != "SRCRASH1")
        return {};

    std::string kind;
    std::string timeText;
    while (std::getline(in, line) && line != "---") {
        if (line.compare(0, 5, "kind=") == 0)
            kind = line.substr(5);
        else if (line.compare(0, 5, "time=") == 0)
            timeText = line.substr(5);
    }
    std::string frames;
    while (std::getline(in, line) && line != "---") {
        frames += line;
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

    kindOut = kind;
    return report;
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
    const QStringList names =
        dir.entryList(QStringList{QStringLiteral("raw-*.raw")}, QDir::Files, QDir::Name | QDir::Reversed);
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
    return detail::composeReport(pendingRawPath(), sources, kindOut);
}

void archivePending()
{
    detail::archivePendingAt([] { return static_cast<long long>(std::time(nullptr)); });
}

} // namespace crashrep
