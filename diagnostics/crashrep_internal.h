// Internals of the diagnostics shared between its source files and its tests:
// the pure formatting rules, the machine facts with their readers, and the
// seams (clock, facts, log tail) that let the report be built reproducibly.
#pragma once

#include "crashrep.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QDateTime;

namespace crashrep {

namespace detail {

// ---- Log file ----

// The five-character level text of a message type.
const char* levelText(QtMsgType type);
// One log line without its "\n": "[time] [LEVEL] message" and " (file:line)"
// when file is not null.
std::string formatLogLine(QtMsgType type, const QDateTime& localTime, const char* file, int line,
                          const QString& message);

// ---- Crash capture ----

// Writes all of data to fd, going on after interruptions; false on an error.
// Async-signal-safe.
bool writeAll(int fd, const char* data, std::size_t size);

// Clears the once-only flag (a release store) and what the last writer left,
// so that the next failure of this process writes a new raw crash file.
void rearmCrashWriters();

// The kind text of a fatal signal ("SIG?" for any other signal). Static
// storage, usable in a signal handler.
const char* signalKindText(int sig);
// The kind an uncaught Objective-C exception would give (null name/reason
// read as "unknown"/"no reason").
std::string nsExceptionKind(const char* name, const char* reason);

// ---- The raw crash file's bounds ----

// The most its writers put into the kind line and into one frame line
// (longer ones are cut), and the most frame lines a crash captures. The
// report takes no more of a raw file than that.
inline constexpr std::size_t kMaxKindBytes = 4096;
inline constexpr std::size_t kMaxFrameBytes = 4096;
inline constexpr std::size_t kMaxFrames = 128;
// No raw crash file the writers make is larger: a larger one is not read.
inline constexpr std::size_t kMaxRawBytes = std::size_t(4) << 20;

// text cut to at most maxBytes, never inside a UTF-8 sequence.
std::string cutText(const std::string& text, std::size_t maxBytes);

// ---- Reading the support folder's files ----

// The most of the log file the report's tail reads (its last bytes), and
// the most of one of its lines the report quotes (longer ones are cut).
inline constexpr std::size_t kMaxLogTailBytes = 128 * 1024;
inline constexpr std::size_t kMaxLogLineBytes = 2048;

enum class FileRead { Absent, Read, Unreadable };
enum class FilePart { Whole, Tail };

// Reads a file of the support folder as a job's input is read: a regular
// file only (a final symbolic link is not followed), opened without blocking
// (a FIFO would wait for a writer for ever), and never more than maxBytes of
// it. Whole: all of it, or Unreadable when it holds more than maxBytes.
// Tail: its last maxBytes bytes at most, from the first line that begins
// within them. Anything but a regular file is Unreadable; nothing at path is
// Absent. text is empty unless the result is Read.
FileRead readRegularFile(const std::string& path, std::size_t maxBytes, FilePart part, std::string& text);

// text as valid UTF-8 that shows as it reads: every invalid sequence and
// every control character but the line feed and the tab (NUL, ESC, DEL, the
// C1 controls) becomes U+FFFD.
std::string plainUtf8(const std::string& text);

// ---- Crash report ----

struct GpuInfo {
    enum class Memory { Unknown, Unified, Dedicated };
    std::string name; // empty: "unknown"
    std::uint64_t memoryBytes = 0;
    Memory memory = Memory::Unknown;
};

struct MachineFacts {
    std::string osName;          // "Debian GNU/Linux"
    std::string osVersion;       // "12"
    std::string kernelType;      // "linux"
    std::string kernelVersion;   // "6.1.0-18-amd64"
    std::string arch;            // "x86_64"
    std::string cpuBrand;        // empty when unknown
    std::string model;           // empty when unknown
    long long physicalCores = 0; // 0 when unknown
    long long logicalCores = 0;
    std::uint64_t memoryBytes = 0;
    std::vector<GpuInfo> gpus;
    std::string machineId; // application-specific, never the raw id
};

// The processor text of the "cpu" line: "brand", "brand [model]", or
// "unknown (model)" when the brand is empty.
std::string processorText(const std::string& brand, const std::string& model);
// One GPU text, at most 109 bytes.
std::string gpuLine(const GpuInfo& gpu);
std::string systemInfoBlock(const MachineFacts& facts);
// "%Y-%m-%d %H:%M:%S UTC" of a Unix time.
std::string utcTimeText(long long unixSeconds);

struct ReportSources {
    std::function<MachineFacts()> facts;
    std::function<long long()> now;
    std::function<std::string()> logTail;
};
// The report from the raw crash file at rawPath; sources are asked only when
// the file is usable. The file is read with readRegularFile, whole, and not
// at all when it is larger than kMaxRawBytes; such a file sets *unreadable
// (when given) and gives an empty report. The report and kindOut are
// plainUtf8 text, whatever bytes the file and the sources hold.
std::string composeReport(const std::string& rawPath, const ReportSources& sources, std::string& kindOut,
                          bool* unreadable = nullptr);

// archivePending with the clock that names the archived file.
void archivePendingAt(const std::function<long long()>& now);

// ---- Machine facts (platform layer) ----

MachineFacts readMachineFacts();
// Value of the first "model name" line of /proc/cpuinfo text.
std::string cpuBrandFromCpuinfo(const std::string& cpuinfo);
// Distinct (package, core) pairs under a "/sys/devices/system/cpu" tree.
long long physicalCoresFromTopology(const std::string& cpuRoot);
// The graphics cards under a "/sys/class/drm" tree, named from pciIdsPath
// when that file exists.
std::vector<GpuInfo> gpusFromDrm(const std::string& drmRoot, const std::string& pciIdsPath);
// NAME and VERSION_ID of os-release text (quotes removed).
void parseOsRelease(const std::string& text, std::string& name, std::string& versionId);
// Lower-case hex HMAC-SHA256 of the machine id under this program's fixed,
// public application key; empty for an empty id.
std::string machineIdentifier(const std::string& rawMachineId);

} // namespace detail
} // namespace crashrep
