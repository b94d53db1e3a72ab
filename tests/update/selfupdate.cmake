# The updater's replacement of itself: what its record makes a start do, and the offers refused
# before anything is fetched (tests/e2e/selfupdate.sh runs the whole road).
zelto_add_test(NAME tst_selfupdate SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_selfupdate.cpp LIBS zu_run zu_testsupport)
