# The Ansible collection's version (ansible/galaxy.yml) and the tarball that
# ansible-galaxy makes of it in the build folder; included where the
# collection is built and where its tests run.
#
# The version must be the package's: a collection of one release drives the
# program of the same release. Ansible wants three numbers.
file(STRINGS "${PROJECT_SOURCE_DIR}/ansible/galaxy.yml" OXAPELORN_COLLECTION_VERSION
     REGEX "^version:")
string(REGEX REPLACE "^version: *" "" OXAPELORN_COLLECTION_VERSION "${OXAPELORN_COLLECTION_VERSION}")
set(oxapelorn_wanted_version "${PROJECT_VERSION_MAJOR}")
foreach(part MINOR PATCH)
  if("${PROJECT_VERSION_${part}}" STREQUAL "")
    string(APPEND oxapelorn_wanted_version ".0")
  else()
    string(APPEND oxapelorn_wanted_version ".${PROJECT_VERSION_${part}}")
  endif()
endforeach()
if(NOT OXAPELORN_COLLECTION_VERSION STREQUAL oxapelorn_wanted_version)
  message(FATAL_ERROR "ansible/galaxy.yml has version ${OXAPELORN_COLLECTION_VERSION}; "
                      "the package is ${PROJECT_VERSION}: set it to ${oxapelorn_wanted_version}")
endif()
set(OXAPELORN_COLLECTION
    "${PROJECT_BINARY_DIR}/oxapelorn-segment-${OXAPELORN_COLLECTION_VERSION}.tar.gz")
