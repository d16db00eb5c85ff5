// The small platform layer around CoreML, the execution provider tried first
// when a caller asks for it. ONNX Runtime builds for Apple platforms carry
// CoreML; builds for other systems have neither the provider nor its older
// exported entry point, and the library then falls back to the CPU.
#ifndef VELMORA_COREML_H
#define VELMORA_COREML_H

#include "ort_api.h"

#include <cstdint>
#include <string>

namespace velmora {

// The provider's name for AppendExecutionProvider.
inline constexpr const char* kCoreMLProviderName = "CoreMLExecutionProvider";

// Flags for the older entry point: use CoreML inside subgraphs (0x02),
// build an ML Program (0x10), compute units CPU and GPU (0x20).
inline constexpr uint32_t kCoreMLLegacyFlags = 0x32;

// The runtime's older CoreML entry point:
// OrtSessionOptionsAppendExecutionProvider_CoreML(options, flags).
using CoreMLLegacyAppendFn = OrtStatus* (*)(OrtSessionOptions* options, uint32_t coreml_flags);

// Looks the older entry point up in the loaded runtime library at run time.
// Returns NULL when this runtime does not export it.
CoreMLLegacyAppendFn FindCoreMLLegacyEntryPoint();

// The CoreML model cache folder for the current value of HOME:
// "$HOME/Library/Caches/Lumitra/coreml_cache", or "/tmp/Lumitra_coreml_cache"
// when HOME is unset or empty.
std::string ComputeCoreMLCacheFolder();

// Creates the cache folder with its missing parents where a CoreML provider can
// exist. Returns true when the folder exists afterwards. On platforms without
// CoreML nothing would ever use the folder, so nothing is created and the
// result is false (the provider is then asked without a cache folder, and
// fails anyway).
bool PrepareCoreMLCacheFolder(const std::string& folder);

} // namespace velmora

#endif // VELMORA_COREML_H
