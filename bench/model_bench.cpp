// Runs generated super-resolution models straight through ONNX Runtime (no
// engine code): how long each run takes, how fast its convolutions go against
// what this machine can give, the process's peak resident memory, the picture
// it gives, and optionally the runtime's per-node profile.
//
//   lumitra_model_bench MODEL.onnx [--runs N] [--threads T] [--profile PREFIX]
//                       [--reference PLAIN.onnx] [--compare OTHER.onnx]
//                       [--opt-level L] [--config KEY=VALUE]... [--compare-opt-level L]
//                       [--compare-config KEY=VALUE]... [--compare-threads T]
//                       [--no-arena] [--pattern] [--arena KEY=VALUE]...
//                       [--photo FILE | --frame mosaic|aloe] [--video] [--save RESULT.png]
//
// Sessions are made with the inference library's options (all graph
// optimisations, intra- and inter-op threads = hardware threads, no
// spinning, no memory pattern); --opt-level, --config, --pattern and
// --no-arena change them for MODEL, --compare-opt-level, --compare-config and
// --compare-threads for OTHER (so that one model against itself measures a
// session option).
// MODEL, OTHER and the reference run in turn, one run each per round, so
// that a machine whose speed drifts moves all of them alike; the ratios are
// taken round by round and their median printed. The first round is printed
// apart: it also pays for the runtime's first allocations.
//
// --reference: the plain stack of 8-bit 64-channel 3x3 convolutions
// (bench/make_plain_stack.py), whose rate of multiply-adds is printed as the
// limit beside the model's. Both rates come from the models' metadata
// "multiply_adds" (written by tools/sr_model_graph.py) and the median run.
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
// --video: the timed runs are the next frame of a still video instead: hr_prev
// is the model's own result of the first run as the inference step hands it
// on (8-bit levels), so that the temporal blend runs.
// Picture figures of the 8-bit result: the round trip (result area-reduced
// back to the input size, PSNR against the input; bicubic's beside it), and
// with --compare the PSNR between the two models' results.
// bench/profile_summary.py sums a written profile per node.
// --arena KEY=VALUE (e.g. initial_chunk_size_bytes=1610612736) gives the
// sessions an arena of the environment's own with these settings (the keys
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
#include <memory>
#include <stdexcept>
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

struct SessionSettings {
    int optLevel = ORT_ENABLE_ALL;
    int threads = 0;                                         // intra- and inter-op threads; 0: --threads
    std::vector<std::pair<std::string, std::string>> config; // session configuration entries
};

struct Options {
    std::string model;
    std::string compare;
    std::string reference;
    int runs = 5;
    int threads = static_cast<int>(std::thread::hardware_concurrency());
    std::string profilePrefix;
    bool arena = true;
    bool pattern = false;
    bool video = false; // hr_prev: the model's own first result (see the file's comment)
    std::string photo;
    std::string frame; // "mosaic" (photoMosaic) or "aloe" (photo_frame.h)
    std::string save;  // where to write the first model's 8-bit result
    SessionSettings settings, compareSettings;
    std::unordered_map<std::string, size_t> arenaConfig; // an arena of the environment's own
};

// KEY=VALUE split at the first '='; false without one.
bool keyValue(const char* arg, std::pair<std::string, std::string>& out)
{
    const char* eq = std::strchr(arg, '=');
    if (!eq)
        return false;
    out = {std::string(arg, eq), std::string(eq + 1)};
    return true;
}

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
        else if (a == "--reference" && hasValue)
            o.reference = argv[++i];
        else if (a == "--save" && hasValue)
            o.save = argv[++i];
        else if (a == "--opt-level" && hasValue)
            o.settings.optLevel = std::atoi(argv[++i]);
        else if (a == "--compare-opt-level" && hasValue)
            o.compareSettings.optLevel = std::atoi(argv[++i]);
        else if (a == "--compare-threads" && hasValue)
            o.compareSettings.threads = std::max(1, std::atoi(argv[++i]));
        else if ((a == "--config" || a == "--compare-config" || a == "--arena") && hasValue) {
            std::pair<std::string, std::string> kv;
            if (!keyValue(argv[++i], kv))
                return false;
            if (a == "--arena")
                o.arenaConfig[kv.first] = std::strtoull(kv.second.c_str(), nullptr, 10);
            else
                (a == "--config" ? o.settings : o.compareSettings).config.push_back(kv);
        } else if (a == "--frame" && hasValue &&
                   (std::strcmp(argv[i + 1], "mosaic") == 0 || std::strcmp(argv[i + 1], "aloe") == 0)) {
            o.frame = argv[++i];
        } else if (a == "--no-arena")
            o.arena = false;
        else if (a == "--pattern")
            o.pattern = true;
        else if (a == "--video")
            o.video = true;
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

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// One model's session with its inputs, run as the library runs it.
class Runner {
public:
    Runner(Ort::Env& env, const std::string& model, const Options& o, const SessionSettings& settings,
           const std::string& profilePrefix)
        : path_(model), video_(o.video)
    {
        Ort::SessionOptions so;
        so.SetGraphOptimizationLevel(static_cast<GraphOptimizationLevel>(settings.optLevel));
        const int threads = settings.threads > 0 ? settings.threads : o.threads;
        so.SetIntraOpNumThreads(threads);
        so.SetInterOpNumThreads(threads);
        so.AddConfigEntry("session.intra_op.allow_spinning", "0");
        so.AddConfigEntry("session.inter_op.allow_spinning", "0");
        if (!o.arena)
            so.DisableCpuMemArena();
        if (!o.pattern)
            so.DisableMemPattern();
        if (!o.arenaConfig.empty())
            so.AddConfigEntry("session.use_env_allocators", "1");
        if (!profilePrefix.empty())
            so.EnableProfiling(profilePrefix.c_str());
        for (const auto& [key, value] : settings.config)
            so.AddConfigEntry(key.c_str(), value.c_str());
        // LUMITRA_ORT_OPTIMIZED=FILE: the graph as the runtime rewrote it, saved.
        const char* optimized = std::getenv("LUMITRA_ORT_OPTIMIZED");
        if (optimized && profilePrefix == o.profilePrefix)
            so.SetOptimizedModelFilePath(optimized);

        const Clock::time_point t0 = Clock::now();
        session_ = Ort::Session(env, model.c_str(), so);
        createSeconds_ = secondsSince(t0);

        Ort::AllocatorWithDefaultOptions alloc;
        Ort::ModelMetadata meta = session_.GetModelMetadata();
        if (Ort::AllocatedStringPtr macs = meta.LookupCustomMetadataMapAllocated("multiply_adds", alloc))
            multiplyAdds_ = std::strtod(macs.get(), nullptr);
        const size_t nIn = session_.GetInputCount(), nOut = session_.GetOutputCount();
        std::vector<ONNXTensorElementDataType> inTypes;
        std::vector<std::vector<int64_t>> inShapes;
        for (size_t i = 0; i < nIn; ++i) {
            inNames_.push_back(session_.GetInputNameAllocated(i, alloc).get());
            const Ort::TypeInfo type = session_.GetInputTypeInfo(i);
            const auto info = type.GetTensorTypeAndShapeInfo();
            inTypes.push_back(info.GetElementType());
            inShapes.push_back(info.GetShape());
        }
        for (size_t j = 0; j < nOut; ++j)
            outNames_.push_back(session_.GetOutputNameAllocated(j, alloc).get());
        if (inShapes.empty() || inShapes[0].size() != 4)
            throw std::runtime_error(model + ": input 0 is not [1, H, W, 3]");
        const int h = static_cast<int>(inShapes[0][1]), w = static_cast<int>(inShapes[0][2]);

        input_ = inputPicture(o, cv::Size(w, h));
        cv::Mat lr, hr;
        cv::cvtColor(input_, lr, cv::COLOR_BGR2RGB);
        lr.convertTo(lr, CV_32FC3, 1.0 / 255.0);
        cv::resize(lr, hr, cv::Size(2 * w, 2 * h), 0, 0, cv::INTER_CUBIC);
        const std::vector<float> lrValues = valuesOf(lr), hrValues = valuesOf(hr);
        const std::vector<float> params = {-0.0646008f, 0.246852f, 0.188742f, 0.106114f, 0.303336f, 0.442709f};
        buffers_.resize(nIn);
        for (size_t i = 0; i < nIn; ++i) {
            const std::string& n = inNames_[i];
            std::vector<float> v = n.find("params") != std::string::npos         ? params
                                   : n.find("scene_change") != std::string::npos ? std::vector<float>{6.5f}
                                   : n.find("hr_prev") != std::string::npos      ? hrValues
                                                                                 : lrValues;
            size_t count = 1;
            for (int64_t d : inShapes[i])
                count *= static_cast<size_t>(d);
            v.resize(count, 0.0f);
            inputs_.push_back(tensorOf(buffers_[i], inTypes[i], inShapes[i], v));
        }
        std::printf("model %s\ninput %dx%d, %d threads, optimisation level %d, arena %s, memory pattern %s\n",
                    model.c_str(), w, h, threads, settings.optLevel, o.arena ? "on" : "off", o.pattern ? "on" : "off");
        std::printf("session creation: %.3f s, peak RSS so far %ld MB\n\n", createSeconds_, peakRssKb() / 1024);
    }

    // One run; its time goes to the first run or to the timed runs.
    double run()
    {
        std::vector<const char*> inPtrs, outPtrs;
        for (const auto& n : inNames_)
            inPtrs.push_back(n.c_str());
        for (const auto& n : outNames_)
            outPtrs.push_back(n.c_str());
        out_.clear(); // as the library's run does: no output outlives its run
        const Clock::time_point t0 = Clock::now();
        out_ = session_.Run(Ort::RunOptions{nullptr}, inPtrs.data(), inputs_.data(), inputs_.size(), outPtrs.data(),
                            outPtrs.size());
        const double s = secondsSince(t0);
        if (first_ < 0) {
            first_ = s;
            if (video_)
                continueVideo();
        } else {
            times_.push_back(s);
        }
        return s;
    }

    const std::vector<double>& times() const { return times_; }
    double multiplyAdds() const { return multiplyAdds_; }
    const cv::Mat& input() const { return input_; }

    // Median rate of multiply-adds in T/s, 0 when the model does not say.
    double rate() const { return multiplyAdds_ > 0 ? multiplyAdds_ / median(times_) / 1e12 : 0.0; }

    void report(const char* label) const
    {
        std::vector<double> t = times_;
        std::sort(t.begin(), t.end());
        std::printf("%s %s\n  first run %.3f s; runs 2..%zu: min %.3f s, median %.3f s, max %.3f s", label,
                    path_.c_str(), first_, t.size() + 1, t.front(), median(t), t.back());
        if (multiplyAdds_ > 0)
            std::printf("; %.0f G multiply-adds, %.2f T/s", multiplyAdds_ / 1e9, rate());
        std::printf("\n");
    }

    void endProfiling()
    {
        Ort::AllocatorWithDefaultOptions alloc;
        Ort::AllocatedStringPtr file = session_.EndProfilingAllocated(alloc);
        std::printf("profile: %s\n", file.get());
    }

    // Output 0 as an 8-bit BGR picture.
    cv::Mat picture() const
    {
        const auto info = out_.at(0).GetTensorTypeAndShapeInfo();
        const std::vector<int64_t> shape = info.GetShape();
        if (shape.size() != 4 || shape[3] != 3)
            throw std::runtime_error(path_ + ": output 0 is not [1, H, W, 3]");
        cv::Mat rgb(static_cast<int>(shape[1]), static_cast<int>(shape[2]), CV_32FC3);
        float* dst = rgb.ptr<float>();
        const size_t n = info.GetElementCount();
        if (info.GetElementType() == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16) {
            const auto* src = out_[0].GetTensorData<Ort::Float16_t>();
            for (size_t k = 0; k < n; ++k)
                dst[k] = src[k].ToFloat();
        } else {
            std::memcpy(dst, out_[0].GetTensorData<float>(), n * sizeof(float));
        }
        cv::Mat bgr;
        rgb.convertTo(rgb, CV_8UC3, 255.0);
        cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
        return bgr;
    }

private:
    std::string path_;
    Ort::Session session_{nullptr};
    double createSeconds_ = 0.0;
    double multiplyAdds_ = 0.0;
    std::vector<std::string> inNames_, outNames_;
    // hr_prev := this run's output as the next frame's inference step hands
    // it on (8-bit levels, as float16 or float32 0..1).
    void continueVideo()
    {
        if (std::none_of(inNames_.begin(), inNames_.end(),
                         [](const std::string& n) { return n.find("hr_prev") != std::string::npos; }))
            return; // not a model of the program's interface (the plain stack)
        const cv::Mat bgr = picture();
        cv::Mat rgb;
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        rgb.convertTo(rgb, CV_32FC3, 1.0 / 255.0);
        const std::vector<float> values = valuesOf(rgb);
        for (size_t i = 0; i < inNames_.size(); ++i) {
            if (inNames_[i].find("hr_prev") == std::string::npos)
                continue;
            Buffer& b = buffers_[i];
            if (!b.f16.empty() && b.f16.size() == values.size())
                for (size_t k = 0; k < values.size(); ++k)
                    b.f16[k] = Ort::Float16_t(values[k]);
            else if (b.f32.size() == values.size())
                b.f32 = values;
        }
    }

    bool video_ = false;
    std::vector<Buffer> buffers_;
    std::vector<Ort::Value> inputs_;
    std::vector<Ort::Value> out_;
    cv::Mat input_;
    double first_ = -1.0;
    std::vector<double> times_;
};

// Median over the rounds of a's run time over b's.
double pairedRatio(const Runner& a, const Runner& b)
{
    std::vector<double> r;
    for (size_t k = 0; k < a.times().size() && k < b.times().size(); ++k)
        r.push_back(a.times()[k] / b.times()[k]);
    return median(r);
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: lumitra_model_bench MODEL.onnx [--runs N] [--threads T] [--profile PREFIX]\n"
                     "                           [--reference PLAIN.onnx] [--compare OTHER.onnx]\n"
                     "                           [--opt-level L] [--config KEY=VALUE]... [--compare-opt-level L]\n"
                     "                           [--compare-config KEY=VALUE]... [--compare-threads T]\n"
                     "                           [--no-arena] [--pattern] [--arena KEY=VALUE]...\n"
                     "                           [--photo FILE | --frame mosaic|aloe] [--video] [--save RESULT.png]\n");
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
        Runner model(env, o.model, o, o.settings, o.profilePrefix);
        std::unique_ptr<Runner> compare, reference;
        if (!o.compare.empty())
            compare = std::make_unique<Runner>(env, o.compare, o, o.compareSettings, std::string());
        if (!o.reference.empty())
            reference = std::make_unique<Runner>(env, o.reference, o, SessionSettings(), std::string());
        for (int r = 0; r <= o.runs; ++r) {
            for (Runner* m : {&model, compare.get(), reference.get()})
                if (m)
                    m->run();
        }
        std::printf("peak RSS of the process: %ld MB\n", peakRssKb() / 1024);
        model.report("model");
        if (!o.profilePrefix.empty())
            model.endProfiling();
        if (compare) {
            compare->report("compared with");
            std::printf("  model / compared, median of the rounds: %.3f\n", pairedRatio(model, *compare));
        }
        if (reference) {
            reference->report("plain stack (the limit)");
            std::printf("  model / plain stack run time, median of the rounds: %.3f\n", pairedRatio(model, *reference));
            if (model.rate() > 0 && reference->rate() > 0)
                std::printf("  the model's convolutions at %.0f %% of the limit's rate; at that rate its "
                            "multiply-adds would take %.3f s\n",
                            100.0 * model.rate() / reference->rate(), model.multiplyAdds() / reference->rate() / 1e12);
        }

        const cv::Mat a = model.picture();
        if (!o.save.empty() && !cv::imwrite(o.save, a))
            std::fprintf(stderr, "model_bench: cannot write %s\n", o.save.c_str());
        cv::Mat bicubic;
        cv::resize(model.input(), bicubic, a.size(), 0, 0, cv::INTER_CUBIC);
        std::printf("\nround trip (x2, area back): %.2f dB (bicubic %.2f dB)\n",
                    photoframe::roundTripPsnr(a, model.input()), photoframe::roundTripPsnr(bicubic, model.input()));
        if (compare) {
            const cv::Mat b = compare->picture();
            std::printf("compared model's round trip: %.2f dB\n", photoframe::roundTripPsnr(b, compare->input()));
            if (b.size() == a.size()) {
                const cv::Scalar ma = cv::mean(a), mb = cv::mean(b);
                std::printf("PSNR between the two results: %.2f dB; mean levels first - second: "
                            "R %+.2f, G %+.2f, B %+.2f\n",
                            cv::PSNR(a, b, 255.0), ma[2] - mb[2], ma[1] - mb[1], ma[0] - mb[0]);
            } else
                std::printf("the two models differ in size: no comparison\n");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "model_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
