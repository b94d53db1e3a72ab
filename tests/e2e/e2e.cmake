# The whole update end to end: the real zeltoupdate process under Xvfb, driven with xdotool, against
# a MariaDB catalogue, an FTP server and embedded Firebird databases on this machine (tests/e2e/e2e.sh).
# Needs Xvfb, xdotool, xev (x11-utils), isql-fb, unar, mariadbd and pyftpdlib.
if(TARGET zeltoupdate AND TARGET zeltoupdate-scramble AND TARGET zelto-mkrar)
  add_test(NAME e2e_update COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e.sh)
  set_tests_properties(e2e_update PROPERTIES
    LABELS e2e
    TIMEOUT 600
    ENVIRONMENT "ZELTOUPDATE=$<TARGET_FILE:zeltoupdate>;ZELTO_SCRAMBLE=$<TARGET_FILE:zeltoupdate-scramble>;ZELTO_MKRAR=$<TARGET_FILE:zelto-mkrar>;ZELTO_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZELTO_E2E_DIR=${CMAKE_CURRENT_BINARY_DIR}/e2e-run;LANG=C.UTF-8;LC_ALL=C.UTF-8")
elseif(TARGET zu_update)
  # The update window is built but the program is not: say so instead of skipping quietly.
  add_test(NAME e2e_update COMMAND sh -c "echo 'the zeltoupdate executable is not part of this build'; exit 1")
  set_tests_properties(e2e_update PROPERTIES LABELS e2e)
endif()
