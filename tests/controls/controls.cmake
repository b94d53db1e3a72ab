# Tests of the visual components, on rendered images.
zelto_add_test(NAME tst_colors SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_colors.cpp LIBS zu_controls)
zelto_add_test(NAME tst_netgradient
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_netgradient.cpp ${CMAKE_CURRENT_LIST_DIR}/pixels.h LIBS zu_controls)
zelto_add_test(NAME tst_label3d
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_label3d.cpp ${CMAKE_CURRENT_LIST_DIR}/pixels.h LIBS zu_controls)
zelto_add_test(NAME tst_label3dmarkup
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_label3dmarkup.cpp ${CMAKE_CURRENT_LIST_DIR}/pixels.h LIBS zu_controls)
zelto_add_test(NAME tst_label3dlinks
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_label3dlinks.cpp LIBS zu_controls zu_testsupport)
