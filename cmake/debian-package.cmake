# The Debian package: `cpack` in a Release build directory makes utm-prune_<version>_amd64.deb,
# with what Debian's policy asks for and lintian checks (scripts/test-debian.sh): the manual
# page, the changelog and the copyright file (doc/, packaging/debian/), compressed as policy
# says (gzip -9n: no name or time in the header), and dependencies worked out by
# dpkg-shlibdeps from the executable.

include(GNUInstallDirs)
install(TARGETS utm-prune RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md packaging/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The changelog's latest entry is this version's.
file(STRINGS packaging/debian/changelog _utm_prune_changelog LIMIT_COUNT 1)
if(NOT _utm_prune_changelog MATCHES "^utm-prune \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog has no entry for ${PROJECT_VERSION} on top")
endif()

set(_utm_prune_debian ${CMAKE_BINARY_DIR}/debian)
configure_file(doc/utm-prune.1.in ${_utm_prune_debian}/utm-prune.1 @ONLY)
configure_file(packaging/debian/changelog ${_utm_prune_debian}/changelog COPYONLY)
find_program(UTM_PRUNE_GZIP gzip REQUIRED)
foreach(_utm_prune_file utm-prune.1 changelog)
  execute_process(COMMAND ${UTM_PRUNE_GZIP} -9 -n -c ${_utm_prune_file}
    WORKING_DIRECTORY ${_utm_prune_debian}
    OUTPUT_FILE ${_utm_prune_debian}/${_utm_prune_file}.gz COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES ${_utm_prune_debian}/utm-prune.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_utm_prune_debian}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${UTM_PRUNE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
