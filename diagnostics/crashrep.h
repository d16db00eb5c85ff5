// Diagnostics: the per-user support folder, the log file, crash capture and
// the crash report built from the raw crash file at the next start.
#pragma once

#include <QtGlobal>

#include <cstddef>
#include <string>
#include <vector>

class QMessageLogContext;
class QString;

namespace crashrep {

// ---- Support folder and log file -------------------------------------------

// Stores dir (UTF-8, no trailing slash) as the support folder.
void setDataDir(const std::string& dir);
// The stored support folder; empty before it is set.
std::string dataDir();
// "Lumitra" in the user's data folder ($XDG_DATA_HOME, by default
// "$HOME/.local/share"), or the legacy "Quorvane" folder beside it when only
// that one exists. Creates nothing.
std::string defaultDataDir();
// Support folder + "/logs/lumitra.log".
std::string logFilePath();

// Creates every folder along path (mode 0755); errors are ignored.
void makeDirs(const std::string& path);

// The process-wide Qt message handler: one line per message in the log file,
// rotated to ".old" past 512 KiB. A fatal message also leaves the raw crash
// file and aborts.
void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// ---- Crash capture -----------------------------------------------------------

// Fixes the support folder, creates its "crash" and "logs" folders and installs
// the fatal-signal, terminate and Qt message handlers. Call first thing in main,
// before any Qt object exists.
void install();

// Support folder + "/crash/pending.raw".
std::string pendingRawPath();
// True when a raw crash file exists (false while the support folder is unset).
bool hasPendingRaw();

// The signal-time writer of the raw crash file; async-signal-safe. Re-raises
// sig with its default action and does not return. A thread that fails while
// another one writes the file first waits (bounded) for that writer to finish
// and end the process.
[[noreturn]] void writeRawSignal(int sig, const char* kind);

// ---- Crash report ------------------------------------------------------------

// The plain-text report built from the raw crash file; empty when there is no
// usable raw crash file. kindOut receives the crash kind.
std::string composePendingReport(std::string& kindOut);

// Moves the raw crash file to "crash/sent" (keeping the five newest there) and
// re-arms crash capture for this process.
void archivePending();

namespace detail {

// The last n lines of the current log file, each followed by "\n".
std::string logTail(std::size_t n);

// Writes the raw crash file from an ordinary context (first writer only; a
// later caller on another thread waits, bounded, for the first to finish).
void writeRawFull(const std::string& kind, const std::vector<std::string>& frames);

// The machine lines of the report, "platform" to "gpu", each ended by "\n".
std::string systemInfoBlock();
// One text per graphics device, in the order the system lists them.
std::vector<std::string> gpuModels();

// Uncaught Objective-C exceptions do not exist on this platform: nothing to
// register.
void installNSExceptionHandler();

} // namespace detail
} // namespace crashrep
