# utm-prune.exe says what it is: a version resource (product, description, versions, original
# file name, and in its Comments the libraries linked in with their Debian source versions)
# and an application manifest (asInvoker, Windows 10 and 11, long paths), from the templates
# in packaging/windows/. Included by the top CMakeLists.txt on Windows, after the executable.

string(REPLACE "." "," UTM_PRUNE_VERSION_COMMAS "${PROJECT_VERSION}.0")
set(UTM_PRUNE_VERSION_4 "${PROJECT_VERSION}.0")

# The libraries as the mingw-w64 build records them (scripts/mingw-libs.sh, VERSIONS: one
# "package version" a line); other builds (MSVC with vcpkg) name none.
set(UTM_PRUNE_LIBRARIES_LINE "")
if(UTM_PRUNE_MINGW_LIBS)
  file(STRINGS ${UTM_PRUNE_MINGW_LIBS}/VERSIONS _utm_prune_versions)
  list(JOIN _utm_prune_versions ", " _utm_prune_versions)
  set(UTM_PRUNE_LIBRARIES_LINE
      "Linked statically, from Debian source packages: ${_utm_prune_versions}")
endif()

set(_utm_prune_manifest ${CMAKE_BINARY_DIR}/utm-prune.manifest)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/utm-prune.manifest.in ${_utm_prune_manifest}
  @ONLY)
if(MSVC)
  # MSVC's linker writes the manifest resource itself, from the manifests among the sources.
  set(UTM_PRUNE_RC_MANIFEST "")
  target_sources(utm-prune PRIVATE ${_utm_prune_manifest})
else()
  # 1: the manifest that CreateProcess reads; 24: RT_MANIFEST.
  set(UTM_PRUNE_RC_MANIFEST "1 24 \"${_utm_prune_manifest}\"")
endif()
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/utm-prune.rc.in
  ${CMAKE_BINARY_DIR}/utm-prune.rc @ONLY)
target_sources(utm-prune PRIVATE ${CMAKE_BINARY_DIR}/utm-prune.rc)
# windres reads the manifest while compiling the resource script.
set_property(SOURCE ${CMAKE_BINARY_DIR}/utm-prune.rc APPEND PROPERTY OBJECT_DEPENDS
  ${_utm_prune_manifest})
