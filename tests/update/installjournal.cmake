# The record of an installation of the program and what the next start does with it (the real unar).
zelto_add_test(NAME tst_installjournal SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_installjournal.cpp
  LIBS zu_run zu_testsupport zu_rarwriter)
# The release's journal: a cut between any two moves healed, planted journals and links refused.
zelto_add_test(NAME tst_releasetransaction SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_releasetransaction.cpp
  LIBS zu_run zu_testsupport)
