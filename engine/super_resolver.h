// One picture through the super-resolution model: the model's tensors bound
// once per job, then one step per picture (8-bit BGR in, 8-bit BGR at the
// model's output size out) that takes the previous picture's state and
// leaves its own for the next one. No Qt: tests and benchmarks use it as the
// pipelines do.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

#include <velmora.h>

class SuperResolver {
public:
    // What a job fixes for all of its pictures.
    struct Settings {
        std::vector<float> modelParams; // into the model's "params" (missing values are 0)
        float sceneChangeValue = 6.5f;  // into the model's "scene_change"
        bool denoise = false;           // luminance denoising of each result
    };

    // The model's tensors as bound for one job: one buffer per model input
    // and output, but none for a float16 picture input, which the run reads
    // where the step keeps the picture.
    struct Binding {
        int inputWidth = 0;
        int inputHeight = 0;
        int outputWidth = 0;
        int outputHeight = 0;
        size_t inputCount = 0;
        size_t outputCount = 0;
        std::vector<SrTensorInfo> inputInfos;
        std::vector<SrTensorInfo> outputInfos;
        std::vector<std::vector<uint16_t>> inputHalf;
        std::vector<std::vector<float>> inputFloat;
        std::vector<std::vector<uint16_t>> outputHalf;
        std::vector<std::vector<float>> outputFloat;
        std::vector<void*> inputPtrs;
        std::vector<void*> outputPtrs;
        bool inputIsHalf = true;
        bool outputIsHalf = true;
        int paramsIndex = -1;
        int sceneChangeIndex = -1;
        int lrCurrIndex = -1;
        int lrPrevIndex = -1;
        int hrPrevIndex = -1;
        size_t inputElements = 0;
        size_t outputElements = 0;
    };

    // Binds the model of `session`, which must outlive this object. Throws
    // std::runtime_error ("Unsupported model: ...") for a model whose shapes
    // the step cannot fill.
    SuperResolver(SrSession* session, const Settings& settings);

    // One picture (8-bit BGR, any size) through the model: returns the 8-bit
    // BGR result at the model's output size and leaves this picture's state
    // (the input and the result as float16) in curLR and curHR. `reset`
    // starts anew (an image, a video's first frame); otherwise prevLR and
    // prevHR are the previous call's curLR and curHR. curHR may be prevHR
    // itself, which is then written over once the model has read it. Throws
    // std::runtime_error when the model run fails or the previous state does
    // not fit the model.
    cv::Mat run(const cv::Mat& bgr, bool reset, const std::vector<uint16_t>& prevLR,
                const std::vector<uint16_t>& prevHR, std::vector<uint16_t>& curLR, std::vector<uint16_t>& curHR);

    const Binding& binding() const { return b; }
    cv::Size inputSize() const { return cv::Size(b.inputWidth, b.inputHeight); }

    // The model input's size as the session's model declares it (empty for
    // a model whose input 0 is not a picture).
    static cv::Size inputSize(SrSession* session);

    // The memory one step of the session's model takes in the job's own
    // buffers (0 for a model the binding refuses, which then says why).
    static uint64_t stepMemory(SrSession* session);

private:
    SrSession* session;
    bool denoise;
    Binding b;
};
