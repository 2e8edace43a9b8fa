# The Windows release package: `cpack` in a Release build directory makes
# utm-prune-<version>-win64.zip holding utm-prune.exe (which needs no DLL beside it), the README,
# and SHA256SUMS, the checksums of those two as packed (stripped), in sha256sum's format.

install(TARGETS utm-prune RUNTIME DESTINATION .)
install(FILES README.md DESTINATION .)
# After the rules above, so that it reads the files as installed.
install(CODE [[
  set(_utm_prune_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(_utm_prune_sums "")
  foreach(_utm_prune_file utm-prune.exe README.md)
    file(SHA256 "${_utm_prune_dir}/${_utm_prune_file}" _utm_prune_sum)
    string(APPEND _utm_prune_sums "${_utm_prune_sum}  ${_utm_prune_file}\n")
  endforeach()
  file(WRITE "${_utm_prune_dir}/SHA256SUMS" "${_utm_prune_sums}")
]])
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
