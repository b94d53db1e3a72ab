# Shared part of the MinGW-w64 toolchain files: Debian's cross compilers (posix threads) and the
# SDK prefix made by tools/windows/sdk.sh (Qt, libcurl, the client headers, the runtime DLLs).
# The including file sets _zu_triple and _zu_bits first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER   /usr/bin/${_zu_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER /usr/bin/${_zu_triple}-g++-posix)
set(CMAKE_RC_COMPILER  /usr/bin/${_zu_triple}-windres)
set(CMAKE_AR           /usr/bin/${_zu_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       /usr/bin/${_zu_triple}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP        /usr/bin/${_zu_triple}-strip CACHE FILEPATH "")
set(CMAKE_OBJDUMP      /usr/bin/${_zu_triple}-objdump CACHE FILEPATH "")

if(NOT ZU_MINGW_PREFIX)
  if(DEFINED ENV{ZU_MINGW_PREFIX})
    set(ZU_MINGW_PREFIX $ENV{ZU_MINGW_PREFIX})
  else()
    set(ZU_MINGW_PREFIX /opt/zu-mingw${_zu_bits})
  endif()
endif()
set(ZU_MINGW_PREFIX ${ZU_MINGW_PREFIX} CACHE PATH "Windows SDK prefix (tools/windows/sdk.sh)")
# Try-compile projects get the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZU_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_zu_triple} ${ZU_MINGW_PREFIX})
set(CMAKE_PREFIX_PATH ${ZU_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's code generators (moc, uic, rcc) are the host's: Debian's Qt of the same version.
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
