# Two builds of a stand-in program, for the tests of binary patches.
add_library(zu_programbuilds STATIC ${CMAKE_CURRENT_LIST_DIR}/programbuilds.h
  ${CMAKE_CURRENT_LIST_DIR}/programbuilds.cpp)
target_link_libraries(zu_programbuilds PUBLIC zelto_options Qt6::Core)

# Binary patches for the end-to-end tests that sign a release themselves.
add_executable(zelto-mkpatch ${CMAKE_CURRENT_LIST_DIR}/mkpatch.cpp)
target_link_libraries(zelto-mkpatch PRIVATE zelto_options zu_delta zu_trust Qt6::Core)
