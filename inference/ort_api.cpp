#include "ort_api.h"

#include <stdexcept>
#include <string>

namespace velmora {

namespace {

// The table version is the one the API headers declare: the wrapper's inline
// code only calls entries that exist at that version, and the runtime serves
// every version up to its own.
const OrtApi* LoadOrtApi()
{
    const OrtApiBase* base = OrtGetApiBase();
    const OrtApi* api = base != nullptr ? base->GetApi(ORT_API_VERSION) : nullptr;
    if (api == nullptr) {
        std::string runtime = base != nullptr ? base->GetVersionString() : "unknown";
        throw std::runtime_error("ONNX Runtime " + runtime + " does not provide API version " +
                                 std::to_string(ORT_API_VERSION));
    }
    Ort::InitApi(api);
    return api;
}

} // namespace

void EnsureOrtApi()
{
    // A function-local static: initialised once, other threads wait for it;
    // if the first attempt throws, the next call tries again.
    static const OrtApi* const api = LoadOrtApi();
    (void)api;
}

} // namespace velmora
