// Stands in front of the inference library's session calls of the program
// it is linked into: every creation from a buffer and every destruction is
// recorded, model runs are counted, and creations and runs can be held at
// their start, before the library sees them. Each call then goes on to the
// library's own function.
#pragma once

#include <velmora.h>

#include <atomic>
#include <functional>

namespace velmorawatch {

// Model runs started so far (a test may reset it while no job runs), and a
// hook called with each run's number at its start, before the library sees
// it (set only while no job runs).
extern std::atomic<int> runs;
extern std::function<void(int run)> onRun;

// Sessions created from a buffer (the shipped container's model) so far,
// and the last of them.
int sessionsCreatedFromBuffer();
SrSession* lastCreatedFromBuffer();

// How often `session` has been destroyed so far.
int timesDestroyed(SrSession* session);

enum class Call { CreateFromBuffer, Run };

// While a gate exists, each call of its kind waits at its start until the
// gate opens (or is destroyed).
class Gate {
public:
    explicit Gate(Call call);
    ~Gate();
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // Waits until a call waits at the gate; false after `timeoutMs`.
    bool waitForCall(int timeoutMs);
    // Lets every waiting and later call through.
    void open();

private:
    Call call;
};

} // namespace velmorawatch
