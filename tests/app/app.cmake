zelto_add_test(NAME tst_application SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_application.cpp LIBS zu_app zu_testmain)
zelto_add_test(NAME tst_settingscheck SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_settingscheck.cpp LIBS zu_app zu_testmain)
