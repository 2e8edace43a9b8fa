# The cross build's Windows programs run under wine64 through `<build>/wine`, which gives them
# the build directory's own Wine prefix (`<build>/wineprefix`, made by the tests' set-up), so
# that builds and other users of Wine on the machine never share a prefix or its server.
#
# Included as the project starts (CMAKE_PROJECT_TOP_LEVEL_INCLUDES) by cmake/mingw-w64.cmake.

get_property(_utm_prune_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(_utm_prune_try_compile)
  return()  # the compiler checks need none of it
endif()

# Debian's wine64 package keeps its programs off PATH; the `wine` package's launcher only adds a
# warning about the missing 32-bit half.
find_program(UTM_PRUNE_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(UTM_PRUNE_WINE64 NAMES wine64 wine)
find_program(UTM_PRUNE_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(UTM_PRUNE_WINESERVER NAMES wineserver)

if(UTM_PRUNE_WINE64 AND UTM_PRUNE_WINESERVER)
  set(UTM_PRUNE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine.sh.in ${CMAKE_BINARY_DIR}/wine @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
    WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine)
else()
  message(WARNING "wine64 not found (scripts/deps.sh installs it): the Windows tests will not run")
endif()
