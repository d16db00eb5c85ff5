// Binding a model's tensors and running the inference step, on small models
// that echo every input back as an output.
#include "engine_test_support.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <cstring>
#include <string>

using enginetest::openModel;
using enginetest::SessionPtr;

namespace {

int outputIndex(const SuperResolver::Binding& c, const std::string& name)
{
    for (size_t j = 0; j < c.outputCount; ++j)
        if (name == c.outputInfos[j].name)
            return static_cast<int>(j);
    return -1;
}

std::vector<uint16_t> echoHalf(const SuperResolver::Binding& c, const std::string& input)
{
    const int j = outputIndex(c, "echo_" + input);
    EXPECT_GE(j, 0) << input;
    return j < 0 ? std::vector<uint16_t>{} : c.outputHalf[size_t(j)];
}

std::vector<float> echoFloat(const SuperResolver::Binding& c, const std::string& input)
{
    const int j = outputIndex(c, "echo_" + input);
    EXPECT_GE(j, 0) << input;
    return j < 0 ? std::vector<float>{} : c.outputFloat[size_t(j)];
}

cv::Mat testPicture(int w, int h, int seed)
{
    cv::Mat m(h, w, CV_8UC3);
    cv::randu(m, cv::Scalar::all(seed % 7), cv::Scalar::all(256 - seed % 11));
    return m;
}

// What the step makes of a picture: RGB 0..1 at the model input size. A
// side larger than the model input is reduced by area averaging in 8 bits;
// a smaller one is enlarged in floats with Lanczos interpolation.
cv::Mat modelInput(const cv::Mat& bgr, int w, int h)
{
    cv::Mat rgb, f, out;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    if (bgr.cols > w || bgr.rows > h) {
        cv::Mat small;
        cv::resize(rgb, small, cv::Size(std::min(w, bgr.cols), std::min(h, bgr.rows)), 0, 0, cv::INTER_AREA);
        rgb = small;
    }
    rgb.convertTo(f, CV_32FC3, 1.0 / 255.0);
    if (f.cols == w && f.rows == h)
        return f;
    cv::resize(f, out, cv::Size(w, h), 0, 0, cv::INTER_LANCZOS4);
    return out;
}

std::vector<uint16_t> toHalf(const cv::Mat& f)
{
    std::vector<uint16_t> v(f.total() * f.channels());
    const float* p = f.ptr<float>();
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = SRWorker::FloatToHalf(p[i]);
    return v;
}

std::vector<uint16_t> bgrToHalf(const cv::Mat& bgr)
{
    cv::Mat rgb, f;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    rgb.convertTo(f, CV_32FC3, 1.0 / 255.0);
    return toHalf(f);
}

struct Step {
    SessionPtr session;
    std::unique_ptr<SuperResolver> resolver;
    const SuperResolver::Binding* ctx = nullptr;

    explicit Step(const std::string& model, const SRParams& params = SRParams())
    {
        session = openModel(model);
        if (session) {
            resolver = std::make_unique<SuperResolver>(session.get(), params.modelSettings());
            ctx = &resolver->binding();
        }
    }
    cv::Mat run(const cv::Mat& bgr, bool reset, const std::vector<uint16_t>& prevLR,
                const std::vector<uint16_t>& prevHR, std::vector<uint16_t>& curLR, std::vector<uint16_t>& curHR)
    {
        return resolver->run(bgr, reset, prevLR, prevHR, curLR, curHR);
    }
};

} // namespace

TEST(CreateContext, BindsInputsByNameSubstring)
{
    Step s("bind_names");
    ASSERT_TRUE(s.ctx);
    const SuperResolver::Binding& c = *s.ctx;
    EXPECT_EQ(c.inputWidth, 8);
    EXPECT_EQ(c.inputHeight, 6);
    EXPECT_EQ(c.outputWidth, 16);
    EXPECT_EQ(c.outputHeight, 12);
    EXPECT_EQ(c.inputCount, 6u);
    EXPECT_EQ(c.outputCount, 7u);
    EXPECT_EQ(c.lrCurrIndex, 0); // "pre_lr_curr_post"
    EXPECT_EQ(c.hrPrevIndex, 1); // "hr_prev.1"
    EXPECT_EQ(c.paramsIndex, 2); // "lr_curr_params": params wins
    EXPECT_EQ(c.lrPrevIndex, 3); // "lr_prev:0"
    EXPECT_EQ(c.sceneChangeIndex, 4);
    EXPECT_TRUE(c.inputIsHalf);
    EXPECT_TRUE(c.outputIsHalf);
    EXPECT_EQ(c.inputElements, 8u * 6u * 3u);
    EXPECT_EQ(c.outputElements, 16u * 12u * 3u);

    // Constants: the default params and scene change as float16.
    const SRParams defaults;
    ASSERT_EQ(c.inputHalf[2].size(), 6u);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(c.inputHalf[2][size_t(k)], SRWorker::FloatToHalf(defaults.modelParams[k]));
    EXPECT_EQ(c.inputHalf[4][0], 0x4680);                   // 6.5
    EXPECT_EQ(c.inputHalf[5], std::vector<uint16_t>(2, 0)); // unrelated input: zeros
}

TEST(SuperResolve, SingleImageFeedsCurrentFrameAndItsBicubicUpscale)
{
    Step s("bind_names");
    ASSERT_TRUE(s.ctx);
    const cv::Mat picture = testPicture(37, 23, 1); // any size: always resized
    std::vector<uint16_t> curLR, curHR;
    const cv::Mat out = s.run(picture, true, {}, {}, curLR, curHR);
    ASSERT_EQ(out.type(), CV_8UC3);
    EXPECT_EQ(out.cols, 16);
    EXPECT_EQ(out.rows, 12);

    const SuperResolver::Binding& c = *s.ctx;
    const cv::Mat lr = modelInput(picture, 8, 6);
    const std::vector<uint16_t> lrHalf = toHalf(lr);
    EXPECT_EQ(echoHalf(c, "pre_lr_curr_post"), lrHalf);
    EXPECT_EQ(echoHalf(c, "lr_prev:0"), lrHalf);
    cv::Mat hr;
    cv::resize(lr, hr, cv::Size(16, 12), 0, 0, cv::INTER_CUBIC);
    EXPECT_EQ(echoHalf(c, "hr_prev.1"), toHalf(hr));
    EXPECT_EQ(echoHalf(c, "the_scene_change"), std::vector<uint16_t>{0x4680});

    // The model upscales lr_curr by nearest neighbour: each output pixel is
    // the 8-bit form of the matching input value.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                const float v = SRWorker::HalfToFloat(lrHalf[size_t((y / 2) * 8 + x / 2) * 3 + ch]);
                const int expected = cv::saturate_cast<uchar>(v * 255.0f);
                ASSERT_EQ(out.at<cv::Vec3b>(y, x)[2 - ch], expected) << x << "," << y;
            }

    EXPECT_EQ(curLR, lrHalf);
    EXPECT_EQ(curHR, bgrToHalf(out));

    // An input the size of the model input goes through the same path.
    const cv::Mat exact = testPicture(8, 6, 2);
    s.run(exact, true, {}, {}, curLR, curHR);
    EXPECT_EQ(curLR, toHalf(modelInput(exact, 8, 6)));
}

// A picture smaller than the model input on a side is enlarged there with
// new in-between pixels (Lanczos), never by repeating its pixels, which the
// network would take for detail to enlarge; a side larger than the model
// input is still reduced by area averaging, also when the other is enlarged.
TEST(SuperResolve, SmallerPictureIsInterpolatedNotRepeated)
{
    Step s("bind_names"); // model input 8x6
    ASSERT_TRUE(s.ctx);
    const struct {
        int width, height;
    } sizes[] = {
        {4, 3},  // half the size: each pixel would become a 2x2 block
        {5, 6},  // narrower, same height
        {20, 3}, // wider (area) and lower (enlarged)
        {8, 2},  // same width, a third of the height
    };
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const cv::Mat picture = testPicture(size.width, size.height, size.width + size.height);
        std::vector<uint16_t> curLR, curHR;
        s.run(picture, true, {}, {}, curLR, curHR);
        EXPECT_EQ(curLR, toHalf(modelInput(picture, 8, 6)));
        // Neighbours along an enlarged side differ (a random picture has no
        // two equal values in a row but by chance).
        int repeats = 0, pairs = 0;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    const uint16_t v = curLR[size_t(y * 8 + x) * 3 + ch];
                    if (size.width < 8 && x % 2 == 1) {
                        repeats += v == curLR[size_t(y * 8 + x - 1) * 3 + ch];
                        ++pairs;
                    }
                    if (size.height < 6 && y % 2 == 1) {
                        repeats += v == curLR[size_t((y - 1) * 8 + x) * 3 + ch];
                        ++pairs;
                    }
                }
        EXPECT_LT(repeats, pairs / 10) << "of " << pairs;
    }
}

// A picture larger than the model input is reduced in 8 bits before any
// float copy: the step on a 4000x3000 picture (whose float copy alone would
// take 144 MB) runs within 64 MB above what the process already holds.
TEST(SuperResolve, LargePictureNeedsNoWholeFloatCopy)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer ends the process on a failed allocation";
#endif
    Step s("bind_names");
    ASSERT_TRUE(s.ctx);
    const cv::Mat big = testPicture(4000, 3000, 3);
    std::vector<uint16_t> curLR, curHR;
    s.run(testPicture(37, 23, 1), true, {}, {}, curLR, curHR); // thread pools and working pictures exist
    {
        enginetest::DataLimit limit(size_t(64) << 20);
        ASSERT_TRUE(limit.active());
        EXPECT_NO_THROW(s.run(big, true, {}, {}, curLR, curHR));
    }
    EXPECT_EQ(curLR, toHalf(modelInput(big, 8, 6)));
}

TEST(SuperResolve, TemporalStateHandsOverToTheNextFrame)
{
    Step s("bind_names");
    ASSERT_TRUE(s.ctx);
    const SuperResolver::Binding& c = *s.ctx;
    const cv::Mat a = testPicture(40, 30, 3), b = testPicture(40, 30, 4), d = testPicture(40, 30, 5);

    std::vector<uint16_t> prevLR, prevHR, curLR, curHR;
    const cv::Mat outA = s.run(a, true, prevLR, prevHR, curLR, curHR);
    prevLR = std::move(curLR);
    prevHR = std::move(curHR);
    curLR.clear();
    curHR.clear();
    const std::vector<uint16_t> lrA = prevLR, hrA = prevHR;
    EXPECT_EQ(hrA, bgrToHalf(outA)); // the final 8-bit result, not the raw output

    s.run(b, false, prevLR, prevHR, curLR, curHR);
    EXPECT_EQ(echoHalf(c, "pre_lr_curr_post"), toHalf(modelInput(b, 8, 6)));
    EXPECT_EQ(echoHalf(c, "lr_prev:0"), lrA);
    EXPECT_EQ(echoHalf(c, "hr_prev.1"), hrA);
    // The constants never change within a job.
    EXPECT_EQ(echoHalf(c, "the_scene_change"), std::vector<uint16_t>{0x4680});

    // Reset false with no previous result: the bicubic upscale of the
    // current frame stands in for it.
    prevLR = std::move(curLR);
    std::vector<uint16_t> noHR;
    s.run(d, false, prevLR, noHR, curLR, curHR);
    const cv::Mat lrD = modelInput(d, 8, 6);
    cv::Mat hrD;
    cv::resize(lrD, hrD, cv::Size(16, 12), 0, 0, cv::INTER_CUBIC);
    EXPECT_EQ(echoHalf(c, "hr_prev.1"), toHalf(hrD));
    EXPECT_EQ(echoHalf(c, "lr_prev:0"), prevLR);

    // Reset false without the previous frame is refused, state untouched.
    std::vector<uint16_t> keepLR = curLR, keepHR = curHR;
    EXPECT_THROW(s.run(d, false, {}, prevHR, curLR, curHR), std::runtime_error);
    EXPECT_EQ(curLR, keepLR);
    EXPECT_EQ(curHR, keepHR);
    std::vector<uint16_t> shortHR(5, 0);
    EXPECT_THROW(s.run(d, false, prevLR, shortHR, curLR, curHR), std::runtime_error);

    // One buffer for the previous and the next result, as the video job
    // keeps it: the model reads the previous result, then the buffer holds
    // the new one.
    std::vector<uint16_t> stateHR = hrA;
    const cv::Mat outB = s.run(b, false, lrA, stateHR, curLR, stateHR);
    EXPECT_EQ(echoHalf(c, "hr_prev.1"), hrA);
    EXPECT_EQ(stateHR, bgrToHalf(outB));
}

TEST(SuperResolve, ModelWithoutCurrentFrameInput)
{
    Step s("no_lr_curr");
    ASSERT_TRUE(s.ctx);
    const SuperResolver::Binding& c = *s.ctx;
    EXPECT_EQ(c.lrCurrIndex, -1);
    EXPECT_TRUE(c.inputIsHalf);
    const cv::Mat a = testPicture(8, 6, 6), b = testPicture(8, 6, 7);
    std::vector<uint16_t> curLR, curHR;
    const cv::Mat outA = s.run(a, true, {}, {}, curLR, curHR);
    EXPECT_EQ(echoHalf(c, "lr_prev"), toHalf(modelInput(a, 8, 6)));
    // Later frames: the model sees only the previous frame.
    std::vector<uint16_t> prevLR = std::move(curLR), prevHR = std::move(curHR);
    curLR.clear();
    curHR.clear();
    const cv::Mat outB = s.run(b, false, prevLR, prevHR, curLR, curHR);
    EXPECT_EQ(echoHalf(c, "lr_prev"), prevLR);
    EXPECT_EQ(cv::norm(outA, outB, cv::NORM_INF), 0.0);
}

TEST(SuperResolve, Float32ModelAndShortParamList)
{
    SRParams params;
    params.modelParams = {0.5f, -1.25f, 3.0f, 0.1f};
    params.sceneChangeValue = 2.75f;
    Step s("all_f32", params);
    ASSERT_TRUE(s.ctx);
    const SuperResolver::Binding& c = *s.ctx;
    EXPECT_FALSE(c.inputIsHalf);
    EXPECT_FALSE(c.outputIsHalf);
    EXPECT_EQ(c.inputFloat[size_t(c.paramsIndex)], (std::vector<float>{0.5f, -1.25f, 3.0f, 0.1f, 0.0f, 0.0f}));
    EXPECT_EQ(c.inputFloat[size_t(c.sceneChangeIndex)], std::vector<float>{2.75f});

    const cv::Mat picture = testPicture(30, 20, 8);
    std::vector<uint16_t> curLR, curHR;
    const cv::Mat out = s.run(picture, true, {}, {}, curLR, curHR);
    // Image inputs get the float values of the float16 pictures.
    std::vector<float> expectedLR;
    for (uint16_t h : curLR)
        expectedLR.push_back(SRWorker::HalfToFloat(h));
    EXPECT_EQ(echoFloat(c, "lr_curr"), expectedLR);
    EXPECT_EQ(echoFloat(c, "lr_prev"), expectedLR);
    // The float32 output is read as height x width x RGB.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(out.at<cv::Vec3b>(y, x)[2 - ch],
                          cv::saturate_cast<uchar>(expectedLR[size_t((y / 2) * 8 + x / 2) * 3 + ch] * 255.0f));
}

TEST(SuperResolve, MixedElementTypesWriteEachInputInItsOwnType)
{
    Step s("mixed_types");
    ASSERT_TRUE(s.ctx);
    std::vector<uint16_t> curLR, curHR;
    const cv::Mat picture = testPicture(8, 6, 9);
    s.run(picture, true, {}, {}, curLR, curHR);
    const cv::Mat lr = modelInput(picture, 8, 6);
    cv::Mat hr;
    cv::resize(lr, hr, cv::Size(16, 12), 0, 0, cv::INTER_CUBIC);
    std::vector<float> expected;
    for (uint16_t h : toHalf(hr))
        expected.push_back(SRWorker::HalfToFloat(h));
    EXPECT_EQ(echoFloat(*s.ctx, "hr_prev"), expected);
}

TEST(CreateContext, RefusesShapesTheStepCannotFill)
{
    struct Case {
        const char* model;
        const char* message;
    };
    const Case cases[] = {
        {"bad_params", "holds 4 values, the step writes 6"},
        {"bad_hr_prev", "(previous result) holds 144 values, the step writes 576"},
        {"bad_lr_prev", "(previous frame) holds 36 values, the step writes 144"},
        {"bad_output", "output 0 must be a picture"},
        {"bad_input_rank", "input 0 must be a picture"},
    };
    for (const Case& c : cases) {
        SessionPtr session = openModel(c.model);
        ASSERT_TRUE(session) << c.model;
        try {
            SuperResolver resolver(session.get(), SRParams().modelSettings());
            ADD_FAILURE() << c.model << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.model << ": " << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("Unsupported model: ", 0), 0u) << e.what();
        }
    }
    // Eight dimensions, as many as a description holds, are bound in full.
    Step s("params_rank8");
    ASSERT_TRUE(s.ctx);
    EXPECT_EQ(s.ctx->inputHalf[size_t(s.ctx->paramsIndex)].size(), 12u);
}

TEST(SuperResolve, DenoiseFiltersLuminanceAndFeedsTheNextFrame)
{
    SRParams params;
    params.denoise = true;
    Step noisy("pipe_x2", params);
    Step plain("pipe_x2");
    ASSERT_TRUE(noisy.ctx && plain.ctx);
    cv::Mat picture(48, 64, CV_8UC3, cv::Scalar(90, 128, 160));
    cv::Mat noise(48, 64, CV_8UC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(12));
    cv::add(picture, noise, picture);

    std::vector<uint16_t> lr1, hr1, lr2, hr2;
    const cv::Mat denoised = noisy.run(picture, true, {}, {}, lr1, hr1);
    const cv::Mat raw = plain.run(picture, true, {}, {}, lr2, hr2);
    EXPECT_EQ(hr1, bgrToHalf(denoised)); // next frame's hr_prev is the denoised result

    cv::Mat yD, yR;
    cv::cvtColor(denoised, yD, cv::COLOR_BGR2GRAY);
    cv::cvtColor(raw, yR, cv::COLOR_BGR2GRAY);
    cv::Scalar meanD, sdD, meanR, sdR;
    cv::meanStdDev(yD, meanD, sdD);
    cv::meanStdDev(yR, meanR, sdR);
    EXPECT_LT(sdD[0], sdR[0] * 0.7);
    EXPECT_NEAR(meanD[0], meanR[0], 2.0);

    // Exactly the luminance plane is filtered: the undenoised 8-bit result
    // in YUV form with only its Y plane denoised, back to RGB.
    cv::Mat rgb, yuv, yPlane, yFiltered, back;
    cv::cvtColor(raw, rgb, cv::COLOR_BGR2RGB);
    cv::cvtColor(rgb, yuv, cv::COLOR_RGB2YUV);
    cv::extractChannel(yuv, yPlane, 0);
    cv::fastNlMeansDenoising(yPlane, yFiltered, 6.0f, 7, 21);
    cv::insertChannel(yFiltered, yuv, 0);
    cv::cvtColor(yuv, back, cv::COLOR_YUV2RGB);
    cv::cvtColor(back, back, cv::COLOR_RGB2BGR);
    EXPECT_EQ(cv::norm(denoised, back, cv::NORM_INF), 0.0);
}
