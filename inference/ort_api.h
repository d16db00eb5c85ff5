// The one way the library's sources reach ONNX Runtime's C++ wrapper.
//
// The wrapper's function table is set up by hand (ORT_API_MANUAL_INIT) so the
// library asks the runtime for it exactly once, at the first use, and can
// turn a runtime that cannot serve the requested version into an ordinary
// error instead of a crash during library load. Every source of the library
// includes this header instead of the runtime's, so all of them agree on the
// table.
#ifndef VELMORA_ORT_API_H
#define VELMORA_ORT_API_H

#define ORT_API_MANUAL_INIT
#include <onnxruntime_cxx_api.h>
#undef ORT_API_MANUAL_INIT

namespace velmora {

// Obtains the runtime's function table on the first call in the process and
// installs it for the wrapper; later calls only return. Thread safe. Throws
// std::runtime_error when the runtime offers no table of the version the
// library was built against.
void EnsureOrtApi();

} // namespace velmora

#endif // VELMORA_ORT_API_H
