/*
 * Works out the frame size a job's output gets and brings a produced frame to it. targetOutputSize
 * doubles the source, takes 1.5 times it, or scales its long side to 2560 or 3840; it clamps each
 * side into int range and can force even sides. fitToTarget then resizes a frame to that size.
 */
#include "sr_worker.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kMaxSide = std::numeric_limits<int>::max();

// Rounds half away from zero and clamps into 1..INT_MAX.
int roundSide(double v)
{
    const double r = std::round(v);
    // A NaN also fails this test and gives 1.
    if (!(r >= 1.0))
        return 1;
    if (r >= kMaxSide)
        return std::numeric_limits<int>::max();
    return static_cast<int>(r);
}

} // namespace

cv::Size SRWorker::targetOutputSize(int width, int height, int scale, bool even)
{
    const double w = std::max(width, 1);
    const double h = std::max(height, 1);
    int outW = static_cast<int>(w);
    int outH = static_cast<int>(h);

    switch (scale) {
    case ScaleX2:
        outW = static_cast<int>(std::min(w * 2.0, kMaxSide));
        outH = static_cast<int>(std::min(h * 2.0, kMaxSide));
        break;
    case ScaleX1_5:
        outW = roundSide(w * 1.5);
        outH = roundSide(h * 1.5);
        break;
    case Scale2K:
    case Scale4K: {
        const double longSide = scale == Scale2K ? 2560.0 : 3840.0;
        // Example: 1920x1080 with Scale4K gives s = 3840 / 1920 = 2, so 3840x2160; a portrait
        // 1080x1920 gets 2160x3840.
        const double s = longSide / std::max(w, h);
        outW = roundSide(s * w);
        outH = roundSide(s * h);
        break;
    }
    default: // ScaleSource and unknown values
        break;
    }

    if (even) {
        // Clearing the low bit rounds an odd side down, so 1621 becomes 1620; a side of 1 becomes
        // 2.
        outW = outW < 2 ? 2 : (outW & ~1);
        outH = outH < 2 ? 2 : (outH & ~1);
    } else {
        outW = std::max(outW, 1);
        outH = std::max(outH, 1);
    }
    return cv::Size(outW, outH);
}

void SRWorker::fitToTarget(const cv::Mat& output, const cv::Size& target, cv::Mat& result)
{
    if (output.size() == target) {
        // The cv::Mat assignment shares output's pixels rather than copying them.
        result = output;
        return;
    }
    // Area averaging is used only when neither side grows; if one side grows and the other
    // shrinks, cubic interpolation is used.
    const bool shrink = target.width <= output.cols && target.height <= output.rows;
    cv::resize(output, result, target, 0, 0, shrink ? cv::INTER_AREA : cv::INTER_CUBIC);
}
