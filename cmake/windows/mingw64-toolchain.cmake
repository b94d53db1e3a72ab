# x86_64-w64-mingw32: the 64-bit build of the same source, which runs under wine64 for the tests.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_zu_triple x86_64-w64-mingw32)
set(_zu_bits 64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
