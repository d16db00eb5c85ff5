// The session record behind the opaque SrSession handle. Built once by
// FinalizeSession at the end of a successful creation and never changed
// afterwards, so the getters and sr_run only read it.
#ifndef VELMORA_SESSION_RECORD_H
#define VELMORA_SESSION_RECORD_H

#include "ort_api.h"
#include "velmora.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The members are destroyed in reverse order: the texts and lists first, then
// the runtime session, then its environment, which must outlive the session.
struct SrSession {
    SrSession(Ort::Env&& env, Ort::Session&& session, std::string&& provider_label)
        : ort_env(std::move(env)), ort_session(std::move(session)), provider(std::move(provider_label))
    {}

    Ort::Env ort_env;
    Ort::Session ort_session;
    std::string provider;
    std::vector<std::string> input_names;
    std::vector<std::string> output_names;
    std::vector<ONNXTensorElementDataType> input_types;
    std::vector<ONNXTensorElementDataType> output_types;
    // Every negative (dynamic or symbolic) dimension is stored as 1.
    std::vector<std::vector<int64_t>> input_shapes;
    std::vector<std::vector<int64_t>> output_shapes;
    std::string producer_name;
    std::string graph_name;
    std::string description;
    int64_t version = -1;
};

namespace velmora {

// SrTensorInfo holds at most this many dimensions: creation refuses a model
// with a tensor of more, and the getters copy no more.
constexpr std::size_t kMaxRank = sizeof(SrTensorInfo::shape) / sizeof(SrTensorInfo::shape[0]);

// Records the model's inputs, outputs and metadata into a new session record
// that takes over the environment, the runtime session and the label. Throws
// on failure; the record, with the runtime session and the environment, is
// released before the exception leaves.
std::unique_ptr<SrSession> FinalizeSession(Ort::Env&& env, Ort::Session&& session, std::string&& provider);

// Bytes per element of a recorded type as the library's buffers count them:
// 2 for float16, 4 for everything else.
inline std::size_t BufferElementSize(ONNXTensorElementDataType type)
{
    return type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16 ? 2 : 4;
}

} // namespace velmora

#endif // VELMORA_SESSION_RECORD_H
