// Binding the model's tensors once per job, and one inference step per
// picture: BGR 8-bit in, model in float16/float32, BGR 8-bit out.
#include "super_resolver.h"

#include "half_float.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

using Binding = SuperResolver::Binding;

constexpr int kModelParamCount = 6;
// Largest tensor the step accepts (elements); far above any real model.
constexpr int64_t kMaxElements = int64_t(1) << 31;
constexpr int kMaxSide = 1 << 16;

std::string tensorName(const SrTensorInfo& info)
{
    return std::string(info.name, strnlen(info.name, sizeof info.name));
}

[[noreturn]] void refuse(const std::string& what)
{
    throw std::runtime_error("Unsupported model: " + what);
}

// Number of elements of a tensor (1 for rank 0); refuses absurd shapes so
// that no product overflows.
size_t elementCount(const SrTensorInfo& info)
{
    const int64_t rank = info.rank;
    // A description holds at most 8 dimensions; the library refuses models
    // with more.
    if (rank < 0 || rank > 8)
        refuse("tensor \"" + tensorName(info) + "\" has more dimensions than its description shows");
    int64_t n = 1;
    for (int64_t d = 0; d < rank; ++d) {
        const int64_t dim = info.shape[d];
        if (dim < 0)
            refuse("tensor \"" + tensorName(info) + "\" has a negative dimension");
        if (dim != 0 && n > kMaxElements / dim)
            refuse("tensor \"" + tensorName(info) + "\" is too large");
        n *= dim;
    }
    if (n > kMaxElements)
        refuse("tensor \"" + tensorName(info) + "\" is too large");
    return static_cast<size_t>(n);
}

// Height and width of a [batch, height, width, 3] picture tensor.
void pictureSize(const SrTensorInfo& info, const char* what, int& width, int& height)
{
    if (info.rank < 3 || info.shape[1] < 1 || info.shape[2] < 1 || info.shape[1] > kMaxSide ||
        info.shape[2] > kMaxSide || (info.rank >= 4 && info.shape[3] != 3))
        refuse(std::string(what) + " must be a picture of static size [batch, height, width, 3]");
    height = static_cast<int>(info.shape[1]);
    width = static_cast<int>(info.shape[2]);
}

// An image input, when the model has it, holds exactly `want` values.
void requireElements(const Binding& b, int index, size_t want, const char* role)
{
    if (index < 0)
        return;
    const SrTensorInfo& info = b.inputInfos[size_t(index)];
    const size_t have = elementCount(info);
    if (have != want)
        refuse(std::string("input \"") + tensorName(info) + "\" (" + role + ") holds " + std::to_string(have) +
               " values, the step writes " + std::to_string(want));
}

bool isHalfInput(const Binding& b, int index)
{
    return b.inputInfos[static_cast<size_t>(index)].element_type == SR_ELEMENT_FLOAT16;
}

void writeConstant(Binding& b, int index, size_t element, float value)
{
    const size_t i = static_cast<size_t>(index);
    if (isHalfInput(b, index))
        b.inputHalf[i][element] = halffloat::fromFloat(value);
    else
        b.inputFloat[i][element] = value;
}

// float16 of v * (1/255) for every 8-bit value v, exactly as the float
// conversion of the 8-bit picture gives it.
const std::array<uint16_t, 256>& byteToHalfTable()
{
    static const std::array<uint16_t, 256> table = [] {
        cv::Mat ramp(1, 256, CV_8UC1);
        for (int v = 0; v < 256; ++v)
            ramp.at<uint8_t>(0, v) = static_cast<uint8_t>(v);
        cv::Mat f;
        ramp.convertTo(f, CV_32F, 1.0 / 255.0);
        std::array<uint16_t, 256> t{};
        halffloat::fromFloats(f.ptr<float>(), t.data(), t.size());
        return t;
    }();
    return table;
}

// A tensor's buffer, zero-filled, in its element type: float16 or float32.
void allocate(const SrTensorInfo& info, std::vector<uint16_t>& half, std::vector<float>& floats)
{
    const size_t n = elementCount(info);
    if (info.element_type == SR_ELEMENT_FLOAT16)
        half.assign(n, 0);
    else
        floats.assign(n, 0.0f);
}

void* bufferOf(const SrTensorInfo& info, std::vector<uint16_t>& half, std::vector<float>& floats)
{
    return info.element_type == SR_ELEMENT_FLOAT16 ? static_cast<void*>(half.data())
                                                   : static_cast<void*>(floats.data());
}

// Points the run's inputs at the binding's own buffers.
void bindInputs(Binding& b)
{
    for (size_t i = 0; i < b.inputCount; ++i)
        b.inputPtrs[i] = bufferOf(b.inputInfos[i], b.inputHalf[i], b.inputFloat[i]);
}

// The sizes of the model's pictures and the number of its tensors.
void readShapes(Binding& b, SrSession* session)
{
    SrTensorInfo in0{};
    SrTensorInfo out0{};
    sr_get_input_info(session, 0, &in0);
    sr_get_output_info(session, 0, &out0);

    b.inputCount = sr_get_input_count(session);
    b.outputCount = sr_get_output_count(session);
    if (b.inputCount == 0)
        refuse("it has no inputs");
    if (b.outputCount == 0)
        refuse("it has no outputs");
    pictureSize(in0, "input 0", b.inputWidth, b.inputHeight);
    pictureSize(out0, "output 0", b.outputWidth, b.outputHeight);
    b.inputElements = size_t(b.inputWidth) * size_t(b.inputHeight) * 3u;
    b.outputElements = size_t(b.outputWidth) * size_t(b.outputHeight) * 3u;

    b.inputInfos.assign(b.inputCount, SrTensorInfo{});
    b.inputHalf.resize(b.inputCount);
    b.inputFloat.resize(b.inputCount);
    b.inputPtrs.assign(b.inputCount, nullptr);
    b.outputInfos.assign(b.outputCount, SrTensorInfo{});
    b.outputHalf.resize(b.outputCount);
    b.outputFloat.resize(b.outputCount);
    b.outputPtrs.assign(b.outputCount, nullptr);
}

// Each input's role, found by name, and its buffer.
void bindInputTensors(Binding& b, SrSession* session)
{
    for (size_t i = 0; i < b.inputCount; ++i) {
        SrTensorInfo& info = b.inputInfos[i];
        sr_get_input_info(session, i, &info);

        const std::string name = tensorName(info);
        const int index = static_cast<int>(i);
        bool picture = true;
        if (name.find("params") != std::string::npos) {
            b.paramsIndex = index;
            picture = false;
        } else if (name.find("scene_change") != std::string::npos) {
            b.sceneChangeIndex = index;
            picture = false;
        } else if (name.find("lr_curr") != std::string::npos)
            b.lrCurrIndex = index;
        else if (name.find("lr_prev") != std::string::npos)
            b.lrPrevIndex = index;
        else if (name.find("hr_prev") != std::string::npos)
            b.hrPrevIndex = index;
        else
            picture = false;
        // A float16 picture input is read where the step keeps the picture,
        // so it needs no buffer of its own (at a 4K output the three would
        // take 75 MB for nothing).
        if (!picture || info.element_type != SR_ELEMENT_FLOAT16)
            allocate(info, b.inputHalf[i], b.inputFloat[i]);
    }
}

void bindOutputTensors(Binding& b, SrSession* session)
{
    for (size_t j = 0; j < b.outputCount; ++j) {
        SrTensorInfo& info = b.outputInfos[j];
        sr_get_output_info(session, j, &info);
        allocate(info, b.outputHalf[j], b.outputFloat[j]);
    }
}

// Every buffer the step writes or reads must be exactly as large as the
// model's recorded shape, or the run would read or write past it.
void checkShapes(const Binding& b)
{
    requireElements(b, b.lrCurrIndex, b.inputElements, "current frame");
    requireElements(b, b.lrPrevIndex, b.inputElements, "previous frame");
    requireElements(b, b.hrPrevIndex, b.outputElements, "previous result");
    auto inputSize = [&](int index) { return elementCount(b.inputInfos[size_t(index)]); };
    if (b.paramsIndex >= 0 && inputSize(b.paramsIndex) < size_t(kModelParamCount))
        refuse("input \"" + tensorName(b.inputInfos[size_t(b.paramsIndex)]) + "\" holds " +
               std::to_string(inputSize(b.paramsIndex)) + " values, the step writes " +
               std::to_string(kModelParamCount));
    if (b.sceneChangeIndex >= 0 && inputSize(b.sceneChangeIndex) < 1)
        refuse("input \"" + tensorName(b.inputInfos[size_t(b.sceneChangeIndex)]) + "\" holds no value");
    if (elementCount(b.outputInfos[0]) != b.outputElements)
        refuse("output 0 holds " + std::to_string(elementCount(b.outputInfos[0])) + " values, the step reads " +
               std::to_string(b.outputElements));
}

// The job's constants: written once, the same for every picture.
void writeConstants(Binding& b, const SuperResolver::Settings& settings)
{
    if (b.paramsIndex >= 0) {
        for (int k = 0; k < kModelParamCount; ++k) {
            const float v = settings.modelParams.size() > size_t(k) ? settings.modelParams[size_t(k)] : 0.0f;
            writeConstant(b, b.paramsIndex, size_t(k), v);
        }
    }
    if (b.sceneChangeIndex >= 0)
        writeConstant(b, b.sceneChangeIndex, 0, settings.sceneChangeValue);
}

// A previous state that does not fit the model is refused before anything
// is written.
void requirePreviousState(const Binding& b, bool reset, const std::vector<uint16_t>& prevLR,
                          const std::vector<uint16_t>& prevHR)
{
    if (!reset && prevLR.size() != b.inputElements)
        throw std::runtime_error("Inference step: the previous frame's state is missing");
    if (!reset && !prevHR.empty() && prevHR.size() != b.outputElements)
        throw std::runtime_error("Inference step: the previous result does not fit the model");
}

// dst = src * scale in the given type (as cv::Mat::convertTo), in bands of
// rows on all cores; dst keeps its buffer when it already has the size.
void convertRows(const cv::Mat& src, cv::Mat& dst, int type, double scale)
{
    dst.create(src.rows, src.cols, type);
    cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range& rows) {
        cv::Mat out = dst.rowRange(rows.start, rows.end);
        src.rowRange(rows.start, rows.end).convertTo(out, type, scale);
    });
}

// A picture brought to the model's input size.
// Reduction keeps every pixel's share of the picture (area averaging);
// enlargement interpolates (Lanczos): area averaging would repeat each pixel,
// and the network would then enlarge the blocks.
void reduceToModelInput(const cv::Mat& picture, cv::Mat& resized, const cv::Size& size)
{
    cv::resize(picture, resized, size, 0, 0, cv::INTER_AREA);
}

void enlargeToModelInput(const cv::Mat& picture, cv::Mat& resized, const cv::Size& size)
{
    cv::resize(picture, resized, size, 0, 0, cv::INTER_LANCZOS4);
}

// The picture as RGB in 0..1 at the model's input size. A picture of that
// size has its channels swapped in 8 bits and is converted once. A larger
// one is reduced in 8 bits first, so a large source is never copied whole
// into floats (a 20000x20000 image would take 4.8 GB), and then goes the same
// way. A picture smaller than the model input on a side is converted first
// and enlarged in floats, keeping the in-between values, and swapped after; a
// side of it that is larger is reduced first, in 8 bits. The swap and the
// conversion work on each value alone, so either order gives the same values.
//
// The pictures are kept per thread from one call to the next: a video job
// reuses them instead of asking the system for fresh pages for every frame.
// The result stays valid until the next call on the same thread.
const cv::Mat& toModelInput(const cv::Mat& bgr, const cv::Size& inputSize)
{
    thread_local cv::Mat bgrF;
    thread_local cv::Mat lrBgr8;
    thread_local cv::Mat lrRgb8;
    thread_local cv::Mat lrBgrF;
    thread_local cv::Mat lrF;
    if (bgr.size() == inputSize) {
        cv::cvtColor(bgr, lrRgb8, cv::COLOR_BGR2RGB);
        convertRows(lrRgb8, lrF, CV_32FC3, 1.0 / 255.0);
    } else if (bgr.cols >= inputSize.width && bgr.rows >= inputSize.height) {
        reduceToModelInput(bgr, lrBgr8, inputSize);
        cv::cvtColor(lrBgr8, lrRgb8, cv::COLOR_BGR2RGB);
        convertRows(lrRgb8, lrF, CV_32FC3, 1.0 / 255.0);
    } else {
        const cv::Mat* small = &bgr;
        if (bgr.cols > inputSize.width || bgr.rows > inputSize.height) {
            reduceToModelInput(bgr, lrBgr8,
                               cv::Size(std::min(bgr.cols, inputSize.width), std::min(bgr.rows, inputSize.height)));
            small = &lrBgr8;
        }
        convertRows(*small, bgrF, CV_32FC3, 1.0 / 255.0);
        enlargeToModelInput(bgrF, lrBgrF, inputSize);
        cv::cvtColor(lrBgrF, lrF, cv::COLOR_BGR2RGB);
    }
    return lrF;
}

// The buffer of a state vector for this call's new state: taken over from
// the caller unless the call still reads that vector as previous state.
std::vector<uint16_t> takeBuffer(std::vector<uint16_t>& state, bool stillRead)
{
    std::vector<uint16_t> buffer;
    if (!stillRead)
        buffer.swap(state);
    return buffer;
}

// The first frame's stand-in for the previous result: the model input
// enlarged bicubically to the output size, as float16.
std::vector<uint16_t> bicubicUpscale(const Binding& b, const cv::Mat& lrF)
{
    cv::Mat hrF;
    cv::resize(lrF, hrF, cv::Size(b.outputWidth, b.outputHeight), 0, 0, cv::INTER_CUBIC);
    if (!hrF.isContinuous())
        hrF = hrF.clone();
    std::vector<uint16_t> hr(b.outputElements);
    halffloat::fromFloats(hrF.ptr<float>(), hr.data(), b.outputElements);
    return hr;
}

// The three picture inputs: the current frame, the previous frame and the
// previous result. A float16 input reads the picture where it lies (the run
// only reads its inputs); a float32 one gets a converted copy. The run is
// pointed at the buffers, which may have been replaced since the last frame.
void feedPictures(Binding& b, const std::vector<uint16_t>& current, const std::vector<uint16_t>& previous,
                  const std::vector<uint16_t>& previousResult)
{
    const std::vector<uint16_t>* const pictures[3] = {&current, &previous, &previousResult};
    const int feedIndex[3] = {b.lrCurrIndex, b.lrPrevIndex, b.hrPrevIndex};
    for (int k = 0; k < 3; ++k) {
        if (feedIndex[k] >= 0 && !isHalfInput(b, feedIndex[k])) {
            std::vector<float>& input = b.inputFloat[size_t(feedIndex[k])];
            input.resize(pictures[k]->size());
            halffloat::toFloats(pictures[k]->data(), input.data(), pictures[k]->size());
        }
    }
    bindInputs(b);
    for (int k = 0; k < 3; ++k) {
        if (feedIndex[k] >= 0 && isHalfInput(b, feedIndex[k]))
            b.inputPtrs[size_t(feedIndex[k])] = const_cast<uint16_t*>(pictures[k]->data());
    }
}

void runModel(Binding& b, SrSession* session)
{
    char err[512] = {};
    const int status =
        sr_run(session, b.inputPtrs.data(), b.inputCount, b.outputPtrs.data(), b.outputCount, err, sizeof err);
    // The binding never keeps pointers into the caller's pictures.
    bindInputs(b);
    if (status != 0)
        throw std::runtime_error(std::string(err, strnlen(err, sizeof err)));
}

// Output 0 of the last run (RGB, float16 or float32) as the 8-bit BGR result
// and as the float16 form of that 8-bit picture, row by row on all cores.
// Each value goes the same way as through a whole float picture: to float,
// times 255 rounded and saturated to 8 bits (cv::Mat::convertTo), channels
// swapped, and the 8-bit value read back as float16 through the table.
void modelOutput(const Binding& b, cv::Mat& result, std::vector<uint16_t>& hrHalf)
{
    const int width = b.outputWidth;
    const size_t rowElements = size_t(width) * 3u;
    const auto& toHalf = byteToHalfTable();
    cv::parallel_for_(cv::Range(0, b.outputHeight), [&](const cv::Range& rows) {
        cv::Mat rowF(1, width, CV_32FC3);
        cv::Mat row8(1, width, CV_8UC3);
        for (int y = rows.start; y < rows.end; ++y) {
            const size_t offset = size_t(y) * rowElements;
            if (b.outputIsHalf)
                halffloat::toFloats(b.outputHalf[0].data() + offset, rowF.ptr<float>(), rowElements);
            else
                std::memcpy(rowF.ptr<float>(), b.outputFloat[0].data() + offset, rowElements * sizeof(float));
            rowF.convertTo(row8, CV_8UC3, 255.0);
            cv::Mat out = result.row(y);
            cv::cvtColor(row8, out, cv::COLOR_RGB2BGR);
            const uint8_t* px = row8.ptr<uint8_t>();
            uint16_t* hr = hrHalf.data() + offset;
            for (size_t k = 0; k < rowElements; ++k)
                hr[k] = toHalf[px[k]];
        }
    });
}

// The same with the luminance of the 8-bit output denoised.
void denoisedModelOutput(const Binding& b, cv::Mat& result, std::vector<uint16_t>& hrHalf)
{
    // The model's output as floats, height x width x RGB.
    cv::Mat outF(b.outputHeight, b.outputWidth, CV_32FC3);
    if (b.outputIsHalf)
        halffloat::toFloats(b.outputHalf[0].data(), outF.ptr<float>(), b.outputElements);
    else
        std::memcpy(outF.ptr<float>(), b.outputFloat[0].data(), b.outputElements * sizeof(float));

    // Denoise the luminance only.
    cv::Mat out8;
    outF.convertTo(out8, CV_8UC3, 255.0);
    cv::Mat yuv;
    cv::cvtColor(out8, yuv, cv::COLOR_RGB2YUV);
    cv::Mat y;
    cv::extractChannel(yuv, y, 0);
    cv::Mat yDenoised;
    cv::fastNlMeansDenoising(y, yDenoised, 6.0f, 7, 21);
    cv::Mat yuvDenoised = yuv.clone();
    cv::insertChannel(yDenoised, yuvDenoised, 0);
    cv::Mat resultRgb;
    cv::cvtColor(yuvDenoised, resultRgb, cv::COLOR_YUV2RGB);

    // The 8-bit BGR result (the denoised 8-bit values taken to 0..1 and back
    // give the same bytes, so they are used as they are).
    cv::cvtColor(resultRgb, result, cv::COLOR_RGB2BGR);

    // The next frame's previous result is this frame's final 8-bit picture
    // (its RGB form holds the same bytes as the BGR result converted back).
    const auto& toHalf = byteToHalfTable();
    const uint8_t* px = resultRgb.ptr<uint8_t>();
    for (size_t k = 0; k < b.outputElements; ++k)
        hrHalf[k] = toHalf[px[k]];
}

} // namespace

SuperResolver::SuperResolver(SrSession* model, const Settings& settings) : session(model), denoise(settings.denoise)
{
    readShapes(b, model);
    bindInputTensors(b, model);
    bindOutputTensors(b, model);
    checkShapes(b);
    writeConstants(b, settings);
    bindInputs(b);
    for (size_t j = 0; j < b.outputCount; ++j)
        b.outputPtrs[j] = bufferOf(b.outputInfos[j], b.outputHalf[j], b.outputFloat[j]);
    b.inputIsHalf = b.lrCurrIndex < 0 || isHalfInput(b, b.lrCurrIndex);
    b.outputIsHalf = b.outputInfos[0].element_type == SR_ELEMENT_FLOAT16;
}

cv::Size SuperResolver::inputSize(SrSession* session)
{
    SrTensorInfo in0{};
    if (sr_get_input_info(session, 0, &in0) != 0)
        return cv::Size();
    try {
        cv::Size size;
        pictureSize(in0, "input 0", size.width, size.height);
        return size;
    } catch (const std::runtime_error&) {
        return cv::Size(); // binding the model refuses it, with the reason
    }
}

cv::Mat SuperResolver::run(const cv::Mat& bgr, bool reset, const std::vector<uint16_t>& prevLR,
                           const std::vector<uint16_t>& prevHR, std::vector<uint16_t>& curLR,
                           std::vector<uint16_t>& curHR)
{
    requirePreviousState(b, reset, prevLR, prevHR);

    // Model input: the current frame as float16, in the caller's state
    // buffer when it has one of the right size.
    const cv::Mat& lrF = toModelInput(bgr, cv::Size(b.inputWidth, b.inputHeight));
    std::vector<uint16_t> lrHalf = takeBuffer(curLR, &curLR == &prevLR || &curLR == &prevHR);
    lrHalf.resize(b.inputElements);
    halffloat::fromFloats(lrF.ptr<float>(), lrHalf.data(), b.inputElements);
    const bool noPreviousResult = reset || prevHR.empty();
    const std::vector<uint16_t> hrBicubic = noPreviousResult ? bicubicUpscale(b, lrF) : std::vector<uint16_t>();
    feedPictures(b, lrHalf, reset ? lrHalf : prevLR, noPreviousResult ? hrBicubic : prevHR);

    runModel(b, session);

    // Model output. The run has read the previous result, so a caller that
    // keeps one buffer for the previous and the next result (curHR is
    // prevHR) has it written over here: one picture of state instead of two.
    std::vector<uint16_t> hrHalf = takeBuffer(curHR, &curHR == &prevLR);
    hrHalf.resize(b.outputElements);
    cv::Mat result(b.outputHeight, b.outputWidth, CV_8UC3);
    if (denoise)
        denoisedModelOutput(b, result, hrHalf);
    else
        modelOutput(b, result, hrHalf);

    curLR = std::move(lrHalf);
    curHR = std::move(hrHalf);
    return result;
}

uint64_t SuperResolver::stepMemory(SrSession* session)
{
    uint64_t bytes = 0;
    const auto add = [&bytes](const SrTensorInfo& info) {
        bytes += uint64_t(elementCount(info)) * (info.element_type == SR_ELEMENT_FLOAT16 ? 2u : 4u);
    };
    try {
        SrTensorInfo info{};
        for (size_t i = 0; sr_get_input_info(session, i, &info) == 0; ++i)
            add(info);
        for (size_t j = 0; sr_get_output_info(session, j, &info) == 0; ++j)
            add(info);
    } catch (const std::runtime_error&) {
        return 0; // binding the model refuses it, with the reason
    }
    // The binding's buffers, and the step's float copies and float16 state
    // of the picture and the result beside them.
    return 2 * bytes;
}
