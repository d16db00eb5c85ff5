// Binding the model's tensors once per job, and one inference step per
// picture: BGR 8-bit in, model in float16/float32, BGR 8-bit out.
#include "half_float.h"
#include "sr_worker.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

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
void requireElements(const SRWorker::SRContext& c, int index, size_t want, const char* role)
{
    if (index < 0)
        return;
    const SrTensorInfo& info = c.inputInfos[size_t(index)];
    const size_t have = elementCount(info);
    if (have != want)
        refuse(std::string("input \"") + tensorName(info) + "\" (" + role + ") holds " + std::to_string(have) +
               " values, the step writes " + std::to_string(want));
}

bool isHalfInput(const SRWorker::SRContext& c, int index)
{
    return c.inputInfos[static_cast<size_t>(index)].element_type == SR_ELEMENT_FLOAT16;
}

// Writes float16 values into a float32 image input as floats. The buffer
// sizes were checked when the model was bound.
void setFloatInput(SRWorker::SRContext& c, int index, const std::vector<uint16_t>& values)
{
    std::vector<float>& input = c.inputFloat[static_cast<size_t>(index)];
    input.resize(values.size());
    halffloat::toFloats(values.data(), input.data(), values.size());
}

void writeConstant(SRWorker::SRContext& c, int index, size_t element, float value)
{
    const size_t i = static_cast<size_t>(index);
    if (isHalfInput(c, index))
        c.inputHalf[i][element] = SRWorker::FloatToHalf(value);
    else
        c.inputFloat[i][element] = value;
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

// Points the run's inputs at the context's own buffers.
void bindInputs(SRWorker::SRContext& c)
{
    for (size_t i = 0; i < c.inputCount; ++i)
        c.inputPtrs[i] = bufferOf(c.inputInfos[i], c.inputHalf[i], c.inputFloat[i]);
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

// Output 0 of the last run (RGB, float16 or float32) as the 8-bit BGR result
// and as the float16 form of that 8-bit picture, row by row on all cores.
// Each value goes the same way as through a whole float picture: to float,
// times 255 rounded and saturated to 8 bits (cv::Mat::convertTo), channels
// swapped, and the 8-bit value read back as float16 through the table.
void outputRowsTo8Bit(const SRWorker::SRContext& c, cv::Mat& result, std::vector<uint16_t>& hrHalf)
{
    const int width = c.outputWidth;
    const size_t rowElements = size_t(width) * 3u;
    const auto& toHalf = byteToHalfTable();
    cv::parallel_for_(cv::Range(0, c.outputHeight), [&](const cv::Range& rows) {
        cv::Mat rowF(1, width, CV_32FC3);
        cv::Mat row8(1, width, CV_8UC3);
        for (int y = rows.start; y < rows.end; ++y) {
            const size_t offset = size_t(y) * rowElements;
            if (c.outputIsHalf)
                halffloat::toFloats(c.outputHalf[0].data() + offset, rowF.ptr<float>(), rowElements);
            else
                std::memcpy(rowF.ptr<float>(), c.outputFloat[0].data() + offset, rowElements * sizeof(float));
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

} // namespace

SRWorker::SRContextPtr SRWorker::createContext(SrSession* session)
{
    SRContextPtr ctx(new SRContext());
    SRContext& c = *ctx;

    SrTensorInfo in0{};
    SrTensorInfo out0{};
    sr_get_input_info(session, 0, &in0);
    sr_get_output_info(session, 0, &out0);

    c.inputCount = sr_get_input_count(session);
    c.outputCount = sr_get_output_count(session);
    if (c.inputCount == 0)
        refuse("it has no inputs");
    if (c.outputCount == 0)
        refuse("it has no outputs");
    pictureSize(in0, "input 0", c.inputWidth, c.inputHeight);
    pictureSize(out0, "output 0", c.outputWidth, c.outputHeight);

    c.inputInfos.assign(c.inputCount, SrTensorInfo{});
    c.inputHalf.resize(c.inputCount);
    c.inputFloat.resize(c.inputCount);
    c.inputPtrs.assign(c.inputCount, nullptr);
    c.outputInfos.assign(c.outputCount, SrTensorInfo{});
    c.outputHalf.resize(c.outputCount);
    c.outputFloat.resize(c.outputCount);
    c.outputPtrs.assign(c.outputCount, nullptr);

    for (size_t i = 0; i < c.inputCount; ++i) {
        SrTensorInfo& info = c.inputInfos[i];
        sr_get_input_info(session, i, &info);

        const std::string name = tensorName(info);
        const int index = static_cast<int>(i);
        bool picture = true;
        if (name.find("params") != std::string::npos) {
            c.paramsIndex = index;
            picture = false;
        } else if (name.find("scene_change") != std::string::npos) {
            c.sceneChangeIndex = index;
            picture = false;
        } else if (name.find("lr_curr") != std::string::npos)
            c.lrCurrIndex = index;
        else if (name.find("lr_prev") != std::string::npos)
            c.lrPrevIndex = index;
        else if (name.find("hr_prev") != std::string::npos)
            c.hrPrevIndex = index;
        else
            picture = false;
        // A float16 picture input is read where the step keeps the picture,
        // so it needs no buffer of its own (at a 4K output the three would
        // take 75 MB for nothing).
        if (!picture || info.element_type != SR_ELEMENT_FLOAT16)
            allocate(info, c.inputHalf[i], c.inputFloat[i]);
    }

    for (size_t j = 0; j < c.outputCount; ++j) {
        SrTensorInfo& info = c.outputInfos[j];
        sr_get_output_info(session, j, &info);
        allocate(info, c.outputHalf[j], c.outputFloat[j]);
    }

    c.inputElements = size_t(c.inputWidth) * size_t(c.inputHeight) * 3u;
    c.outputElements = size_t(c.outputWidth) * size_t(c.outputHeight) * 3u;

    // Every buffer the step writes or reads must be exactly as large as the
    // model's recorded shape, or the run would read or write past it.
    auto inputSize = [&](int index) { return elementCount(c.inputInfos[size_t(index)]); };
    requireElements(c, c.lrCurrIndex, c.inputElements, "current frame");
    requireElements(c, c.lrPrevIndex, c.inputElements, "previous frame");
    requireElements(c, c.hrPrevIndex, c.outputElements, "previous result");
    if (c.paramsIndex >= 0 && inputSize(c.paramsIndex) < size_t(kModelParamCount))
        refuse("input \"" + tensorName(c.inputInfos[size_t(c.paramsIndex)]) + "\" holds " +
               std::to_string(inputSize(c.paramsIndex)) + " values, the step writes " +
               std::to_string(kModelParamCount));
    if (c.sceneChangeIndex >= 0 && inputSize(c.sceneChangeIndex) < 1)
        refuse("input \"" + tensorName(c.inputInfos[size_t(c.sceneChangeIndex)]) + "\" holds no value");
    if (elementCount(c.outputInfos[0]) != c.outputElements)
        refuse("output 0 holds " + std::to_string(elementCount(c.outputInfos[0])) + " values, the step reads " +
               std::to_string(c.outputElements));

    if (c.paramsIndex >= 0) {
        for (int k = 0; k < kModelParamCount; ++k) {
            const float v = job.modelParams.size() > k ? job.modelParams[k] : 0.0f;
            writeConstant(c, c.paramsIndex, size_t(k), v);
        }
    }
    if (c.sceneChangeIndex >= 0)
        writeConstant(c, c.sceneChangeIndex, 0, job.sceneChangeValue);

    bindInputs(c);
    for (size_t j = 0; j < c.outputCount; ++j)
        c.outputPtrs[j] = bufferOf(c.outputInfos[j], c.outputHalf[j], c.outputFloat[j]);

    c.inputIsHalf = c.lrCurrIndex < 0 || isHalfInput(c, c.lrCurrIndex);
    c.outputIsHalf = c.outputInfos[0].element_type == SR_ELEMENT_FLOAT16;
    return ctx;
}

cv::Mat SRWorker::superResolve(SRContext& c, SrSession* session, const cv::Mat& bgr, bool reset,
                               const std::vector<uint16_t>& prevLR, const std::vector<uint16_t>& prevHR,
                               std::vector<uint16_t>& curLR, std::vector<uint16_t>& curHR)
{
    if (!reset && prevLR.size() != c.inputElements)
        throw std::runtime_error("Inference step: the previous frame's state is missing");
    if (!reset && !prevHR.empty() && prevHR.size() != c.outputElements)
        throw std::runtime_error("Inference step: the previous result does not fit the model");

    // Large intermediate pictures are kept per thread from one frame to the
    // next: a video job reuses them instead of asking the system for fresh
    // pages for every frame.
    thread_local cv::Mat bgrF;
    thread_local cv::Mat lrBgr8;
    thread_local cv::Mat lrRgb8;
    thread_local cv::Mat lrBgrF;
    thread_local cv::Mat lrF;

    // The picture as RGB in 0..1 at the model's input size. A picture of
    // that size has its channels swapped in 8 bits and is converted once. A
    // larger one is reduced by area averaging in 8 bits first, so a large
    // source is never copied whole into floats (a 20000x20000 image would
    // take 4.8 GB), and then goes the same way. A picture smaller than the
    // model input on a side is enlarged there in floats, keeping the
    // in-between values, with Lanczos interpolation: area averaging would
    // repeat each pixel, and the network would enlarge the blocks (Lanczos
    // also keeps a little more of the picture's detail than bicubic). A side
    // that is larger is reduced by area first, in 8 bits. The swap and the
    // conversion work on each value alone, so either order gives the same
    // values.
    const cv::Size inputSize(c.inputWidth, c.inputHeight);
    if (bgr.size() == inputSize) {
        cv::cvtColor(bgr, lrRgb8, cv::COLOR_BGR2RGB);
        convertRows(lrRgb8, lrF, CV_32FC3, 1.0 / 255.0);
    } else if (bgr.cols >= c.inputWidth && bgr.rows >= c.inputHeight) {
        cv::resize(bgr, lrBgr8, inputSize, 0, 0, cv::INTER_AREA);
        cv::cvtColor(lrBgr8, lrRgb8, cv::COLOR_BGR2RGB);
        convertRows(lrRgb8, lrF, CV_32FC3, 1.0 / 255.0);
    } else {
        const cv::Mat* small = &bgr;
        if (bgr.cols > c.inputWidth || bgr.rows > c.inputHeight) {
            const cv::Size reduced(std::min(bgr.cols, c.inputWidth), std::min(bgr.rows, c.inputHeight));
            cv::resize(bgr, lrBgr8, reduced, 0, 0, cv::INTER_AREA);
            small = &lrBgr8;
        }
        convertRows(*small, bgrF, CV_32FC3, 1.0 / 255.0);
        cv::resize(bgrF, lrBgrF, inputSize, 0, 0, cv::INTER_LANCZOS4);
        cv::cvtColor(lrBgrF, lrF, cv::COLOR_BGR2RGB);
    }

    // The current frame as float16, in the caller's state buffer when it
    // has one of the right size.
    std::vector<uint16_t> lrHalf;
    if (&curLR != &prevLR && &curLR != &prevHR)
        lrHalf.swap(curLR);
    lrHalf.resize(c.inputElements);
    halffloat::fromFloats(lrF.ptr<float>(), lrHalf.data(), c.inputElements);

    // The previous high-resolution picture: the last result, or for a first
    // frame the current one enlarged bicubically.
    std::vector<uint16_t> hrBicubic;
    const std::vector<uint16_t>* hrPrev = &prevHR;
    if (reset || prevHR.empty()) {
        cv::Mat hrF;
        cv::resize(lrF, hrF, cv::Size(c.outputWidth, c.outputHeight), 0, 0, cv::INTER_CUBIC);
        if (!hrF.isContinuous())
            hrF = hrF.clone();
        hrBicubic.resize(c.outputElements);
        halffloat::fromFloats(hrF.ptr<float>(), hrBicubic.data(), c.outputElements);
        hrPrev = &hrBicubic;
    }

    // The three picture inputs. A float16 input reads the picture where it
    // lies (the run only reads its inputs); a float32 one gets a converted
    // copy.
    const std::vector<uint16_t>* fed[3] = {&lrHalf, reset ? &lrHalf : &prevLR, hrPrev};
    const int feedIndex[3] = {c.lrCurrIndex, c.lrPrevIndex, c.hrPrevIndex};
    for (int k = 0; k < 3; ++k) {
        if (feedIndex[k] >= 0 && !isHalfInput(c, feedIndex[k]))
            setFloatInput(c, feedIndex[k], *fed[k]);
    }

    // Point the run at the buffers, which may have been replaced since the
    // last frame.
    bindInputs(c);
    for (int k = 0; k < 3; ++k) {
        if (feedIndex[k] >= 0 && isHalfInput(c, feedIndex[k]))
            c.inputPtrs[size_t(feedIndex[k])] = const_cast<uint16_t*>(fed[k]->data());
    }

    // Run the model.
    char err[512] = {};
    const int status =
        sr_run(session, c.inputPtrs.data(), c.inputCount, c.outputPtrs.data(), c.outputCount, err, sizeof err);
    // The context never keeps pointers into the caller's pictures.
    bindInputs(c);
    if (status != 0)
        throw std::runtime_error(std::string(err, strnlen(err, sizeof err)));

    // The run has read the previous result, so a caller that keeps one
    // buffer for the previous and the next result (curHR is prevHR) has it
    // written over here: one picture of state instead of two.
    std::vector<uint16_t> hrHalf;
    if (&curHR != &prevLR)
        hrHalf.swap(curHR);
    hrHalf.resize(c.outputElements);

    cv::Mat result(c.outputHeight, c.outputWidth, CV_8UC3);
    if (!job.denoise) {
        // One pass over the rows, on all cores: the model's output
        // (height x width x RGB) to 8-bit, the BGR result and the float16
        // state of this final 8-bit picture.
        outputRowsTo8Bit(c, result, hrHalf);
    } else {
        // The model's output as floats, height x width x RGB.
        cv::Mat outF(c.outputHeight, c.outputWidth, CV_32FC3);
        if (c.outputIsHalf)
            halffloat::toFloats(c.outputHalf[0].data(), outF.ptr<float>(), c.outputElements);
        else
            std::memcpy(outF.ptr<float>(), c.outputFloat[0].data(), c.outputElements * sizeof(float));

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

        // The 8-bit BGR result (the denoised 8-bit values taken to 0..1 and
        // back give the same bytes, so they are used as they are).
        cv::cvtColor(resultRgb, result, cv::COLOR_RGB2BGR);

        // The next frame's previous result is this frame's final 8-bit picture
        // (its RGB form holds the same bytes as the BGR result converted
        // back).
        const auto& toHalf = byteToHalfTable();
        const uint8_t* px = resultRgb.ptr<uint8_t>();
        for (size_t k = 0; k < c.outputElements; ++k)
            hrHalf[k] = toHalf[px[k]];
    }

    // State for the next frame.
    curLR = std::move(lrHalf);
    curHR = std::move(hrHalf);
    return result;
}
