// The two creators: the session's environment, the execution-provider
// fallback chain (BuildSession) and the hand-over to FinalizeSession.
#include "coreml.h"
#include "errors.h"
#include "session_record.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

namespace velmora {

namespace {

// Makes a runtime session from the creator's model source with the given
// options. The only difference between the two creators.
using SessionFactory = std::function<Ort::Session(const Ort::Env&, const Ort::SessionOptions&)>;

// Returns the creator's CoreML cache folder text, computing it on first use.
using CacheFolderFn = const std::string& (*)();

struct BuiltSession {
    Ort::Session session;
    std::string provider;
};

// Both thread counts follow the machine's hardware threads. The runtime's own
// default for intra-op threads leaves most cores idle with the CPU provider,
// which is where nearly all the work of a super-resolution run happens.
Ort::SessionOptions BaseOptions()
{
    Ort::SessionOptions options;
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    const int threads = static_cast<int>(std::thread::hardware_concurrency());
    options.SetInterOpNumThreads(threads);
    options.SetIntraOpNumThreads(threads);
    // Idle threads sleep instead of spinning between runs: a video job
    // decodes, scales and encodes between two runs, and spinning threads
    // would take those cores from the encoder's own threads.
    options.AddConfigEntry("session.intra_op.allow_spinning", "0");
    options.AddConfigEntry("session.inter_op.allow_spinning", "0");
    // Intermediate tensors come from the arena, which reuses its blocks run
    // after run. The memory pattern would add one more block the size of all
    // of them from the second run on (about 1 GB more for a 1920x1080 model)
    // and is no faster here.
    options.DisableMemPattern();
    // The arena is the environment's own (CreateSession), which grows by
    // what each allocation asks for.
    options.AddConfigEntry("session.use_env_allocators", "1");
    options.SetLogSeverityLevel(3);
    return options;
}

// Each creator keeps the cache folder text of its first CoreML request; a
// failed computation leaves it uncomputed for the next request.
const std::string& PathCreatorCacheFolder()
{
    static const std::string folder = ComputeCoreMLCacheFolder();
    return folder;
}

const std::string& BufferCreatorCacheFolder()
{
    static const std::string folder = ComputeCoreMLCacheFolder();
    return folder;
}

// Attempt A: the CoreML provider requested by name with its options.
BuiltSession TryCoreMLByName(const Ort::Env& env, const SessionFactory& make, Ort::SessionOptions& options,
                             const std::string& cache_folder, bool cache_ready)
{
    std::unordered_map<std::string, std::string> provider_options{
        {"MLComputeUnits", "ALL"},
        {"ModelFormat", "MLProgram"},
        {"RequireStaticInputShapes", "1"},
    };
    if (cache_ready) {
        provider_options.emplace("ModelCacheDirectory", cache_folder);
    }
    options.AppendExecutionProvider(kCoreMLProviderName, provider_options);
    Ort::Session session = make(env, options);
    return {std::move(session), "CoreML (MLProgram, CPU+GPU+ANE)"};
}

// Attempt B: the runtime's older CoreML entry point with a flags word. A
// runtime that does not export it fails this attempt.
BuiltSession TryCoreMLLegacy(const Ort::Env& env, const SessionFactory& make)
{
    CoreMLLegacyAppendFn append = FindCoreMLLegacyEntryPoint();
    if (append == nullptr) {
        throw std::runtime_error("this ONNX Runtime has no CoreML entry point");
    }
    Ort::SessionOptions options = BaseOptions();
    Ort::ThrowOnError(append(options, kCoreMLLegacyFlags));
    Ort::Session session = make(env, options);
    return {std::move(session), "CoreML (legacy MLProgram)"};
}

// The fallback chain. Why a CoreML attempt failed is dropped on purpose: the
// caller learns only the label of the way that worked.
BuiltSession BuildSession(const Ort::Env& env, int use_coreml, const SessionFactory& make, CacheFolderFn cache_folder)
{
    if (use_coreml == 0) {
        Ort::SessionOptions options = BaseOptions();
        Ort::Session session = make(env, options);
        return {std::move(session), "CPU"};
    }

    bool prepared = false;
    const std::string* folder = nullptr;
    bool cache_ready = false;
    Ort::SessionOptions coreml_options{nullptr};
    try {
        folder = &cache_folder();
        coreml_options = BaseOptions();
        cache_ready = PrepareCoreMLCacheFolder(*folder);
        prepared = true;
    } catch (const std::exception&) {}

    if (prepared) {
        try {
            return TryCoreMLByName(env, make, coreml_options, *folder, cache_ready);
        } catch (const std::exception&) {}
        try {
            return TryCoreMLLegacy(env, make);
        } catch (const std::exception&) {}
    }

    Ort::SessionOptions options = BaseOptions();
    Ort::Session session = make(env, options);
    return {std::move(session), "CPU (CoreML unavailable)"};
}

// A model path must name a regular file. The runtime opens and reads the
// path itself, and would wait forever on a FIFO without a writer or read a
// device without end; the check opens without blocking and reads nothing. A
// path that cannot be opened at all is left to the runtime, whose message
// says why.
bool IsOpenableNonRegularFile(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return !regular;
}

SrSession* CreateSession(int use_coreml, char* err, size_t err_len, const SessionFactory& make,
                         CacheFolderFn cache_folder)
{
    try {
        EnsureOrtApi();
        Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "velmora");
        // The runtime's telemetry is off from its start (telemetry_off.cpp);
        // this also holds where a user has turned it back on for the process.
        env.DisableTelemetryEvents();
        // The sessions' CPU arena, one per environment and so per session,
        // grows by what is asked of it. The runtime's default strategy
        // doubles each new region, which reserves up to twice the model's
        // intermediate tensors (2.0 GB of address space instead of 1.1 GB for
        // the shipped 1920x1080 model) at the same speed, and the address
        // space is what a limit (ulimit -v, a container) counts.
        constexpr int kSameAsRequested = 1;
        env.CreateAndRegisterAllocator(Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault),
                                       Ort::ArenaCfg(0, kSameAsRequested, -1, -1));
        BuiltSession built = BuildSession(env, use_coreml, make, cache_folder);
        return FinalizeSession(std::move(env), std::move(built.session), std::move(built.provider)).release();
    } catch (const std::exception& e) {
        SetErr(err, err_len, e.what());
    } catch (abi::__forced_unwind&) {
        throw; // a cancelled thread must keep unwinding
    } catch (...) {
        SetErr(err, err_len, "unknown error");
    }
    return nullptr;
}

} // namespace

} // namespace velmora

extern "C" {

SR_API SrSession* sr_session_create(const char* model_path, int use_coreml, const float* /*reserved_params*/,
                                    size_t /*reserved_param_count*/, char* err, size_t err_len)
{
    if (model_path == nullptr || model_path[0] == '\0') {
        velmora::SetErr(err, err_len, "model_path is empty");
        return nullptr;
    }
    if (velmora::IsOpenableNonRegularFile(model_path)) {
        velmora::SetErr(err, err_len, "model_path is not a regular file");
        return nullptr;
    }
    return velmora::CreateSession(
        use_coreml, err, err_len,
        [model_path](const Ort::Env& env, const Ort::SessionOptions& options) {
            return Ort::Session(env, model_path, options);
        },
        &velmora::PathCreatorCacheFolder);
}

SR_API SrSession* sr_session_create_from_buffer(const void* model_data, size_t model_size, int use_coreml,
                                                const float* /*reserved_params*/, size_t /*reserved_param_count*/,
                                                char* err, size_t err_len, float /*reserved_value*/)
{
    if (model_data == nullptr || model_size == 0) {
        velmora::SetErr(err, err_len, "model_data is empty");
        return nullptr;
    }
    return velmora::CreateSession(
        use_coreml, err, err_len,
        [model_data, model_size](const Ort::Env& env, const Ort::SessionOptions& options) {
            return Ort::Session(env, model_data, model_size, options);
        },
        &velmora::BufferCreatorCacheFolder);
}

} // extern "C"
