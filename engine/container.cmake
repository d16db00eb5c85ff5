# The key tables (embedded_rsa_tables.inc) and the container digest
# (model_container_digest.h) are generated into LUMITRA_GENERATED_DIR, which
# is on the engine's include path, by the target lumitra_container (tools/),
# and beside them what the shipped model's runs take (model_run_memory.h) by
# the target lumitra_run_memory_header.
if(TARGET lumitra_container)
  add_dependencies(lumitra_engine lumitra_container lumitra_run_memory_header)
else()
  message(FATAL_ERROR "lumitra_container is missing: the engine needs the generated key tables")
endif()
