// The source's own detail put back into a result the model made from the
// source reduced: back-projection of the result against the source.
#include "source_detail.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

namespace {

// Rounds of the correction. The first brings the result most of the way;
// the second takes it on to where further rounds change little, and costs
// as much as the first.
constexpr int kRounds = 2;

// The bicubic taps of every position of an axis of `to` samples enlarged
// from one of `from` samples: OpenCV's kernel (a = -0.75) at the pixel
// centres, four consecutive samples from `first`, which may lie up to two
// samples beyond either edge (the edge sample stands for them). An axis of
// the same length gives every position its own sample with weight 1
// exactly.
struct Taps {
    std::vector<int> first;    // one per position
    std::vector<float> weight; // four per position

    // The sample of tap k of position i, the edge one for one beyond it.
    int sample(int i, int k, int from) const { return std::clamp(first[size_t(i)] + k, 0, from - 1); }
};

Taps cubicTaps(int from, int to)
{
    constexpr float a = -0.75f;
    Taps taps;
    taps.first.resize(size_t(to));
    taps.weight.resize(size_t(to) * 4u);
    const double step = double(from) / double(to);
    for (int i = 0; i < to; ++i) {
        const double position = (i + 0.5) * step - 0.5;
        const double left = std::floor(position);
        const float t = float(position - left);
        const float u = 1.0f - t;
        float* w = &taps.weight[size_t(i) * 4u];
        w[0] = ((a * (t + 1) - 5 * a) * (t + 1) + 8 * a) * (t + 1) - 4 * a;
        w[1] = ((a + 2) * t - (a + 3)) * t * t + 1;
        w[2] = ((a + 2) * u - (a + 3)) * u * u + 1;
        w[3] = 1.0f - w[0] - w[1] - w[2];
        taps.first[size_t(i)] = int(left) - 1;
    }
    return taps;
}

// difference = wanted - reduced, as 16-bit signed values, in bands of rows
// on all cores.
void subtractRows(const cv::Mat& wanted, const cv::Mat& reduced, cv::Mat& difference)
{
    difference.create(wanted.size(), CV_16SC3);
    cv::parallel_for_(cv::Range(0, wanted.rows), [&](const cv::Range& rows) {
        cv::Mat out = difference.rowRange(rows.start, rows.end);
        cv::subtract(wanted.rowRange(rows.start, rows.end), reduced.rowRange(rows.start, rows.end), out,
                     cv::noArray(), CV_16SC3);
    });
}

// Rows of the difference enlarged across to the result's width, as floats,
// each made once for the rows of the result that need it: a band of the
// result's rows walks down the difference, so four rows are all it ever
// needs at once.
class WideRows {
public:
    WideRows(const cv::Mat& difference, const Taps& across, int width)
        : difference(difference), across(across), width(width),
          padded(size_t(difference.cols + 4) * 3u + 1u)
    {
        for (cv::Mat& r : rows)
            r.create(1, width * 3 + 1, CV_32F);
        key.fill(-1);
    }

    // Row r of the difference enlarged across; `keep` are the rows still
    // wanted beside it, whose slots are not reused.
    const float* row(int r, const int (&keep)[4])
    {
        for (int s = 0; s < kSlots; ++s) {
            if (key[size_t(s)] == r)
                return rows[size_t(s)].ptr<float>();
        }
        int slot = 0;
        while (std::find(std::begin(keep), std::end(keep), key[size_t(slot)]) != std::end(keep))
            ++slot;
        key[size_t(slot)] = r;
        float* out = rows[size_t(slot)].ptr<float>();
        enlarge(difference.ptr<int16_t>(r), out);
        return out;
    }

private:
    static constexpr int kSlots = 4;

    void enlarge(const int16_t* in, float* out)
    {
        // The row with its edge pixels repeated twice beyond each edge, so
        // that every position's four taps lie side by side.
        const int from = difference.cols;
        float* p = padded.data();
        for (int c = 0; c < 3; ++c) {
            p[c] = p[3 + c] = in[c];
            p[3 * (from + 2) + c] = p[3 * (from + 3) + c] = in[3 * (from - 1) + c];
        }
        for (int j = 0; j < from * 3; ++j)
            p[6 + j] = in[j];
        // Each position's three channels at once: four values from each tap
        // (the fourth is the next pixel's, and is written over by it; the
        // padded row and the output row have one value to spare for the
        // last).
        for (int x = 0; x < width; ++x) {
            const float* q = p + 3 * (across.first[size_t(x)] + 2);
            const float* w = &across.weight[size_t(x) * 4u];
            cv::v_float32x4 v = cv::v_load(q) * cv::v_setall_f32(w[0]);
            v = cv::v_muladd(cv::v_load(q + 3), cv::v_setall_f32(w[1]), v);
            v = cv::v_muladd(cv::v_load(q + 6), cv::v_setall_f32(w[2]), v);
            v = cv::v_muladd(cv::v_load(q + 9), cv::v_setall_f32(w[3]), v);
            cv::v_store(out + 3 * x, v);
        }
    }

    const cv::Mat& difference;
    const Taps& across;
    const int width;
    std::vector<float> padded;
    std::array<cv::Mat, kSlots> rows;
    std::array<int, kSlots> key{};
};

// Bands of rows per thread: each band makes the rows of the difference it
// needs anew, so bands are few, but enough that threads slowed by other
// work do not hold up the rest.
constexpr int kBandsPerThread = 4;

int bandCount()
{
    return std::max(cv::getNumThreads(), 1) * kBandsPerThread;
}

// result += the bicubic enlargement of `difference` (16-bit signed BGR) to
// the result's size, rounded and saturated to 8 bits, in bands of rows on
// all cores; the enlargement is never held whole.
void addEnlarged(const cv::Mat& difference, cv::Mat& result)
{
    const Taps across = cubicTaps(difference.cols, result.cols);
    const Taps down = cubicTaps(difference.rows, result.rows);
    const int values = result.cols * 3;
    cv::parallel_for_(cv::Range(0, result.rows), [&](const cv::Range& band) {
        WideRows wide(difference, across, result.cols);
        cv::Mat sum(1, values, CV_32F);
        float* acc = sum.ptr<float>();
        for (int y = band.start; y < band.end; ++y) {
            int r[4];
            for (int k = 0; k < 4; ++k)
                r[k] = down.sample(y, k, difference.rows);
            const float* w = &down.weight[size_t(y) * 4u];
            const float* h0 = wide.row(r[0], r);
            const float* h1 = wide.row(r[1], r);
            const float* h2 = wide.row(r[2], r);
            const float* h3 = wide.row(r[3], r);
            cv::Mat out = result.row(y).reshape(1, 1);
            out.convertTo(sum, CV_32F);
            const cv::v_float32x4 w0 = cv::v_setall_f32(w[0]), w1 = cv::v_setall_f32(w[1]),
                                  w2 = cv::v_setall_f32(w[2]), w3 = cv::v_setall_f32(w[3]);
            int j = 0;
            for (; j + 4 <= values; j += 4) {
                cv::v_float32x4 v = cv::v_muladd(cv::v_load(h0 + j), w0, cv::v_load(acc + j));
                v = cv::v_muladd(cv::v_load(h1 + j), w1, v);
                v = cv::v_muladd(cv::v_load(h2 + j), w2, v);
                v = cv::v_muladd(cv::v_load(h3 + j), w3, v);
                cv::v_store(acc + j, v);
            }
            for (; j < values; ++j)
                acc[j] += w[0] * h0[j] + w[1] * h1[j] + w[2] * h2[j] + w[3] * h3[j];
            sum.convertTo(out, CV_8U);
        }
    }, bandCount());
}

// Whether the model saw the source reduced: it is larger than the model
// input in either dimension.
bool reducedForTheModel(const cv::Size& source, const cv::Size& modelInput)
{
    return source.width > modelInput.width || source.height > modelInput.height;
}

// The size at which result and source are compared: the smaller of the two
// in each dimension.
cv::Size commonSize(const cv::Size& source, const cv::Size& target)
{
    return cv::Size(std::min(source.width, target.width), std::min(source.height, target.height));
}

} // namespace

namespace source_detail {

void restore(const cv::Mat& source, const cv::Size& modelInput, cv::Mat& result)
{
    if (!reducedForTheModel(source.size(), modelInput))
        return;
    CV_Assert(source.type() == CV_8UC3 && result.type() == CV_8UC3);
    const cv::Size target = result.size();
    const cv::Size common = commonSize(source.size(), target);
    if (common == target) {
        // The correction's one round gives the source reduced to the
        // result's size (the source itself at its own size), whatever the
        // result was.
        if (target == source.size())
            source.copyTo(result);
        else
            cv::resize(source, result, target, 0, 0, cv::INTER_AREA);
        return;
    }

    cv::Mat reducedSource;
    if (common != source.size())
        cv::resize(source, reducedSource, common, 0, 0, cv::INTER_AREA);
    const cv::Mat& wanted = reducedSource.empty() ? source : reducedSource;
    cv::Mat reduced, difference;
    for (int round = 0; round < kRounds; ++round) {
        cv::resize(result, reduced, common, 0, 0, cv::INTER_AREA);
        subtractRows(wanted, reduced, difference);
        addEnlarged(difference, result);
    }
}

uint64_t memory(const cv::Size& source, const cv::Size& modelInput, const cv::Size& target)
{
    const cv::Size common = commonSize(source, target);
    if (!reducedForTheModel(source, modelInput) || common == target)
        return 0; // nothing to do, or made straight in the result
    // The source reduced where it is larger than the result, the result
    // reduced, and their difference in 16 bits; besides, each band at work
    // holds four rows of the difference enlarged across, its sum and one
    // padded row of the difference, in floats.
    const uint64_t pixels = uint64_t(common.width) * uint64_t(common.height);
    const uint64_t bandFloats = 5u * (uint64_t(target.width) * 3u + 1u) + (uint64_t(common.width) + 4u) * 3u + 1u;
    const uint64_t bands = uint64_t(std::max(cv::getNumThreads(), 1));
    return pixels * (3u + 3u + 6u) + bands * bandFloats * sizeof(float);
}

} // namespace source_detail
