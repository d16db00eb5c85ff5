# Files the program finds beside itself in Resources/: the window icon.
add_custom_command(
  OUTPUT "${LUMITRA_RESOURCES_DIR}/Lumitra.svg"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          "${CMAKE_SOURCE_DIR}/resources/icons/Lumitra.svg" "${LUMITRA_RESOURCES_DIR}/Lumitra.svg"
  DEPENDS "${CMAKE_SOURCE_DIR}/resources/icons/Lumitra.svg"
  COMMENT "Copying the window icon into Resources/")
add_custom_target(lumitra_icon ALL DEPENDS "${LUMITRA_RESOURCES_DIR}/Lumitra.svg")
add_dependencies(lumitra_ui lumitra_icon)
