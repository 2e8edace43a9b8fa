# The Windows release packages: `cpack` in a Release build directory makes
# utm-prune-<version>-win64.zip holding utm-prune.exe (which needs no DLL beside it), the README,
# the bill of materials utm-prune.cdx.json (cmake/windows-bom.cmake; the mingw-w64 build), and
# SHA256SUMS, the checksums of those as packed (stripped), in sha256sum's format; and, from a
# Debian host, utm-prune-<version>-win64.msi, which installs the same files.
#
# The zip is written by cmake/reproducible-zip.py rather than CPack's own ZIP writer, which
# stores the packer's user and group, local times and the folder's reading order: here the
# entries come in name order, with one time (SOURCE_DATE_EPOCH, cmake/cpack-date.cmake) and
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
