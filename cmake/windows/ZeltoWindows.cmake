# Windows builds: the programs are GUI-subsystem programs (no console window opens at a site), and
# `windows_tests` names the tests that run under wine (tools/windows/test.sh): those of the platform
# libraries and the forms. Tests that start Linux servers (MariaDB, Firebird, the FTP test server)
# are left out: their fixtures start the servers as child processes, which a program under wine
# cannot do (the FTP test server ends at once, without a word). tst_winftp and tst_windb turn that
# round: the FTP client and the database layer against servers that tools/windows/test.sh starts on
# Linux beforehand.
foreach(program zeltoupdate zeltoupdate-next zeltoupdate-scramble)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES WIN32_EXECUTABLE ON)
  endif()
endforeach()

if(ZELTO_TESTS)
  set(ZELTO_WINDOWS_TESTS
    tst_aliases tst_codepage tst_files tst_registry tst_windows tst_sessionend tst_winftp tst_windb tst_delta
    tst_librarykind
    tst_ftplisting tst_scramble tst_scriptparser
    tst_colors tst_netgradient tst_label3d tst_label3dlinks tst_label3dmarkup
    tst_application tst_gate tst_aguarde tst_runrules tst_scriptrules)
  set(_present)
  foreach(test IN LISTS ZELTO_WINDOWS_TESTS)
    if(TARGET ${test})
      list(APPEND _present ${test})
    endif()
  endforeach()
  add_custom_target(windows_tests DEPENDS ${_present})
  # The new updater of the end-to-end run's replacement of the updater (tools/windows/e2e.sh).
  if(TARGET zeltoupdate-next)
    add_dependencies(windows_tests zeltoupdate-next)
  endif()
  # The small-file download benchmark runs under wine beside its Linux build (bench/smallfiles/).
  if(TARGET bench_smallfiles)
    add_dependencies(windows_tests bench_smallfiles)
  endif()
  # The list tools/windows/test.sh runs.
  list(JOIN _present "\n" _lines)
  file(WRITE ${CMAKE_BINARY_DIR}/windows-tests.txt "${_lines}\n")
endif()
