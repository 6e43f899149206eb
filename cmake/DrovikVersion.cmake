# The one version of Drovik is the project's (project() in CMakeLists.txt).
# The programs take it from the generated header; the files that must spell
# it out themselves (the program file's version block, the man pages, the
# package's changelog) are checked against it here, so a release that raises
# the number and forgets one of them does not build.

# #include "generated/drovik_version.h": drovik::kVersion.
configure_file(${PROJECT_SOURCE_DIR}/cmake/drovik_version.h.in ${PROJECT_BINARY_DIR}/generated/drovik_version.h @ONLY)

function(drovik_check_version file regex expected)
  file(STRINGS ${PROJECT_SOURCE_DIR}/${file} found REGEX "${regex}" LIMIT_COUNT 1)
  if(NOT found MATCHES "${expected}")
    message(FATAL_ERROR "${file} says '${found}'; the project's version is ${PROJECT_VERSION}")
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${file})
endfunction()

string(REPLACE "." "\\." drovik_version_regex "${PROJECT_VERSION}")
drovik_check_version(res/version.txt "^FileVersion=" "^FileVersion=${drovik_version_regex}$")
drovik_check_version(res/version.txt "^ProductVersion=" "^ProductVersion=${drovik_version_regex}$")
foreach(page drovik.1 drovik-cli.1 drovik-station.1)
  drovik_check_version(doc/${page} "^\\.TH " "\"Drovik ${drovik_version_regex}\"")
endforeach()
drovik_check_version(packaging/changelog "^drovik " "^drovik \\(${drovik_version_regex}\\)")
