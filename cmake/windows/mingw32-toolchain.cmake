# i686-w64-mingw32: the 32-bit build shipped to the sites.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(_zu_triple i686-w64-mingw32)
set(_zu_bits 32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
