// sr_run: one run of the model on buffers the caller owns.
#include "errors.h"
#include "session_record.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora {

namespace {

// Size in bytes of a buffer in the recorded shape: all recorded dimensions
// (none gives one element) times the buffer's element size.
size_t RecordedByteCount(const std::vector<int64_t>& shape, size_t element_size)
{
    size_t count = 1;
    for (int64_t dim : shape) {
        const auto d = static_cast<size_t>(dim); // recorded dimensions are never negative
        if (d != 0 && count > std::numeric_limits<size_t>::max() / d) {
            throw std::length_error("tensor size exceeds the address space");
        }
        count *= d;
    }
    if (count > std::numeric_limits<size_t>::max() / element_size) {
        throw std::length_error("tensor size exceeds the address space");
    }
    return count * element_size;
}

// How many bytes of data the runtime really holds for an output tensor of
// `count` elements of `type`. Types without a flat byte layout give 0.
size_t RuntimeByteCount(ONNXTensorElementDataType type, size_t count)
{
    switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT8E4M3FN:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT8E4M3FNUZ:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT8E5M2:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT8E5M2FNUZ:
        return count;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16:
        return count * 2;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32:
        return count * 4;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_COMPLEX64:
        return count * 8;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_COMPLEX128:
        return count * 16;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT4:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT4:
        return (count + 1) / 2; // two values packed per byte
    default:
        return 0; // strings and types this library does not know
    }
}

// Copies one runtime output into the caller's buffer, which holds exactly
// `wanted` bytes (the recorded shape). The copy never reads past the
// runtime's data and never writes past `wanted`; when the runtime produced
// fewer bytes, the rest of the caller's buffer is set to zero so it never
// keeps stale contents that look like a result.
void CopyOutput(const Ort::Value& value, void* destination, size_t wanted)
{
    auto info = value.GetTensorTypeAndShapeInfo();
    const size_t available = RuntimeByteCount(info.GetElementType(), info.GetElementCount());
    const size_t copied = std::min(wanted, available);
    auto* out = static_cast<unsigned char*>(destination);
    if (copied > 0) {
        std::memcpy(out, value.GetTensorRawData(), copied);
    }
    if (copied < wanted) {
        std::memset(out + copied, 0, wanted - copied);
    }
}

void Run(SrSession& session, const void* const* inputs, size_t n_inputs, void* const* outputs, size_t n_outputs)
{
    if (n_inputs != session.input_names.size() || n_outputs != session.output_names.size()) {
        throw std::invalid_argument("sr_run buffer count mismatch");
    }
    // Every buffer is checked before anything runs: the runtime would read a
    // null input and the copy would write through a null output.
    for (size_t i = 0; i < n_inputs; ++i) {
        if (inputs[i] == nullptr) {
            throw std::invalid_argument("null buffer for input " + std::to_string(i) + " of sr_run");
        }
    }
    for (size_t j = 0; j < n_outputs; ++j) {
        if (outputs[j] == nullptr) {
            throw std::invalid_argument("null buffer for output " + std::to_string(j) + " of sr_run");
        }
    }

    std::vector<const char*> input_names;
    input_names.reserve(n_inputs);
    for (const std::string& name : session.input_names) {
        input_names.push_back(name.c_str());
    }
    std::vector<const char*> output_names;
    output_names.reserve(n_outputs);
    for (const std::string& name : session.output_names) {
        output_names.push_back(name.c_str());
    }

    Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);

    // The caller's buffers become the input tensors without a copy; the
    // runtime only reads them.
    std::vector<Ort::Value> input_values;
    input_values.reserve(n_inputs);
    for (size_t i = 0; i < n_inputs; ++i) {
        const bool half = session.input_types[i] == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16;
        const std::vector<int64_t>& shape = session.input_shapes[i];
        const size_t bytes = RecordedByteCount(shape, half ? 2 : 4);
        input_values.push_back(Ort::Value::CreateTensor(
            memory, const_cast<void*>(inputs[i]), bytes, shape.data(), shape.size(),
            half ? ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16 : ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT));
    }

    // Empty slots: the runtime allocates every output itself.
    std::vector<Ort::Value> output_values;
    output_values.reserve(n_outputs);
    for (size_t j = 0; j < n_outputs; ++j) {
        output_values.emplace_back(nullptr);
    }

    // Running changes nothing in the record; the wrapper's Run is merely not
    // declared const.
    session.ort_session.Run(Ort::RunOptions{nullptr}, input_names.data(), input_values.data(), n_inputs,
                            output_names.data(), output_values.data(), n_outputs);

    for (size_t j = 0; j < n_outputs; ++j) {
        const size_t wanted = RecordedByteCount(session.output_shapes[j], BufferElementSize(session.output_types[j]));
        CopyOutput(output_values[j], outputs[j], wanted);
    }
}

} // namespace

} // namespace velmora

extern "C" SR_API int sr_run(SrSession* session, const void* const* inputs, size_t n_inputs, void* const* outputs,
                             size_t n_outputs, char* err, size_t err_len)
{
    if (session == nullptr || inputs == nullptr || outputs == nullptr) {
        velmora::SetErr(err, err_len, "null argument to sr_run");
        return 1;
    }
    try {
        velmora::Run(*session, inputs, n_inputs, outputs, n_outputs);
        return 0;
    } catch (const std::exception& e) {
        velmora::SetErr(err, err_len, e.what());
    } catch (abi::__forced_unwind&) {
        throw; // a cancelled thread must keep unwinding
    } catch (...) {
        velmora::SetErr(err, err_len, "unknown error");
    }
    return 1;
}
