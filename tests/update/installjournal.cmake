# The record of an installation of the program and what the next start does with it (the real unar).
zelto_add_test(NAME tst_installjournal SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_installjournal.cpp
  LIBS zu_run zu_testsupport zu_rarwriter)
