#include "coreml.h"

#include <dlfcn.h>

#include <cstdlib>
#include <system_error>

#if defined(__APPLE__)
#include <filesystem>
#endif

namespace velmora {

CoreMLLegacyAppendFn FindCoreMLLegacyEntryPoint()
{
    // Search the very library that serves the runtime's API, whichever way it
    // was loaded into the process.
    Dl_info runtime{};
    if (dladdr(reinterpret_cast<void*>(&OrtGetApiBase), &runtime) == 0 || runtime.dli_fname == nullptr) {
        return nullptr;
    }
    void* handle = dlopen(runtime.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        return nullptr;
    }
    void* symbol = dlsym(handle, "OrtSessionOptionsAppendExecutionProvider_CoreML");
    // The runtime stays loaded: the library links it, this only drops the
    // reference taken above.
    dlclose(handle);
    return reinterpret_cast<CoreMLLegacyAppendFn>(symbol);
}

std::string ComputeCoreMLCacheFolder()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return std::string(home) + "/Library/Caches/Lumitra/coreml_cache";
    }
    return "/tmp/Lumitra_coreml_cache";
}

bool PrepareCoreMLCacheFolder(const std::string& folder)
{
#if defined(__APPLE__)
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return false;
    }
    return std::filesystem::is_directory(folder, ec) && !ec;
#else
    (void)folder;
    return false;
#endif
}

} // namespace velmora
