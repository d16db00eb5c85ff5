# Finds the pinned ONNX Runtime that scripts/setup.sh lays into .deps/onnxruntime:
# the library from onnxruntime-node and the API headers from Debian 13.
set(_ort_root "${CMAKE_SOURCE_DIR}/.deps/onnxruntime")
find_path(OnnxRuntime_INCLUDE_DIR onnxruntime_cxx_api.h
          PATHS "${_ort_root}/include" NO_DEFAULT_PATH)
find_library(OnnxRuntime_LIBRARY NAMES libonnxruntime.so.1 onnxruntime
             PATHS "${_ort_root}/lib" NO_DEFAULT_PATH)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OnnxRuntime
  REQUIRED_VARS OnnxRuntime_LIBRARY OnnxRuntime_INCLUDE_DIR
  FAIL_MESSAGE "ONNX Runtime not found: run scripts/setup.sh first")
if(OnnxRuntime_FOUND AND NOT TARGET OnnxRuntime::OnnxRuntime)
  add_library(OnnxRuntime::OnnxRuntime SHARED IMPORTED)
  set_target_properties(OnnxRuntime::OnnxRuntime PROPERTIES
    IMPORTED_LOCATION "${OnnxRuntime_LIBRARY}"
    IMPORTED_SONAME "libonnxruntime.so.1"
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${OnnxRuntime_INCLUDE_DIR}"
    INTERFACE_INCLUDE_DIRECTORIES "${OnnxRuntime_INCLUDE_DIR}"
    # Every program or library that links the runtime turns its telemetry
    # off when it is loaded.
    INTERFACE_SOURCES "${CMAKE_SOURCE_DIR}/inference/telemetry_off.cpp")
  get_filename_component(OnnxRuntime_LIBRARY_DIR "${OnnxRuntime_LIBRARY}" DIRECTORY)
endif()
