# Read by cpack as it starts (CPACK_PROJECT_CONFIG_FILE): the packages' time stamps (the .deb's
# entries, the zip's) are SOURCE_DATE_EPOCH as given, or else the last commit's date, so that
# two builds of one commit make the same bytes whenever they run.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git log -1 --format=%ct
    WORKING_DIRECTORY "${CPACK_UTM_PRUNE_SOURCE_DIR}"
    OUTPUT_VARIABLE _utm_prune_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _utm_prune_git ERROR_QUIET)
  if(_utm_prune_git EQUAL 0 AND _utm_prune_epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${_utm_prune_epoch})
  else()
    message(WARNING "Neither SOURCE_DATE_EPOCH nor a git clone: the package's time stamps "
      "are not reproducible")
  endif()
endif()
