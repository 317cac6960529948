# The copies of the project's version that the build cannot write itself:
#   cmake -DVERSION=<project version> -DSOURCE=<source tree> -P version_copies.cmake
string(REGEX MATCH "^[0-9]+\\.[0-9]+" minor "${VERSION}")
set(problems)

file(STRINGS ${SOURCE}/python/orvane/__init__.py python_version REGEX "^__version__ = ")
if(NOT python_version STREQUAL "__version__ = \"${VERSION}\"")
  list(APPEND problems "python/orvane/__init__.py: ${python_version}")
endif()

# The newest release is the first heading with a version.
file(STRINGS ${SOURCE}/CHANGELOG.md releases REGEX "^## \\[[0-9]")
list(GET releases 0 newest)
if(NOT newest MATCHES "^## \\[${VERSION}\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
  list(APPEND problems "CHANGELOG.md: the newest release is '${newest}'")
endif()

# Hosts ask for the minor version (SameMinorVersion while the version is 0.x).
foreach(file README.md examples/host/CMakeLists.txt)
  file(STRINGS ${SOURCE}/${file} requests REGEX "find_package\\(Orvane [0-9]")
  foreach(request IN LISTS requests)
    if(NOT request MATCHES "find_package\\(Orvane ${minor}[ )]")
      list(APPEND problems "${file}: ${request}")
    endif()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "not the project's version ${VERSION}:\n  ${text}")
endif()
message(STATUS "every copy names ${VERSION}")
