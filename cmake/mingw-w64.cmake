# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread model, whose
# libstdc++ has std::thread and std::mutex), run under Wine.
#
#   cmake --preset mingw && cmake --build --preset mingw && ctest --preset mingw
#   (or: cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake)
#
# Executables are linked statically (libstdc++, libgcc, winpthread), so Wine needs no DLL from
# the compiler beside them.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw_triple}-windres)
set(CMAKE_DLLTOOL ${_mingw_triple}-dlltool)

# Only the cross environment's headers and libraries, never the host's /usr/include.
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Debian's wine64 package keeps its loader off PATH; the `wine` package's launcher only adds a
# warning about the missing 32-bit half.
find_program(UTM_PRUNE_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT UTM_PRUNE_WINE64)
  find_program(UTM_PRUNE_WINE64 NAMES wine64 wine)
endif()
if(UTM_PRUNE_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${UTM_PRUNE_WINE64})
endif()

# The libraries (GoogleTest from source, the header-only JSON library, libcurl's headers and an
# import library) are supplied by a dependency provider, set up as the project starts.
set(_mingw_deps ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-deps.cmake)
if(NOT _mingw_deps IN_LIST CMAKE_PROJECT_TOP_LEVEL_INCLUDES)
  list(APPEND CMAKE_PROJECT_TOP_LEVEL_INCLUDES ${_mingw_deps})
endif()
