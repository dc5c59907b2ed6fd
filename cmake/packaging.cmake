# What goes to the operator: a .deb for Debian and its kin, a .zip for
# Windows. `cmake --build --preset linux --target package` (or windows) makes
# it in the build folder.
#
# Included from the top-level CMakeLists.txt after Settings/, so the program
# target exists.

include(GNUInstallDirs)

# The operator gets the operator's guide, not the developers' README: it
# names no build folder or script of the repository, and links only within
# itself, so its links work wherever it is unpacked. It carries the
# dissector's notes too.
set(OXAPELORN_GUIDE "${PROJECT_SOURCE_DIR}/docs/operator-guide.md")
set(OXAPELORN_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(OXAPELORN_DISSECTOR "${PROJECT_SOURCE_DIR}/tools/wireshark/oxapelorn.lua")
set(OXAPELORN_MAN_PAGE "${PROJECT_SOURCE_DIR}/docs/oxapelorn-settings.1")
set(OXAPELORN_SEGMENT_MAN_PAGE "${PROJECT_SOURCE_DIR}/docs/oxapelorn-segment.1")
set(OXAPELORN_DEBIAN "${PROJECT_SOURCE_DIR}/packaging/debian")

set(CPACK_PACKAGE_NAME "oxapelorn-settings")
set(CPACK_PACKAGE_VENDOR "The oxapelorn-settings developers")
# An address that reaches no one but has the shape Debian's tools expect.
set(CPACK_PACKAGE_CONTACT
    "oxapelorn-settings developers <oxapelorn-settings@users.noreply.github.com>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Sets the PLCA parameters of an OXA-Pelorn 10BASE-T1S adapter")
# Debian shows the description as it stands: lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION
    "An interactive console tool: pick an OXA-Pelorn USB 10BASE-T1S
adapter, edit its nine PLCA and diagnostic settings in a numbered menu,
and send them to the device in one raw Ethernet frame through libpcap.
oxapelorn-segment sets every adapter of a segment from one plan, checked
whole before anything is sent.
Members of the system group oxapelorn may run both without root.
Comes with a Wireshark dissector for that frame.")
# The cross toolchain's own strip (CMAKE_STRIP) handles the .exe.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_SOURCE_GENERATOR "")

# Two builds of the same sources give the same package: every time stamp in
# it is the last commit's (cpack_time_stamp.cmake), and folders made while
# installing get fixed modes, whatever the builder's umask.
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/cpack_time_stamp.cmake")
set(CPACK_OXAPELORN_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_OXAPELORN_CHANGELOG "${OXAPELORN_DEBIAN}/changelog")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # A folder to unpack anywhere. The program is linked statically and loads
  # wpcap.dll from the system directory (or Npcap's folder under it), never
  # from beside itself, so no DLL travels with it.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  install(TARGETS oxapelorn-settings oxapelorn-segment RUNTIME DESTINATION .)
  # A Windows user opens HTML with a double click; Markdown would want a
  # tool or show its marks.
  set(OXAPELORN_GUIDE_HTML "${PROJECT_BINARY_DIR}/docs/operator-guide.html")
  add_custom_command(OUTPUT "${OXAPELORN_GUIDE_HTML}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/docs"
    COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/cmake/operator_guide.py"
            "${OXAPELORN_GUIDE}" "${OXAPELORN_GUIDE_HTML}"
    DEPENDS "${OXAPELORN_GUIDE}" "${PROJECT_SOURCE_DIR}/cmake/operator_guide.py"
    COMMENT "Writing the operator's guide as HTML")
  add_custom_target(oxapelorn-guide-html ALL DEPENDS "${OXAPELORN_GUIDE_HTML}")
  install(FILES "${OXAPELORN_GUIDE_HTML}" DESTINATION .)
  install(FILES "${OXAPELORN_LICENSE}" DESTINATION .)
  install(FILES "${OXAPELORN_DISSECTOR}" DESTINATION wireshark)

  set(CPACK_GENERATOR "ZIP")
  set(CPACK_SYSTEM_NAME "win32")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  # CPack writes the entries in the order the folders list them, with the
  # builder's user and the local time: the zip is written again in name
  # order, with fixed modes and the time stamp in UTC.
  set(CPACK_OXAPELORN_PYTHON "${Python3_EXECUTABLE}")
  set(CPACK_OXAPELORN_ZIP_REWRITER "${PROJECT_SOURCE_DIR}/cmake/reproducible_zip.py")
  set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/cpack_rewrite_zip.cmake")
else()
  install(TARGETS oxapelorn-settings oxapelorn-segment RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # Debian wants manual pages and changelogs compressed, and reproducibly so
  # (-n: no name or time stamp in the gzip header).
  find_program(OXAPELORN_GZIP gzip REQUIRED)
  function(oxapelorn_install_gzipped source output destination)
    get_filename_component(folder "${output}" DIRECTORY)
    get_filename_component(name "${output}" NAME_WE)
    add_custom_command(OUTPUT "${output}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${folder}"
      COMMAND "${OXAPELORN_GZIP}" -9n -c "${source}" > "${output}"
      DEPENDS "${source}"
      COMMENT "Compressing ${name}")
    add_custom_target(oxapelorn-gzipped-${name} ALL DEPENDS "${output}")
    install(FILES "${output}" DESTINATION "${destination}")
  endfunction()
  oxapelorn_install_gzipped("${OXAPELORN_MAN_PAGE}"
    "${PROJECT_BINARY_DIR}/man/oxapelorn-settings.1.gz" ${CMAKE_INSTALL_MANDIR}/man1)
  oxapelorn_install_gzipped("${OXAPELORN_SEGMENT_MAN_PAGE}"
    "${PROJECT_BINARY_DIR}/man/oxapelorn-segment.1.gz" ${CMAKE_INSTALL_MANDIR}/man1)
  # A native package's changelog.
  oxapelorn_install_gzipped("${OXAPELORN_DEBIAN}/changelog"
    "${PROJECT_BINARY_DIR}/debian/changelog.gz" ${CMAKE_INSTALL_DOCDIR})

  # The licence in Debian's machine-readable form, made from LICENSE so
  # that the two cannot drift apart.
  include(${CMAKE_CURRENT_LIST_DIR}/debian_copyright.cmake)
  oxapelorn_debian_copyright("${OXAPELORN_LICENSE}" "${PROJECT_BINARY_DIR}/debian/copyright")
  install(FILES "${PROJECT_BINARY_DIR}/debian/copyright" DESTINATION ${CMAKE_INSTALL_DOCDIR})

  install(FILES "${OXAPELORN_GUIDE}" DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # Not in Wireshark's own plugin folder: a copy there and one in the
  # operator's personal folder would register the protocol twice.
  install(FILES "${OXAPELORN_DISSECTOR}" DESTINATION ${CMAKE_INSTALL_DATADIR}/oxapelorn-settings/wireshark)

  set(CPACK_GENERATOR "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION "net")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
  # The program opens libpcap with dlopen, which dpkg-shlibdeps cannot see,
  # so the runtime package is named here; the C and C++ runtimes come from
  # dpkg-shlibdeps when it is installed.
  # setcap and addgroup run when the package is configured (postinst).
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libpcap0.8, libcap2-bin, adduser")
  find_program(OXAPELORN_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(OXAPELORN_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libc6")
  endif()
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "tshark | wireshark")
  # The group, the override and the capability (see postinst).
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      "${OXAPELORN_DEBIAN}/postinst" "${OXAPELORN_DEBIAN}/postrm")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

  # The Ansible collection that runs oxapelorn-segment on each host of an
  # inventory: a release artefact of its own beside the .deb.
  include(${CMAKE_CURRENT_LIST_DIR}/ansible_collection.cmake)
endif()

include(CPack)

# Every message README, guide and manual page name must be one the program
# prints: a document cannot promise a text the operator will never see.
# The sources of both programs are read, so the Linux build checks both.
if(BUILD_TESTING AND NOT WIN32)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME docs.documented_messages
    COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/tests/packaging/documented_messages.py")
  # Plain reading of sources and documents, no program: a unit test.
  set_tests_properties(docs.documented_messages PROPERTIES LABELS "unit;docs")
endif()
