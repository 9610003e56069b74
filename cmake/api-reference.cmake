# The API reference, HTML generated with Doxygen from the public headers
# (tervola.h, tervola_read_ring.h): target tervola_docs, built with the
# project and installed with the SDK (<docdir>/api). An optional part: off,
# with one configure line, where Doxygen is missing, or with
# -DTERVOLA_DOCS=OFF.
option(TERVOLA_DOCS "Build the API reference, where Doxygen is found" ON)
tervola_optional_package(TERVOLA_DOCS "the API reference" Doxygen
  "Doxygen (Debian: doxygen)")
if(NOT TERVOLA_DOCS)
  return()
endif()

set(TERVOLA_API_REFERENCE_DIR ${PROJECT_BINARY_DIR}/api-reference)
configure_file(${PROJECT_SOURCE_DIR}/docs/api/Doxyfile.in
  ${TERVOLA_API_REFERENCE_DIR}/Doxyfile @ONLY)
set(index ${TERVOLA_API_REFERENCE_DIR}/html/index.html)
add_custom_command(OUTPUT ${index}
  # Output of an earlier run would otherwise stay beside the new one.
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TERVOLA_API_REFERENCE_DIR}/html
  COMMAND Doxygen::doxygen ${TERVOLA_API_REFERENCE_DIR}/Doxyfile
  DEPENDS ${PROJECT_SOURCE_DIR}/api/tervola.h
    ${PROJECT_SOURCE_DIR}/read_ring/tervola_read_ring.h
    ${TERVOLA_API_REFERENCE_DIR}/Doxyfile
  COMMENT "Generating the API reference with Doxygen")
add_custom_target(tervola_docs ALL DEPENDS ${index})
install(DIRECTORY ${TERVOLA_API_REFERENCE_DIR}/html/
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/api)

# Every declaration documented, and nothing Doxygen cannot read: its
# warnings, collected in one file, must be none.
if(TERVOLA_TESTS)
  add_test(NAME api_reference_without_warnings
    COMMAND ${CMAKE_COMMAND} -DFILE=${TERVOLA_API_REFERENCE_DIR}/warnings.log
      -P ${PROJECT_SOURCE_DIR}/cmake/check-empty-file.cmake)
endif()
