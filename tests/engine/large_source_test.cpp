// Sources larger than the model input: the model sees them reduced, and the
// job puts their own detail back. On the shipped network at a 64x48 input
// (the real network, small enough that any picture of a few hundred pixels
// is larger than its input), through the real image and video jobs.
#include "h264_mp4_writer.h"
#include "worker_test_support.h"

#include <QImage>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace enginetest;

namespace {

class LargeSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        ASSERT_TRUE(dir.isValid());
        char err[512] = {};
        const std::string model = std::string(LUMITRA_MODEL_DIR) + "/engine/sr_x2_64x48_f16.onnx";
        SessionPtr session(sr_session_create(model.c_str(), 0, nullptr, 0, err, sizeof err));
        ASSERT_NE(session, nullptr) << model << ": " << err;
        shared = std::make_unique<SharedSession>(std::move(session));
    }
    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    std::unique_ptr<SharedSession> shared;
};

// A picture with detail at every scale: a smooth colour field, hard-edged
// shapes of all sizes and fine grain, the same for the same seed.
cv::Mat textured(cv::Size size, uint64_t seed)
{
    cv::RNG rng(seed);
    cv::Mat picture(size, CV_8UC3);
    cv::Mat field(2, 3, CV_8UC3);
    rng.fill(field, cv::RNG::UNIFORM, 40, 216);
    cv::resize(field, picture, size, 0, 0, cv::INTER_CUBIC);
    const int scale = std::max(size.width, size.height);
    const int shapes = 60 + size.area() / 3000;
    for (int i = 0; i < shapes; ++i) {
        const cv::Point c(rng.uniform(0, size.width), rng.uniform(0, size.height));
        const int r = std::max(1, int(scale * std::pow(rng.uniform(0.0, 1.0), 4.0) / 8.0));
        const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
        switch (i % 3) {
        case 0:
            cv::circle(picture, c, r, colour, cv::FILLED, cv::LINE_AA);
            break;
        case 1:
            cv::rectangle(picture, c, c + cv::Point(r, r / 2 + 1), colour, cv::FILLED);
            break;
        default:
            cv::line(picture, c, c + cv::Point(r, -r), colour, 1 + r / 16, cv::LINE_AA);
        }
    }
    cv::Mat grain(size, CV_16SC3);
    rng.fill(grain, cv::RNG::NORMAL, 0, 12);
    cv::add(picture, grain, picture, cv::noArray(), CV_8UC3);
    return picture;
}

cv::Mat resized(const cv::Mat& picture, cv::Size size, int interpolation)
{
    cv::Mat out;
    cv::resize(picture, out, size, 0, 0, interpolation);
    return out;
}

// The luma (BT.601 weights) of an 8-bit BGR picture, in 8 bits.
cv::Mat luma(const cv::Mat& bgr)
{
    cv::Mat y;
    cv::cvtColor(bgr, y, cv::COLOR_BGR2GRAY);
    return y;
}

// Sharpness: the mean magnitude of the gradient of a luma plane.
double sharpness(const cv::Mat& y)
{
    cv::Mat gx, gy, magnitude;
    cv::Sobel(y, gx, CV_32F, 1, 0);
    cv::Sobel(y, gy, CV_32F, 0, 1);
    cv::magnitude(gx, gy, magnitude);
    return cv::mean(magnitude)[0];
}

cv::Mat bgrOf(const QImage& rgb)
{
    cv::Mat view(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()), size_t(rgb.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(view, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

std::vector<cv::Mat> framesOf(const QString& file)
{
    std::vector<cv::Mat> frames;
    cv::VideoCapture capture(file.toStdString(), cv::CAP_FFMPEG);
    cv::Mat frame;
    while (capture.read(frame) && !frame.empty())
        frames.push_back(frame.clone());
    return frames;
}

} // namespace

// A source larger than the model input in either dimension, at every
// scale. Where the result is larger than the source, the source is an
// original of the result's size reduced by area averaging, and the result
// is judged against that original: at least as close as a Lanczos
// enlargement of the source (0.1 dB allowed) and no softer than a bicubic
// one. A result of the source's own size gives the source back; one
// smaller than the source is judged against the original reduced to its
// size, with the source itself the original reduced by 1.5.
TEST_F(LargeSourceTest, ResultHoldsTheSourcesOwnDetail)
{
    struct Row {
        const char* what;
        cv::Size source;
        int scale;
    };
    const Row rows[] = {
        {"16:9 x2", {96, 54}, ScaleX2},
        {"16:9 x1.5", {96, 54}, ScaleX1_5},
        {"3:2 x2", {100, 67}, ScaleX2},
        {"3:2 x1.5", {100, 67}, ScaleX1_5},
        {"wider than the model input only, x2", {96, 40}, ScaleX2},
        {"taller than the model input only, x1.5", {40, 90}, ScaleX1_5},
        {"16:9 2K", {1600, 900}, Scale2K},
        {"3:2 2K", {1500, 1000}, Scale2K},
        {"3:2 4K", {2000, 1333}, Scale4K},
        {"own size: 4K of 3840x2160", {3840, 2160}, Scale4K},
        {"own size", {150, 100}, ScaleSource},
        {"smaller than the source: 2K of 3000x1500", {3000, 1500}, Scale2K},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const cv::Size target = SRWorker::targetOutputSize(row.source.width, row.source.height, row.scale, false);
        const bool enlarged = target.width >= row.source.width && target.height >= row.source.height;
        const cv::Size originalSize = enlarged ? target : row.source * 3 / 2;
        const cv::Mat original = textured(originalSize, uint64_t(row.source.area()));
        const cv::Mat source = resized(original, row.source, cv::INTER_AREA);
        const cv::Mat reference = originalSize == target ? original : resized(original, target, cv::INTER_AREA);

        const QString in = path(QStringLiteral("source.bmp"));
        ASSERT_TRUE(cv::imwrite(in.toStdString(), source));
        Job job(imageJob(in, QString(), row.scale));
        job.run();
        ASSERT_EQ(job.rec.count(QStringLiteral("imageFinished")), 1) << job.rec.events.join('\n').toStdString();
        const cv::Mat result = bgrOf(job.rec.result);
        ASSERT_EQ(result.size(), target);

        const cv::Mat y = luma(result);
        if (target == row.source) {
            EXPECT_GE(cv::PSNR(y, luma(source)), 45.0);
            continue;
        }
        const cv::Mat yReference = luma(reference);
        const cv::Mat yLanczos = luma(resized(source, target, cv::INTER_LANCZOS4));
        const cv::Mat yBicubic = luma(resized(source, target, cv::INTER_CUBIC));
        const double psnr = cv::PSNR(y, yReference);
        EXPECT_GE(psnr, cv::PSNR(yLanczos, yReference) - 0.1);
        // (A bicubic reduction aliases, which would count as sharpness.)
        if (enlarged) {
            EXPECT_GE(sharpness(y), sharpness(yBicubic));
        }
    }
}

// Frames written losslessly (crf 0) with the program's writer as `file`.
void writeClip(const QString& file, const std::vector<cv::Mat>& frames)
{
    H264Mp4Writer writer;
    H264Mp4Writer::Options options;
    options.crf = 0;
    ASSERT_TRUE(writer.open(file.toStdString(), std::string(), frames[0].cols, frames[0].rows, 25.0, options));
    for (const cv::Mat& frame : frames)
        ASSERT_TRUE(writer.write(frame));
    ASSERT_TRUE(writer.finish());
}

// Video frames the same: a clip of a picture larger than the model input,
// panning, made and processed losslessly (crf 0), at its own size and x2.
// Each result is compared with what it is judged against after the same
// trip through the writer (the 4:2:0 chroma changes the colours a little).
// Its own size gives back the frames the job read; x2 is judged against the
// originals of the source's frames as above.
TEST_F(LargeSourceTest, VideoFramesHoldTheSourcesOwnDetail)
{
    const cv::Size size(96, 54);
    const int frameCount = 4;
    const cv::Mat canvas = textured(cv::Size(2 * size.width + 4 * frameCount, 2 * size.height), 7);
    std::vector<cv::Mat> originals, sources;
    for (int i = 0; i < frameCount; ++i) {
        originals.push_back(canvas(cv::Rect(cv::Point(4 * i, 0), size * 2)).clone());
        sources.push_back(resized(originals.back(), size, cv::INTER_AREA));
    }
    const QString clip = path(QStringLiteral("clip.mp4"));
    writeClip(clip, sources);
    const std::vector<cv::Mat> read = framesOf(clip); // what the job reads
    ASSERT_EQ(read.size(), size_t(frameCount));
    std::vector<cv::Mat> lanczos;
    for (const cv::Mat& frame : read)
        lanczos.push_back(resized(frame, size * 2, cv::INTER_LANCZOS4));
    const QString sameClip = path(QStringLiteral("same.mp4")), lanczosClip = path(QStringLiteral("lanczos.mp4"));
    writeClip(sameClip, read);
    writeClip(lanczosClip, lanczos);

    for (const int scale : {int(ScaleSource), int(ScaleX2)}) {
        SCOPED_TRACE(scale == ScaleSource ? "own size" : "x2");
        const QString out = path(QStringLiteral("out_%1.mp4").arg(scale));
        SRParams params = imageJob(clip, out, scale);
        params.crf = 0;
        Job job(params);
        job.run();
        ASSERT_EQ(job.rec.count(QStringLiteral("videoFinished ")), 1) << job.rec.events.join('\n').toStdString();
        const std::vector<cv::Mat> frames = framesOf(out);
        const std::vector<cv::Mat> compared = framesOf(scale == ScaleSource ? sameClip : lanczosClip);
        ASSERT_EQ(frames.size(), read.size());
        ASSERT_EQ(compared.size(), read.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            const cv::Mat y = luma(frames[i]);
            if (scale == ScaleSource) {
                EXPECT_GE(cv::PSNR(y, luma(compared[i])), 45.0);
                continue;
            }
            const cv::Mat yOriginal = luma(originals[i]);
            EXPECT_GE(cv::PSNR(y, yOriginal), cv::PSNR(luma(compared[i]), yOriginal) - 0.1);
        }
    }
}
