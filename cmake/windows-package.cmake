# The Windows release packages: `cpack` in a Release build directory makes
# utm-prune-<version>-win64.zip holding utm-prune.exe (which needs no DLL beside it), the README,
# and, in the mingw-w64 build, the bill of materials utm-prune.cdx.json (cmake/windows-bom.cmake)
# and licenses/, the license of each thing built into the executable; and SHA256SUMS, the
# checksums of those as packed (stripped), in sha256sum's format; and, from a Debian host,
# utm-prune-<version>-win64.msi, which installs the same files.
#
# The zip is written by cmake/reproducible-zip.py rather than CPack's own ZIP writer, which
# stores the packer's user and group, local times and the folder's reading order: here the
# entries come in path order, with one time (SOURCE_DATE_EPOCH, cmake/cpack-date.cmake) and
# fixed modes, so that two builds of one commit make the same bytes. The MSI is written by
# cmake/windows-msi.py, the same bytes from the same files too.
#
# With UTM_PRUNE_SIGN_KEY in the environment (scripts/release-windows.sh sets it, and the rest
# of cmake/authenticode.sh's settings), utm-prune.exe is signed as it is staged, once stripped
# and before its checksum is taken, and the MSI once it is written: both packages hold the
# signed executable.

install(TARGETS utm-prune RUNTIME DESTINATION .)
install(FILES README.md DESTINATION .)
set(_utm_prune_packed utm-prune.exe README.md)
if(UTM_PRUNE_MINGW_LIBS)
  include(${CMAKE_CURRENT_LIST_DIR}/windows-bom.cmake)
  install(FILES ${UTM_PRUNE_BOM} DESTINATION .)
  list(APPEND _utm_prune_packed utm-prune.cdx.json)
  # The license of everything built into utm-prune.exe, one file each in licenses/, from its
  # source of record: the tool's own (none chosen yet); the libraries', as their build kept
  # them from their Debian source packages; Boost's headers', and the mingw-w64 runtime's that
  # -static links in (libstdc++ and libgcc; the C runtime and winpthreads), from the Debian
  # packages installed.
  set(_utm_prune_licenses utm-prune ${PROJECT_SOURCE_DIR}/packaging/windows/license.txt)
  file(STRINGS ${UTM_PRUNE_MINGW_LIBS}/VERSIONS _utm_prune_libraries)
  foreach(_utm_prune_library IN LISTS _utm_prune_libraries)
    string(REGEX MATCH "^[^ ]+" _utm_prune_library "${_utm_prune_library}")
    list(APPEND _utm_prune_licenses
      ${_utm_prune_library} ${UTM_PRUNE_MINGW_LIBS}/licenses/${_utm_prune_library}.txt)
  endforeach()
  list(APPEND _utm_prune_licenses
    boost /usr/share/doc/libboost1.81-dev/copyright
    gcc-runtime /usr/share/doc/g++-mingw-w64-x86-64-posix/copyright
    mingw-w64 /usr/share/doc/mingw-w64-x86-64-dev/copyright)
  while(_utm_prune_licenses)
    list(POP_FRONT _utm_prune_licenses _utm_prune_name _utm_prune_source)
    if(NOT EXISTS ${_utm_prune_source})
      message(FATAL_ERROR "the license of ${_utm_prune_name}: ${_utm_prune_source} not found "
        "(scripts/mingw-libs.sh keeps the libraries': run it again; scripts/deps.sh installs "
        "the packages)")
    endif()
    install(FILES ${_utm_prune_source} DESTINATION licenses RENAME ${_utm_prune_name}.txt)
    list(APPEND _utm_prune_packed licenses/${_utm_prune_name}.txt)
  endwhile()
endif()
# After the rules above, so that it reads the files as installed.
install(CODE "set(_utm_prune_packed \"${_utm_prune_packed}\")")
install(CODE "set(_utm_prune_signer \"${CMAKE_CURRENT_LIST_DIR}/authenticode.sh\")")
install(CODE [[
  set(_utm_prune_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  if(DEFINED ENV{UTM_PRUNE_SIGN_KEY})
    execute_process(COMMAND sh "${_utm_prune_signer}" sign "${_utm_prune_dir}/utm-prune.exe"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(_utm_prune_sums "")
  foreach(_utm_prune_file IN LISTS _utm_prune_packed)
    file(SHA256 "${_utm_prune_dir}/${_utm_prune_file}" _utm_prune_sum)
    string(APPEND _utm_prune_sums "${_utm_prune_sum}  ${_utm_prune_file}\n")
  endforeach()
  file(WRITE "${_utm_prune_dir}/SHA256SUMS" "${_utm_prune_sums}")
]])
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
if(CMAKE_HOST_UNIX)
  set(CPACK_GENERATOR External)
  set(CPACK_EXTERNAL_ENABLE_STAGING ON)
  set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/windows-zip-msi.cmake)
  set(CPACK_UTM_PRUNE_ZIP_WRITER ${CMAKE_CURRENT_LIST_DIR}/reproducible-zip.py)
  set(CPACK_UTM_PRUNE_MSI_WRITER ${CMAKE_CURRENT_LIST_DIR}/windows-msi.py)
  set(CPACK_UTM_PRUNE_SIGNER ${CMAKE_CURRENT_LIST_DIR}/authenticode.sh)
else()
  set(CPACK_GENERATOR ZIP)  # the MSVC build, on Windows (not tested here)
endif()
