// Counts the model runs of the jobs a test program starts, and lets a test
// act at the moment the model starts on a frame: the engine's calls of the
// library's run function come here first (the program's own definition
// wins) and go on to the library's. Included by one file of a program.
#pragma once

#include <velmora.h>

#include <dlfcn.h>

#include <atomic>
#include <functional>

namespace model_runs {
inline std::atomic<int> count{0};
inline std::function<void(int run)> onRun; // set only while no job runs
} // namespace model_runs

extern "C" int sr_run(SrSession* session, const void* const* inputs, size_t n_inputs, void* const* outputs,
                      size_t n_outputs, char* err, size_t err_len)
{
    using RunFn = int (*)(SrSession*, const void* const*, size_t, void* const*, size_t, char*, size_t);
    static const RunFn real = reinterpret_cast<RunFn>(dlsym(RTLD_NEXT, "sr_run"));
    const int run = ++model_runs::count;
    if (model_runs::onRun)
        model_runs::onRun(run);
    return real(session, inputs, n_inputs, outputs, n_outputs, err, err_len);
}
