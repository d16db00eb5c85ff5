/* The usage the public header shows, compiled as C: load the float32 probe
 * model, size the buffers from the tensor descriptions, run it once and check
 * the result (output = input * 2 + 1). Exit status 0 on success. */
#include <velmora.h>

#include <stdio.h>
#include <stdlib.h>

static size_t tensor_bytes(const SrTensorInfo* t)
{
    size_t n = t->element_type == SR_ELEMENT_FLOAT16 ? 2 : 4;
    for (int64_t d = 0; d < t->rank; ++d)
        n *= (size_t)t->shape[d];
    return n;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s MODEL\n", argv[0]);
        return 2;
    }
    char err[512] = {0};
    SrSession* s = sr_session_create(argv[1], 0, NULL, 0, err, sizeof err);
    if (!s) {
        fprintf(stderr, "%s\n", err);
        return 1;
    }
    SrTensorInfo in, out;
    if (sr_get_input_count(s) != 1 || sr_get_output_count(s) != 1 || sr_get_input_info(s, 0, &in) != 0 ||
        sr_get_output_info(s, 0, &out) != 0 || in.element_type != SR_ELEMENT_FLOAT32) {
        fprintf(stderr, "unexpected model description\n");
        sr_session_destroy(s);
        return 1;
    }
    const size_t count = tensor_bytes(&in) / sizeof(float);
    float* src = calloc(1, tensor_bytes(&in));
    float* dst = malloc(tensor_bytes(&out));
    for (size_t i = 0; i < count; ++i)
        src[i] = (float)i;
    const void* inputs[] = {src};
    void* outputs[] = {dst};
    int status = 0;
    if (sr_run(s, inputs, 1, outputs, 1, err, sizeof err) != 0) {
        fprintf(stderr, "%s\n", err);
        status = 1;
    }
    for (size_t i = 0; status == 0 && i < count; ++i) {
        if (dst[i] != src[i] * 2.0f + 1.0f) {
            fprintf(stderr, "element %zu: %g\n", i, (double)dst[i]);
            status = 1;
        }
    }
    free(src);
    free(dst);
    sr_session_destroy(s);
    return status;
}
