# The Ansible collection (ansible/), built with ansible-galaxy into the build
# folder beside the .deb: oxapelorn-segment-VERSION.tar.gz, the same bytes
# from every build of one commit (build_collection.py). Part of the default
# build, so `--target package` makes it too; without ansible-galaxy
# (Debian's ansible-core) it is left out, with a note.
set(OXAPELORN_COLLECTION_SOURCE "${PROJECT_SOURCE_DIR}/ansible")

include(${CMAKE_CURRENT_LIST_DIR}/collection_version.cmake)

find_program(OXAPELORN_ANSIBLE_GALAXY ansible-galaxy)
if(NOT OXAPELORN_ANSIBLE_GALAXY)
  message(STATUS "ansible-galaxy not found (Debian's ansible-core): the Ansible collection "
                 "is not built")
  return()
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

file(GLOB_RECURSE oxapelorn_collection_files CONFIGURE_DEPENDS
     "${OXAPELORN_COLLECTION_SOURCE}/*")
list(FILTER oxapelorn_collection_files EXCLUDE REGEX "/__pycache__/")
add_custom_command(OUTPUT "${OXAPELORN_COLLECTION}"
  COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/cmake/build_collection.py"
          --galaxy "${OXAPELORN_ANSIBLE_GALAXY}"
          --source "${OXAPELORN_COLLECTION_SOURCE}"
          --changelog "${OXAPELORN_DEBIAN}/changelog"
          --output "${OXAPELORN_COLLECTION}"
  DEPENDS ${oxapelorn_collection_files} "${PROJECT_SOURCE_DIR}/cmake/build_collection.py"
  COMMENT "Building the Ansible collection oxapelorn.segment")
add_custom_target(oxapelorn-collection ALL DEPENDS "${OXAPELORN_COLLECTION}")
