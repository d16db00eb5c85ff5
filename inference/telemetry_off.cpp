// ONNX Runtime's release builds carry a telemetry client: the first
// environment of a process writes a device id and an event store under
// ~/.cache/Microsoft, a debug log in the temporary folder, and queues events
// for upload. The runtime reads ORT_DISABLE_TELEMETRY when it creates that
// environment, and with the variable at 1 it starts none of this.
//
// This file is compiled into every target that links the runtime (the
// imported runtime target carries it as an interface source), so the
// library, the tools and the benchmarks all set the variable when they are
// loaded: before main, while the process has a single thread, and before any
// environment can exist. A value the user set is left as it is.
#include <cstdlib>

namespace {

__attribute__((constructor)) void keepRuntimeTelemetryOff()
{
    const char* value = std::getenv("ORT_DISABLE_TELEMETRY");
    if (value == nullptr || value[0] == '\0')
        ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
}

} // namespace
