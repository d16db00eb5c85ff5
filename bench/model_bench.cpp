// Runs generated super-resolution models straight through ONNX Runtime (no
// engine code): how long each run takes, the process's peak resident memory,
// the picture it gives, and optionally the runtime's per-node profile.
//
//   lumitra_model_bench MODEL.onnx [--runs N] [--threads T] [--profile PREFIX]
//                       [--no-arena] [--no-pattern] [--config KEY=VALUE]... [--arena KEY=VALUE]...
//                       [--photo FILE | --frame mosaic|aloe] [--compare OTHER.onnx]
//                       [--save RESULT.png]
//
// The input is a still image as the inference step hands it over (lr_prev =
// lr_curr, hr_prev its bicubic upscale, the default job parameters):
//   --photo FILE  a centre crop of the photo at the model's input size (area
//                 resized to it when the photo is smaller)
//   --frame mosaic  a frame of the model's input size tiled with centre
//                 crops of nine test photos at their own resolution (nothing
//                 scaled); --frame aloe: a 2x2 grid of crops of the two
//                 views of the aloe scene (the largest photos of the set)
//   neither       a smooth synthetic picture with some fine detail
// Picture figures of the 8-bit result: the round trip (result area-reduced
// back to the input size, PSNR against the input; bicubic's beside it), and
// with --compare the PSNR between the two models' results. The first run is
// printed apart: it also pays for the runtime's first allocations.
// bench/profile_summary.py sums a written profile per node.
// --arena KEY=VALUE (e.g. initial_chunk_size_bytes=1610612736) gives the
// session an arena of the environment's own with these settings (the keys
// of OrtApi::CreateArenaCfgV2).
#include "peak_memory.h"
#include "photo_frame.h"

#include <onnxruntime_cxx_api.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Options {
    std::string model;
    std::string compare;
    int runs = 5;
    int threads = static_cast<int>(std::thread::hardware_concurrency());
    std::string profilePrefix;
    bool arena = true;
    bool pattern = true;
    std::string photo;
    std::string frame;                                       // "mosaic" (photoMosaic) or "aloe" (photo_frame.h)
    std::string save;                                        // where to write the first model's 8-bit result
    std::vector<std::pair<std::string, std::string>> config; // session configuration entries
    std::unordered_map<std::string, size_t> arenaConfig;     // an arena of the environment's own
};

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--runs" && hasValue)
            o.runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--threads" && hasValue)
            o.threads = std::max(1, std::atoi(argv[++i]));
        else if (a == "--profile" && hasValue)
            o.profilePrefix = argv[++i];
        else if (a == "--photo" && hasValue)
            o.photo = argv[++i];
        else if (a == "--compare" && hasValue)
            o.compare = argv[++i];
        else if (a == "--save" && hasValue)
            o.save = argv[++i];
        else if (a == "--config" && hasValue && std::strchr(argv[i + 1], '=')) {
            const std::string kv = argv[++i];
            o.config.emplace_back(kv.substr(0, kv.find('=')), kv.substr(kv.find('=') + 1));
        } else if (a == "--frame" && hasValue &&
                   (std::strcmp(argv[i + 1], "mosaic") == 0 || std::strcmp(argv[i + 1], "aloe") == 0)) {
            o.frame = argv[++i];
        } else if (a == "--arena" && hasValue && std::strchr(argv[i + 1], '=')) {
            const std::string kv = argv[++i];
            const size_t eq = kv.find('=');
            o.arenaConfig[kv.substr(0, eq)] = std::strtoull(kv.c_str() + eq + 1, nullptr, 10);
        } else if (a == "--no-arena")
            o.arena = false;
        else if (a == "--no-pattern")
            o.pattern = false;
        else if (o.model.empty() && a.rfind("--", 0) != 0)
            o.model = a;
        else
            return false;
    }
    return !o.model.empty();
}

cv::Mat readPhoto(const std::string& path)
{
    const cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
    if (bgr.empty()) {
        std::fprintf(stderr, "model_bench: cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return bgr;
}

// A centre crop of `size`, or the whole picture area-resized to it when it
// is smaller.
cv::Mat fitTo(const cv::Mat& bgr, cv::Size size)
{
    if (bgr.cols >= size.width && bgr.rows >= size.height)
        return bgr(cv::Rect((bgr.cols - size.width) / 2, (bgr.rows - size.height) / 2, size.width, size.height))
            .clone();
    cv::Mat out;
    cv::resize(bgr, out, size, 0, 0, cv::INTER_AREA);
    return out;
}

// A frame tiled with centre crops of nine real photos at their own
// resolution, tiles of about 640x360.
cv::Mat photoMosaic(cv::Size size)
{
    static const char* const nine[] = {"aloeL.jpg",   "ela_original.jpg", "building.jpg",
                                       "graf1.png",   "pca_test1.jpg",    "starry_night.jpg",
                                       "leuvenA.jpg", "text_defocus.jpg", "aero1.jpg"};
    const int nx = std::max(1, (size.width + 639) / 640);
    const int ny = std::max(1, (size.height + 359) / 360);
    cv::Mat frame(size, CV_8UC3);
    int k = 0;
    for (int iy = 0; iy < ny; ++iy) {
        for (int ix = 0; ix < nx; ++ix, ++k) {
            const int x0 = ix * size.width / nx, x1 = (ix + 1) * size.width / nx;
            const int y0 = iy * size.height / ny, y1 = (iy + 1) * size.height / ny;
            const cv::Mat photo = readPhoto(std::string(photoframe::kPhotoDir) + nine[k % 9]);
            fitTo(photo, cv::Size(x1 - x0, y1 - y0)).copyTo(frame(cv::Rect(x0, y0, x1 - x0, y1 - y0)));
        }
    }
    return frame;
}

// The 8-bit picture for lr_curr (BGR).
cv::Mat inputPicture(const Options& o, cv::Size size)
{
    if (o.frame == "aloe") {
        const cv::Mat frame = photoframe::aloeFrame(size);
        if (frame.empty()) {
            std::fprintf(stderr, "model_bench: the aloe photos are missing or smaller than a quarter of %dx%d\n",
                         size.width, size.height);
            std::exit(1);
        }
        return frame;
    }
    if (o.frame == "mosaic")
        return photoMosaic(size);
    if (!o.photo.empty())
        return fitTo(readPhoto(o.photo), size);
    cv::Mat bgr(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y) {
        auto* row = bgr.ptr<cv::Vec3b>(y);
        for (int x = 0; x < size.width; ++x) {
            const float u = float(x) / size.width, v = float(y) / size.height;
            const float fine = 0.1f * std::sin(0.9f * x) * std::cos(0.7f * y);
            row[x] = cv::Vec3b(cv::saturate_cast<uchar>(255 * (0.4f + 0.4f * u * v)),
                               cv::saturate_cast<uchar>(255 * (0.5f + 0.3f * std::cos(5 * v))),
                               cv::saturate_cast<uchar>(255 * (0.5f + 0.3f * std::sin(6 * u) + fine)));
        }
    }
    return bgr;
}

std::vector<float> valuesOf(const cv::Mat& m)
{
    const cv::Mat c = m.isContinuous() ? m : m.clone();
    return std::vector<float>(c.ptr<float>(), c.ptr<float>() + c.total() * c.channels());
}

struct Buffer {
    std::vector<float> f32;
    std::vector<Ort::Float16_t> f16;
};

Ort::Value tensorOf(Buffer& buffer, ONNXTensorElementDataType type, const std::vector<int64_t>& shape,
                    const std::vector<float>& values)
{
    const Ort::MemoryInfo mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16) {
        buffer.f16.resize(values.size());
        for (size_t k = 0; k < values.size(); ++k)
            buffer.f16[k] = Ort::Float16_t(values[k]);
        return Ort::Value::CreateTensor(mem, buffer.f16.data(), buffer.f16.size(), shape.data(), shape.size());
    }
    buffer.f32 = values;
    return Ort::Value::CreateTensor(mem, buffer.f32.data(), buffer.f32.size(), shape.data(), shape.size());
}

struct Result {
    cv::Mat input;  // 8-bit BGR at the model's input size
    cv::Mat output; // 8-bit BGR at the model's output size
};

// Runs `model` runs+1 times and prints its figures; returns its picture.
Result runModel(Ort::Env& env, const std::string& model, const Options& o)
{
    Ort::SessionOptions so;
    so.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    so.SetIntraOpNumThreads(o.threads);
    so.SetInterOpNumThreads(o.threads);
    so.AddConfigEntry("session.intra_op.allow_spinning", "0");
    so.AddConfigEntry("session.inter_op.allow_spinning", "0");
    if (!o.arena)
        so.DisableCpuMemArena();
    if (!o.pattern)
        so.DisableMemPattern();
    if (!o.arenaConfig.empty())
        so.AddConfigEntry("session.use_env_allocators", "1");
    if (!o.profilePrefix.empty())
        so.EnableProfiling(o.profilePrefix.c_str());
    for (const auto& [key, value] : o.config)
        so.AddConfigEntry(key.c_str(), value.c_str());
    // LUMITRA_ORT_OPTIMIZED=FILE: the graph as the runtime rewrote it, saved.
    if (const char* optimized = std::getenv("LUMITRA_ORT_OPTIMIZED"))
        so.SetOptimizedModelFilePath(optimized);

    Clock::time_point t0 = Clock::now();
    Ort::Session session(env, model.c_str(), so);
    const double createSeconds = secondsSince(t0);

    Ort::AllocatorWithDefaultOptions alloc;
    const size_t nIn = session.GetInputCount(), nOut = session.GetOutputCount();
    std::vector<std::string> inNames, outNames;
    std::vector<ONNXTensorElementDataType> inTypes;
    std::vector<std::vector<int64_t>> inShapes;
    for (size_t i = 0; i < nIn; ++i) {
        inNames.push_back(session.GetInputNameAllocated(i, alloc).get());
        const Ort::TypeInfo type = session.GetInputTypeInfo(i);
        const auto info = type.GetTensorTypeAndShapeInfo();
        inTypes.push_back(info.GetElementType());
        inShapes.push_back(info.GetShape());
    }
    for (size_t j = 0; j < nOut; ++j)
        outNames.push_back(session.GetOutputNameAllocated(j, alloc).get());
    if (inShapes.empty() || inShapes[0].size() != 4)
        throw std::runtime_error("input 0 is not [1, H, W, 3]");
    const int h = static_cast<int>(inShapes[0][1]), w = static_cast<int>(inShapes[0][2]);

    Result result;
    result.input = inputPicture(o, cv::Size(w, h));
    cv::Mat lr, hr;
    cv::cvtColor(result.input, lr, cv::COLOR_BGR2RGB);
    lr.convertTo(lr, CV_32FC3, 1.0 / 255.0);
    cv::resize(lr, hr, cv::Size(2 * w, 2 * h), 0, 0, cv::INTER_CUBIC);
    const std::vector<float> lrValues = valuesOf(lr), hrValues = valuesOf(hr);
    const std::vector<float> params = {-0.0646008f, 0.246852f, 0.188742f, 0.106114f, 0.303336f, 0.442709f};

    std::vector<Buffer> buffers(nIn);
    std::vector<Ort::Value> inputs;
    for (size_t i = 0; i < nIn; ++i) {
        const std::string& n = inNames[i];
        std::vector<float> v = n.find("params") != std::string::npos         ? params
                               : n.find("scene_change") != std::string::npos ? std::vector<float>{6.5f}
                               : n.find("hr_prev") != std::string::npos      ? hrValues
                                                                             : lrValues;
        size_t count = 1;
        for (int64_t d : inShapes[i])
            count *= static_cast<size_t>(d);
        v.resize(count, 0.0f);
        inputs.push_back(tensorOf(buffers[i], inTypes[i], inShapes[i], v));
    }
    std::vector<const char*> inPtrs, outPtrs;
    for (const auto& n : inNames)
        inPtrs.push_back(n.c_str());
    for (const auto& n : outNames)
        outPtrs.push_back(n.c_str());

    std::printf("model %s\ninput %dx%d, %d threads, arena %s, memory pattern %s\n", model.c_str(), w, h, o.threads,
                o.arena ? "on" : "off", o.pattern ? "on" : "off");
    std::printf("session creation: %.3f s, peak RSS so far %ld MB\n", createSeconds, peakRssKb() / 1024);
    std::vector<double> times;
    std::vector<Ort::Value> out;
    for (int r = 0; r <= o.runs; ++r) {
        out.clear(); // as the library's run does: no output outlives its run
        t0 = Clock::now();
        out = session.Run(Ort::RunOptions{nullptr}, inPtrs.data(), inputs.data(), inputs.size(), outPtrs.data(),
                          outPtrs.size());
        const double s = secondsSince(t0);
        if (r == 0)
            std::printf("first run: %.3f s, peak RSS %ld MB\n", s, peakRssKb() / 1024);
        else
            times.push_back(s);
    }
    std::sort(times.begin(), times.end());
    std::printf("runs 2..%d: min %.3f s, median %.3f s, max %.3f s\n", o.runs + 1, times.front(),
                times[times.size() / 2], times.back());
    std::printf("peak RSS: %ld MB\n", peakRssKb() / 1024);
    if (!o.profilePrefix.empty()) {
        Ort::AllocatedStringPtr file = session.EndProfilingAllocated(alloc);
        std::printf("profile: %s\n", file.get());
    }

    const auto info = out[0].GetTensorTypeAndShapeInfo();
    const std::vector<int64_t> shape = info.GetShape();
    if (shape.size() != 4 || shape[3] != 3)
        throw std::runtime_error("output 0 is not [1, H, W, 3]");
    cv::Mat rgb(static_cast<int>(shape[1]), static_cast<int>(shape[2]), CV_32FC3);
    float* dst = rgb.ptr<float>();
    const size_t n = info.GetElementCount();
    if (info.GetElementType() == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16) {
        const auto* src = out[0].GetTensorData<Ort::Float16_t>();
        for (size_t k = 0; k < n; ++k)
            dst[k] = src[k].ToFloat();
    } else {
        std::memcpy(dst, out[0].GetTensorData<float>(), n * sizeof(float));
    }
    rgb.convertTo(rgb, CV_8UC3, 255.0);
    cv::cvtColor(rgb, result.output, cv::COLOR_RGB2BGR);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(
            stderr,
            "usage: lumitra_model_bench MODEL.onnx [--runs N] [--threads T] [--profile PREFIX]\n"
            "                           [--no-arena] [--no-pattern] [--config KEY=VALUE]... [--arena KEY=VALUE]...\n"
            "                           [--photo FILE | --frame mosaic|aloe] [--compare OTHER.onnx]\n"
            "                           [--save RESULT.png]\n");
        return 2;
    }
    try {
        // LUMITRA_ORT_VERBOSE=1: the runtime's own log (arena growth, graph rewrites) on stderr.
        Ort::Env env(std::getenv("LUMITRA_ORT_VERBOSE") ? ORT_LOGGING_LEVEL_VERBOSE : ORT_LOGGING_LEVEL_ERROR,
                     "lumitra-model-bench");
        if (!o.arenaConfig.empty()) {
            const Ort::MemoryInfo cpu = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
            std::vector<const char*> keys;
            std::vector<size_t> values;
            for (const auto& [key, value] : o.arenaConfig) {
                keys.push_back(key.c_str());
                values.push_back(value);
            }
            OrtArenaCfg* cfg = nullptr;
            Ort::ThrowOnError(Ort::GetApi().CreateArenaCfgV2(keys.data(), values.data(), keys.size(), &cfg));
            env.CreateAndRegisterAllocator(cpu, cfg);
            Ort::GetApi().ReleaseArenaCfg(cfg);
        }
        const Result a = runModel(env, o.model, o);
        if (!o.save.empty() && !cv::imwrite(o.save, a.output))
            std::fprintf(stderr, "model_bench: cannot write %s\n", o.save.c_str());
        cv::Mat bicubic;
        cv::resize(a.input, bicubic, a.output.size(), 0, 0, cv::INTER_CUBIC);
        std::printf("round trip (x2, area back): %.2f dB (bicubic %.2f dB)\n",
                    photoframe::roundTripPsnr(a.output, a.input), photoframe::roundTripPsnr(bicubic, a.input));
        if (!o.compare.empty()) {
            Options ob = o;
            ob.profilePrefix.clear();
            std::printf("\n");
            const Result b = runModel(env, o.compare, ob);
            std::printf("round trip (x2, area back): %.2f dB\n", photoframe::roundTripPsnr(b.output, b.input));
            if (b.output.size() == a.output.size()) {
                const cv::Scalar ma = cv::mean(a.output), mb = cv::mean(b.output);
                std::printf("\nPSNR between the two results: %.2f dB; mean levels first - second: "
                            "R %+.2f, G %+.2f, B %+.2f\n",
                            cv::PSNR(a.output, b.output, 255.0), ma[2] - mb[2], ma[1] - mb[1], ma[0] - mb[0]);
            } else
                std::printf("\nthe two models differ in size: no comparison\n");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "model_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
