# The Windows package's bill of materials, utm-prune.cdx.json (CycloneDX 1.5): the libraries
# linked statically into utm-prune.exe (and Boost's headers, compiled in), each with its Debian source version and package (.dsc)
# and the patches applied to it (Debian's, Debian's taken off, the project's own), all from the
# record that scripts/mingw-libs.sh keeps beside them (VERSIONS and SOURCES). It holds no time
# stamp, so that two builds of one commit make the same file. Included by
# cmake/windows-package.cmake; sets UTM_PRUNE_BOM to the file made.

set(UTM_PRUNE_BOM ${CMAKE_BINARY_DIR}/utm-prune.cdx.json)

# A JSON string from a recorded value: they never hold quotes, backslashes or control bytes,
# and one that did would be refused rather than escaped.
function(_utm_prune_json_string out value)
  if(value MATCHES "[\"\\\\\n\t]")
    message(FATAL_ERROR "unexpected character in a library record: ${value}")
  endif()
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

function(_utm_prune_make_bom)
  file(STRINGS ${UTM_PRUNE_MINGW_LIBS}/VERSIONS versions)
  file(STRINGS ${UTM_PRUNE_MINGW_LIBS}/SOURCES sources)
  _utm_prune_json_string(summary "${UTM_PRUNE_SUMMARY}")
  set(bom [[{"bomFormat": "CycloneDX", "specVersion": "1.5", "version": 1}]])
  string(JSON bom SET "${bom}" metadata "{\"component\": {\"type\": \"application\",
    \"bom-ref\": \"utm-prune\", \"name\": \"utm-prune\", \"version\": \"${PROJECT_VERSION}\",
    \"description\": ${summary}}}")
  string(JSON bom SET "${bom}" components "[]")
  set(depends_on "[]")
  set(index 0)
  foreach(line IN LISTS versions)
    string(REPLACE " " ";" fields "${line}")
    list(GET fields 0 package)
    list(GET fields 1 version)
    _utm_prune_json_string(name "${package}")
    _utm_prune_json_string(version_json "${version}")
    # A package URL's version escapes "+" and an epoch's ":".
    string(REPLACE "+" "%2B" purl_version "${version}")
    string(REPLACE ":" "%3A" purl_version "${purl_version}")
    string(JSON component SET [[{"type": "library"}]] bom-ref ${name})
    string(JSON component SET "${component}" name ${name})
    string(JSON component SET "${component}" version ${version_json})
    string(JSON component SET "${component}" description
      [["Debian source package, cross-built for Windows and linked statically"]])
    string(JSON component SET "${component}" scope [["required"]])
    string(JSON component SET "${component}" purl
      "\"pkg:deb/debian/${package}@${purl_version}?arch=source\"")
    set(patches "[]")
    set(properties "[]")
    set(taken_off "")
    set(own "")
    # SOURCES: one "package kind file sha256" a line; kind is dsc, debian, taken-off or project.
    foreach(source IN LISTS sources)
      string(REPLACE " " ";" source "${source}")
      list(GET source 0 source_package)
      if(NOT source_package STREQUAL package)
        continue()
      endif()
      list(GET source 1 kind)
      list(GET source 2 file)
      list(GET source 3 sha256)
      _utm_prune_json_string(value "${kind} ${file} sha256:${sha256}")
      string(JSON length LENGTH "${properties}")
      string(JSON properties SET "${properties}" ${length}
        "{\"name\": \"utm-prune:source\", \"value\": ${value}}")
      if(kind STREQUAL "debian" OR kind STREQUAL "project")
        if(kind STREQUAL "project")
          set(file "scripts/patches/${file}")
          set(own ", then the project's own")
        endif()
        _utm_prune_json_string(url "${file}")
        string(JSON length LENGTH "${patches}")
        string(JSON patches SET "${patches}" ${length}
          "{\"type\": \"unofficial\", \"diff\": {\"url\": ${url}}}")
      elseif(kind STREQUAL "taken-off")
        list(APPEND taken_off "${file}")
      endif()
    endforeach()
    string(JSON component SET "${component}" properties "${properties}")
    set(notes "Debian's patches applied${own}, in that order.")
    if(taken_off)
      list(JOIN taken_off ", " taken_off)
      string(APPEND notes " Taken off again, as Debian does for its OpenSSL build: ${taken_off}.")
    endif()
    _utm_prune_json_string(notes "${notes}")
    string(JSON component SET "${component}" pedigree "{\"patches\": ${patches},
      \"notes\": ${notes}}")
    string(JSON bom SET "${bom}" components ${index} "${component}")
    string(JSON depends_on SET "${depends_on}" ${index} ${name})
    math(EXPR index "${index} + 1")
  endforeach()
  # Boost's headers, Boost.JSON's parser among them, are compiled in: Debian's own package as
  # installed, not a build of the libraries', so it has no patch of the project's.
  execute_process(COMMAND dpkg-query -W "-f=\${source:Package} \${source:Version}"
      libboost1.81-dev
    OUTPUT_VARIABLE boost RESULT_VARIABLE failed)
  if(failed OR NOT boost MATCHES "^([^ ]+) ([^ ]+)$")
    message(FATAL_ERROR "Boost's headers: no Debian package libboost1.81-dev installed")
  endif()
  set(boost_package ${CMAKE_MATCH_1})
  set(boost_version ${CMAKE_MATCH_2})
  string(REPLACE "+" "%2B" purl_version "${boost_version}")
  string(JSON bom SET "${bom}" components ${index} "{\"type\": \"library\",
    \"bom-ref\": \"${boost_package}\", \"name\": \"${boost_package}\",
    \"version\": \"${boost_version}\",
    \"description\": \"Debian package libboost1.81-dev: headers compiled in (Boost.JSON)\",
    \"scope\": \"required\",
    \"purl\": \"pkg:deb/debian/${boost_package}@${purl_version}?arch=source\"}")
  string(JSON depends_on SET "${depends_on}" ${index} "\"${boost_package}\"")
  string(JSON bom SET "${bom}" dependencies
    "[{\"ref\": \"utm-prune\", \"dependsOn\": ${depends_on}}]")
  file(WRITE ${UTM_PRUNE_BOM} "${bom}\n")
endfunction()
_utm_prune_make_bom()
