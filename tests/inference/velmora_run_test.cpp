// sr_run: buffers sized by the recorded shapes, the argument checks, and the
// guard that keeps every copy inside both the runtime's data and the
// caller's buffer.
#include "velmora_test_support.h"

#include <cstring>
#include <string>

using namespace velmora_test;

namespace {

// Collects each Guarded buffer's data pointer in list order and passes the list sizes as the
// counts, so the model's input and output order must match the lists. The vectors live until
// sr_run returns, and its return code comes back unchanged.
int RunModel(SrSession* s, std::initializer_list<Guarded*> in, std::initializer_list<Guarded*> out, char* err,
             size_t err_len)
{
    std::vector<const void*> inputs;
    for (Guarded* g : in)
        inputs.push_back(g->data());
    std::vector<void*> outputs;
    for (Guarded* g : out)
        outputs.push_back(g->data());
    return sr_run(s, inputs.data(), inputs.size(), outputs.data(), outputs.size(), err, err_len);
}

// Uses a zeroed 512-byte error buffer and prints its message when the run fails. It returns the
// code so callers can still ASSERT on it.
int RunModel(SrSession* s, std::initializer_list<Guarded*> in, std::initializer_list<Guarded*> out)
{
    char err[512] = {};
    const int rc = RunModel(s, in, out, err, sizeof err);
    EXPECT_EQ(rc, 0) << err;
    return rc;
}

} // namespace

TEST(VelmoraRun, Float32ModelFillsExactlyTheRecordedBytes)
{
    Session s = Open("probe_f32");
    ASSERT_NE(s, nullptr);
    // Twelve floats of 4 bytes each. The checks below imply out = 2*in + 1: 0.5*i gives 1+i, and
    // in[0] = 10 later gives 21.
    Guarded in(12 * 4), out(12 * 4);
    for (int i = 0; i < 12; ++i)
        in.set<float>(i, 0.5f * i);
    // Filled with 'x' and left unterminated, so any write on success would show in the loop below.
    char err[32];
    std::memset(err, 'x', sizeof err);
    ASSERT_EQ(RunModel(s.get(), {&in}, {&out}, err, sizeof err), 0);
    for (int i = 0; i < 12; ++i)
        EXPECT_FLOAT_EQ(out.at<float>(i), 1.0f + i) << i;
    EXPECT_TRUE(out.GuardIntact());
    EXPECT_TRUE(in.GuardIntact());
    for (char c : err)
        EXPECT_EQ(c, 'x'); // success leaves err alone
    // The session runs again with new data.
    in.set<float>(0, 10.0f);
    ASSERT_EQ(RunModel(s.get(), {&in}, {&out}), 0);
    EXPECT_FLOAT_EQ(out.at<float>(0), 21.0f);
}

TEST(VelmoraRun, Float16InputTwoBytesFloatOutputFourBytes)
{
    Session s = Open("probe_f16");
    ASSERT_NE(s, nullptr);
    // Input holds 12 halves (24 bytes), out 12 floats and half 12 halves. The checks give out =
    // 2*v and half = v + 1 in half bits; 100 + 1 = 101 is still exact in half.
    Guarded in(12 * 2), out(12 * 4), half(12 * 2);
    const float values[12] = {0, 1, 2, 3, -1, -2, 0.5f, 4, 8, 16, -0.25f, 100};
    for (int i = 0; i < 12; ++i)
        in.set<uint16_t>(i, Half(values[i]));
    ASSERT_EQ(RunModel(s.get(), {&in}, {&out, &half}), 0);
    for (int i = 0; i < 12; ++i) {
        EXPECT_FLOAT_EQ(out.at<float>(i), 2 * values[i]) << i;
        EXPECT_EQ(half.at<uint16_t>(i), Half(values[i] + 1)) << i;
    }
    EXPECT_TRUE(out.GuardIntact());
    EXPECT_TRUE(half.GuardIntact());
}

TEST(VelmoraRun, MultipleInputsAndOutputsInModelOrder)
{
    Session s = Open("multi_io");
    ASSERT_NE(s, nullptr);
    // Sizes in bytes are 8, 6, 8, 12 and 6. Outputs are a + 1 as float, b widened to float, and b
    // doubled as half, e.g. b = 2.0 gives 2.0 and 4.0.
    Guarded a(2 * 4), b(3 * 2), a_plus(2 * 4), b_float(3 * 4), b_twice(3 * 2);
    a.set<float>(0, 1.5f);
    a.set<float>(1, -4.0f);
    const float bv[3] = {0.5f, 2.0f, -3.0f};
    for (int i = 0; i < 3; ++i)
        b.set<uint16_t>(i, Half(bv[i]));
    ASSERT_EQ(RunModel(s.get(), {&a, &b}, {&a_plus, &b_float, &b_twice}), 0);
    EXPECT_FLOAT_EQ(a_plus.at<float>(0), 2.5f);
    EXPECT_FLOAT_EQ(a_plus.at<float>(1), -3.0f);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(b_float.at<float>(i), bv[i]);
        EXPECT_EQ(b_twice.at<uint16_t>(i), Half(2 * bv[i]));
    }
    for (const Guarded* g : {&a_plus, &b_float, &b_twice})
        EXPECT_TRUE(g->GuardIntact());
}

TEST(VelmoraRun, BuffersFollowTheRecordedShapes)
{
    {
        // (-1, 3, -1, -1) runs as (1, 3, 1, 1): three floats.
        Session s = Open("dynamic");
        ASSERT_NE(s, nullptr);
        Guarded in(3 * 4), out(3 * 4);
        for (int i = 0; i < 3; ++i)
            in.set<float>(i, i + 1.0f);
        ASSERT_EQ(RunModel(s.get(), {&in}, {&out}), 0);
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(out.at<float>(i), 3.0f * (i + 1));
        EXPECT_TRUE(out.GuardIntact());
    }
    {
        // A scalar is one element.
        Session s = Open("scalar");
        ASSERT_NE(s, nullptr);
        // A scalar takes one 4-byte float; the model adds one, so 41 gives 42.
        Guarded in(4), out(4);
        in.set<float>(0, 41.0f);
        ASSERT_EQ(RunModel(s.get(), {&in}, {&out}), 0);
        EXPECT_FLOAT_EQ(out.at<float>(0), 42.0f);
        EXPECT_TRUE(out.GuardIntact());
    }
    {
        // Eight dimensions: the buffers follow all of them.
        Session s = Open("eight_dims");
        ASSERT_NE(s, nullptr);
        Guarded in(12 * 4), out(12 * 4);
        for (int i = 0; i < 12; ++i)
            in.set<float>(i, float(i));
        ASSERT_EQ(RunModel(s.get(), {&in}, {&out}), 0);
        for (int i = 0; i < 12; ++i)
            EXPECT_FLOAT_EQ(out.at<float>(i), 2.0f * i);
        EXPECT_TRUE(out.GuardIntact());
    }
}

TEST(VelmoraRun, Float64OutputGivesTheFirstHalfOfItsBytes)
{
    Session s = Open("float64_output");
    ASSERT_NE(s, nullptr);
    // Only 24 bytes are given while the runtime produces six doubles (48 bytes), so indices 0 to 2
    // are checked as doubles: 1.25, 2.5 and 3.75.
    Guarded in(6 * 4), out(6 * 4);
    for (int i = 0; i < 6; ++i)
        in.set<float>(i, 1.25f * (i + 1));
    ASSERT_EQ(RunModel(s.get(), {&in}, {&out}), 0);
    // 24 bytes: the first three doubles of the runtime's 48.
    for (int i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(out.at<double>(i), 1.25 * (i + 1));
    EXPECT_TRUE(out.GuardIntact());
}

TEST(VelmoraRun, NarrowOutputsAreNeverReadPastTheirData)
{
    // int8 and bool outputs hold 6 bytes in the runtime while their buffers
    // are sized as 6 floats: the 6 bytes arrive, the rest is zeroed, and
    // nothing past the buffer is written.
    Session s = Open("narrow_outputs");
    ASSERT_NE(s, nullptr);
    // Each buffer is 24 bytes; only the first 6 receive runtime data and bytes 6 to 23 must read
    // zero.
    Guarded in(6 * 4), small(6 * 4), positive(6 * 4);
    const float values[6] = {-3, -1, 0, 1, 7, 100};
    for (int i = 0; i < 6; ++i)
        in.set<float>(i, values[i]);
    ASSERT_EQ(RunModel(s.get(), {&in}, {&small, &positive}), 0);
    for (int i = 0; i < 6; ++i) {
        // Every value fits int8, so the cast of values[i] is the expected byte; for positive the
        // byte is 1 only for 1, 7 and 100.
        EXPECT_EQ(static_cast<int8_t>(small.bytes()[i]), static_cast<int8_t>(values[i])) << i;
        EXPECT_EQ(positive.bytes()[i], values[i] > 0 ? 1 : 0) << i;
    }
    for (int i = 6; i < 24; ++i) {
        EXPECT_EQ(small.bytes()[i], 0) << i;
        EXPECT_EQ(positive.bytes()[i], 0) << i;
    }
    EXPECT_TRUE(small.GuardIntact());
    EXPECT_TRUE(positive.GuardIntact());
}

TEST(VelmoraRun, DynamicOutputsAreCutOrPaddedToTheRecordedSize)
{
    // "wide" is recorded as one element and comes out as five: one float
    // arrives. "empty" comes out with no elements: its one float is zeroed.
    Session s = Open("dynamic_output");
    ASSERT_NE(s, nullptr);
    // Each buffer is exactly one 4-byte float, the recorded size of both outputs.
    Guarded in(4), wide(4), empty(4);
    in.set<float>(0, 6.5f);
    ASSERT_EQ(RunModel(s.get(), {&in}, {&wide, &empty}), 0);
    EXPECT_FLOAT_EQ(wide.at<float>(0), 6.5f);
    EXPECT_FLOAT_EQ(empty.at<float>(0), 0.0f);
    EXPECT_TRUE(wide.GuardIntact());
    EXPECT_TRUE(empty.GuardIntact());
}

TEST(VelmoraRun, BadArgumentsFailBeforeAnythingRuns)
{
    Session s = Open("multi_io");
    ASSERT_NE(s, nullptr);
    // Sizes in bytes follow multi_io: 2 floats, 3 halves, then 2 floats, 3 floats and 3 halves.
    Guarded a(8), b(6), o1(8), o2(12), o3(6);
    const void* inputs[] = {a.data(), b.data()};
    void* outputs[] = {o1.data(), o2.data(), o3.data()};
    const void* null_input[] = {a.data(), nullptr};
    void* null_output[] = {o1.data(), o2.data(), nullptr};
    // Each case carries a label for SCOPED_TRACE, the sr_run arguments and the exact message
    // expected in err.
    struct Case {
        const char* what;
        SrSession* session;
        const void* const* in;
        size_t n_in;
        void* const* out;
        size_t n_out;
        const char* text;
    };
    // The model needs exactly 2 inputs and 3 outputs. "one output extra" passes a count of 4 over
    // a 3-entry array, so the count must be rejected before any entry is read. Buffer indices in
    // the messages are zero-based.
    const Case cases[] = {
        {"NULL session", nullptr, inputs, 2, outputs, 3, "null argument to sr_run"},
        {"NULL inputs", s.get(), nullptr, 2, outputs, 3, "null argument to sr_run"},
        {"NULL outputs", s.get(), inputs, 2, nullptr, 3, "null argument to sr_run"},
        {"one input short", s.get(), inputs, 1, outputs, 3, "sr_run buffer count mismatch"},
        {"one output extra", s.get(), inputs, 2, outputs, 4, "sr_run buffer count mismatch"},
        {"no outputs", s.get(), inputs, 2, outputs, 0, "sr_run buffer count mismatch"},
        {"NULL second input", s.get(), null_input, 2, outputs, 3, "null buffer for input 1 of sr_run"},
        {"NULL last output", s.get(), inputs, 2, null_output, 3, "null buffer for output 2 of sr_run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char err[512];
        std::memset(err, 'x', sizeof err);
        // A rejected call returns 1 and leaves a terminated message that EXPECT_STREQ can compare.
        EXPECT_EQ(sr_run(c.session, c.in, c.n_in, c.out, c.n_out, err, sizeof err), 1);
        EXPECT_STREQ(err, c.text);
        // Without an error buffer the call fails the same and writes nothing.
        EXPECT_EQ(sr_run(c.session, c.in, c.n_in, c.out, c.n_out, nullptr, 512), 1);
        std::memset(err, 'x', sizeof err);
        // An err_len of 0 must leave even err[0] unwritten.
        EXPECT_EQ(sr_run(c.session, c.in, c.n_in, c.out, c.n_out, err, 0), 1);
        EXPECT_EQ(err[0], 'x');
        // Untouched checks every byte, guard included, so none of the three failed calls for this
        // case wrote to any output.
        for (const Guarded* g : {&o1, &o2, &o3})
            EXPECT_TRUE(g->Untouched());
    }
}

TEST(VelmoraRun, ModelWithoutInputsStillNeedsTheInputArray)
{
    Session s = Open("no_inputs");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(sr_get_input_count(s.get()), 0u);
    Guarded out(3 * 4);
    void* outputs[] = {out.data()};
    char err[512] = {};
    // A null input array is rejected even when the model has zero inputs and the count is 0.
    EXPECT_EQ(sr_run(s.get(), nullptr, 0, outputs, 1, err, sizeof err), 1);
    EXPECT_STREQ(err, "null argument to sr_run");
    EXPECT_TRUE(out.Untouched());

    // A one-entry array holding nullptr with a count of 0 succeeds, so entries past the count are
    // not checked. The model fills three floats, with 1.5 first and 3.5 last.
    const void* none[1] = {nullptr};
    ASSERT_EQ(sr_run(s.get(), none, 0, outputs, 1, err, sizeof err), 0) << err;
    EXPECT_FLOAT_EQ(out.at<float>(0), 1.5f);
    EXPECT_FLOAT_EQ(out.at<float>(2), 3.5f);
    EXPECT_TRUE(out.GuardIntact());
}

TEST(VelmoraRun, RuntimeFailureIsReportedAndTheSessionStaysUsable)
{
    Session s = Open("run_failure");
    ASSERT_NE(s, nullptr);
    // The input is an index into a three-entry table; index 1 later gives 20.
    Guarded index(4), value(4);
    index.set<float>(0, 7.0f); // outside the three-entry table
    char err[512] = {};
    // The failure comes from the runtime itself, after the argument checks passed; it still
    // returns 1, writes a message and leaves the output unwritten.
    EXPECT_EQ(RunModel(s.get(), {&index}, {&value}, err, sizeof err), 1);
    EXPECT_GT(std::strlen(err), 0u);
    EXPECT_TRUE(value.Untouched());

    // With a short buffer the runtime's message is cut and terminated.
    char tiny[6];
    std::memset(tiny, 'x', sizeof tiny);
    EXPECT_EQ(RunModel(s.get(), {&index}, {&value}, tiny, 4), 1);
    EXPECT_EQ(std::strlen(tiny), 3u);
    EXPECT_EQ(tiny[4], 'x');

    // The same session, after two failed runs, succeeds with a valid index.
    index.set<float>(0, 1.0f);
    ASSERT_EQ(RunModel(s.get(), {&index}, {&value}), 0);
    EXPECT_FLOAT_EQ(value.at<float>(0), 20.0f);
}
