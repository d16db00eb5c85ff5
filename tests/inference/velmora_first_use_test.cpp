// Two threads that both use the library for the first time in the process:
// one function table, two independent sessions, each run on its own thread.
#include "velmora_test_support.h"

#include <atomic>
#include <string>
#include <thread>

using namespace velmora_test;

TEST(VelmoraFirstUse, ConcurrentFirstCreationsGiveIndependentSessions)
{
    const std::vector<unsigned char> bytes = ReadModel("probe_f32");
    ASSERT_FALSE(bytes.empty());
    // Spin barrier: each thread increments ready and busy-waits until both have arrived, so the
    // two first creations start as close together as possible.
    std::atomic<int> ready{0};
    std::string provider[2];
    std::string error[2];
    float result[2] = {0, 0};

    auto work = [&](int which) {
        ready.fetch_add(1);
        while (ready.load() < 2) {}
        char err[512] = {};
        // Thread 0 creates its session from the path and thread 1 from the buffer, and both
        // request CoreML.
        Session s(which == 0
                      ? sr_session_create(ModelPath("probe_f32").c_str(), 1, nullptr, 0, err, sizeof err)
                      : sr_session_create_from_buffer(bytes.data(), bytes.size(), 1, nullptr, 0, err, sizeof err, 0.f));
        if (!s) {
            error[which] = err;
            return;
        }
        provider[which] = sr_get_execution_provider(s.get());
        float in[12], out[12] = {};
        // Inputs differ per thread (thread 1 uses 100+i), so if one thread's session ever served
        // the other, the expected result would not match.
        for (int i = 0; i < 12; ++i)
            in[i] = float(which * 100 + i);
        const void* inputs[] = {in};
        void* outputs[] = {out};
        for (int round = 0; round < 5; ++round) {
            if (sr_run(s.get(), inputs, 1, outputs, 1, err, sizeof err) != 0) {
                error[which] = err;
                return;
            }
        }
        // Written only by this thread, and read only after both joins, so the results need no
        // locking.
        result[which] = out[11];
    };

    std::thread first(work, 0), second(work, 1);
    first.join();
    second.join();
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which);
        EXPECT_EQ(error[which], "");
        EXPECT_EQ(provider[which], "CPU (CoreML unavailable)");
        // For thread 1, 2*(111)+1 = 223; for thread 0, 2*11+1 = 23.
        EXPECT_FLOAT_EQ(result[which], 2.0f * (which * 100 + 11) + 1.0f);
    }
}
