// sr_get_version, the getters of the session record and sr_session_destroy.
#include "session_record.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

// SrTensorInfo is the binary interface to the library's callers, who step
// through arrays of it by its size: its layout must never move.
static_assert(sizeof(SrTensorInfo) == 336, "SrTensorInfo must be 336 bytes");
static_assert(alignof(SrTensorInfo) == 8, "SrTensorInfo must be 8-byte aligned");
static_assert(offsetof(SrTensorInfo, name) == 0, "SrTensorInfo::name at offset 0");
static_assert(offsetof(SrTensorInfo, shape) == 256, "SrTensorInfo::shape at offset 256");
static_assert(offsetof(SrTensorInfo, rank) == 320, "SrTensorInfo::rank at offset 320");
static_assert(offsetof(SrTensorInfo, element_type) == 328, "SrTensorInfo::element_type at offset 328");
// sizeof on a member reached through a null pointer is unevaluated, so nothing is dereferenced
// here.
static_assert(sizeof(((SrTensorInfo*)nullptr)->name) == 256, "SrTensorInfo::name holds 256 bytes");
static_assert(sizeof(((SrTensorInfo*)nullptr)->shape) == 64, "SrTensorInfo::shape holds 8 dims");

namespace {

// Fills one public description from a recorded name, element type and shape, and always returns 0.
int FillInfo(const std::string& name, ONNXTensorElementDataType type, const std::vector<int64_t>& shape,
             SrTensorInfo* info)
{
    // Zeroing first leaves the unused shape slots and the name's tail at 0, as the header
    // promises.
    std::memset(info, 0, sizeof(*info));
    std::snprintf(info->name, sizeof(info->name), "%s", name.c_str());
    // FinalizeSession already rejects shapes longer than kMaxRank, so for recorded shapes this cap
    // never drops dimensions; it only bounds the loop to the fixed array.
    const size_t rank = shape.size() < velmora::kMaxRank ? shape.size() : velmora::kMaxRank;
    info->rank = static_cast<int64_t>(rank);
    for (size_t d = 0; d < rank; ++d) {
        info->shape[d] = shape[d];
    }
    // Inputs are only float or float16 after creation, so this mapping matters for outputs, where
    // any other type is reported as float32.
    info->element_type = type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16 ? SR_ELEMENT_FLOAT16 : SR_ELEMENT_FLOAT32;
    return 0;
}

} // namespace

extern "C" {

SR_API const char* sr_get_version(void)
{
    return "1.0.1";
}

SR_API void sr_session_destroy(SrSession* session)
{
    // Deleting nullptr does nothing, which gives the documented NULL behaviour.
    delete session;
}

SR_API const char* sr_get_execution_provider(SrSession* session)
{
    // c_str of a member string points into the session and stays valid until destroy; a NULL
    // session gets a static empty literal.
    return session != nullptr ? session->provider.c_str() : "";
}

SR_API const char* sr_get_model_name(SrSession* session)
{
    return session != nullptr ? session->graph_name.c_str() : "";
}

SR_API const char* sr_get_model_description(SrSession* session)
{
    return session != nullptr ? session->description.c_str() : "";
}

SR_API int64_t sr_get_model_version(SrSession* session)
{
    // -1 also marks a model whose metadata had no version, so the two cases look the same to a
    // caller.
    return session != nullptr ? session->version : -1;
}

SR_API size_t sr_get_input_count(SrSession* session)
{
    return session != nullptr ? session->input_names.size() : 0;
}

SR_API size_t sr_get_output_count(SrSession* session)
{
    return session != nullptr ? session->output_names.size() : 0;
}

SR_API int sr_get_input_info(SrSession* session, size_t index, SrTensorInfo* info)
{
    // Checking input_names alone is enough: creation fills names, types and shapes together and
    // discards the record on any failure, so the three vectors share one length.
    if (session == nullptr || info == nullptr || index >= session->input_names.size()) {
        return 1;
    }
    return FillInfo(session->input_names[index], session->input_types[index], session->input_shapes[index], info);
}

SR_API int sr_get_output_info(SrSession* session, size_t index, SrTensorInfo* info)
{
    if (session == nullptr || info == nullptr || index >= session->output_names.size()) {
        return 1;
    }
    return FillInfo(session->output_names[index], session->output_types[index], session->output_shapes[index], info);
}

} // extern "C"
