// Picture quality of the converted network on real photos, in float and in
// 8-bit arithmetic, and the shipped model at its full size: colours kept,
// sharper than a bicubic upscale, detail kept through a x2 round trip, and
// how long one run takes on this machine (printed, not asserted).
#include "model_test_support.h"
#include "photo_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <utility>

using namespace modeltest;

namespace {

// A still image as the inference step runs it (reset: lr_prev is the frame,
// hr_prev its bicubic upscale).
std::vector<float> runReset(Model& m, const Prepared& p, float strength = 0.442709f)
{
    std::vector<float> params = defaultParams();
    params[5] = strength;
    return m.run({{"lr_curr", p.lr},
                  {"lr_prev", p.lr},
                  {"hr_prev", p.hrReset},
                  {"params", params},
                  {"scene_change", {6.5f}}})[0];
}

double psnr(const cv::Mat& a, const cv::Mat& b, int border)
{
    const cv::Rect inner(border, border, a.cols - 2 * border, a.rows - 2 * border);
    return cv::PSNR(a(inner), b(inner), 255.0);
}

// Mean squared Laplacian response of the luminance: the energy of fine detail.
double detailEnergy(const cv::Mat& rgb8)
{
    cv::Mat gray, lap;
    cv::cvtColor(rgb8, gray, cv::COLOR_RGB2GRAY);
    cv::Laplacian(gray, lap, CV_64F, 3);
    cv::Scalar mean, dev;
    cv::meanStdDev(lap, mean, dev);
    return dev[0] * dev[0];
}

void expectOutputInUnitRange(const std::vector<float>& out)
{
    const auto mm = std::minmax_element(out.begin(), out.end());
    EXPECT_GE(*mm.first, 0.0f);
    EXPECT_LE(*mm.second, 1.0f);
}

// Colours: the result scaled back to the model input size has the per-channel
// means of the input picture within 2 levels.
void expectSameColours(const cv::Mat& outRgb, const cv::Mat& inRgb)
{
    cv::Mat back;
    cv::resize(outRgb, back, inRgb.size(), 0, 0, cv::INTER_AREA);
    const cv::Scalar a = cv::mean(back), b = cv::mean(inRgb);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(a[c] * 255.0, b[c] * 255.0, 2.0) << "channel " << c;
}

// Rounds of back-projection in the generated models (the build's setting).
constexpr bool kBackProjection = LUMITRA_MODEL_BACK_PROJECTION > 0;
// Levels by which the generated models' picture may leave the input's range
// around each pixel; -1: the models have no clamp (the build's setting).
constexpr int kClampLevels = LUMITRA_MODEL_CLAMP_LEVELS;

const char* const kPhotos[] = {"fruits.jpg", "baboon.jpg",       "building.jpg", "aero1.jpg", "starry_night.jpg",
                               "home.jpg",   "squirrel_cls.jpg", "leuvenA.jpg",  "aloeL.jpg"};

// Ground truth: a photo scaled to 640x480; the model sees it halved (area
// resize, as the step does).
struct HalfSizePhoto {
    cv::Mat truth; // RGB 8-bit, 640x480
    Prepared p;    // the model input, 320x240
};

HalfSizePhoto halfSizePhoto(const char* name)
{
    cv::Mat truthBgr;
    cv::resize(loadPhoto(name), truthBgr, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
    HalfSizePhoto h{cv::Mat(), prepare(truthBgr, 320, 240, 640, 480)};
    cv::cvtColor(truthBgr, h.truth, cv::COLOR_BGR2RGB);
    return h;
}

// The result must be clearly sharper than a bicubic upscale of the same
// half-size picture while staying about as close to the truth; the unsharp
// mask and the back-projection on the network output must bring it closer to
// the truth than the bare network. In float and in 8-bit arithmetic alike.
TEST(ModelQuality, SharperThanBicubicAndAsClose)
{
    Model bare(engineModelPath("sr_x2_320x240_f16_unsharpened"));
    for (const char* model : {"sr_x2_320x240_f16", "sr_x2_320x240_int8"}) {
        SCOPED_TRACE(model);
        Model m(engineModelPath(model));
        double gainSum = 0;
        int count = 0;
        for (const char* name : kPhotos) {
            SCOPED_TRACE(name);
            const HalfSizePhoto h = halfSizePhoto(name);
            const Prepared& p = h.p;
            const std::vector<float> out = runReset(m, p);
            expectOutputInUnitRange(out);
            const cv::Mat sr = toMat(out, 640, 480);
            expectSameColours(sr, p.rgb);

            cv::Mat bicubic;
            cv::resize(p.rgb, bicubic, cv::Size(640, 480), 0, 0, cv::INTER_CUBIC);
            const cv::Mat sr8 = to8bit(sr), bicubic8 = to8bit(bicubic);
            const cv::Mat bare8 = to8bit(toMat(runReset(bare, p), 640, 480));
            const double pSr = psnr(sr8, h.truth, 4), pBicubic = psnr(bicubic8, h.truth, 4),
                         pBare = psnr(bare8, h.truth, 4);
            const double eSr = detailEnergy(sr8), eBicubic = detailEnergy(bicubic8), eTruth = detailEnergy(h.truth);
            std::printf("[quality] %-18s %-17s PSNR model %.2f dB, bare network %.2f dB, bicubic %.2f dB | "
                        "detail energy model %.0f, bicubic %.0f, truth %.0f\n",
                        model, name, pSr, pBare, pBicubic, eSr, eBicubic, eTruth);
            EXPECT_GT(eSr, 1.2 * eBicubic);
            EXPECT_GT(pSr, pBare + 0.1);
            EXPECT_GT(pSr, pBicubic - 1.5);
            gainSum += pSr - pBicubic;
            ++count;
        }
        std::printf("[quality] %s: mean PSNR gain over bicubic: %+.2f dB\n", model, gainSum / count);
        EXPECT_GT(gainSum / count, -0.3);
    }
}

// A graphic of the kind the photos lack: saturated colour bars, a grey ramp
// and text, all with hard edges.
cv::Mat testCard(int width, int height)
{
    cv::Mat card(height, width, CV_8UC3, cv::Scalar::all(0));
    const cv::Scalar bars[] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                               {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
    for (int i = 0; i < 8; ++i)
        cv::rectangle(card, cv::Rect(i * width / 8, 0, width / 8 + 1, height / 2), bars[i], cv::FILLED);
    for (int x = 0; x < width; ++x)
        cv::line(card, {x, height / 2}, {x, height * 3 / 4}, cv::Scalar::all(255.0 * x / (width - 1)));
    cv::putText(card, "Lumitra 1080p", {width / 16, height * 15 / 16}, cv::FONT_HERSHEY_SIMPLEX, height / 160.0,
                {40, 220, 250}, std::max(1, height / 120), cv::LINE_AA);
    return card;
}

// The 8-bit network gives the float network's picture: at least 40 dB PSNR
// between the two 8-bit results and the same colours to half a level on
// every photo; on a graphic, whose saturated edges reach values the photos
// seldom do, at least 44 dB (8-bit ranges that clip those edges shift its
// colours and fall to about 40 dB).
TEST(ModelQuality, EightBitMatchesFloat)
{
    Model f(engineModelPath("sr_x2_320x240_f16"));
    Model q(engineModelPath("sr_x2_320x240_int8"));
    auto compare = [&](const char* name, const Prepared& p, double minDb) {
        SCOPED_TRACE(name);
        const cv::Mat a = to8bit(toMat(runReset(f, p), 640, 480)), b = to8bit(toMat(runReset(q, p), 640, 480));
        const double db = cv::PSNR(a, b, 255.0);
        const cv::Scalar ma = cv::mean(a), mb = cv::mean(b);
        std::printf("[8-bit] %-17s PSNR against float %.2f dB, mean level difference %+.2f %+.2f %+.2f\n", name, db,
                    mb[0] - ma[0], mb[1] - ma[1], mb[2] - ma[2]);
        EXPECT_GE(db, minDb);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(mb[c], ma[c], 0.5) << "channel " << c;
    };
    for (const char* name : kPhotos)
        compare(name, halfSizePhoto(name).p, 40.0);
    compare("test card", prepare(testCard(320, 240), 320, 240, 640, 480), 44.0);
}

// The networks treat the picture as going on past its edge as its edge pixels
// do: a picture of one colour comes out as one colour to its last pixel, in
// float and in 8-bit arithmetic, with the unsharp mask and on the 2x2 blocks
// of the 8-bit models (a network that zero-pads each layer at the edge, or a
// border put in the wrong place, gives a frame of other values); with the
// back-projection, as the input's own colour.
TEST(ModelQuality, OneColourStaysOneColourToTheEdge)
{
    struct Case {
        std::string path;
        int width, height;
        float tolerance; // 8-bit results hold levels; float ones may differ in the last bits
    };
    const Case cases[] = {
        {shippedModelPath(), LUMITRA_MODEL_WIDTH, LUMITRA_MODEL_HEIGHT, 0.0f},
        {engineModelPath("sr_x2_320x240_int8"), 320, 240, 0.0f},
        {engineModelPath("sr_x2_320x240_f16"), 320, 240, 1.0f / 1024.0f},
        {engineModelPath("sr_x2_64x48_f16"), 64, 48, 1.0f / 1024.0f},
    };
    const cv::Scalar colours[] = {{40, 128, 200}, {0, 0, 255}, {250, 250, 250}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Model m(c.path);
        for (const cv::Scalar& bgr : colours) {
            SCOPED_TRACE(cv::format("BGR %.0f %.0f %.0f", bgr[0], bgr[1], bgr[2]));
            const Prepared p =
                prepare(cv::Mat(c.height, c.width, CV_8UC3, bgr), c.width, c.height, 2 * c.width, 2 * c.height);
            const std::vector<float> out = runReset(m, p);
            const size_t centre = (static_cast<size_t>(c.height) * 2 * c.width + c.width) * 3;
            float worst = 0.0f;
            for (size_t k = 0; k < out.size(); ++k)
                worst = std::max(worst, std::fabs(out[k] - out[centre + k % 3]));
            EXPECT_LE(worst, c.tolerance);
            if (kBackProjection) {
                // whose 2x2 means the back-projection pulls to the input's:
                // the picture is the input's colour, to a quarter level
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_NEAR(out[centre + ch] * 255.0f, static_cast<float>(bgr[2 - ch]), 0.25f) << "channel " << ch;
            }
        }
    }
}

// A drawing of what photos have little of and halos show on most: lines
// one and two pixels wide at angles from 4 to 86 degrees, dark on a light
// ground and light on a dark one, a dark box on white, and edges between
// saturated colours. Drawn at the given size, the truth of a picture half
// that size.
cv::Mat lineDrawing(int width, int height)
{
    cv::Mat d(height, width, CV_8UC3, cv::Scalar::all(200));
    d(cv::Rect(width / 2, 0, width - width / 2, height * 2 / 3)).setTo(cv::Scalar::all(40));
    const double unit = width / 64.0;
    const double angles[] = {4, 17, 30, 45, 60, 73, 86};
    for (int half = 0; half < 2; ++half) {
        const cv::Scalar ink = cv::Scalar::all(half ? 230 : 30);
        for (int i = 0; i < 7; ++i) {
            const double a = angles[i] * CV_PI / 180.0;
            const cv::Point2d from(half * width / 2 + unit * (2 + 4 * i), unit * 2);
            const cv::Point2d to = from + 20.0 * unit * cv::Point2d(std::cos(a), std::sin(a));
            cv::line(d, from, to, ink, 1 + i % 2, cv::LINE_AA);
        }
    }
    const int band = height * 2 / 3;
    d(cv::Rect(0, band, width / 4, height - band)).setTo(cv::Scalar::all(255));
    d(cv::Rect(width / 16, band + (height - band) / 4, width / 8, (height - band) / 2)).setTo(cv::Scalar::all(20));
    const cv::Scalar colours[] = {{0, 0, 255}, {255, 255, 0}, {255, 0, 0}, {0, 255, 255}};
    for (int i = 0; i < 4; ++i)
        d(cv::Rect(width / 4 + i * (width * 3 / 16), band, width * 3 / 16, height - band)).setTo(colours[i]);
    return d;
}

// How far a picture goes beyond the truth's own range around each pixel:
// per pixel and colour, max(0, v - the largest truth value of the 3x3
// pixels around it) + max(0, the least - v), in levels. The mean and the
// 99th percentile over all values.
std::pair<double, double> overshoot(const cv::Mat& picture8, const cv::Mat& truth8)
{
    cv::Mat v, t, hi, lo;
    picture8.convertTo(v, CV_32F);
    truth8.convertTo(t, CV_32F);
    cv::dilate(t, hi, cv::Mat());
    cv::erode(t, lo, cv::Mat());
    const cv::Mat over = cv::max(v - hi, 0.0) + cv::max(lo - v, 0.0);
    std::vector<float> values(over.begin<float>(), over.end<float>());
    const auto p99 = values.begin() + static_cast<std::ptrdiff_t>(values.size() * 99 / 100);
    std::nth_element(values.begin(), p99, values.end());
    return {cv::mean(over.reshape(1))[0], *p99};
}

// The sharpened picture keeps to the input: no value goes more than the
// clamp's levels beyond the least or the largest input value of its colour
// in the 3x3 input pixels around the one it lies in (one level more for
// the input's quarter levels rounded), so sharpened edges and thin lines
// get no light or dark halo: against the truth the drawing's overshoot
// stays at most a quarter level on average and 2 levels at the 99th
// percentile (without the clamp: up to 55 levels beyond the input's range,
// 6 to 18 levels at the 99th percentile). For the shipped model at its size
// and the 8-bit (its picture held on 2x2 blocks) and float models.
TEST(ModelQuality, EdgesAndThinLinesGetNoHalos)
{
    if (kClampLevels < 0)
        GTEST_SKIP() << "the models are built without the clamp (LUMITRA_MODEL_CLAMP off)";
    struct Case {
        std::string path;
        int width, height;
    };
    const Case cases[] = {
        {shippedModelPath(), LUMITRA_MODEL_WIDTH, LUMITRA_MODEL_HEIGHT},
        {engineModelPath("sr_x2_320x240_int8"), 320, 240},
        {engineModelPath("sr_x2_320x240_f16"), 320, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Model m(c.path);
        const cv::Mat truthBgr = lineDrawing(2 * c.width, 2 * c.height);
        const Prepared p = prepare(truthBgr, c.width, c.height, 2 * c.width, 2 * c.height);
        const cv::Mat sr = to8bit(toMat(runReset(m, p), 2 * c.width, 2 * c.height));

        cv::Mat input8, hi, lo, up;
        p.rgb.convertTo(input8, CV_8UC3, 255.0);
        cv::dilate(input8, hi, cv::Mat());
        cv::erode(input8, lo, cv::Mat());
        int worst = 0;
        for (const auto& [bound, sign] : {std::pair{hi, 1}, std::pair{lo, -1}}) {
            cv::resize(bound, up, sr.size(), 0, 0, cv::INTER_NEAREST);
            cv::Mat beyond;
            cv::subtract(sign > 0 ? sr : up, sign > 0 ? up : sr, beyond, cv::noArray(), CV_16S);
            double most = 0;
            cv::minMaxLoc(beyond.reshape(1), nullptr, &most);
            worst = std::max(worst, static_cast<int>(most));
        }
        EXPECT_LE(worst, kClampLevels + 1) << "levels beyond the input's range";

        cv::Mat truth;
        cv::cvtColor(truthBgr, truth, cv::COLOR_BGR2RGB);
        const auto [mean, p99] = overshoot(sr, truth);
        std::printf("[halos] %-26s beyond the input's range by up to %d levels; overshoot against the truth: "
                    "mean %.3f, 99th percentile %.1f levels\n",
                    std::filesystem::path(c.path).filename().c_str(), worst, mean, p99);
        EXPECT_LE(mean, 0.25);
        EXPECT_LE(p99, 2.0);
    }
}

// A frame of the shipped model's input size made of real photographs at
// their own resolution (no resize: crops of the two views of the aloe scene,
// the largest photos of the set), enlarged x2 by the shipped model and
// reduced back by area averaging: at least 47 dB from the frame, so the
// detail a source of the model's size has is kept. Bicubic's figure is
// printed for scale.
TEST(ModelQuality, ShippedModelKeepsDetailThroughARoundTrip)
{
    const int w = LUMITRA_MODEL_WIDTH, h = LUMITRA_MODEL_HEIGHT;
    const cv::Mat frame = photoframe::aloeFrame(cv::Size(w, h));
    ASSERT_FALSE(frame.empty()) << "the aloe photos are missing or smaller than a quarter of the frame";
    Model m(shippedModelPath());
    const Prepared p = prepare(frame, w, h, 2 * w, 2 * h);
    const cv::Mat sr = to8bit(toMat(runReset(m, p), 2 * w, 2 * h));
    cv::Mat rgb, bicubic;
    cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
    cv::resize(rgb, bicubic, sr.size(), 0, 0, cv::INTER_CUBIC);
    const double db = photoframe::roundTripPsnr(sr, rgb);
    std::printf("[quality] shipped model %dx%d, x2 round trip of a photo frame: %.2f dB (bicubic %.2f dB)\n", w, h, db,
                photoframe::roundTripPsnr(bicubic, rgb));
    EXPECT_GE(db, 47.0);
}

// The shipped model at its build size on a real photo of that size.
TEST(ModelQuality, ShippedModelOnAPhoto)
{
    Model m(shippedModelPath(), 8);
    const int w = LUMITRA_MODEL_WIDTH, h = LUMITRA_MODEL_HEIGHT;
    const cv::Mat photo = loadPhoto("aloeL.jpg"); // 1282x1110: a native crop fits the default size
    cv::Mat input;
    if (photo.cols >= w && photo.rows >= h)
        input = photo(cv::Rect((photo.cols - w) / 2, (photo.rows - h) / 2, w, h)).clone();
    else
        cv::resize(photo, input, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    const Prepared p = prepare(input, w, h, 2 * w, 2 * h);

    // The first runs of a session also pay for fresh memory; the third shows
    // the steady per-frame time of a video.
    std::vector<float> out, first;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        out = runReset(m, p, i == 2 ? 0.0f : 0.442709f);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("[timing] %dx%d -> %dx%d, 8 intra-op threads, run %d: %.3f s\n", w, h, 2 * w, 2 * h, i + 1, s);
        // A still image gets the network output alone: the same as with the
        // temporal blend switched off (strength 0).
        if (i == 0)
            first = out;
        if (i == 2) {
            EXPECT_TRUE(out == first);
        }
    }
    expectOutputInUnitRange(out);
    const cv::Mat sr = toMat(out, 2 * w, 2 * h);
    expectSameColours(sr, p.rgb);

    cv::Mat bicubic;
    cv::resize(p.rgb, bicubic, cv::Size(2 * w, 2 * h), 0, 0, cv::INTER_CUBIC);
    const double eSr = detailEnergy(to8bit(sr)), eBicubic = detailEnergy(to8bit(bicubic));
    std::printf("[quality] shipped model detail energy %.1f, bicubic %.1f\n", eSr, eBicubic);
    EXPECT_GT(eSr, 1.1 * eBicubic);
}

} // namespace
