# The Debian package: `cpack` in a Release build directory makes utm-prune_<version>_amd64.deb,
# with what Debian's policy asks for and lintian checks (scripts/test-debian.sh): the manual
# page, the changelog and the copyright file (doc/, packaging/debian/), compressed as policy
# says (gzip -9n: no name or time in the header), and dependencies worked out by
# dpkg-shlibdeps from the executable.

include(GNUInstallDirs)
install(TARGETS utm-prune RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The copyright file names the libraries built into the program, libcurl by the version built
# (its build's VERSIONS: "curl <Debian version>").
set(_utm_prune_debian ${CMAKE_BINARY_DIR}/debian)
file(STRINGS ${UTM_PRUNE_CURL}/VERSIONS _utm_prune_curl REGEX "^curl ")
string(REGEX REPLACE "^curl " "" UTM_PRUNE_CURL_PACKAGE_VERSION "${_utm_prune_curl}")
string(REGEX REPLACE "^([0-9]+:)?([^-]+)-.*$" "\\2" UTM_PRUNE_CURL_VERSION
  "${UTM_PRUNE_CURL_PACKAGE_VERSION}")
configure_file(packaging/debian/copyright.in ${_utm_prune_debian}/copyright @ONLY)
install(FILES README.md ${_utm_prune_debian}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# One override, for the libcurl linked in; each gives its reason.
install(FILES packaging/debian/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${PROJECT_NAME})

# The changelog's latest entry is this version's.
file(STRINGS packaging/debian/changelog _utm_prune_changelog LIMIT_COUNT 1)
if(NOT _utm_prune_changelog MATCHES "^utm-prune \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog has no entry for ${PROJECT_VERSION} on top")
endif()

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
