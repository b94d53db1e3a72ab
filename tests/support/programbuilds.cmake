# Two builds of a stand-in program, for the tests of binary patches.
add_library(zu_programbuilds STATIC ${CMAKE_CURRENT_LIST_DIR}/programbuilds.h
  ${CMAKE_CURRENT_LIST_DIR}/programbuilds.cpp)
target_link_libraries(zu_programbuilds PUBLIC zelto_options Qt6::Core)
