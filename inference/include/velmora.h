/* libvelmora: super-resolution inference over ONNX Runtime, as plain C.
 *
 * A caller loads one model into an opaque session, asks it for the model's
 * inputs and outputs, runs it on buffers the caller owns, and destroys it:
 *
 *     static size_t tensor_bytes(const SrTensorInfo* t) {
 *         size_t n = t->element_type == SR_ELEMENT_FLOAT16 ? 2 : 4;
 *         for (int64_t d = 0; d < t->rank; ++d) n *= (size_t)t->shape[d];
 *         return n;
 *     }
 *
 *     char err[512] = {0};
 *     SrSession* s = sr_session_create("model.onnx", 0, NULL, 0, err, sizeof err);
 *     if (!s) { fprintf(stderr, "%s\n", err); return 1; }
 *     SrTensorInfo in, out;                    // a model of one input, one output
 *     sr_get_input_info(s, 0, &in);
 *     sr_get_output_info(s, 0, &out);
 *     void* src = calloc(1, tensor_bytes(&in));
 *     void* dst = malloc(tensor_bytes(&out));
 *     ... fill src ...
 *     const void* inputs[] = {src};
 *     void* outputs[] = {dst};
 *     if (sr_run(s, inputs, 1, outputs, 1, err, sizeof err) != 0)
 *         fprintf(stderr, "%s\n", err);
 *     sr_session_destroy(s);
 *
 * Errors: no function throws or aborts on bad input. The creators return NULL
 * and sr_run returns 1; their message is copied into the caller's buffer `err`
 * of `err_len` bytes (cut to err_len - 1 bytes, always NUL-terminated) when
 * both are non-zero, and a call that succeeds never touches `err`. The getters
 * answer a NULL session with "", 0 or -1 as each one says.
 *
 * Threads: sessions are independent; different sessions may be created, run
 * and destroyed on different threads at once. On one session, every getter and
 * sr_run may run at the same time on any threads (they only read the session),
 * but sr_session_destroy must not overlap any other call on that session.
 *
 * Lifetime: every text a getter returns points into the session and stays
 * valid until sr_session_destroy of that session; sr_get_version's text is
 * static. */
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

/* Element types as SrTensorInfo reports them: ONNX's own numbers. A model's
 * inputs are always one of these two; an output of any other type is reported
 * as SR_ELEMENT_FLOAT32 and given four bytes per element. */
enum {
    SR_ELEMENT_FLOAT32 = 1, /* 32-bit float, 4 bytes */
    SR_ELEMENT_FLOAT16 = 10 /* 16-bit IEEE half float, 2 bytes */
};

/* One loaded model. Callers hold only the pointer. */
typedef struct SrSession SrSession;

/* Description of one model input or output: 336 bytes, alignment 8, so that
 * arrays of it can be stepped through by its size. */
typedef struct SrTensorInfo {
    char name[256];       /* NUL-terminated, at most 255 bytes (longer names are cut) */
    int64_t shape[8];     /* the first `rank` dimensions, the rest 0; a dynamic
                             dimension is reported as 1 */
    int64_t rank;         /* number of dimensions, at most 8 */
    int32_t element_type; /* SR_ELEMENT_FLOAT16 or SR_ELEMENT_FLOAT32 */
} SrTensorInfo;

/* The library's version, "1.0.1". Static text; needs no session. */
SR_API const char* sr_get_version(void);

/* Loads the model file at `model_path` (a regular file; a FIFO, device or
 * folder is refused without being opened for reading). `use_coreml` non-zero
 * asks for the CoreML execution provider first; where it is not available the
 * session runs on the CPU provider (see sr_get_execution_provider).
 * `reserved_params` and `reserved_param_count` are accepted for compatibility
 * and never read: a model's parameters are ordinary inputs given to sr_run.
 * Returns the new session, or NULL with the reason in `err`: "model_path is
 * empty", "model_path is not a regular file", "unsupported input element
 * type: N" (an input that is neither float32 nor float16), a tensor of more
 * than 8 dimensions, or the runtime's own message (missing file, bad model). */
SR_API SrSession* sr_session_create(const char* model_path, int use_coreml, const float* reserved_params,
                                    size_t reserved_param_count, char* err, size_t err_len);

/* As sr_session_create, from the `model_size` bytes of a serialized model at
 * `model_data`. The library does not keep the bytes: the caller may wipe and
 * free them as soon as the call returns. `reserved_value` is, like the other
 * reserved arguments, accepted and never read. NULL with "model_data is empty"
 * for a NULL pointer or a size of 0. */
SR_API SrSession* sr_session_create_from_buffer(const void* model_data, size_t model_size, int use_coreml,
                                                const float* reserved_params, size_t reserved_param_count, char* err,
                                                size_t err_len, float reserved_value);

/* Releases the session and everything in it; the handle and every text
 * obtained from it are invalid afterwards. NULL: nothing happens. */
SR_API void sr_session_destroy(SrSession* session);

/* The execution provider the session runs on: "CPU", "CPU (CoreML
 * unavailable)" (CoreML was asked for and could not be used),
 * "CoreML (MLProgram, CPU+GPU+ANE)" or "CoreML (legacy MLProgram)".
 * NULL session: "". */
SR_API const char* sr_get_execution_provider(SrSession* session);
/* The model's graph name and description from its metadata ("" when the
 * model has none, or for a NULL session). */
SR_API const char* sr_get_model_name(SrSession* session);
SR_API const char* sr_get_model_description(SrSession* session);
/* The model's metadata version; -1 when the model has none, or for NULL. */
SR_API int64_t sr_get_model_version(SrSession* session);

/* Number of model inputs and outputs; 0 for a NULL session. */
SR_API size_t sr_get_input_count(SrSession* session);
SR_API size_t sr_get_output_count(SrSession* session);
/* Fills `info` for input (output) `index`, in model order, and returns 0.
 * Returns 1 and leaves `info` untouched for a NULL session, a NULL `info`, or
 * an index not below the count. */
SR_API int sr_get_input_info(SrSession* session, size_t index, SrTensorInfo* info);
SR_API int sr_get_output_info(SrSession* session, size_t index, SrTensorInfo* info);

/* Runs the model once. `inputs` holds n_inputs buffers and `outputs`
 * n_outputs buffers, each in model order; n_inputs and n_outputs must equal
 * the model's counts. Each buffer holds the product of its tensor's reported
 * dimensions (1 for none) times 2 bytes for SR_ELEMENT_FLOAT16 or 4 bytes for
 * SR_ELEMENT_FLOAT32. The inputs are only read. Each output buffer is filled
 * with the result; should the model produce fewer bytes than its reported
 * shape, the rest of the buffer is set to zero, and nothing is ever written
 * past that size. Returns 0, or 1 with the message in `err`: "null argument to
 * sr_run" (NULL session, `inputs` or `outputs`), "null buffer for input N of
 * sr_run" (or output), "sr_run buffer count mismatch", or the runtime's own
 * message. After a failure the output buffers' contents are unspecified. */
SR_API int sr_run(SrSession* session, const void* const* inputs, size_t n_inputs, void* const* outputs,
                  size_t n_outputs, char* err, size_t err_len);

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_H */
