# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread model, whose
# libstdc++ has std::thread and std::mutex), run under Wine.
#
#   cmake --preset mingw -DUTM_PRUNE_MINGW_LIBS="$(scripts/mingw-libs.sh)"
#   cmake --build --preset mingw && ctest --preset mingw
#
# Executables are linked statically (libstdc++, libgcc, winpthread, and every library), so they
# need no DLL beside them, only Windows' own.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw_triple}-windres)

# Only the cross environment's headers and libraries, never the host's /usr/include.
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# As the project starts: the libraries (cross-built from Debian's sources, GoogleTest, the
# header-only JSON library) through a dependency provider, and the Wine runner for the tests.
foreach(_mingw_include mingw-w64-deps.cmake wine.cmake)
  if(NOT ${CMAKE_CURRENT_LIST_DIR}/${_mingw_include} IN_LIST CMAKE_PROJECT_TOP_LEVEL_INCLUDES)
    list(APPEND CMAKE_PROJECT_TOP_LEVEL_INCLUDES ${CMAKE_CURRENT_LIST_DIR}/${_mingw_include})
  endif()
endforeach()
