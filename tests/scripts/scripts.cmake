# The waiting window: its creation and library choice, the rules of the run, and the runner itself
# against a real catalogue and real local databases.
if(TARGET zu_scripts)
  zelto_add_test(NAME tst_scriptrules SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_scriptrules.cpp LIBS zu_scripts)
  zelto_add_test(NAME tst_aguarde SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_aguarde.cpp LIBS zu_scripts zu_testsupport)
  if(TARGET zu_fbfixture AND TARGET zu_mariadbfixture)
    zelto_add_test(NAME tst_scriptrunner SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_scriptrunner.cpp
      LIBS zu_scripts zu_testsupport zu_fbfixture zu_mariadbfixture)
  endif()
endif()
