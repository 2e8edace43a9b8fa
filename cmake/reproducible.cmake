# Release builds that anyone can reproduce bit for bit, from one commit in any folder at any
# time (scripts/test-reproducible.sh checks it):
# - no build path in what is compiled: the source and build folders are mapped to fixed names;
# - no time stamp: the PE linker's is off, and the packages take theirs from SOURCE_DATE_EPOCH,
#   the last commit's date unless given (cmake/cpack-date.cmake, read by cpack);
# - no umask: installed folders get fixed modes. (CPack's .deb writer still gives its members
#   the modes of its own files: the scripts run cpack with umask 022, as dpkg-buildpackage does.)
# Release builds only: the others keep their real paths for debuggers.
if(NOT MSVC)
  add_compile_options(
    "$<$<CONFIG:Release>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.>"
    "$<$<CONFIG:Release>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=./build>")
endif()
if(MINGW)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-date.cmake)
set(CPACK_UTM_PRUNE_SOURCE_DIR ${CMAKE_SOURCE_DIR})
