// The generated models against the interface the inference step expects,
// the probe models the engine tests rely on, and the temporal blend of the
// real network (on the small 64x48 builds, with real photos).
#include "model_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

using namespace modeltest;

namespace {

constexpr auto F16 = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16;
constexpr auto F32 = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;

struct NetworkCase {
    std::string path;
    int width, height;
    ONNXTensorElementDataType type;
};

std::vector<NetworkCase> networkCases()
{
    return {
        {shippedModelPath(), LUMITRA_MODEL_WIDTH, LUMITRA_MODEL_HEIGHT, F16},
        {engineModelPath("sr_x2_64x48_f16"), 64, 48, F16},
        {engineModelPath("sr_x2_64x48_f32"), 64, 48, F32},
        {engineModelPath("sr_x2_64x48_f16_plain"), 64, 48, F16},
        {engineModelPath("sr_x2_320x240_f16"), 320, 240, F16},
        {engineModelPath("sr_x2_960x540_f16"), 960, 540, F16},
        {engineModelPath("sr_x2_320x240_int8"), 320, 240, F16},
    };
}

TEST(ModelInterface, NetworkModelsHaveTheStepsInterface)
{
    for (const NetworkCase& c : networkCases()) {
        SCOPED_TRACE(c.path);
        Model m(c.path, 1);
        const int64_t w = c.width, h = c.height;
        const std::vector<TensorDesc> want = {
            {"lr_curr", c.type, {1, h, w, 3}},
            {"lr_prev", c.type, {1, h, w, 3}},
            {"hr_prev", c.type, {1, 2 * h, 2 * w, 3}},
            {"params", c.type, {6}},
            {"scene_change", c.type, {1}},
        };
        ASSERT_EQ(m.inputs().size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(m.inputs()[i].name, want[i].name) << "input " << i;
            EXPECT_EQ(m.inputs()[i].type, want[i].type) << "input " << i;
            EXPECT_EQ(m.inputs()[i].shape, want[i].shape) << "input " << i;
        }
        ASSERT_EQ(m.outputs().size(), 1u);
        EXPECT_EQ(m.outputs()[0].type, c.type);
        EXPECT_EQ(m.outputs()[0].shape, (std::vector<int64_t>{1, 2 * h, 2 * w, 3}));
    }
}

// ---------------------------------------------------------------- probes

struct ProbeCase {
    std::string name;
    std::vector<TensorDesc> inputs;
    TensorDesc output0;
};

std::vector<ProbeCase> probeCases()
{
    const std::vector<int64_t> lr = {1, 24, 32, 3}, hr = {1, 48, 64, 3};
    auto standard = [&](ONNXTensorElementDataType t) {
        return std::vector<TensorDesc>{
            {"lr_curr", t, lr}, {"lr_prev", t, lr}, {"hr_prev", t, hr}, {"params", t, {6}}, {"scene_change", t, {1}}};
    };
    return {
        {"probe_f16", standard(F16), {"sr", F16, hr}},
        {"probe_f32", standard(F32), {"sr", F32, hr}},
        {"probe_out_f32", standard(F16), {"sr", F32, hr}},
        {"probe_mixed",
         {{"lr_curr", F16, lr},
          {"lr_prev", F16, lr},
          {"hr_prev", F32, hr},
          {"params", F32, {6}},
          {"scene_change", F16, {1}}},
         {"sr", F16, hr}},
        {"probe_renamed",
         {{"in/lr_curr:0", F16, lr},
          {"hr_prev_state", F16, hr},
          {"lr_curr_params", F16, {6}},
          {"x_scene_change_y", F16, {1}},
          {"prev_lr_prev", F16, lr},
          {"extra", F16, {4}}},
         {"sr", F16, hr}},
        {"probe_no_params",
         {{"lr_curr", F16, lr}, {"lr_prev", F16, lr}, {"hr_prev", F16, hr}, {"scene_change", F16, {1}}},
         {"sr", F16, hr}},
        {"probe_minimal", {{"lr_curr", F16, lr}}, {"sr", F16, hr}},
        {"probe_no_lr_curr",
         {{"lr_prev", F16, lr}, {"hr_prev", F16, hr}, {"params", F16, {6}}, {"scene_change", F16, {1}}},
         {"sr", F16, hr}},
        {"probe_params3",
         {{"lr_curr", F16, lr},
          {"lr_prev", F16, lr},
          {"hr_prev", F16, hr},
          {"params", F16, {3}},
          {"scene_change", F16, {1}}},
         {"sr", F16, hr}},
        {"probe_out_small",
         {{"lr_curr", F16, lr},
          {"lr_prev", F16, lr},
          {"hr_prev", F16, {1, 36, 48, 3}},
          {"params", F16, {6}},
          {"scene_change", F16, {1}}},
         {"sr", F16, {1, 36, 48, 3}}},
        {"probe_out_nchw", standard(F16), {"sr", F16, {1, 3, 48, 64}}},
        {"probe_hr_mismatch",
         {{"lr_curr", F16, lr},
          {"lr_prev", F16, lr},
          {"hr_prev", F16, lr},
          {"params", F16, {6}},
          {"scene_change", F16, {1}}},
         {"sr", F16, hr}},
        {"probe_lr_mismatch",
         {{"lr_curr", F16, lr},
          {"lr_prev", F16, {1, 12, 16, 3}},
          {"hr_prev", F16, hr},
          {"params", F16, {6}},
          {"scene_change", F16, {1}}},
         {"sr", F16, hr}},
        {"probe_dynamic",
         {{"lr_curr", F16, {1, -1, -1, 3}},
          {"lr_prev", F16, lr},
          {"hr_prev", F16, hr},
          {"params", F16, {6}},
          {"scene_change", F16, {1}}},
         {"sr", F16, hr}},
        {"probe_rank2", {{"lr_curr", F16, {24, 96}}}, {"sr", F16, {48, 192}}},
    };
}

// A probe's output 0 is the nearest upscale of input 0 and each other output
// echoes one input unchanged: that is what the engine's binding tests read.
TEST(ModelInterface, ProbeModelsDescribeAndEchoTheirInputs)
{
    for (const ProbeCase& c : probeCases()) {
        SCOPED_TRACE(c.name);
        Model m(engineModelPath(c.name), 1);
        ASSERT_EQ(m.inputs().size(), c.inputs.size());
        for (size_t i = 0; i < c.inputs.size(); ++i) {
            EXPECT_EQ(m.inputs()[i].name, c.inputs[i].name);
            EXPECT_EQ(m.inputs()[i].type, c.inputs[i].type);
            EXPECT_EQ(m.inputs()[i].shape, c.inputs[i].shape);
        }
        ASSERT_EQ(m.outputs().size(), c.inputs.size() + 1);
        EXPECT_EQ(m.outputs()[0].type, c.output0.type);
        EXPECT_EQ(m.outputs()[0].shape, c.output0.shape);
        if (c.name == "probe_dynamic")
            continue; // cannot be fed without a size

        std::map<std::string, std::vector<float>> values;
        float seed = 0.0f;
        for (const TensorDesc& d : c.inputs) {
            std::vector<float> v(d.count());
            for (float& x : v)
                x = fromHalf(toHalf(std::fmod(seed += 0.377f, 1.0f)));
            values[d.name] = v;
        }
        const auto out = m.run(values);
        for (size_t i = 0; i < c.inputs.size(); ++i)
            EXPECT_EQ(out[i + 1], values[c.inputs[i].name]) << "echo of " << c.inputs[i].name;

        // Output 0 against the nearest upscale of input 0 (NHWC unless the
        // probe is the NCHW one; rank 2 is rows x values).
        const std::vector<float>& src = values[c.inputs[0].name];
        const auto& is = c.inputs[0].shape;
        const auto& os = c.output0.shape;
        if (c.name == "probe_rank2") {
            for (int64_t y = 0; y < os[0]; ++y)
                for (int64_t x = 0; x < os[1]; ++x)
                    ASSERT_EQ(out[0][y * os[1] + x], src[(y * is[0] / os[0]) * is[1] + x * is[1] / os[1]]);
            continue;
        }
        const bool nchw = c.name == "probe_out_nchw";
        const int64_t oh = nchw ? os[2] : os[1], ow = nchw ? os[3] : os[2];
        for (int64_t y = 0; y < oh; ++y)
            for (int64_t x = 0; x < ow; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    const float want = src[((y * is[1] / oh) * is[2] + x * is[2] / ow) * 3 + ch];
                    const float got = nchw ? out[0][(ch * oh + y) * ow + x] : out[0][(y * ow + x) * 3 + ch];
                    ASSERT_EQ(got, want) << y << "," << x << "," << ch;
                }
    }
}

// ------------------------------------------------ real network, temporal

constexpr int kW = 64, kH = 48, kW2 = 128, kH2 = 96;

class TemporalBlend : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        net_ = new Model(engineModelPath("sr_x2_64x48_f16"));
        plain_ = new Model(engineModelPath("sr_x2_64x48_f16_plain"));
    }
    static void TearDownTestSuite()
    {
        delete net_;
        delete plain_;
        net_ = plain_ = nullptr;
    }

    static Prepared photo(const std::string& name) { return prepare(loadPhoto(name), kW, kH, kW2, kH2); }

    static std::vector<float> run(Model& m, const std::vector<float>& cur, const std::vector<float>& prev,
                                  const std::vector<float>& hrPrev, float strength = 0.442709f,
                                  float sceneChange = 6.5f)
    {
        std::vector<float> params = defaultParams();
        params[5] = strength;
        return m.run({{"lr_curr", cur},
                      {"lr_prev", prev},
                      {"hr_prev", hrPrev},
                      {"params", params},
                      {"scene_change", {sceneChange}}})[0];
    }
    static std::vector<float> plain(const std::vector<float>& cur)
    {
        return run(*plain_, cur, cur, std::vector<float>(kW2 * kH2 * 3, 0.0f));
    }

    // Least-squares blend weight of out = net + w * (hr - net) over the
    // values selected by keep(pixel x, y at the output size).
    template <class Keep>
    static double blendWeight(const std::vector<float>& out, const std::vector<float>& net,
                              const std::vector<float>& hr, Keep keep)
    {
        double num = 0, den = 0;
        for (int y = 0; y < kH2; ++y)
            for (int x = 0; x < kW2; ++x) {
                if (!keep(x, y))
                    continue;
                for (int c = 0; c < 3; ++c) {
                    const size_t k = (static_cast<size_t>(y) * kW2 + x) * 3 + c;
                    num += double(out[k] - net[k]) * (hr[k] - net[k]);
                    den += double(hr[k] - net[k]) * (hr[k] - net[k]);
                }
            }
        return den > 0 ? num / den : 0.0;
    }

    static Model* net_;
    static Model* plain_;
};
Model* TemporalBlend::net_ = nullptr;
Model* TemporalBlend::plain_ = nullptr;

// A still image or a first frame (the step hands in the frame itself as
// lr_prev and its bicubic upscale as hr_prev) gets the plain network output,
// bit for bit, even at full strength; so does an all-zero hr_prev wherever
// the picture is not black.
TEST_F(TemporalBlend, FirstFrameIsThePlainNetworkOutput)
{
    for (const char* name : {"fruits.jpg", "baboon.jpg", "building.jpg", "aero1.jpg"}) {
        SCOPED_TRACE(name);
        const Prepared p = photo(name);
        const std::vector<float> ref = plain(p.lr);
        EXPECT_EQ(run(*net_, p.lr, p.lr, p.hrReset), ref);
        EXPECT_EQ(run(*net_, p.lr, p.lr, p.hrReset, 1.0f), ref);

        const std::vector<float> zeros(ref.size(), 0.0f);
        const std::vector<float> out = run(*net_, p.lr, p.lr, zeros, 1.0f);
        size_t differ = 0;
        for (size_t px = 0; px < ref.size(); px += 3) {
            // Blending black toward black is allowed: only where the network
            // output itself is within 12 levels of zero.
            const bool dark = std::max({ref[px], ref[px + 1], ref[px + 2]}) < 12.0f / 255.0f;
            for (size_t k = px; k < px + 3; ++k)
                if (!dark && out[k] != ref[k])
                    ++differ;
        }
        EXPECT_EQ(differ, 0u);
    }
}

// Same frame again with a previous result that fits it: the output moves
// toward hr_prev by the strength of params[5], and by nothing at strength 0.
TEST_F(TemporalBlend, UnchangedFrameIsPulledTowardThePreviousResultByTheStrength)
{
    const Prepared p = photo("fruits.jpg");
    const std::vector<float> net = plain(p.lr);
    std::vector<float> hr = quantisedResult(net);
    for (float& v : hr)
        v = fromHalf(toHalf(std::min(1.0f, v + 2.0f / 255.0f)));
    auto all = [](int, int) { return true; };

    EXPECT_EQ(run(*net_, p.lr, p.lr, hr, 0.0f), net);
    const double wDefault = blendWeight(run(*net_, p.lr, p.lr, hr), net, hr, all);
    const double wHalf = blendWeight(run(*net_, p.lr, p.lr, hr, 0.5f), net, hr, all);
    const double wFull = blendWeight(run(*net_, p.lr, p.lr, hr, 1.0f), net, hr, all);
    const double wOver = blendWeight(run(*net_, p.lr, p.lr, hr, 3.0f), net, hr, all);
    // Most of a still picture counts as unchanged.
    EXPECT_GT(wFull, 0.7);
    EXPECT_LE(wFull, 1.0 + 1e-3);
    EXPECT_NEAR(wDefault / wFull, 0.442709, 0.02);
    EXPECT_NEAR(wHalf / wFull, 0.5, 0.02);
    EXPECT_NEAR(wOver, wFull, 1e-6); // the strength is clamped to 1
}

// Where the picture changed the output is the current frame's own network
// output (no trail of the old content); elsewhere the blend goes on.
TEST_F(TemporalBlend, ChangedRegionIsNotBlended)
{
    const Prepared a = photo("fruits.jpg");
    const Prepared other = photo("baboon.jpg");
    // Frame B: frame A with a 10x8 block of another picture pasted in.
    const int bx = 24, by = 16, bw = 10, bh = 8;
    std::vector<float> b = a.lr;
    for (int y = by; y < by + bh; ++y)
        for (int x = bx; x < bx + bw; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t k = (static_cast<size_t>(y) * kW + x) * 3 + c;
                b[k] = other.lr[k];
            }
    const std::vector<float> hr = quantisedResult(plain(a.lr));
    const std::vector<float> netB = plain(b);
    const std::vector<float> out = run(*net_, b, a.lr, hr, 1.0f);

    // Inside the block (one pixel of dilation and one of interpolation in).
    size_t inside = 0, differ = 0;
    for (int y = 2 * (by + 1); y < 2 * (by + bh - 1); ++y)
        for (int x = 2 * (bx + 1); x < 2 * (bx + bw - 1); ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t k = (static_cast<size_t>(y) * kW2 + x) * 3 + c;
                ++inside;
                differ += out[k] != netB[k];
            }
    EXPECT_GT(inside, 0u);
    EXPECT_EQ(differ, 0u);
    // Far from the block the unchanged picture is still held.
    auto far = [&](int x, int y) {
        return x / 2 < bx - 4 || x / 2 >= bx + bw + 4 || y / 2 < by - 4 || y / 2 >= by + bh + 4;
    };
    EXPECT_GT(blendWeight(out, netB, hr, far), 0.5);
}

// Across a scene cut (mean difference above scene_change, in 8-bit levels)
// nothing of the previous result is used, even at full strength.
TEST_F(TemporalBlend, SceneCutTurnsTheBlendOff)
{
    const Prepared a = photo("fruits.jpg");
    const Prepared c = photo("building.jpg");
    const std::vector<float> hr = quantisedResult(plain(a.lr));
    EXPECT_EQ(run(*net_, c.lr, a.lr, hr, 1.0f), plain(c.lr));

    // The threshold is compared with the mean absolute difference in levels:
    // a uniform brightening by 4 levels is a cut only below a threshold of 4.
    std::vector<float> brighter = a.lr;
    for (float& v : brighter)
        v = fromHalf(toHalf(std::min(1.0f, v + 4.0f / 255.0f)));
    double mad = 0;
    for (size_t k = 0; k < a.lr.size(); ++k)
        mad += std::fabs(brighter[k] - a.lr[k]);
    mad = mad / a.lr.size() * 255.0;
    ASSERT_GT(mad, 3.0);
    const std::vector<float> netBright = plain(brighter);
    auto all = [](int, int) { return true; };
    EXPECT_GT(blendWeight(run(*net_, brighter, a.lr, hr, 1.0f, float(mad + 0.5)), netBright, hr, all), 0.2);
    EXPECT_EQ(run(*net_, brighter, a.lr, hr, 1.0f, float(mad - 0.5)), netBright);
}

// The float32 interface computes the same picture as the float16 one.
TEST_F(TemporalBlend, Float32InterfaceMatchesFloat16)
{
    Model f32(engineModelPath("sr_x2_64x48_f32"));
    const Prepared a = photo("fruits.jpg");
    const Prepared b = photo("baboon.jpg");
    const std::vector<float> hr = quantisedResult(plain(b.lr));
    for (const auto& prev : {a.lr, b.lr}) {
        const auto h = run(*net_, a.lr, prev, hr);
        const auto f = run(f32, a.lr, prev, hr);
        ASSERT_EQ(h.size(), f.size());
        for (size_t k = 0; k < h.size(); ++k)
            ASSERT_NEAR(h[k], f[k], 1.0 / 1024.0) << k;
    }
}

// The 8-bit models' picture, which leaves their network as 8-bit levels, goes
// through the same blend: a first frame gets the picture alone, and an
// unchanged second frame is pulled toward a previous result that fits it,
// by nothing at strength 0.
TEST(TemporalBlend8Bit, StillFrameIsPulledTowardThePreviousResult)
{
    Model m(engineModelPath("sr_x2_320x240_int8"));
    const Prepared p = prepare(loadPhoto("fruits.jpg"), 320, 240, 640, 480);
    auto run = [&](const std::vector<float>& hr, float strength) {
        std::vector<float> params = defaultParams();
        params[5] = strength;
        return m.run(
            {{"lr_curr", p.lr}, {"lr_prev", p.lr}, {"hr_prev", hr}, {"params", params}, {"scene_change", {6.5f}}})[0];
    };
    const std::vector<float> net = run(p.hrReset, 1.0f);
    std::vector<float> hr = quantisedResult(net);
    for (float& v : hr)
        v = fromHalf(toHalf(std::min(1.0f, v + 2.0f / 255.0f)));

    EXPECT_EQ(run(hr, 0.0f), net);
    const std::vector<float> out = run(hr, 1.0f);
    double num = 0, den = 0;
    for (size_t k = 0; k < out.size(); ++k) {
        num += double(out[k] - net[k]) * (hr[k] - net[k]);
        den += double(hr[k] - net[k]) * (hr[k] - net[k]);
    }
    ASSERT_GT(den, 0.0);
    EXPECT_GT(num / den, 0.7);
    EXPECT_LE(num / den, 1.0 + 1e-3);
}

} // namespace
