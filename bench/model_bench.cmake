# Benchmarks of the super-resolution models themselves.
#
# lumitra_model_bench: one model straight through ONNX Runtime (run times,
# peak memory, the picture against another model, the runtime's per-node
# profile, summed by bench/profile_summary.py).
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs)
add_executable(lumitra_model_bench "${CMAKE_CURRENT_LIST_DIR}/model_bench.cpp")
target_include_directories(lumitra_model_bench SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(lumitra_model_bench PRIVATE OnnxRuntime::OnnxRuntime ${OpenCV_LIBS})

# Its yardstick (--reference): the plain stack of 8-bit 64-channel 3x3
# convolutions at the shipped model's input size.
set(_plain_stack "${LUMITRA_MODEL_DIR}/bench/plain_stack_${LUMITRA_MODEL_WIDTH}x${LUMITRA_MODEL_HEIGHT}.onnx")
add_custom_command(
  OUTPUT "${_plain_stack}"
  COMMAND "${LUMITRA_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/make_plain_stack.py" "${_plain_stack}"
          ${LUMITRA_MODEL_WIDTH} ${LUMITRA_MODEL_HEIGHT}
  DEPENDS "${CMAKE_CURRENT_LIST_DIR}/make_plain_stack.py" "${CMAKE_SOURCE_DIR}/tools/sr_model_graph.py"
          "${CMAKE_SOURCE_DIR}/tools/sr_quantize.py"
  COMMENT "Writing the plain stack of 8-bit convolutions at ${LUMITRA_MODEL_WIDTH}x${LUMITRA_MODEL_HEIGHT}"
  VERBATIM)
add_custom_target(lumitra_plain_stack DEPENDS "${_plain_stack}")
add_dependencies(lumitra_model_bench lumitra_plain_stack)

# The video job benchmarks run the network models of tools/models.cmake.
if(TARGET lumitra_bench_sr_models)
  add_dependencies(lumitra_bench lumitra_bench_sr_models)
endif()

# lumitra_detail_bench: the x2 round trip of 1920x1080 pictures through the
# program's image job, for the models given.
add_executable(lumitra_detail_bench "${CMAKE_CURRENT_LIST_DIR}/detail_bench.cpp")
target_link_libraries(lumitra_detail_bench PRIVATE lumitra_engine)

# lumitra_quality_bench: the program's x2 (image and video job) against
# Lanczos and bicubic on sources reduced by 2 from photos, for the models given.
add_executable(lumitra_quality_bench "${CMAKE_CURRENT_LIST_DIR}/quality_bench.cpp")
target_link_libraries(lumitra_quality_bench PRIVATE lumitra_engine)
