// FinalizeSession: the last step of a successful creation.
#include "session_record.h"

#include <cxxabi.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace velmora {

namespace {

std::vector<int64_t> RecordedShape(const Ort::ConstTensorTypeAndShapeInfo& info)
{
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
void RequireTensor(const Ort::TypeInfo& type_info, const char* kind, const std::string& name)
{
    if (type_info.GetONNXType() != ONNX_TYPE_TENSOR) {
        throw std::runtime_error(std::string("unsupported ") + kind + " \"" + name + "\": not a tensor");
    }
}

// A caller sizes its buffers from the description, so a tensor of more
// dimensions than SrTensorInfo holds would get buffers shorter than the ones
// sr_run reads and fills.
void RequireDescribableRank(const std::vector<int64_t>& shape, const char* kind, const std::string& name)
{
    if (shape.size() > kMaxRank) {
        throw std::runtime_error(std::string("unsupported ") + kind + " \"" + name +
                                 "\": " + std::to_string(shape.size()) + " dimensions, at most " +
                                 std::to_string(kMaxRank) + " are supported");
    }
}

// Records name, element type and shape of each of `count` inputs or outputs.
template <typename NameAt, typename TypeInfoAt>
void RecordValues(size_t count, const char* kind, NameAt name_at, TypeInfoAt type_info_at,
                  std::vector<std::string>& names, std::vector<ONNXTensorElementDataType>& types,
                  std::vector<std::vector<int64_t>>& shapes)
{
    for (size_t i = 0; i < count; ++i) {
        // The runtime's copy of the name goes back as soon as it is copied.
        names.emplace_back(name_at(i).get());
        Ort::TypeInfo type_info = type_info_at(i);
        RequireTensor(type_info, kind, names.back());
        auto tensor_info = type_info.GetTensorTypeAndShapeInfo();
        types.push_back(tensor_info.GetElementType());
        shapes.push_back(RecordedShape(tensor_info));
        RequireDescribableRank(shapes.back(), kind, names.back());
    }
}

void RecordMetadata(SrSession& record, OrtAllocator* allocator)
{
    Ort::ModelMetadata metadata = record.ort_session.GetModelMetadata();
    record.producer_name = metadata.GetProducerNameAllocated(allocator).get();
    record.graph_name = metadata.GetGraphNameAllocated(allocator).get();
    record.description = metadata.GetDescriptionAllocated(allocator).get();
    const int64_t version = metadata.GetVersion();
    // The runtime marks a model without a version with the largest value.
    record.version = version == std::numeric_limits<int64_t>::max() ? -1 : version;
}

} // namespace

std::unique_ptr<SrSession> FinalizeSession(Ort::Env&& env, Ort::Session&& session, std::string&& provider)
{
    auto record = std::make_unique<SrSession>(std::move(env), std::move(session), std::move(provider));
    Ort::AllocatorWithDefaultOptions allocator;
    Ort::Session& ort = record->ort_session;

    RecordValues(
        ort.GetInputCount(), "input", [&](size_t i) { return ort.GetInputNameAllocated(i, allocator); },
        [&](size_t i) { return ort.GetInputTypeInfo(i); }, record->input_names, record->input_types,
        record->input_shapes);
    RecordValues(
        ort.GetOutputCount(), "output", [&](size_t i) { return ort.GetOutputNameAllocated(i, allocator); },
        [&](size_t i) { return ort.GetOutputTypeInfo(i); }, record->output_names, record->output_types,
        record->output_shapes);

    // Metadata is best effort: whatever was read before a failure stays, the
    // rest keeps its initial value.
    try {
        RecordMetadata(*record, allocator);
    } catch (abi::__forced_unwind&) {
        throw; // a cancelled thread must keep unwinding
    } catch (...) {}

    for (ONNXTensorElementDataType type : record->input_types) {
        if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT && type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16) {
            throw std::runtime_error("unsupported input element type: " + std::to_string(static_cast<int>(type)));
        }
    }
    return record;
}

} // namespace velmora
