zelto_add_test(NAME tst_partialdownloads SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_partialdownloads.cpp LIBS zu_run)
