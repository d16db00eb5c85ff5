# Super-resolution models, written at build time (target `lumitra_models`).
#
# The shipped model
#   ${LUMITRA_MODEL_DIR}/lumitra_sr_x2.onnx   (LUMITRA_SHIPPED_ONNX)
#   A trained x2 network of the MIT-licensed npm packages of the
#   @upscalerjs/esrgan family, LUMITRA_MODEL_NETWORK: esrgan-slim 1.0.0
#   (default) or esrgan-medium 1.0.0 (ten dense blocks of 64 filters where
#   slim has two of 4: about three times the work and, on the quality
#   benchmark, no better pictures; bench/README.md), unpacked by
#   scripts/setup.sh into .deps/<network>/x2, converted from its Keras
#   layers-model by convert_esrgan_slim.py and wrapped by sr_model_graph.py in
#   the program's model interface, for an input of LUMITRA_MODEL_WIDTH x
#   LUMITRA_MODEL_HEIGHT (default 1920x1080, output 3840x2160, so a 1080p
#   frame reaches the network unscaled). LUMITRA_MODEL_PRECISION picks the
#   network's arithmetic: int8 (default): 8-bit convolutions in the
#   quantize/dequantize form that ONNX Runtime's CPU provider runs with its
#   integer kernels, activation ranges calibrated through the runtime on a
#   fixed set of photos (below); float: float32 throughout. The network alone
#   is softer than a bicubic upscale; an unsharp mask (sigma 1 output pixel,
#   amount LUMITRA_MODEL_SHARPEN, default 0.7) on its output makes up for
#   that. Then LUMITRA_MODEL_BACK_PROJECTION rounds (default 1) of
#   back-projection: the bicubic x2 of what the picture's 2x2 means miss of
#   the input is added, so that reduced by area averaging it gives the input
#   back (the network's colours and soft errors drift from it). Last, with
#   LUMITRA_MODEL_CLAMP a number of levels (default 1), the picture is held
#   to the range of the input around each pixel (the least and largest value
#   of the 3x3 input pixels centred on the one it lies in, widened by that
#   many 8-bit levels): the sharpening and the back-projection overshoot at
#   edges, and that takes the halos off them; off: no clamp. In the 8-bit
#   model the unsharp mask is multiplied into the network's last
#   convolution, whose output is the picture's 8-bit levels, and so is the
#   back-projection where the network is multiplied out (esrgan-slim; layer
#   by layer, as esrgan-medium is, it runs after the network in float); the
#   clamp then runs on those 8-bit levels (layer by layer in float); the
#   temporal blend is float32 in both precisions. Both run the network on the picture
#   extended by repeating its edge pixels (sr_model_graph.py). The build
#   encrypts the model into Resources/Lumitra.rc (container rules).
#
# Calibration of the 8-bit models, in ${LUMITRA_MODEL_DIR}/calibration/
#   <network>_calibration.onnx    the network with every tensor the 8-bit
#                                 graph quantizes as an output (free size)
#   <network>_calibration.json    what lumitra_calibrate (sr_calibrate.cpp)
#                                 measured running it through ONNX Runtime on
#                                 256x256 crops of LUMITRA_CALIBRATION_PHOTOS
#                                 (photos of Debian's opencv-doc, none of
#                                 those the quality tests and the quality
#                                 benchmark judge by)
#
# The model interface (all shapes static, element type float16 unless noted)
#   input 0 lr_curr       [1, H, W, 3]    RGB 0..1, current frame
#   input 1 lr_prev       [1, H, W, 3]    RGB 0..1, previous frame
#   input 2 hr_prev       [1, 2H, 2W, 3]  RGB 0..1, previous final result
#   input 3 params        [6]             element 5: temporal blend strength,
#                                         clamped to 0..1; the others unused
#   input 4 scene_change  [1]             scene-cut threshold: mean absolute
#                                         difference lr_curr - lr_prev in 8-bit
#                                         levels above it means no blend
#   output 0 sr           [1, 2H, 2W, 3]  RGB 0..1
#   The blend pulls unchanged regions toward hr_prev; a first frame or still
#   image (hr_prev = bicubic upscale of the frame) gets the plain network
#   output. Details at the top of sr_model_graph.py.
#
# Models for tests and benchmarks, in ${LUMITRA_MODEL_DIR}/engine/
#   the real network, same interface:
#   sr_x2_64x48_f16.onnx        64x48 -> 128x96, float16
#   sr_x2_64x48_f32.onnx        64x48 -> 128x96, float32 at every input/output
#   sr_x2_64x48_f16_plain.onnx  64x48, float16, temporal inputs ignored
#                               (network output only; reference for blend tests)
#   sr_x2_320x240_f16.onnx      320x240 -> 640x480, float16
#   sr_x2_960x540_f16.onnx      960x540 -> 1920x1080, float16 (benchmark)
#   sr_x2_320x240_f16_unsharpened.onnx  320x240 without the unsharp mask,
#                               the back-projection and the clamp (the bare
#                               network; quality comparison)
#   sr_x2_320x240_int8.onnx     320x240, float16 interface, 8-bit network
#
# Models for the benchmarks (target lumitra_bench_sr_models, built with
# the benchmarks), in ${LUMITRA_MODEL_DIR}/bench/, the shipped model's interface:
#   sr_x2_1280x720_float.onnx   float network at 1280x720
#   sr_x2_1920x1080_float.onnx  float network at 1920x1080
#   sr_x2_1920x1080_int8.onnx   8-bit network at 1920x1080
#   probes (sr_test_models.py): input 32x24, output 0 = nearest x2 of input 0,
#   and every input echoed unchanged to an output "<input>_echo"
#   (characters '/' and ':' of the name become '_'):
#   probe_f16           the full interface, float16
#   probe_f32           the full interface, float32
#   probe_out_f32       float16 inputs, output 0 float32
#   probe_mixed         hr_prev and params float32, the rest float16
#   probe_renamed       inputs "in/lr_curr:0", "hr_prev_state", "lr_curr_params"
#                       [6] (a params input), "x_scene_change_y",
#                       "prev_lr_prev", "extra" [4] (unknown: gets zeros)
#   probe_no_params     no params input
#   probe_minimal       lr_curr only
#   probe_no_lr_curr    no lr_curr: input 0 is lr_prev, output from it
#   probe_params3       params [3] (fewer than six elements)
#   probe_out_small     output 0 and hr_prev 48x36 (1.5x, smaller than 2x)
#   probe_out_nchw      output 0 [1, 3, 48, 64] (wrong layout)
#   probe_hr_mismatch   hr_prev [1, 24, 32, 3] while output 0 is 64x48
#   probe_lr_mismatch   lr_prev [1, 12, 16, 3]
#   probe_dynamic       lr_curr [1, height, width, 3] (dynamic)
#   probe_rank2         lr_curr [24, 96], output 0 [48, 192]
set(LUMITRA_MODEL_WIDTH 1920 CACHE STRING "Input width of the shipped model (output is twice)")
set(LUMITRA_MODEL_HEIGHT 1080 CACHE STRING "Input height of the shipped model (output is twice)")
set(LUMITRA_MODEL_PRECISION int8 CACHE STRING
    "Arithmetic of the shipped model's network: int8 (8-bit, calibrated) or float")
set_property(CACHE LUMITRA_MODEL_PRECISION PROPERTY STRINGS int8 float)
if(NOT LUMITRA_MODEL_PRECISION MATCHES "^(int8|float)$")
  message(FATAL_ERROR "LUMITRA_MODEL_PRECISION must be int8 or float, not '${LUMITRA_MODEL_PRECISION}'")
endif()

set(LUMITRA_MODEL_SHARPEN 0.7 CACHE STRING
    "Unsharp-mask amount on the network output of the generated models (0: none)")
set(LUMITRA_MODEL_BACK_PROJECTION 1 CACHE STRING
    "Rounds of back-projection onto the input after the sharpening, in the generated models (0: none)")
set(LUMITRA_MODEL_CLAMP 1 CACHE STRING
    "Levels by which the generated models' picture may leave the input's range around each pixel (off: no clamp)")
if(NOT LUMITRA_MODEL_CLAMP MATCHES "^(off|[0-9]+)$")
  message(FATAL_ERROR "LUMITRA_MODEL_CLAMP must be off or a whole number of levels, not '${LUMITRA_MODEL_CLAMP}'")
endif()
set(LUMITRA_MODEL_NETWORK esrgan-slim CACHE STRING
    "Trained x2 network the models are converted from: esrgan-slim or esrgan-medium")
set_property(CACHE LUMITRA_MODEL_NETWORK PROPERTY STRINGS esrgan-slim esrgan-medium)
if(NOT LUMITRA_MODEL_NETWORK MATCHES "^esrgan-(medium|slim)$")
  message(FATAL_ERROR "LUMITRA_MODEL_NETWORK must be esrgan-slim or esrgan-medium, not '${LUMITRA_MODEL_NETWORK}'")
endif()
# The unpacked network (model.json and weights; scripts/setup.sh). Derived
# from the network's name, never cached: a build tree follows the setting.
unset(LUMITRA_ESRGAN_DIR CACHE)
set(LUMITRA_ESRGAN_DIR "${CMAKE_SOURCE_DIR}/.deps/${LUMITRA_MODEL_NETWORK}/x2")
set(LUMITRA_SHIPPED_ONNX "${LUMITRA_MODEL_DIR}/lumitra_sr_x2.onnx")

set(_sr_graph "${CMAKE_CURRENT_LIST_DIR}/sr_model_graph.py")
set(_sr_quantize "${CMAKE_CURRENT_LIST_DIR}/sr_quantize.py")
set(_sr_convert "${CMAKE_CURRENT_LIST_DIR}/convert_esrgan_slim.py")
set(_sr_probes "${CMAKE_CURRENT_LIST_DIR}/sr_test_models.py")
file(GLOB _sr_weights "${LUMITRA_ESRGAN_DIR}/*.bin")
set(_sr_network_deps "${_sr_graph}" "${_sr_quantize}" "${_sr_convert}" "${LUMITRA_ESRGAN_DIR}/model.json"
    ${_sr_weights})
set(_sr_engine_dir "${LUMITRA_MODEL_DIR}/engine")

# Calibration: the photos, the tool, its measurements.
set(LUMITRA_CALIBRATION_PHOTO_DIR "/usr/share/doc/opencv-doc/examples/data" CACHE PATH
    "Folder of the calibration photos (Debian's opencv-doc, installed by scripts/setup.sh)")
set(LUMITRA_CALIBRATION_PHOTOS
  aero3.jpg apple.jpg basketball1.png board.jpg butterfly.jpg messi5.jpg orange.jpg smarties.png
  stuff.jpg rubberwhale1.png left01.jpg box_in_scene.png
  CACHE STRING "Photos the 8-bit models' activation ranges are calibrated on")
set(_sr_calibration_photos "")
foreach(_photo IN LISTS LUMITRA_CALIBRATION_PHOTOS)
  if(NOT EXISTS "${LUMITRA_CALIBRATION_PHOTO_DIR}/${_photo}")
    message(FATAL_ERROR "Calibration photo ${LUMITRA_CALIBRATION_PHOTO_DIR}/${_photo} is missing "
                        "(scripts/setup.sh installs Debian's opencv-doc)")
  endif()
  list(APPEND _sr_calibration_photos "${LUMITRA_CALIBRATION_PHOTO_DIR}/${_photo}")
endforeach()

find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs)
add_executable(lumitra_calibrate "${CMAKE_CURRENT_LIST_DIR}/sr_calibrate.cpp")
target_include_directories(lumitra_calibrate SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(lumitra_calibrate PRIVATE OnnxRuntime::OnnxRuntime ${OpenCV_LIBS})
set_target_properties(lumitra_calibrate PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tools")

set(_sr_calibration_dir "${LUMITRA_MODEL_DIR}/calibration")
string(REPLACE "-" "_" _sr_network_file "${LUMITRA_MODEL_NETWORK}")
set(_sr_calibration_model "${_sr_calibration_dir}/${_sr_network_file}_calibration.onnx")
set(LUMITRA_CALIBRATION "${_sr_calibration_dir}/${_sr_network_file}_calibration.json")
add_custom_command(
  OUTPUT "${_sr_calibration_model}"
  COMMAND "${LUMITRA_PYTHON}" "${_sr_convert}" --keras-dir "${LUMITRA_ESRGAN_DIR}"
          --network "${LUMITRA_MODEL_NETWORK}" --calibration-model "${_sr_calibration_model}"
  DEPENDS ${_sr_network_deps}
  COMMENT "Writing the network's calibration model"
  VERBATIM)
# The runtime keeps some allocations for the process's lifetime: a build
# with the leak checker would fail on them, so it is off for this tool.
add_custom_command(
  OUTPUT "${LUMITRA_CALIBRATION}"
  COMMAND "${CMAKE_COMMAND}" -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:lumitra_calibrate> "${_sr_calibration_model}" "${LUMITRA_CALIBRATION}" 256
          ${_sr_calibration_photos}
  DEPENDS lumitra_calibrate "${_sr_calibration_model}" ${_sr_calibration_photos}
  COMMENT "Calibrating the 8-bit activation ranges through ONNX Runtime"
  VERBATIM)

# _lumitra_sr_network(OUTPUT WIDTH HEIGHT TYPE PRECISION [EXTRA args...])
function(_lumitra_sr_network out width height type precision)
  set(_extra "")
  set(_deps ${_sr_network_deps})
  if(precision STREQUAL "int8")
    set(_extra --precision int8 --calibration "${LUMITRA_CALIBRATION}")
    list(APPEND _deps "${LUMITRA_CALIBRATION}")
  endif()
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${LUMITRA_PYTHON}" "${_sr_convert}" --keras-dir "${LUMITRA_ESRGAN_DIR}"
            --network "${LUMITRA_MODEL_NETWORK}" --output "${out}" --width ${width} --height ${height} --type ${type}
            --sharpen ${LUMITRA_MODEL_SHARPEN} --back-projection ${LUMITRA_MODEL_BACK_PROJECTION}
            --clamp ${LUMITRA_MODEL_CLAMP} ${_extra} ${ARGN}
    DEPENDS ${_deps}
    COMMENT "Converting the x2 network for ${width}x${height} (${type}, ${precision}): ${out}"
    VERBATIM)
endfunction()

_lumitra_sr_network("${LUMITRA_SHIPPED_ONNX}" ${LUMITRA_MODEL_WIDTH} ${LUMITRA_MODEL_HEIGHT} float16
                    ${LUMITRA_MODEL_PRECISION})
_lumitra_sr_network("${_sr_engine_dir}/sr_x2_64x48_f16.onnx" 64 48 float16 float)
_lumitra_sr_network("${_sr_engine_dir}/sr_x2_64x48_f32.onnx" 64 48 float32 float)
_lumitra_sr_network("${_sr_engine_dir}/sr_x2_64x48_f16_plain.onnx" 64 48 float16 float --no-temporal)
_lumitra_sr_network("${_sr_engine_dir}/sr_x2_320x240_f16.onnx" 320 240 float16 float)
_lumitra_sr_network("${_sr_engine_dir}/sr_x2_960x540_f16.onnx" 960 540 float16 float)
_lumitra_sr_network("${_sr_engine_dir}/sr_x2_320x240_f16_unsharpened.onnx" 320 240 float16 float --sharpen 0
                    --back-projection 0 --clamp off)
_lumitra_sr_network("${_sr_engine_dir}/sr_x2_320x240_int8.onnx" 320 240 float16 int8)
set(_sr_models
  "${LUMITRA_SHIPPED_ONNX}"
  "${_sr_engine_dir}/sr_x2_64x48_f16.onnx"
  "${_sr_engine_dir}/sr_x2_64x48_f32.onnx"
  "${_sr_engine_dir}/sr_x2_64x48_f16_plain.onnx"
  "${_sr_engine_dir}/sr_x2_320x240_f16.onnx"
  "${_sr_engine_dir}/sr_x2_960x540_f16.onnx"
  "${_sr_engine_dir}/sr_x2_320x240_f16_unsharpened.onnx"
  "${_sr_engine_dir}/sr_x2_320x240_int8.onnx")

set(_sr_bench_dir "${LUMITRA_MODEL_DIR}/bench")
set(_sr_bench_models "")
foreach(_variant 1280x720_float 1920x1080_float 1920x1080_int8)
  string(REGEX MATCH "^([0-9]+)x([0-9]+)_(.*)$" _m "${_variant}")
  set(_out "${_sr_bench_dir}/sr_x2_${_variant}.onnx")
  _lumitra_sr_network("${_out}" ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} float16 ${CMAKE_MATCH_3})
  list(APPEND _sr_bench_models "${_out}")
endforeach()
add_custom_target(lumitra_bench_sr_models DEPENDS ${_sr_bench_models})

set(_sr_probe_names
  probe_f16 probe_f32 probe_out_f32 probe_mixed probe_renamed probe_no_params probe_minimal
  probe_no_lr_curr probe_params3 probe_out_small probe_out_nchw probe_hr_mismatch
  probe_lr_mismatch probe_dynamic probe_rank2)
set(_sr_probe_files "")
foreach(_name IN LISTS _sr_probe_names)
  list(APPEND _sr_probe_files "${_sr_engine_dir}/${_name}.onnx")
endforeach()
add_custom_command(
  OUTPUT ${_sr_probe_files}
  COMMAND "${LUMITRA_PYTHON}" "${_sr_probes}" "${_sr_engine_dir}"
  DEPENDS "${_sr_probes}" "${_sr_graph}"
  COMMENT "Writing the engine's probe models"
  VERBATIM)

add_custom_target(lumitra_models ALL DEPENDS ${_sr_models} ${_sr_probe_files})
