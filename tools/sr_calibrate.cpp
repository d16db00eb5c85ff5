// Build-time tool: runs a network's calibration model through ONNX Runtime on
// a fixed set of photos and writes, for every output of that model (the inner
// tensors whose 8-bit ranges the quantized model needs), the value range and
// a histogram of the values seen, channel by channel. tools/sr_quantize.py
// picks the ranges from them.
//
//   lumitra_calibrate MODEL.onnx OUTPUT.json TILE PHOTO...
//
// MODEL takes one input [1, height, width, 3], RGB 0..1 (height and width
// free); its outputs are float32 [1, channels, height, width]. Each photo is
// read at its own resolution and covered by TILE x TILE crops (evenly
// spread, overlapping where the size is not a multiple; a photo smaller than
// TILE is taken whole). Two passes over the crops: the first finds each
// channel's minimum and maximum, the second fills a histogram of
// kHistogramBins equal bins between them. OUTPUT is written through a
// temporary file. Exit status 0 on success, 1 on any failure.
#include <onnxruntime_cxx_api.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kHistogramBins = 512;

struct ChannelStats {
    float min = std::numeric_limits<float>::infinity();
    float max = -std::numeric_limits<float>::infinity();
    std::vector<uint64_t> bins;
};

struct TensorStats {
    std::string name;
    std::vector<ChannelStats> channels;
};

// Crops of TILE x TILE covering the whole photo (RGB float 0..1).
std::vector<cv::Mat> tilesOf(const std::string& path, int tile)
{
    const cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
    if (bgr.empty())
        throw std::runtime_error("cannot read photo " + path);
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    rgb.convertTo(rgb, CV_32FC3, 1.0 / 255.0);
    const int tw = std::min(tile, rgb.cols), th = std::min(tile, rgb.rows);
    const int nx = (rgb.cols + tw - 1) / tw, ny = (rgb.rows + th - 1) / th;
    std::vector<cv::Mat> tiles;
    for (int iy = 0; iy < ny; ++iy) {
        for (int ix = 0; ix < nx; ++ix) {
            const int x = nx == 1 ? 0 : ix * (rgb.cols - tw) / (nx - 1);
            const int y = ny == 1 ? 0 : iy * (rgb.rows - th) / (ny - 1);
            tiles.push_back(rgb(cv::Rect(x, y, tw, th)).clone());
        }
    }
    return tiles;
}

void widen(ChannelStats& s, const float* v, size_t n)
{
    float lo = s.min, hi = s.max;
    for (size_t k = 0; k < n; ++k) {
        lo = std::min(lo, v[k]);
        hi = std::max(hi, v[k]);
    }
    if (!std::isfinite(lo) || !std::isfinite(hi))
        throw std::runtime_error("a calibration output holds a value that is not finite");
    s.min = lo;
    s.max = hi;
}

void count(ChannelStats& s, const float* v, size_t n)
{
    if (s.bins.empty())
        s.bins.assign(kHistogramBins, 0);
    const double span = static_cast<double>(s.max) - s.min;
    const double k = span > 0 ? kHistogramBins / span : 0.0;
    for (size_t i = 0; i < n; ++i) {
        const int b = static_cast<int>((v[i] - s.min) * k);
        ++s.bins[std::clamp(b, 0, kHistogramBins - 1)];
    }
}

class Calibrator {
public:
    explicit Calibrator(const std::string& modelPath)
        : env_(ORT_LOGGING_LEVEL_ERROR, "lumitra-calibrate"), session_(env_, modelPath.c_str(), options())
    {
        if (session_.GetInputCount() != 1)
            throw std::runtime_error("the calibration model must have one input");
        Ort::AllocatorWithDefaultOptions alloc;
        inputName_ = session_.GetInputNameAllocated(0, alloc).get();
        for (size_t j = 0; j < session_.GetOutputCount(); ++j) {
            const Ort::TypeInfo type = session_.GetOutputTypeInfo(j);
            if (type.GetTensorTypeAndShapeInfo().GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
                throw std::runtime_error("calibration outputs must be float32");
            stats_.push_back({session_.GetOutputNameAllocated(j, alloc).get(), {}});
        }
        for (const TensorStats& s : stats_)
            outputNames_.push_back(s.name.c_str());
    }

    // pass 0: ranges; pass 1: histograms within them.
    void add(const cv::Mat& tile, int pass)
    {
        const std::vector<int64_t> shape = {1, tile.rows, tile.cols, 3};
        const Ort::MemoryInfo mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        Ort::Value input = Ort::Value::CreateTensor(mem, const_cast<float*>(tile.ptr<float>()), tile.total() * 3,
                                                    shape.data(), shape.size());
        const char* inputName = inputName_.c_str();
        std::vector<Ort::Value> out =
            session_.Run(Ort::RunOptions{nullptr}, &inputName, &input, 1, outputNames_.data(), outputNames_.size());
        // One task per output channel, spread over the cores.
        std::vector<std::pair<size_t, size_t>> tasks;
        for (size_t j = 0; j < out.size(); ++j) {
            const std::vector<int64_t> s = out[j].GetTensorTypeAndShapeInfo().GetShape();
            if (s.size() != 4 || s[0] != 1)
                throw std::runtime_error("calibration output " + stats_[j].name + " is not [1, C, H, W]");
            stats_[j].channels.resize(static_cast<size_t>(s[1]));
            for (size_t c = 0; c < stats_[j].channels.size(); ++c)
                tasks.emplace_back(j, c);
        }
        cv::parallel_for_(cv::Range(0, static_cast<int>(tasks.size())), [&](const cv::Range& r) {
            for (int t = r.start; t < r.end; ++t) {
                const auto [j, c] = tasks[static_cast<size_t>(t)];
                const size_t plane = out[j].GetTensorTypeAndShapeInfo().GetElementCount() / stats_[j].channels.size();
                const float* v = out[j].GetTensorData<float>() + c * plane;
                if (pass == 0)
                    widen(stats_[j].channels[c], v, plane);
                else
                    count(stats_[j].channels[c], v, plane);
            }
        });
    }

    void write(const std::string& path, size_t tiles) const
    {
        const std::string tmp = path + ".tmp";
        {
            std::ofstream f(tmp, std::ios::trunc);
            f.precision(9);
            f << "{\n  \"tiles\": " << tiles << ",\n  \"tensors\": {";
            for (size_t j = 0; j < stats_.size(); ++j) {
                f << (j ? ",\n" : "\n") << "    \"" << stats_[j].name << "\": [";
                for (size_t c = 0; c < stats_[j].channels.size(); ++c) {
                    const ChannelStats& s = stats_[j].channels[c];
                    f << (c ? ",\n" : "\n") << "      {\"min\": " << s.min << ", \"max\": " << s.max
                      << ", \"histogram\": [";
                    for (size_t b = 0; b < s.bins.size(); ++b)
                        f << (b ? "," : "") << s.bins[b];
                    f << "]}";
                }
                f << "]";
            }
            f << "\n  }\n}\n";
            if (!f)
                throw std::runtime_error("cannot write " + tmp);
        }
        if (std::rename(tmp.c_str(), path.c_str()) != 0)
            throw std::runtime_error("cannot move " + tmp + " to " + path);
    }

private:
    static Ort::SessionOptions options()
    {
        Ort::SessionOptions o;
        o.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
        o.SetIntraOpNumThreads(static_cast<int>(std::thread::hardware_concurrency()));
        o.AddConfigEntry("session.intra_op.allow_spinning", "0");
        return o;
    }

    Ort::Env env_;
    Ort::Session session_;
    std::string inputName_;
    std::vector<TensorStats> stats_;
    std::vector<const char*> outputNames_;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: lumitra_calibrate MODEL.onnx OUTPUT.json TILE PHOTO...\n");
        return 1;
    }
    const int tile = std::atoi(argv[3]);
    if (tile < 16) {
        std::fprintf(stderr, "lumitra_calibrate: tile size %s is too small\n", argv[3]);
        return 1;
    }
    try {
        std::vector<cv::Mat> tiles;
        for (int i = 4; i < argc; ++i) {
            for (cv::Mat& t : tilesOf(argv[i], tile))
                tiles.push_back(std::move(t));
        }
        Calibrator calibrator(argv[1]);
        for (int pass = 0; pass < 2; ++pass) {
            for (const cv::Mat& t : tiles)
                calibrator.add(t, pass);
        }
        calibrator.write(argv[2], tiles.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumitra_calibrate: %s\n", e.what());
        return 1;
    }
    return 0;
}
