zelto_add_test(NAME tst_preparation SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_preparation.cpp
  LIBS zu_update zu_testmain zu_mariadbfixture zu_fbfixture)
