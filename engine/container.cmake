# The key tables (embedded_rsa_tables.inc) and the container digest
# (model_container_digest.h) are generated into LUMITRA_GENERATED_DIR, which
# is on the engine's include path, by the target lumitra_container (tools/).
if(TARGET lumitra_container)
  add_dependencies(lumitra_engine lumitra_container)
else()
  message(FATAL_ERROR "lumitra_container is missing: the engine needs the generated key tables")
endif()
