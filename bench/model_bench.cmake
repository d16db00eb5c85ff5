# Benchmarks of the super-resolution models themselves.
#
# lumitra_model_bench: one model straight through ONNX Runtime (run times,
# peak memory, the picture against another model, the runtime's per-node
# profile, summed by bench/profile_summary.py).
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs)
add_executable(lumitra_model_bench "${CMAKE_CURRENT_LIST_DIR}/model_bench.cpp")
target_include_directories(lumitra_model_bench SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(lumitra_model_bench PRIVATE OnnxRuntime::OnnxRuntime ${OpenCV_LIBS})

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
