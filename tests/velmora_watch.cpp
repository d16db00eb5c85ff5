/*
 * Intercepts three session functions of the inference library: each wrapper looks up the library's
 * own function with dlsym(RTLD_NEXT), records or holds the call, and then forwards it. All
 * counters and both gates share one mutex and one condition variable. passGate counts a waiting
 * call and wakes waitForCall, then blocks while its gate is closed; Gate::open clears the flag and
 * wakes every waiter.
 */
#include "velmora_watch.h"

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace {

using velmorawatch::Call;

std::mutex mutex;
// One condition variable serves both kinds of wait (a call arriving and a gate opening), so every
// change notifies all.
std::condition_variable changed;
int created = 0;
SrSession* lastCreated = nullptr;
std::map<SrSession*, int> destroyed;
struct GateState {
    bool closed = false;
    int waiting = 0;
} gates[2];

GateState& gateOf(Call call)
{
    return gates[call == Call::Run ? 1 : 0];
}

// Holds a call while its gate is closed.
void passGate(Call call)
{
    GateState& gate = gateOf(call);
    std::unique_lock<std::mutex> lock(mutex);
    ++gate.waiting;
    // Notifies before blocking, so waitForCall sees the call even when the gate is already open;
    // an open gate passes at once.
    changed.notify_all();
    changed.wait(lock, [&gate] { return !gate.closed; });
    --gate.waiting;
}

template <typename F> F library(const char* name)
{
    // RTLD_NEXT finds the next definition after this one, the library's own; without it nothing
    // can be forwarded, so the process aborts.
    void* f = dlsym(RTLD_NEXT, name);
    if (!f) {
        std::fprintf(stderr, "velmora_watch: the library's %s was not found\n", name);
        std::abort();
    }
    return reinterpret_cast<F>(f);
}

} // namespace

extern "C" SrSession* sr_session_create_from_buffer(const void* model_data, size_t model_size, int use_coreml,
                                                    const float* reserved_params, size_t reserved_param_count,
                                                    char* err, size_t err_len, float reserved_value)
{
    using Fn = SrSession* (*)(const void*, size_t, int, const float*, size_t, char*, size_t, float);
    static const Fn real = library<Fn>("sr_session_create_from_buffer");
    // Held before the library sees the call; failed creations are not counted.
    passGate(Call::CreateFromBuffer);
    SrSession* session =
        real(model_data, model_size, use_coreml, reserved_params, reserved_param_count, err, err_len, reserved_value);
    if (session) {
        std::lock_guard<std::mutex> lock(mutex);
        ++created;
        lastCreated = session;
    }
    return session;
}

extern "C" void sr_session_destroy(SrSession* session)
{
    using Fn = void (*)(SrSession*);
    static const Fn real = library<Fn>("sr_session_destroy");
    // Recorded before the real destroy, and null is never counted.
    if (session) {
        std::lock_guard<std::mutex> lock(mutex);
        ++destroyed[session];
    }
    real(session);
}

extern "C" int sr_run(SrSession* session, const void* const* inputs, size_t n_inputs, void* const* outputs,
                      size_t n_outputs, char* err, size_t err_len)
{
    using Fn = int (*)(SrSession*, const void* const*, size_t, void* const*, size_t, char*, size_t);
    static const Fn real = library<Fn>("sr_run");
    // Runs are numbered from 1, and the hook sees each number before the gate can hold the run.
    const int run = ++velmorawatch::runs;
    if (velmorawatch::onRun)
        velmorawatch::onRun(run);
    passGate(Call::Run);
    return real(session, inputs, n_inputs, outputs, n_outputs, err, err_len);
}

namespace velmorawatch {

std::atomic<int> runs{0};
std::function<void(int run)> onRun;

int sessionsCreatedFromBuffer()
{
    std::lock_guard<std::mutex> lock(mutex);
    return created;
}

SrSession* lastCreatedFromBuffer()
{
    std::lock_guard<std::mutex> lock(mutex);
    return lastCreated;
}

int timesDestroyed(SrSession* session)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = destroyed.find(session);
    // Uses find, so asking about a session that was never destroyed returns 0 and adds no entry.
    return it == destroyed.end() ? 0 : it->second;
}

Gate::Gate(Call kind) : call(kind)
{
    std::lock_guard<std::mutex> lock(mutex);
    gateOf(call).closed = true;
}

Gate::~Gate()
{
    // Opening on destruction keeps held calls from waiting forever.
    open();
}

bool Gate::waitForCall(int timeoutMs)
{
    GateState& gate = gateOf(call);
    std::unique_lock<std::mutex> lock(mutex);
    // Returns true at once if a call is already waiting, and false after the timeout otherwise.
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&gate] { return gate.waiting > 0; });
}

void Gate::open()
{
    std::lock_guard<std::mutex> lock(mutex);
    gateOf(call).closed = false;
    changed.notify_all();
}

} // namespace velmorawatch
