# Test models of the inference library, written at build time by
# velmora_test_models.py into ${LUMITRA_MODEL_DIR}/velmora/.
set(_velmora_model_dir "${LUMITRA_MODEL_DIR}/velmora")
set(_velmora_model_script "${CMAKE_CURRENT_LIST_DIR}/velmora_test_models.py")
set(_velmora_model_names
  probe_f32 probe_f16 no_metadata dynamic scalar eight_dims many_dims deep_output long_name
  int64_input
  float64_output narrow_outputs dynamic_output run_failure multi_io no_inputs sequence_input)
set(_velmora_models "")
foreach(_name IN LISTS _velmora_model_names)
  list(APPEND _velmora_models "${_velmora_model_dir}/${_name}.onnx")
endforeach()

add_custom_command(
  OUTPUT ${_velmora_models}
  COMMAND "${LUMITRA_PYTHON}" "${_velmora_model_script}" "${_velmora_model_dir}"
  DEPENDS "${_velmora_model_script}" "${CMAKE_CURRENT_LIST_DIR}/sr_model_graph.py"
  COMMENT "Writing the inference library's test models"
  VERBATIM)
add_custom_target(velmora_test_models ALL DEPENDS ${_velmora_models})
