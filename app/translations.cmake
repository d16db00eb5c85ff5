# Translation catalogues of the window, embedded under ":/translations/":
#   tavrindel_zh_CN.qm  compiled from resources/translations/tavrindel_zh_CN.ts
#                       with lrelease at build time;
#   qtbase_zh_CN.qm     Qt's own Simplified Chinese catalogue for its base
#                       module, taken from the installed Qt translations
#                       (Debian package qt6-translations-l10n).
# The resource is compiled by rcc into lumitra_ui under the name
# "lumitra_translations"; LanguageManager initialises it by that name.
find_package(Qt6 REQUIRED COMPONENTS LinguistTools)

set(_tr_ts "${CMAKE_SOURCE_DIR}/resources/translations/tavrindel_zh_CN.ts")
set(_tr_dir "${CMAKE_CURRENT_BINARY_DIR}/translations")
set(_tr_qm "${_tr_dir}/tavrindel_zh_CN.qm")
set(_tr_qrc "${_tr_dir}/lumitra_translations.qrc")
set(_tr_cpp "${_tr_dir}/qrc_lumitra_translations.cpp")
file(MAKE_DIRECTORY "${_tr_dir}")

# Qt's own catalogue: looked up in the installed Qt's translations folder.
execute_process(COMMAND "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}/qtpaths6" --query QT_INSTALL_TRANSLATIONS
                OUTPUT_VARIABLE _qt_tr_query OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
find_file(LUMITRA_QTBASE_ZH_CN_QM qtbase_zh_CN.qm
          PATHS "${_qt_tr_query}" "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_TRANSLATIONS}"
                "/usr/share/qt6/translations"
          NO_DEFAULT_PATH)
if(NOT LUMITRA_QTBASE_ZH_CN_QM)
  message(FATAL_ERROR "qtbase_zh_CN.qm not found: install the Debian package qt6-translations-l10n")
endif()

add_custom_command(
  OUTPUT "${_tr_qm}"
  COMMAND Qt6::lrelease -silent "${_tr_ts}" -qm "${_tr_qm}"
  DEPENDS "${_tr_ts}" Qt6::lrelease
  COMMENT "Compiling the Simplified Chinese catalogue"
  VERBATIM)

file(CONFIGURE OUTPUT "${_tr_qrc}" CONTENT [=[
<!DOCTYPE RCC>
<RCC version="1.0">
  <qresource prefix="/translations">
    <file alias="tavrindel_zh_CN.qm">@_tr_qm@</file>
    <file alias="qtbase_zh_CN.qm">@LUMITRA_QTBASE_ZH_CN_QM@</file>
  </qresource>
</RCC>
]=] @ONLY)

add_custom_command(
  OUTPUT "${_tr_cpp}"
  COMMAND Qt6::rcc --name lumitra_translations --output "${_tr_cpp}" "${_tr_qrc}"
  DEPENDS "${_tr_qrc}" "${_tr_qm}" "${LUMITRA_QTBASE_ZH_CN_QM}" Qt6::rcc
  COMMENT "Embedding the translation catalogues"
  VERBATIM)

set_source_files_properties("${_tr_cpp}" PROPERTIES GENERATED TRUE SKIP_AUTOMOC ON SKIP_AUTOUIC ON)
set_source_files_properties("${_tr_qrc}" PROPERTIES SKIP_AUTORCC ON HEADER_FILE_ONLY ON)
target_sources(lumitra_ui PRIVATE "${_tr_cpp}" "${_tr_qrc}")
