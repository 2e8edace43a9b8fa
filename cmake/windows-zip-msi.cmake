# Run by cpack (its External generator) once the package's files are staged: writes <name>.zip
# with cmake/reproducible-zip.py, the files under one folder of the package's name, and <name>.msi
# with cmake/windows-msi.py, which installs the same files; then signs the MSI when a signing key
# is set (cmake/authenticode.sh; the executable inside both was signed as it was staged).
# Debian's python3, whose zlib deflates the same way on every machine of the release.
find_program(_utm_prune_python NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(_utm_prune_zip ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.zip)
set(_utm_prune_msi ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.msi)
execute_process(
  COMMAND ${_utm_prune_python} ${CPACK_UTM_PRUNE_ZIP_WRITER} ${_utm_prune_zip}
          ${CPACK_PACKAGE_FILE_NAME} ${CPACK_TEMPORARY_DIRECTORY}
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${_utm_prune_python} ${CPACK_UTM_PRUNE_MSI_WRITER} ${_utm_prune_msi}
          ${CPACK_PACKAGE_VERSION} "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}"
          ${CPACK_TEMPORARY_DIRECTORY}
  COMMAND_ERROR_IS_FATAL ANY)
if(DEFINED ENV{UTM_PRUNE_SIGN_KEY})
  execute_process(COMMAND sh ${CPACK_UTM_PRUNE_SIGNER} sign ${_utm_prune_msi}
    COMMAND_ERROR_IS_FATAL ANY)
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES ${_utm_prune_zip} ${_utm_prune_msi})
