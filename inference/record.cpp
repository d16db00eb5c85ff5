// FinalizeSession: the last step of a successful creation.
#include "session_record.h"

#include <cxxabi.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace velmora {

namespace {

std::vector<int64_t> RecordedShape(const Ort::ConstTensorTypeAndShapeInfo& info) {
    std::vector<int64_t> shape = info.GetShape();
    for (int64_t& dim : shape) {
        if (dim < 0) {
            dim = 1;
        }
    }
    return shape;
}

// Sequences, maps and other non-tensor values have no element type or shape
// to record, so a model that has them cannot be described by SrTensorInfo.
void RequireTensor(const Ort::TypeInfo& type_info, const char* kind, const std::string& name) {
    if (type_info.GetONNXType() != ONNX_TYPE_TENSOR) {
        throw std::runtime_error(std::string("unsupported ") + kind + " \"" + name +
                                 "\": not a tensor");
    }
}

void RecordMetadata(SrSession& record, OrtAllocator* allocator) {
    Ort::ModelMetadata metadata = record.ort_session.GetModelMetadata();
    record.producer_name = metadata.GetProducerNameAllocated(allocator).get();
    record.graph_name = metadata.GetGraphNameAllocated(allocator).get();
    record.description = metadata.GetDescriptionAllocated(allocator).get();
    const int64_t version = metadata.GetVersion();
    // The runtime marks a model without a version with the largest value.
    record.version = version == std::numeric_limits<int64_t>::max() ? -1 : version;
}

}  // namespace

std::unique_ptr<SrSession> FinalizeSession(Ort::Env&& env, Ort::Session&& session,
                                           std::string&& provider) {
    auto record = std::make_unique<SrSession>(std::move(env), std::move(session),
                                              std::move(provider));
    Ort::AllocatorWithDefaultOptions allocator;
    Ort::Session& ort = record->ort_session;

    const size_t input_count = ort.GetInputCount();
    for (size_t i = 0; i < input_count; ++i) {
        // The runtime's copy of the name goes back as soon as it is copied.
        record->input_names.emplace_back(ort.GetInputNameAllocated(i, allocator).get());
        Ort::TypeInfo type_info = ort.GetInputTypeInfo(i);
        RequireTensor(type_info, "input", record->input_names.back());
        auto tensor_info = type_info.GetTensorTypeAndShapeInfo();
        record->input_types.push_back(tensor_info.GetElementType());
        record->input_shapes.push_back(RecordedShape(tensor_info));
    }

    const size_t output_count = ort.GetOutputCount();
    for (size_t i = 0; i < output_count; ++i) {
        record->output_names.emplace_back(ort.GetOutputNameAllocated(i, allocator).get());
        Ort::TypeInfo type_info = ort.GetOutputTypeInfo(i);
        RequireTensor(type_info, "output", record->output_names.back());
        auto tensor_info = type_info.GetTensorTypeAndShapeInfo();
        record->output_types.push_back(tensor_info.GetElementType());
        record->output_shapes.push_back(RecordedShape(tensor_info));
    }

    // Metadata is best effort: whatever was read before a failure stays, the
    // rest keeps its initial value.
    try {
        RecordMetadata(*record, allocator);
    } catch (abi::__forced_unwind&) {
        throw;  // a cancelled thread must keep unwinding
    } catch (...) {
    }

    for (ONNXTensorElementDataType type : record->input_types) {
        if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT &&
            type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16) {
            throw std::runtime_error("unsupported input element type: " +
                                     std::to_string(static_cast<int>(type)));
        }
    }
    return record;
}

}  // namespace velmora
