// A child program for the crash-capture tests: installs the crash handlers,
// logs one line, then fails in the way its argument names.
//
//   lumitra_crash_helper MODE [COUNT]
//
// MODE: install, segv, bus, fpe, ill, abort, exception, qfatal, overflow,
// segv-nofolder;
// segv-threads: COUNT threads fault at the same moment;
// segv-terminate: one thread faults while another reaches std::terminate;
// overflow-thread: a started thread with its own signal stack overflows it;
// overflow-restored: the main thread's signal stack is in place again after a
// thread signal stack of its own came and went, and then overflows;
// log-race: writes a byte to its descriptor 4, waits until its descriptor 3
// reaches end of file, then logs COUNT lines and exits (two of these log
// across a rotation at once).
#include "crashrep.h"
#include "thread_signal_stack.h"

#include <QtGlobal>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

// Starts count threads that each wait until all are running, then fail with
// what fail(index) does; does not return.
template <typename Fail> [[noreturn]] void failTogether(int count, Fail fail)
{
    static std::atomic<int> waiting{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([count, i, fail] {
            waiting.fetch_add(1);
            while (waiting.load() < count) {}
            fail(i);
        });
    for (std::thread& t : threads)
        t.join();
    std::_Exit(3); // the failures did not happen
}

// Says "ready" on descriptor 4, then logs count lines once the parent closes
// its end of descriptor 3.
int logRace(int count)
{
    char c = 'r';
    if (::write(4, &c, 1) != 1)
        return 5;
    ::close(4);
    while (::read(3, &c, 1) > 0) {}
    for (int i = 0; i < count; ++i)
        qInfo("pid %d line %d", static_cast<int>(::getpid()), i);
    return 0;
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
    const int count = argc > 2 ? std::atoi(argv[2]) : 2;

    crashrep::install();
    qInfo("helper started: %s", mode.c_str());
    if (mode == "log-race")
        return logRace(count);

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
    else if (mode == "segv-threads")
        failTogether(count, [](int) { segfault(); });
    else if (mode == "segv-terminate")
        failTogether(2, [](int i) {
            if (i == 0)
                segfault();
            else
                throwUncaught(); // leaves the thread: std::terminate
        });
    else if (mode == "overflow-thread") {
        std::thread t([] {
            ThreadSignalStack signalStack;
            if (!signalStack.active())
                std::_Exit(4);
            std::printf("%d\n", recurse(0));
        });
        t.join();
    } else if (mode == "overflow-restored") {
        {
            ThreadSignalStack signalStack;
        }
        std::printf("%d\n", recurse(0));
    }
    return 3; // the failure did not happen
}
