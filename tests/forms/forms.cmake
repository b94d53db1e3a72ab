zelto_add_test(NAME tst_gate SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_gate.cpp LIBS zu_forms zu_scriptcore zu_testmain)
