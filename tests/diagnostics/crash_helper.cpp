// A child program for the crash-capture tests: installs the crash handlers,
// logs one line, then fails in the way its argument names.
//
//   lumitra_crash_helper MODE
//
// MODE: install, segv, bus, fpe, ill, abort, exception, qfatal, overflow,
// segv-nofolder.
#include "crashrep.h"

#include <QtGlobal>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

volatile int g_depth_limit = INT_MAX;

__attribute__((noinline)) void touch(volatile char* p)
{
    p[0] = static_cast<char>(p[0] + 1);
}

// Recursion whose frames stay alive across the call, so it cannot become a
// loop: it ends by overflowing the stack.
__attribute__((noinline)) int recurse(int depth)
{
    volatile char pad[2048];
    pad[0] = static_cast<char>(depth);
    touch(pad);
    const int r = depth < g_depth_limit ? recurse(depth + 1) : 0;
    touch(pad);
    return r + pad[0];
}

__attribute__((noinline)) void segfault()
{
    volatile int* volatile p = nullptr;
    *p = 42;
}

__attribute__((noinline)) void busError()
{
    // Reading a mapped page beyond the end of its file is a bus error.
    const std::string path = std::string(std::getenv("HOME")) + "/bus.bin";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        std::_Exit(3);
    void* p = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        std::_Exit(3);
    volatile char c = *static_cast<volatile char*>(p);
    (void)c;
}

__attribute__((noinline)) int divideByZero()
{
    volatile int one = 1;
    volatile int zero = 0;
    return one / zero;
}

__attribute__((noinline)) void illegalInstruction()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_trap(); // ud2
#else
    ::raise(SIGILL);
#endif
}

__attribute__((noinline)) void throwUncaught()
{
    throw std::runtime_error("nobody catches this");
}

} // namespace

int main(int argc, char** argv)
{
    // No core files from the deliberate crashes.
    struct rlimit noCore;
    noCore.rlim_cur = 0;
    noCore.rlim_max = 0;
    ::setrlimit(RLIMIT_CORE, &noCore);

    if (argc < 2)
        return 2;
    const std::string mode = argv[1];

    crashrep::install();
    qInfo("helper started: %s", mode.c_str());

    if (mode == "install") {
        qWarning("helper warning");
        return 0;
    }
    if (mode == "segv")
        segfault();
    else if (mode == "segv-nofolder") {
        ::rmdir((crashrep::dataDir() + "/crash").c_str());
        segfault();
    } else if (mode == "bus")
        busError();
    else if (mode == "fpe")
        std::printf("%d\n", divideByZero());
    else if (mode == "ill")
        illegalInstruction();
    else if (mode == "abort")
        std::abort();
    else if (mode == "exception")
        throwUncaught();
    else if (mode == "qfatal")
        qFatal("helper fatal %d", 7);
    else if (mode == "overflow")
        std::printf("%d\n", recurse(0));
    return 3; // the failure did not happen
}
