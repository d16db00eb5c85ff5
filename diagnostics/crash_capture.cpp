// Crash capture: fatal signals, std::terminate and fatal Qt messages leave the
// raw crash file "crash/pending.raw" ("SRCRASH1") for the next start.
#include "crashrep_internal.h"

#include <QtGlobal>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>

namespace crashrep {

namespace {

// Once-only flag of the crash writers: the first failure writes the raw crash
// file; rearmCrashWriters clears it.
std::atomic<unsigned char> s_crash_written{0};
static_assert(std::atomic<unsigned char>::is_always_lock_free, "the crash flag is used from signal handlers");

// Set by the writer that won s_crash_written once the raw crash file is
// complete, and the kernel id of that writer's thread. A thread that fails
// while another one writes waits for these before it ends the process.
std::atomic<unsigned char> s_crash_file_done{0};
std::atomic<pid_t> s_crash_writer{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read from signal handlers");

// How long a later failing thread waits for the writer: at most 5 s until the
// file is complete (a writer stuck in a damaged process must not hang it
// forever), then at most 1 s for the writer to end the process itself, so that
// it ends as the first failure would.
constexpr long kWaitStepNs = 2'000'000;
constexpr int kStepsUntilWritten = 2500;
constexpr int kStepsUntilEnded = 500;

// The raw crash file's path, prepared at install time for the signal handler,
// which may not build strings.
char s_pending_path[512];

// The fatal-signal handler runs on this stack, so that a stack overflow (whose
// SIGSEGV finds no room on the thread's own stack) is captured too.
alignas(16) char s_alt_stack[128 * 1024];

constexpr int kMaxFrames = 128;

// ---- async-signal-safe text building into a fixed stack buffer ----

struct SignalText {
    char buf[256];
    std::size_t len = 0;

    void append(const char* s)
    {
        while (*s && len < sizeof buf)
            buf[len++] = *s++;
    }
    void appendDecimal(long long v)
    {
        char digits[24];
        int n = 0;
        unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (v < 0 && len < sizeof buf)
            buf[len++] = '-';
        while (n > 0 && len < sizeof buf)
            buf[len++] = digits[--n];
    }
};

void sleepOneStep()
{
    struct timespec step;
    step.tv_sec = 0;
    step.tv_nsec = kWaitStepNs;
    ::nanosleep(&step, nullptr); // woken early by a signal: just one short step
}

// Becomes the writer of the raw crash file, or, when another writer came
// first, waits (async-signal-safe, bounded) until that one has completed the
// file and ended the process. True for the writer.
bool becomeCrashWriter()
{
    const pid_t self = ::gettid();
    if (s_crash_written.exchange(1, std::memory_order_acq_rel) == 0) {
        s_crash_writer.store(self, std::memory_order_release);
        return true;
    }
    // A failure inside the writer itself: nothing to wait for.
    if (s_crash_writer.load(std::memory_order_acquire) == self)
        return false;
    for (int i = 0; i < kStepsUntilWritten && s_crash_file_done.load(std::memory_order_acquire) == 0; ++i)
        sleepOneStep();
    for (int i = 0; i < kStepsUntilEnded; ++i)
        sleepOneStep();
    return false;
}

void markCrashFileDone()
{
    s_crash_file_done.store(1, std::memory_order_release);
}

void onFatalSignal(int sig)
{
    writeRawSignal(sig, detail::signalKindText(sig));
}

[[noreturn]] void onTerminate()
{
    std::vector<std::string> frames;
    void* addrs[kMaxFrames];
    const int count = ::backtrace(addrs, kMaxFrames);
    if (char** symbols = ::backtrace_symbols(addrs, count)) {
        for (int i = 0; i < count; ++i)
            frames.emplace_back(symbols[i]);
        std::free(symbols);
    }
    detail::writeRawFull("std::terminate: uncaught C++ exception", frames);
    std::_Exit(134);
}

} // namespace

void writeRawSignal(int sig, const char* kind)
{
    if (becomeCrashWriter()) {
        const int fd = ::open(s_pending_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            std::_Exit(139);
        void* addrs[kMaxFrames];
        const int count = ::backtrace(addrs, kMaxFrames);

        SignalText header;
        header.append("SRCRASH1\nkind=");
        header.append(kind ? kind : "SIG?");
        header.append("\ntime=");
        header.appendDecimal(static_cast<long long>(::time(nullptr)));
        header.append("\n---\n");
        if (!detail::writeAll(fd, header.buf, header.len)) {
            ::close(fd);
            std::_Exit(139);
        }
        ::backtrace_symbols_fd(addrs, count, fd);
        detail::writeAll(fd, "---\nend\n", 8);
        ::close(fd);
        markCrashFileDone();
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    std::_Exit(139);
}

std::string pendingRawPath()
{
    return dataDir() + "/crash/pending.raw";
}

bool hasPendingRaw()
{
    if (dataDir().empty())
        return false;
    // The entry itself: a symbolic link there is one too, followed or not.
    struct stat st;
    return ::lstat(pendingRawPath().c_str(), &st) == 0;
}

namespace detail {

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

const char* signalKindText(int sig)
{
    switch (sig) {
    case SIGILL:
        return "SIGILL: illegal instruction";
    case SIGABRT:
        return "SIGABRT: abort (assert/qFatal/uncaught?)";
    case SIGFPE:
        return "SIGFPE: arithmetic error (div by zero?)";
    case SIGBUS:
        return "SIGBUS: bus error (misaligned/gone memory)";
    case SIGSEGV:
        return "SIGSEGV: segmentation fault";
    default:
        return "SIG?";
    }
}

std::string nsExceptionKind(const char* name, const char* reason)
{
    return std::string("NSException: ") + (name ? name : "unknown") + " \u2014 " + (reason ? reason : "no reason");
}

void installNSExceptionHandler()
{}

void writeRawFull(const std::string& kind, const std::vector<std::string>& frames)
{
    if (!becomeCrashWriter())
        return;
    makeDirs(dataDir() + "/crash");
    {
        std::ofstream out(pendingRawPath(), std::ios::out | std::ios::binary | std::ios::trunc);
        if (out) {
            // Bounded as the report reads it back.
            out << "SRCRASH1\n"
                << "kind=" << cutText(kind, kMaxKindBytes) << "\n"
                << "time=" << static_cast<long long>(std::time(nullptr)) << "\n---\n";
            for (std::size_t i = 0; i < frames.size() && i < kMaxFrames; ++i)
                out << cutText(frames[i], kMaxFrameBytes) << "\n";
            out << "---\nend\n";
        }
    }
    // Also when the file could not be made: nothing more will come of it.
    markCrashFileDone();
}

void rearmCrashWriters()
{
    s_crash_file_done.store(0, std::memory_order_relaxed);
    s_crash_writer.store(0, std::memory_order_relaxed);
    s_crash_written.store(0, std::memory_order_release);
}

} // namespace detail

void install()
{
    if (dataDir().empty())
        setDataDir(defaultDataDir());
    const std::string dir = dataDir();
    makeDirs(dir + "/crash");
    makeDirs(dir + "/logs");
    std::snprintf(s_pending_path, sizeof s_pending_path, "%s", pendingRawPath().c_str());

    // The first backtrace() loads the unwinder library; do it now rather than
    // in a signal handler.
    void* warm[2];
    ::backtrace(warm, 2);

    stack_t alt;
    std::memset(&alt, 0, sizeof alt);
    alt.ss_sp = s_alt_stack;
    alt.ss_size = sizeof s_alt_stack;
    alt.ss_flags = 0;
    ::sigaltstack(&alt, nullptr);

    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = onFatalSignal;
        sigemptyset(&sa.sa_mask);
        // No SA_RESETHAND: a second thread failing with the same signal
        // must reach the handler (and wait there for the first one's file),
        // not the default action; the handler itself restores the default
        // before it raises the signal again.
        sa.sa_flags = SA_NODEFER | SA_ONSTACK;
        ::sigaction(sig, &sa, nullptr);
    }
    std::set_terminate(onTerminate);
    detail::installNSExceptionHandler();
    qInstallMessageHandler(qtMessageHandler);
}

} // namespace crashrep
