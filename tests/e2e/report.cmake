# Each run's report to the catalogue, end to end (tests/e2e/report.sh): a successful run, a failing
# script and the start held after it, a killed run, a site in folders with blanks and accents, an
# account without the right to call the procedures; no path outside a working folder in any row.
if(TARGET zeltoupdate AND TARGET zeltoupdate-scramble AND TARGET zelto-mkrar AND TARGET zeltoupdate-fleet)
  add_test(NAME e2e_report COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/report.sh)
  set_tests_properties(e2e_report PROPERTIES
    LABELS e2e
    TIMEOUT 900
    ENVIRONMENT "ZELTOUPDATE=$<TARGET_FILE:zeltoupdate>;ZELTO_SCRAMBLE=$<TARGET_FILE:zeltoupdate-scramble>;ZELTO_MKRAR=$<TARGET_FILE:zelto-mkrar>;ZELTO_FLEET=$<TARGET_FILE:zeltoupdate-fleet>;ZELTO_SOURCE_DIR=${CMAKE_SOURCE_DIR};LANG=C.UTF-8;LC_ALL=C.UTF-8;ZELTO_E2E_DIR=${CMAKE_CURRENT_BINARY_DIR}/report-run")
endif()
