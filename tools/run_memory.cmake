# What the shipped model's runs add to the process, measured at build time
# for the program's memory check before a job (engine/session_loading.cpp):
#   ${LUMITRA_GENERATED_DIR}/model_run_memory.h   kStillRunMemory and
#   kVideoRunMemory (bytes)
# Target: lumitra_run_memory_header (part of ALL), which the engine depends on.
# The tool is built as the program is, so a sanitizer build measures what
# the model's runs take under the sanitizer.
find_package(OpenCV REQUIRED COMPONENTS core imgproc photo)
find_package(Qt6 REQUIRED COMPONENTS Core Gui)
# The job's own inference step, compiled in (the engine itself depends on
# the header this tool writes).
add_executable(lumitra_run_memory
  "${CMAKE_CURRENT_LIST_DIR}/run_memory.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/../engine/super_resolver.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/../engine/half_float.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/../engine/process_memory.cpp")
target_include_directories(lumitra_run_memory PRIVATE "${CMAKE_CURRENT_LIST_DIR}/../engine")
target_include_directories(lumitra_run_memory SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
# Qt for the declarations of engine/sr_worker.h that half_float.cpp defines.
target_link_libraries(lumitra_run_memory PRIVATE velmora ${OpenCV_LIBS} Qt6::Core Qt6::Gui)
set_target_properties(lumitra_run_memory PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tools")

set(_lumitra_run_memory "${LUMITRA_GENERATED_DIR}/model_run_memory.h")
if(TARGET lumitra_models)
  # The runtime keeps some allocations for the process's lifetime: the leak
  # checker of a sanitizer build is off for this tool.
  add_custom_command(OUTPUT "${_lumitra_run_memory}"
    COMMAND "${CMAKE_COMMAND}" -E env ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:lumitra_run_memory> "${LUMITRA_SHIPPED_ONNX}" "${_lumitra_run_memory}"
    DEPENDS lumitra_run_memory "${LUMITRA_SHIPPED_ONNX}"
    COMMENT "Measuring what the shipped model's runs add to the process"
    VERBATIM)
else()
  add_custom_command(OUTPUT "${_lumitra_run_memory}"
    COMMAND lumitra_run_memory - "${_lumitra_run_memory}"
    DEPENDS lumitra_run_memory
    COMMENT "Recording no model's run memory"
    VERBATIM)
endif()
add_custom_target(lumitra_run_memory_header ALL DEPENDS "${_lumitra_run_memory}")
