// A program that uses ONNX Runtime directly, as the model tests, the
// calibration tool and the model benchmark do: one environment and one
// session on the model given, then one run with zero-filled inputs.
// Exit status 0 on success.
#include <onnxruntime_cxx_api.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Exit statuses: 2 for wrong usage, 1 when the runtime throws, and 0 when the run succeeds.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MODEL\n", argv[0]);
        return 2;
    }
    try {
        Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "probe");
        Ort::Session session(env, argv[1], Ort::SessionOptions());
        Ort::AllocatorWithDefaultOptions allocator;
        const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);

        std::vector<std::string> names;
        std::vector<std::vector<int64_t>> shapes;
        // Each tensor wraps its own vector's buffer rather than copying it, so data must outlive
        // Run. Moving the inner vectors when data grows does not move their heap buffers.
        std::vector<std::vector<float>> data;
        std::vector<Ort::Value> inputs;
        for (size_t i = 0; i < session.GetInputCount(); ++i) {
            names.push_back(session.GetInputNameAllocated(i, allocator).get());
            shapes.push_back(session.GetInputTypeInfo(i).GetTensorTypeAndShapeInfo().GetShape());
            size_t count = 1;
            // Dynamic dimensions (below 1) become 1, so each input gets the smallest concrete
            // shape. For example, {-1,3,-1,-1} becomes {1,3,1,1}, which is 3 zero-filled floats.
            for (int64_t& d : shapes.back()) {
                d = d < 1 ? 1 : d;
                count *= size_t(d);
            }
            data.emplace_back(count, 0.0f);
            inputs.push_back(Ort::Value::CreateTensor<float>(memory, data.back().data(), count, shapes.back().data(),
                                                             shapes.back().size()));
        }
        std::vector<std::string> outputNames;
        for (size_t i = 0; i < session.GetOutputCount(); ++i)
            outputNames.push_back(session.GetOutputNameAllocated(i, allocator).get());
        // These pointers point into names and outputNames, which must stay unchanged until Run
        // returns.
        std::vector<const char*> in, out;
        for (const std::string& n : names)
            in.push_back(n.c_str());
        for (const std::string& n : outputNames)
            out.push_back(n.c_str());
        // The outputs are discarded: success means only that no Ort::Exception was thrown.
        session.Run(Ort::RunOptions(), in.data(), inputs.data(), inputs.size(), out.data(), out.size());
    } catch (const Ort::Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
