# Stored RAR 4 archives for the unpacker tests and the demo (Debian ships no RAR packer).
add_library(zu_rarwriter STATIC ${CMAKE_CURRENT_LIST_DIR}/rarwriter.h ${CMAKE_CURRENT_LIST_DIR}/rarwriter.cpp)
target_link_libraries(zu_rarwriter PUBLIC zelto_options Qt6::Core)

add_executable(zelto-mkrar ${CMAKE_CURRENT_LIST_DIR}/mkrar.cpp)
target_link_libraries(zelto-mkrar PRIVATE zelto_options zu_rarwriter Qt6::Core)
