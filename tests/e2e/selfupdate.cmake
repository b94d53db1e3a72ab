# The updater replacing itself with a newer signed version, end to end (tests/e2e/selfupdate.sh):
# the hand-over to the new updater, packages not taken, new updaters that do not start put back,
# a power cut while the new one starts.
if(TARGET zeltoupdate AND TARGET zeltoupdate-next AND TARGET zeltoupdate-scramble AND TARGET zelto-mkrar
   AND TARGET zeltoupdate-fleet)
  add_test(NAME e2e_selfupdate COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/selfupdate.sh)
  set_tests_properties(e2e_selfupdate PROPERTIES
    LABELS e2e
    TIMEOUT 900
    ENVIRONMENT "ZELTOUPDATE=$<TARGET_FILE:zeltoupdate>;ZELTOUPDATE_NEXT=$<TARGET_FILE:zeltoupdate-next>;ZELTO_SCRAMBLE=$<TARGET_FILE:zeltoupdate-scramble>;ZELTO_MKRAR=$<TARGET_FILE:zelto-mkrar>;ZELTO_FLEET=$<TARGET_FILE:zeltoupdate-fleet>;ZELTO_SOURCE_DIR=${CMAKE_SOURCE_DIR};LANG=C.UTF-8;LC_ALL=C.UTF-8;ZELTO_E2E_DIR=${CMAKE_CURRENT_BINARY_DIR}/selfupdate-run")
endif()
