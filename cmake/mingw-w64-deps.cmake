# Supplies the libraries of the mingw-w64 cross build from Debian's own packages, through a
# dependency provider (so the project's find_package calls stay as they are):
#
# - GoogleTest: built from its sources in /usr/src/googletest with the cross compiler.
# - nlohmann-json: header only; its directory is linked into a private include directory, since
#   Debian's CMake package would put the host's /usr/include on the Windows include path.
# - libcurl: its headers (platform-neutral) the same way, and an import library for
#   libcurl-4.dll made with dlltool from the short list of functions the tool calls. Debian has
#   no Windows libcurl, so an executable that calls libcurl links but does not start under Wine
#   without a DLL of that name beside it.
#
# Included as the project starts (CMAKE_PROJECT_TOP_LEVEL_INCLUDES) by cmake/mingw-w64.cmake.

set(UTM_PRUNE_GTEST_SOURCE /usr/src/googletest/googletest CACHE PATH
    "GoogleTest's sources, built with the cross compiler")
set(UTM_PRUNE_NLOHMANN_INCLUDE /usr/include/nlohmann CACHE PATH
    "nlohmann-json's header directory")
set(UTM_PRUNE_CURL_INCLUDE /usr/include/x86_64-linux-gnu/curl CACHE PATH
    "libcurl's header directory")
set(UTM_PRUNE_CURL_DLL libcurl-4.dll CACHE STRING
    "The libcurl DLL that the import library names")

# Header directories are linked under this one, never added themselves.
set(_utm_prune_private_include ${CMAKE_BINARY_DIR}/mingw-w64/include)
set(_utm_prune_curl_def ${CMAKE_CURRENT_LIST_DIR}/libcurl.def)

function(_utm_prune_link_headers name source)
  if(NOT IS_DIRECTORY ${source})
    message(FATAL_ERROR "${source} not found: scripts/deps.sh installs it")
  endif()
  file(MAKE_DIRECTORY ${_utm_prune_private_include})
  file(CREATE_LINK ${source} ${_utm_prune_private_include}/${name} COPY_ON_ERROR SYMBOLIC)
endfunction()

macro(_utm_prune_provide method name)
  if("${name}" STREQUAL "GTest" AND NOT TARGET GTest::gtest_main)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)  # Windows threads instead
    add_subdirectory(${UTM_PRUNE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(_utm_prune_gtest gtest gtest_main)
      # GoogleTest's own warnings are not this project's to fix.
      set_property(TARGET ${_utm_prune_gtest} PROPERTY COMPILE_OPTIONS -w)
      if(NOT TARGET GTest::${_utm_prune_gtest})
        add_library(GTest::${_utm_prune_gtest} ALIAS ${_utm_prune_gtest})
      endif()
    endforeach()
    set(GTest_FOUND TRUE)
  elseif("${name}" STREQUAL "GTest")
    set(GTest_FOUND TRUE)
  elseif("${name}" STREQUAL "nlohmann_json")
    if(NOT TARGET nlohmann_json::nlohmann_json)
      _utm_prune_link_headers(nlohmann ${UTM_PRUNE_NLOHMANN_INCLUDE})
      add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
      set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES ${_utm_prune_private_include})
    endif()
    set(nlohmann_json_FOUND TRUE)
  elseif("${name}" STREQUAL "CURL")
    if(NOT TARGET CURL::libcurl)
      _utm_prune_link_headers(curl ${UTM_PRUNE_CURL_INCLUDE})
      set(_utm_prune_implib ${CMAKE_BINARY_DIR}/mingw-w64/libcurl.dll.a)
      execute_process(
        COMMAND ${CMAKE_DLLTOOL} --input-def ${_utm_prune_curl_def} --dllname ${UTM_PRUNE_CURL_DLL}
                --output-lib ${_utm_prune_implib}
        RESULT_VARIABLE _utm_prune_dlltool_status)
      if(NOT _utm_prune_dlltool_status EQUAL 0)
        message(FATAL_ERROR "dlltool could not make ${_utm_prune_implib}")
      endif()
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_utm_prune_curl_def})
      add_library(CURL::libcurl SHARED IMPORTED GLOBAL)
      set_target_properties(CURL::libcurl PROPERTIES
        IMPORTED_IMPLIB ${_utm_prune_implib}
        IMPORTED_LOCATION ${CMAKE_BINARY_DIR}/mingw-w64/${UTM_PRUNE_CURL_DLL}
        INTERFACE_INCLUDE_DIRECTORIES ${_utm_prune_private_include}
        INTERFACE_LINK_LIBRARIES ws2_32)
    endif()
    set(CURL_FOUND TRUE)
  endif()
endmacro()

cmake_language(SET_DEPENDENCY_PROVIDER _utm_prune_provide SUPPORTED_METHODS FIND_PACKAGE)
