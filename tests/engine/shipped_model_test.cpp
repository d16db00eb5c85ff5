// The shipped model, opened through the real container beside the program,
// on a real photograph.
#include "engine_test_support.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// Real photographs from Debian's opencv-doc package.
const char kPhotoDir[] = "/usr/share/doc/opencv-doc/examples/data/";
const char* const kPhotos[] = {"building.jpg", "leuvenA.jpg", "ela_original.jpg", "aero1.jpg"};

// Edge sharpness: the mean gradient magnitude of the luminance over the
// strongest tenth of the pixels (edge contrast per pixel; fine noise and
// flat areas do not count).
double sharpness(const cv::Mat& bgr)
{
    cv::Mat gray, gx, gy, mag;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    gray.convertTo(gray, CV_32F);
    cv::Sobel(gray, gx, CV_32F, 1, 0);
    cv::Sobel(gray, gy, CV_32F, 0, 1);
    cv::magnitude(gx, gy, mag);
    std::vector<float> v(mag.begin<float>(), mag.end<float>());
    const size_t top = v.size() / 10;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(top), v.end(), std::greater<float>());
    double sum = 0;
    for (size_t i = 0; i < top; ++i)
        sum += v[i];
    return sum / static_cast<double>(top);
}

} // namespace

TEST(ShippedModel, UpscalesAPhotoSharperThanBicubicWithTheSameColours)
{
    enginetest::app();
    if (!QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources/Lumitra.rc")))
        GTEST_SKIP() << "the build has not sealed the model container";
    if (!QFile::exists(QString::fromUtf8(kPhotoDir) + QLatin1String(kPhotos[0])))
        GTEST_SKIP() << "the photos of Debian's opencv-doc package are not installed";

    SRParams params;
    params.gpu = false;
    std::string err;
    const enginetest::SessionPtr session(shared_session::openShippedModel(params, err));
    ASSERT_NE(session, nullptr) << err;

    SuperResolver resolver(session.get(), params.modelSettings());
    const SuperResolver::Binding* ctx = &resolver.binding();
    ASSERT_EQ(ctx->outputWidth, ctx->inputWidth * 2);
    ASSERT_EQ(ctx->outputHeight, ctx->inputHeight * 2);

    // The model input: real photographs, one centre crop per quadrant, at
    // their own resolution where they cover a quadrant (otherwise enlarged
    // just enough to).
    const int qw = ctx->inputWidth / 2, qh = ctx->inputHeight / 2;
    cv::Mat input(ctx->inputHeight, ctx->inputWidth, CV_8UC3, cv::Scalar::all(0));
    for (int q = 0; q < 4; ++q) {
        cv::Mat photo = cv::imread(std::string(kPhotoDir) + kPhotos[q], cv::IMREAD_COLOR);
        ASSERT_FALSE(photo.empty()) << kPhotos[q];
        const double cover = std::max({1.0, double(qw) / photo.cols, double(qh) / photo.rows});
        if (cover > 1.0) {
            const cv::Size size(std::max(qw, int(std::ceil(photo.cols * cover))),
                                std::max(qh, int(std::ceil(photo.rows * cover))));
            cv::resize(photo, photo, size, 0, 0, cv::INTER_CUBIC);
        }
        photo(cv::Rect((photo.cols - qw) / 2, (photo.rows - qh) / 2, qw, qh))
            .copyTo(input(cv::Rect((q % 2) * qw, (q / 2) * qh, qw, qh)));
    }

    std::vector<uint16_t> curLR, curHR;
    const cv::Mat out = resolver.run(input, true, {}, {}, curLR, curHR);
    ASSERT_EQ(out.size(), cv::Size(ctx->outputWidth, ctx->outputHeight));

    cv::Mat back;
    cv::resize(out, back, input.size(), 0, 0, cv::INTER_AREA);
    const cv::Scalar meanIn = cv::mean(input), meanBack = cv::mean(back);
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(meanBack[ch], meanIn[ch], 2.0) << "channel " << ch;

    cv::Mat bicubic;
    cv::resize(input, bicubic, out.size(), 0, 0, cv::INTER_CUBIC);
    const double sr = sharpness(out), bc = sharpness(bicubic);
    std::cout << "edge sharpness: model " << sr << ", bicubic " << bc << "\n";
    EXPECT_GT(sr, bc);
}
