# The script runner: its rules, the runner alone against a real catalogue and real local databases,
# and the waiting window that shows it.
zelto_add_test(NAME tst_scriptrules SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_scriptrules.cpp LIBS zu_scriptcore)
zelto_add_test(NAME tst_aguarde SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_aguarde.cpp LIBS zu_scripts zu_testmain)
zelto_add_test(NAME tst_scriptrunner SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_scriptrunner.cpp
  LIBS zu_scripts zu_testmain zu_fbfixture zu_mariadbfixture)
# The runner alone, without a window: each failure's result and a stop at each stage; and, in a
# process of its own (scriptsrunchild), killed at any instant.
add_executable(scriptsrunchild ${CMAKE_CURRENT_LIST_DIR}/scriptsrunchild.cpp)
target_link_libraries(scriptsrunchild PRIVATE zelto_options zu_scriptcore)
# Each start of the child loads the embedded engine (seconds on a busy machine): a longer limit.
zelto_add_test(NAME tst_scriptsrun TIMEOUT 600 SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_scriptsrun.cpp
  LIBS zu_scriptcore zu_testmain zu_fbfixture zu_mariadbfixture)
target_compile_definitions(tst_scriptsrun PRIVATE ZU_SCRIPTS_CHILD="$<TARGET_FILE:scriptsrunchild>")
add_dependencies(tst_scriptsrun scriptsrunchild)
