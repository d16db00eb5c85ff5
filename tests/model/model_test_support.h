// Shared helpers of the model tests: an ONNX Runtime session that takes and
// gives plain float vectors, the picture preparation the inference step does
// (RGB 0..1, area resize to the model size, truncating float16), and photos.
#pragma once

#include <onnxruntime_cxx_api.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace modeltest {

// LUMITRA_MODEL_DIR must be defined at compile time as a string literal. The path is joined by
// plain concatenation, so a trailing slash in that directory gives a double slash, which file
// opening accepts.
inline std::string shippedModelPath()
{
    return std::string(LUMITRA_MODEL_DIR) + "/lumitra_sr_x2.onnx";
}
// The name is given without its extension. These models sit in the "engine" subdirectory next to
// the shipped model.
inline std::string engineModelPath(const std::string& name)
{
    return std::string(LUMITRA_MODEL_DIR) + "/engine/" + name + ".onnx";
}
// Natural photos from Debian's opencv-doc package (scripts/setup.sh).
inline std::string photoPath(const std::string& name)
{
    return "/usr/share/doc/opencv-doc/examples/data/" + name;
}

// cv::imread returns an empty matrix both for a missing file and for one it cannot decode.
// Throwing instead of returning that empty matrix makes a test fail with the path in its message.
// On success the picture is 8-bit, three channels, in BGR order.
inline cv::Mat loadPhoto(const std::string& name)
{
    cv::Mat bgr = cv::imread(photoPath(name), cv::IMREAD_COLOR);
    if (bgr.empty())
        throw std::runtime_error("photo " + photoPath(name) + " is missing (scripts/setup.sh installs opencv-doc)");
    return bgr;
}

// float16 conversion as the program's inference step does it: truncation
// toward zero, NaN to 0, saturation at +-65504.
inline uint16_t toHalf(float x)
{
    // memcpy reads the float's bit pattern without breaking aliasing rules. The float exponent has
    // bias 127 and the half exponent has bias 15, so e - 112 rebiases it; 1.0f has e = 127 and
    // gives (15 << 10) = 0x3C00. Dropping the low 13 mantissa bits (f >> 13) is the truncation
    // toward zero.
    uint32_t b;
    std::memcpy(&b, &x, 4);
    const uint32_t s = b >> 31, e = (b >> 23) & 0xFF, f = b & 0x7FFFFF;
    // A NaN has e = 255 and fails the > 65504 comparison. Without this test it would reach the
    // normal-number branch and yield a finite half.
    if (std::isnan(x))
        return 0;
    // This also catches infinities. 0x7BFF and 0xFBFF are the largest finite halves, +-65504.
    if (std::fabs(x) > 65504.0f)
        return s ? 0xFBFF : 0x7BFF;
    if (e >= 113)
        return static_cast<uint16_t>((s << 15) | ((e - 112) << 10) | (f >> 13));
    // For e from 102 to 112 the result is a half subnormal of (f | 0x800000) >> (126 - e) steps of
    // 2^-24. For e = 112 the shift is 14: 0x800000 >> 14 = 512, and 512 * 2^-24 = 2^-15. At e =
    // 102 the shift of 24 always gives 0, so only a signed zero results.
    if (e >= 102)
        return static_cast<uint16_t>((s << 15) | ((f | 0x800000) >> (126 - e)));
    return static_cast<uint16_t>(s << 15);
}

// A half with exponent 31 (infinity or NaN) becomes 0, matching toHalf, which never produces one.
// Subnormals are f * 2^-24. Normal values are rebiased by +112 with the 10 mantissa bits widened
// to 23, which is exact; 0x3C00 gives (127 << 23) = 1.0f.
inline float fromHalf(uint16_t h)
{
    const uint32_t s = h >> 15, e = (h >> 10) & 0x1F, f = h & 0x3FF;
    if (e == 31)
        return 0.0f;
    float v;
    if (e == 0) {
        v = std::ldexp(static_cast<float>(f), -24);
    } else {
        const uint32_t b = ((e + 112) << 23) | (f << 13);
        std::memcpy(&v, &b, 4);
    }
    return s ? -v : v;
}

struct TensorDesc {
    std::string name;
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    std::vector<int64_t> shape;
    // The result is the product of the dimensions, so {1, 3, 270, 480} gives 388800 and an empty
    // (scalar) shape gives 1. Any negative, dynamic dimension makes the count 0.
    size_t count() const
    {
        size_t n = 1;
        for (int64_t d : shape)
            n *= static_cast<size_t>(d < 0 ? 0 : d);
        return n;
    }
};

// This is a function-local static, so one environment is created on the first call and shared by
// every Model's session.
inline Ort::Env& ortEnv()
{
    static Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "lumitra-model-tests");
    return env;
}

// One session. run() takes values by input name (an input without values
// gets zeros) and returns every output as floats; float16 goes through the
// truncating conversion above.
class Model {
public:
    // ortEnv() is called in the initializer, so the environment exists before the session. Names
    // come from allocated strings that live only until the end of each push_back statement, so
    // they are copied into std::string there. Inputs and outputs are kept in session order with
    // the shapes the model declares.
    explicit Model(const std::string& path, int threads = 8) : session_(ortEnv(), path.c_str(), options(threads))
    {
        Ort::AllocatorWithDefaultOptions alloc;
        for (size_t i = 0; i < session_.GetInputCount(); ++i) {
            Ort::TypeInfo info = session_.GetInputTypeInfo(i);
            auto t = info.GetTensorTypeAndShapeInfo();
            inputs_.push_back({session_.GetInputNameAllocated(i, alloc).get(), t.GetElementType(), t.GetShape()});
        }
        for (size_t i = 0; i < session_.GetOutputCount(); ++i) {
            Ort::TypeInfo info = session_.GetOutputTypeInfo(i);
            auto t = info.GetTensorTypeAndShapeInfo();
            outputs_.push_back({session_.GetOutputNameAllocated(i, alloc).get(), t.GetElementType(), t.GetShape()});
        }
    }

    const std::vector<TensorDesc>& inputs() const { return inputs_; }
    const std::vector<TensorDesc>& outputs() const { return outputs_; }

    // Values are matched by declared input name, and keys naming no input are ignored. f32 and f16
    // are sized up front and indexed by input, so the buffers the tensors wrap never move before
    // Session::Run. CreateTensor over a user buffer does not copy it.
    std::vector<std::vector<float>> run(const std::map<std::string, std::vector<float>>& values)
    {
        const Ort::MemoryInfo mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        std::vector<std::vector<float>> f32(inputs_.size());
        std::vector<std::vector<Ort::Float16_t>> f16(inputs_.size());
        std::vector<Ort::Value> in;
        std::vector<const char*> inNames, outNames;
        for (size_t i = 0; i < inputs_.size(); ++i) {
            const TensorDesc& d = inputs_[i];
            const size_t n = d.count();
            std::vector<float> v(n, 0.0f);
            auto it = values.find(d.name);
            if (it != values.end()) {
                if (it->second.size() != n)
                    throw std::runtime_error("wrong value count for input " + d.name);
                v = it->second;
            }
            // Any element type other than float16 is handed over as a float tensor.
            if (d.type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16) {
                f16[i].resize(n);
                for (size_t k = 0; k < n; ++k)
                    f16[i][k] = Ort::Float16_t::FromBits(toHalf(v[k]));
                in.push_back(Ort::Value::CreateTensor(mem, f16[i].data(), n, d.shape.data(), d.shape.size()));
            } else {
                f32[i] = std::move(v);
                in.push_back(Ort::Value::CreateTensor(mem, f32[i].data(), n, d.shape.data(), d.shape.size()));
            }
            inNames.push_back(d.name.c_str());
        }
        for (const TensorDesc& d : outputs_)
            outNames.push_back(d.name.c_str());
        // All outputs are requested in declared order, so result[k] belongs to outputs()[k].
        std::vector<Ort::Value> out = session_.Run(Ort::RunOptions{nullptr}, inNames.data(), in.data(), in.size(),
                                                   outNames.data(), outNames.size());
        std::vector<std::vector<float>> result;
        for (Ort::Value& o : out) {
            auto t = o.GetTensorTypeAndShapeInfo();
            const size_t n = t.GetElementCount();
            std::vector<float> v(n);
            // Float16 outputs go through fromHalf, so an infinite or NaN element comes back as 0.
            // Every other type is read as float.
            if (t.GetElementType() == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16) {
                const auto* p = o.GetTensorData<Ort::Float16_t>();
                for (size_t k = 0; k < n; ++k)
                    v[k] = fromHalf(p[k].val);
            } else {
                const float* p = o.GetTensorData<float>();
                std::copy(p, p + n, v.begin());
            }
            result.push_back(std::move(v));
        }
        return result;
    }

private:
    static Ort::SessionOptions options(int threads)
    {
        Ort::SessionOptions o;
        o.SetIntraOpNumThreads(threads);
        o.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
        o.DisableMemPattern(); // as the program's library runs its models
        return o;
    }

    Ort::Session session_;
    std::vector<TensorDesc> inputs_, outputs_;
};

// The values of a float matrix after the truncating float16 round trip.
inline std::vector<float> halfValues(const cv::Mat& m)
{
    // A non-continuous matrix is cloned so one pointer can walk all elements. The data must be
    // CV_32F. Values come out interleaved by pixel, so a 2x2 RGB matrix gives 12 floats.
    cv::Mat c = m.isContinuous() ? m : m.clone();
    const float* p = c.ptr<float>();
    std::vector<float> v(c.total() * c.channels());
    for (size_t k = 0; k < v.size(); ++k)
        v[k] = fromHalf(toHalf(p[k]));
    return v;
}

// A picture prepared as the inference step prepares it.
struct Prepared {
    cv::Mat rgb;                // RGB float 0..1 at the model input size
    std::vector<float> lr;      // lr_curr values (float16-truncated)
    std::vector<float> hrReset; // hr_prev of a reset call: bicubic x2, truncated
};

// Scaling to 0..1 comes before the resize, so area averaging is done in float rather than in 8
// bits. hrReset is upscaled from the already resized p.rgb, not from the photo. INTER_CUBIC can
// ring slightly outside 0..1, and nothing here clamps it.
inline Prepared prepare(const cv::Mat& bgr, int width, int height, int outWidth, int outHeight)
{
    Prepared p;
    cv::Mat rgb, f;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    rgb.convertTo(f, CV_32FC3, 1.0 / 255.0, 0.0);
    cv::resize(f, p.rgb, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    p.lr = halfValues(p.rgb);
    cv::Mat up;
    cv::resize(p.rgb, up, cv::Size(outWidth, outHeight), 0, 0, cv::INTER_CUBIC);
    p.hrReset = halfValues(up);
    return p;
}

// The next frame's hr_prev as the step hands it on: the 8-bit result.
inline std::vector<float> quantisedResult(const std::vector<float>& out)
{
    std::vector<float> v(out.size());
    for (size_t k = 0; k < out.size(); ++k)
        v[k] = fromHalf(toHalf(cv::saturate_cast<uchar>(out[k] * 255.0f) / 255.0f));
    return v;
}

// v must hold width * height * 3 floats in pixel order. The clone gives the Mat its own data, so
// it outlives v. The const_cast is only for the Mat constructor, and nothing writes through it.
inline cv::Mat toMat(const std::vector<float>& v, int width, int height)
{
    return cv::Mat(height, width, CV_32FC3, const_cast<float*>(v.data())).clone();
}

// convertTo rounds and saturates, so values outside 0..1 clip to 0 or 255.
inline cv::Mat to8bit(const cv::Mat& rgbFloat)
{
    cv::Mat u;
    rgbFloat.convertTo(u, CV_8UC3, 255.0);
    return u;
}

// Each call returns a fresh vector of six fixed floats, so a caller may change its copy.
inline std::vector<float> defaultParams()
{
    return {-0.0646008f, 0.246852f, 0.188742f, 0.106114f, 0.303336f, 0.442709f};
}

} // namespace modeltest
