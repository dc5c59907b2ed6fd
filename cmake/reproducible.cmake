# The same sources give the same program, wherever and whenever they are
# built: two clean build folders must make byte-identical packages.
#
# Paths of the source and build folders would reach the program through the
# debugging information, and through it the build id that stripping keeps;
# they are written as the fixed folder a Debian package builds in. The build
# folder is mapped last so that, lying inside the source folder, it is
# matched first.
if(CMAKE_C_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(
    "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=/usr/src/oxapelorn-settings"
    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=/usr/src/oxapelorn-settings/build")
endif()

# The linker of PE files writes the time of linking into the header.
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
