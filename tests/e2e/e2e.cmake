# The whole update end to end: the real zeltoupdate process under Xvfb, driven with xdotool, against
# a MariaDB catalogue, an FTP server and embedded Firebird databases on this machine (tests/e2e/e2e.sh).
# The same world cut as by a power loss, the unpacker included, at instants spread over a run and
# aimed at the copy of the old program, the unpack, the scripts and a rebuild from a patch, each cut
# followed by a run that heals (crash.sh, 8 cuts and its own roads), and ended by SIGTERM during a download and during the scripts
# (terminate.sh).
# Needs Xvfb, xdotool, xev (x11-utils), isql-fb, unar, mariadbd and pyftpdlib.
if(TARGET zeltoupdate AND TARGET zeltoupdate-scramble AND TARGET zelto-mkrar AND TARGET zelto-mkpatch)
  set(e2e_environment "ZELTOUPDATE=$<TARGET_FILE:zeltoupdate>;ZELTO_SCRAMBLE=$<TARGET_FILE:zeltoupdate-scramble>;ZELTO_MKRAR=$<TARGET_FILE:zelto-mkrar>;ZELTO_MKPATCH=$<TARGET_FILE:zelto-mkpatch>;ZELTO_SOURCE_DIR=${CMAKE_SOURCE_DIR};LANG=C.UTF-8;LC_ALL=C.UTF-8")
  foreach(road IN ITEMS update crash terminate)
    set(script ${CMAKE_CURRENT_LIST_DIR}/${road}.sh)
    set(folder ${CMAKE_CURRENT_BINARY_DIR}/${road}-run)
    if(road STREQUAL "update")
      set(script ${CMAKE_CURRENT_LIST_DIR}/e2e.sh)
      set(folder ${CMAKE_CURRENT_BINARY_DIR}/e2e-run)
    endif()
    add_test(NAME e2e_${road} COMMAND bash ${script})
    set_tests_properties(e2e_${road} PROPERTIES
      LABELS e2e
      TIMEOUT 900
      ENVIRONMENT "${e2e_environment};ZELTO_E2E_DIR=${folder}")
  endforeach()
elseif(TARGET zu_update)
  # The update window is built but the program is not: say so instead of skipping quietly.
  add_test(NAME e2e_update COMMAND sh -c "echo 'the zeltoupdate executable is not part of this build'; exit 1")
  set_tests_properties(e2e_update PROPERTIES LABELS e2e)
endif()
