# Supplies the libraries of the mingw-w64 cross build, all linked statically into the programs,
# so that the project's find_package calls stay as they are:
#
# - libcurl (with OpenSSL and nghttp2): Windows libraries cross-built from Debian's source
#   packages by scripts/mingw-libs.sh, which prints the directory to give as
#   UTM_PRUNE_MINGW_LIBS. They are found through their own CMake package there (CURL::libcurl).
# - Through a dependency provider: GoogleTest, built from its sources in /usr/src/googletest
#   with the cross compiler; and Boost, whose JSON parser is used header only: its directory is
#   linked into a private include directory, since Debian's CMake package would put the host's
#   /usr/include on the Windows include path, where Linux's C headers would shadow mingw's.
#
# Included as the project starts (CMAKE_PROJECT_TOP_LEVEL_INCLUDES) by cmake/mingw-w64.cmake.

get_property(_utm_prune_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(_utm_prune_try_compile)
  return()  # the compiler checks need none of it
endif()

set(UTM_PRUNE_MINGW_LIBS "" CACHE PATH
    "The Windows libraries built by scripts/mingw-libs.sh (the directory it prints)")
set(UTM_PRUNE_GTEST_SOURCE /usr/src/googletest/googletest CACHE PATH
    "GoogleTest's sources, built with the cross compiler")
set(UTM_PRUNE_BOOST_INCLUDE /usr/include/boost CACHE PATH "Boost's header directory")

# A build of them holds its record: what was built (VERSIONS) and from what (SOURCES).
foreach(_utm_prune_record VERSIONS SOURCES)
  if(NOT EXISTS "${UTM_PRUNE_MINGW_LIBS}/${_utm_prune_record}")
    message(FATAL_ERROR
      "UTM_PRUNE_MINGW_LIBS (\"${UTM_PRUNE_MINGW_LIBS}\") is not a build of the Windows "
      "libraries: run scripts/mingw-libs.sh and configure with "
      "-DUTM_PRUNE_MINGW_LIBS=<the directory it prints>")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${UTM_PRUNE_MINGW_LIBS}/${_utm_prune_record})
endforeach()

# Header directories are linked under this one, never added themselves.
set(_utm_prune_private_include ${CMAKE_BINARY_DIR}/mingw-w64/include)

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
  elseif("${name}" STREQUAL "Boost")
    if(NOT TARGET Boost::headers)
      _utm_prune_link_headers(boost ${UTM_PRUNE_BOOST_INCLUDE})
      add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
      set_target_properties(Boost::headers PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES ${_utm_prune_private_include})
    endif()
    set(Boost_FOUND TRUE)
  endif()
endmacro()

# libcurl through its own package, which looks for OpenSSL itself.
list(APPEND CMAKE_FIND_ROOT_PATH ${UTM_PRUNE_MINGW_LIBS})
set(CURL_DIR ${UTM_PRUNE_MINGW_LIBS}/lib/cmake/CURL)
set(OPENSSL_ROOT_DIR ${UTM_PRUNE_MINGW_LIBS})
set(OPENSSL_USE_STATIC_LIBS TRUE)

cmake_language(SET_DEPENDENCY_PROVIDER _utm_prune_provide SUPPORTED_METHODS FIND_PACKAGE)
