/* libvelmora: super-resolution inference over ONNX Runtime, as plain C. */
#ifndef VELMORA_H
#define VELMORA_H

#include <stddef.h>
#include <stdint.h>

#if defined(VELMORA_BUILDING_LIBRARY)
#define SR_API __attribute__((visibility("default")))
#else
#define SR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One loaded model. Callers hold only the pointer. */
typedef struct SrSession SrSession;

/* Description of one model input or output: 336 bytes, alignment 8. */
typedef struct SrTensorInfo {
    char name[256];       /* NUL-terminated, at most 255 bytes */
    int64_t shape[8];     /* the first `rank` dimensions, the rest 0 */
    int64_t rank;         /* number of recorded dimensions, at most 8 */
    int32_t element_type; /* 10 = float16, otherwise 1 = float32 */
} SrTensorInfo;

SR_API const char* sr_get_version(void);

SR_API SrSession* sr_session_create(const char* model_path, int use_coreml,
                                    const float* reserved_params, size_t reserved_param_count,
                                    char* err, size_t err_len);

SR_API SrSession* sr_session_create_from_buffer(const void* model_data, size_t model_size,
                                                int use_coreml, const float* reserved_params,
                                                size_t reserved_param_count, char* err,
                                                size_t err_len, float reserved_value);

SR_API void sr_session_destroy(SrSession* session);

SR_API const char* sr_get_execution_provider(SrSession* session);
SR_API const char* sr_get_model_name(SrSession* session);
SR_API const char* sr_get_model_description(SrSession* session);
SR_API int64_t sr_get_model_version(SrSession* session);

SR_API size_t sr_get_input_count(SrSession* session);
SR_API size_t sr_get_output_count(SrSession* session);
SR_API int sr_get_input_info(SrSession* session, size_t index, SrTensorInfo* info);
SR_API int sr_get_output_info(SrSession* session, size_t index, SrTensorInfo* info);

/* Runs the model once. inputs[i] and outputs[j] are in model order and each
 * holds the product of its recorded dimensions (1 for none) times 2 bytes for
 * float16 (element type 10) or 4 bytes for every other type. Returns 0, or 1
 * with the message in err. */
SR_API int sr_run(SrSession* session, const void* const* inputs, size_t n_inputs,
                  void* const* outputs, size_t n_outputs, char* err, size_t err_len);

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_H */
