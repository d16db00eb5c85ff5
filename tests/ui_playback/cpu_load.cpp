// Keeps the CPU busy for a test: `cpu_load N` spins N threads until its
// standard input closes or the process that started it ends, whichever
// comes first, so the load never outlives the test that asked for it.
#include <sys/prctl.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    // Ended with the parent, even when the parent is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1)
        return 0;
    const int threads = argc > 1 ? std::atoi(argv[1]) : 8;
    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
    for (int i = 0; i < threads; ++i)
        spinners.emplace_back([&stop] {
            volatile unsigned long long n = 0;
            while (!stop.load(std::memory_order_relaxed))
                n = n + 1;
        });
    // Ready: the parent waits for this line before it measures anything.
    std::puts("spinning");
    std::fflush(stdout);
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {}
    stop = true;
    for (std::thread& t : spinners)
        t.join();
    return 0;
}
