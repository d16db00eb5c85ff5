// Crash capture: fatal signals, std::terminate and fatal Qt messages leave the
// raw crash file "crash/pending.raw" ("SRCRASH1") for the next start.
#include "crashrep_internal.h"

#include <QtGlobal>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>

namespace crashrep {

std::atomic<unsigned char> s_crash_written{0};

namespace {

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
        unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v)
                                     : static_cast<unsigned long long>(v);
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
    if (s_crash_written.exchange(1, std::memory_order_acq_rel) == 0) {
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
        if (!writeAll(fd, header.buf, header.len)) {
            ::close(fd);
            std::_Exit(139);
        }
        ::backtrace_symbols_fd(addrs, count, fd);
        writeAll(fd, "---\nend\n", 8);
        ::close(fd);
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
    struct stat st;
    return ::stat(pendingRawPath().c_str(), &st) == 0;
}

namespace detail {

const char* signalKindText(int sig)
{
    switch (sig) {
    case SIGILL: return "SIGILL: illegal instruction";
    case SIGABRT: return "SIGABRT: abort (assert/qFatal/uncaught?)";
    case SIGFPE: return "SIGFPE: arithmetic error (div by zero?)";
    case SIGBUS: return "SIGBUS: bus error (misaligned/gone memory)";
    case SIGSEGV: return "SIGSEGV: segmentation fault";
    default: return "SIG?";
    }
}

std::string nsExceptionKind(const char* name, const char* reason)
{
    return std::string("NSException: ") + (name ? name : "unknown") + " \u2014 "
           + (reason ? reason : "no reason");
}

void installNSExceptionHandler()
{
}

void writeRawFull(const std::string& kind, const std::vector<std::string>& frames)
{
    if (s_crash_written.exchange(1, std::memory_order_acq_rel) != 0)
        return;
    makeDirs(dataDir() + "/crash");
    std::ofstream out(pendingRawPath(), std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out)
        return;
    out << "SRCRASH1\n"
        << "kind=" << kind << "\n"
        << "time=" << static_cast<long long>(std::time(nullptr)) << "\n---\n";
    for (const std::string& frame : frames)
        out << frame << "\n";
    out << "---\nend\n";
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
        sa.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
        ::sigaction(sig, &sa, nullptr);
    }
    std::set_terminate(onTerminate);
    detail::installNSExceptionHandler();
    qInstallMessageHandler(qtMessageHandler);
}

} // namespace crashrep
