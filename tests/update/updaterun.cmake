# The update run and its progress display: the rules and handlers alone, then whole runs against a
# real FTP server, the MariaDB catalogue, embedded Firebird and unar.
zelto_add_test(NAME tst_runrules SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_runrules.cpp
  LIBS zu_update zu_testmain)
zelto_add_test(NAME tst_updaterun SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_updaterun.cpp
  LIBS zu_update zu_testmain zu_mariadbfixture zu_fbfixture zu_ftpfixture zu_rarwriter)
# The tests reach the form's controls through its generated header.
set_target_properties(tst_runrules tst_updaterun PROPERTIES AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/update)
# The run alone, without a window: each failure's outcome and a stop at each stage.
zelto_add_test(NAME tst_run SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_run.cpp
  LIBS zu_run zu_testmain zu_mariadbfixture zu_fbfixture zu_ftpfixture zu_rarwriter zu_programbuilds)
