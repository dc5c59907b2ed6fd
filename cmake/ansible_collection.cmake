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

# Run at every build (under a second): the tarball carries the last commit's
# time, which a new commit changes without touching a file; it is written
# again only when its bytes change.
add_custom_target(oxapelorn-collection ALL
  COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/cmake/build_collection.py"
          --galaxy "${OXAPELORN_ANSIBLE_GALAXY}"
          --source "${OXAPELORN_COLLECTION_SOURCE}"
          --changelog "${OXAPELORN_DEBIAN}/changelog"
          --output "${OXAPELORN_COLLECTION}"
  BYPRODUCTS "${OXAPELORN_COLLECTION}"
  COMMENT "Building the Ansible collection oxapelorn.segment"
  VERBATIM)
