# The encrypted model container Resources/Lumitra.rc, the key tables the
# program assembles its private key from, and the container's digest.
#
# Outputs:
#   ${LUMITRA_RESOURCES_DIR}/Lumitra.rc                 the sealed shipped model
#   ${LUMITRA_GENERATED_DIR}/embedded_rsa_tables.inc    key tables (engine/embedded_rsa_key.cpp)
#   ${LUMITRA_GENERATED_DIR}/model_container_digest.h   kModelContainerSha256
#   ${CMAKE_BINARY_DIR}/keys/lumitra_public.pem         public key the container is sealed with
# Target: lumitra_container (part of ALL).
find_package(OpenSSL 3 REQUIRED)

set(LUMITRA_PRIVATE_KEY_PEM "" CACHE FILEPATH
    "Unencrypted PEM RSA-2048 private key the build embeds to open the model container (empty: the build generates a key pair in <build>/keys)")

add_executable(lumitra_modeltool
  "${CMAKE_CURRENT_LIST_DIR}/lumitra_modeltool.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/../engine/model_crypto.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/../engine/embedded_rsa.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/../engine/model_store.cpp")
target_include_directories(lumitra_modeltool PRIVATE "${CMAKE_CURRENT_LIST_DIR}/../engine")
target_link_libraries(lumitra_modeltool PRIVATE OpenSSL::Crypto)
set_target_properties(lumitra_modeltool PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tools")

set(_lumitra_key_dir "${CMAKE_BINARY_DIR}/keys")
file(MAKE_DIRECTORY "${_lumitra_key_dir}")
file(CHMOD "${_lumitra_key_dir}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(_lumitra_public_key "${_lumitra_key_dir}/lumitra_public.pem")

if(LUMITRA_PRIVATE_KEY_PEM)
  if(NOT IS_ABSOLUTE "${LUMITRA_PRIVATE_KEY_PEM}")
    message(FATAL_ERROR "LUMITRA_PRIVATE_KEY_PEM must be an absolute path: ${LUMITRA_PRIVATE_KEY_PEM}")
  endif()
  if(NOT EXISTS "${LUMITRA_PRIVATE_KEY_PEM}")
    message(FATAL_ERROR "LUMITRA_PRIVATE_KEY_PEM names a missing file: ${LUMITRA_PRIVATE_KEY_PEM}")
  endif()
  set(_lumitra_private_key "${LUMITRA_PRIVATE_KEY_PEM}")
  add_custom_command(OUTPUT "${_lumitra_public_key}"
    COMMAND lumitra_modeltool pubkey "${_lumitra_private_key}" "${_lumitra_public_key}"
    DEPENDS "${_lumitra_private_key}" lumitra_modeltool
    COMMENT "Deriving the container public key from LUMITRA_PRIVATE_KEY_PEM"
    VERBATIM)
else()
  # Made once: the rule has no inputs, so it runs only while a key is missing.
  set(_lumitra_private_key "${_lumitra_key_dir}/lumitra_private.pem")
  add_custom_command(OUTPUT "${_lumitra_private_key}" "${_lumitra_public_key}"
    COMMAND "${CMAKE_COMMAND}" -E rm -f "${_lumitra_private_key}" "${_lumitra_public_key}"
    COMMAND lumitra_modeltool genkey "${_lumitra_public_key}" "${_lumitra_private_key}"
    COMMENT "Generating the build's container key pair in ${_lumitra_key_dir}"
    VERBATIM)
endif()

set(_lumitra_tables "${LUMITRA_GENERATED_DIR}/embedded_rsa_tables.inc")
add_custom_command(OUTPUT "${_lumitra_tables}"
  COMMAND lumitra_modeltool tables "${_lumitra_private_key}" "${_lumitra_tables}"
  DEPENDS "${_lumitra_private_key}" lumitra_modeltool
  COMMENT "Generating the embedded key tables"
  VERBATIM)

set(_lumitra_container "${LUMITRA_RESOURCES_DIR}/Lumitra.rc")
set(_lumitra_digest "${LUMITRA_GENERATED_DIR}/model_container_digest.h")
set(_lumitra_shipped_model "${LUMITRA_MODEL_DIR}/lumitra_sr_x2.onnx")
set(_lumitra_container_outputs "${_lumitra_tables}" "${_lumitra_digest}" "${_lumitra_public_key}")
if(TARGET lumitra_models)
  add_custom_command(OUTPUT "${_lumitra_container}"
    COMMAND lumitra_modeltool seal "${_lumitra_shipped_model}" "${_lumitra_public_key}" "${_lumitra_container}"
    DEPENDS "${_lumitra_shipped_model}" "${_lumitra_public_key}" lumitra_modeltool
    COMMENT "Sealing the shipped model into Resources/Lumitra.rc"
    VERBATIM)
  add_custom_command(OUTPUT "${_lumitra_digest}"
    COMMAND lumitra_modeltool digest-header "${_lumitra_digest}" "${_lumitra_container}"
    DEPENDS "${_lumitra_container}" lumitra_modeltool
    COMMENT "Recording the container digest"
    VERBATIM)
  list(APPEND _lumitra_container_outputs "${_lumitra_container}")
  set_property(GLOBAL PROPERTY LUMITRA_CONTAINER_SEALED ON)
else()
  message(STATUS "No shipped model (target lumitra_models): Resources/Lumitra.rc is not made")
  add_custom_command(OUTPUT "${_lumitra_digest}"
    COMMAND lumitra_modeltool digest-header "${_lumitra_digest}"
    DEPENDS lumitra_modeltool
    COMMENT "Recording an empty container digest"
    VERBATIM)
  set_property(GLOBAL PROPERTY LUMITRA_CONTAINER_SEALED OFF)
endif()

add_custom_target(lumitra_container ALL DEPENDS ${_lumitra_container_outputs})
if(TARGET lumitra_models)
  add_dependencies(lumitra_container lumitra_models)
endif()

# For the tests: where the build's public key and container are.
set_property(GLOBAL PROPERTY LUMITRA_PUBLIC_KEY_FILE "${_lumitra_public_key}")
set_property(GLOBAL PROPERTY LUMITRA_CONTAINER_FILE "${_lumitra_container}")
set_property(GLOBAL PROPERTY LUMITRA_SHIPPED_MODEL "${_lumitra_shipped_model}")
