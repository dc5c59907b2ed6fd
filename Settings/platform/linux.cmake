# Linux: the capture library is Debian's libpcap (package libpcap0.8), loaded
# at run time from one absolute path fixed here, at configure time. The
# program never links libpcap, so it starts, and says where to get the
# library, even on a machine without it. A packager whose libpcap lives
# elsewhere sets OXAPELORN_LIBPCAP_PATH.
find_file(OXAPELORN_LIBPCAP_PATH
  NAMES libpcap.so.0.8 libpcap.so.1
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} /lib/${CMAKE_LIBRARY_ARCHITECTURE}
        /usr/lib64 /usr/lib /lib64 /lib
  NO_DEFAULT_PATH
  DOC "Absolute path from which the program loads libpcap at run time")
if(NOT OXAPELORN_LIBPCAP_PATH)
  # Still build: the program then reports the library missing when run.
  set(OXAPELORN_LIBPCAP_PATH "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/libpcap.so.0.8"
      CACHE FILEPATH "Absolute path from which the program loads libpcap at run time" FORCE)
  message(WARNING "libpcap (libpcap0.8) not found; the program will look for "
                  "${OXAPELORN_LIBPCAP_PATH} when run")
endif()
if(NOT IS_ABSOLUTE "${OXAPELORN_LIBPCAP_PATH}")
  message(FATAL_ERROR "OXAPELORN_LIBPCAP_PATH must be an absolute path, "
                      "not '${OXAPELORN_LIBPCAP_PATH}'")
endif()
# The soname's path is kept, not the file it links to, so that the program
# follows library updates that move the link.
message(STATUS "libpcap is loaded at run time from ${OXAPELORN_LIBPCAP_PATH}")

# rtnetlink through libmnl (Debian's libmnl0, on every system with iproute2).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBMNL REQUIRED IMPORTED_TARGET libmnl)

add_library(settings_platform STATIC
  platform_linux.cc
  linux/adapter_links.cc
  linux/linux_capture_library.cc
  linux/descriptor_terminal.cc
  linux/libpcap_loader.cc
  linux/link_query.cc
  linux/link_watch.cc
  linux/qdisc_query.cc
  linux/route_netlink.cc
  linux/running_kernel.cc
  linux/save_failure_cause.cc
  linux/send_rights.cc
  linux/sent_frame.cc
  linux/standard_streams.cc
  linux/sysfs.cc
  linux/text_encoding.cc
)
target_link_libraries(settings_platform PUBLIC settings_core PkgConfig::LIBMNL ${CMAKE_DL_LIBS})
target_compile_definitions(settings_platform PRIVATE
  OXAPELORN_LIBPCAP_PATH="${OXAPELORN_LIBPCAP_PATH}")

if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  add_executable(settings_platform_tests
    platform_linux_test.cc
    linux/adapter_links_test.cc
    linux/linux_capture_library_test.cc
    linux/descriptor_terminal_test.cc
    linux/libpcap_loader_test.cc
    linux/link_query_test.cc
    linux/link_watch_test.cc
    linux/qdisc_query_test.cc
    linux/route_netlink_test.cc
    linux/running_kernel_test.cc
    linux/save_failure_cause_test.cc
    linux/send_rights_test.cc
    linux/sent_frame_test.cc
    linux/standard_streams_test.cc
    linux/sysfs_test.cc
  )
  target_link_libraries(settings_platform_tests PRIVATE settings_platform GTest::gtest_main)
  # The terminal's tests see each write() it makes on the descriptor they
  # watch: whether it stops at an output that is gone.
  target_link_options(settings_platform_tests PRIVATE -Wl,--wrap=write)
  # The libraries the loader's tests load, beside the tests' other support.
  set(test_support ${PROJECT_SOURCE_DIR}/Settings/testing/linux)
  # A libpcap from before immediate mode existed (older than 1.5): it loads,
  # but lacks a function the entry points are built on.
  add_library(settings_old_libpcap MODULE ${test_support}/old_libpcap.c)
  # A library for this machine that the loader refuses all the same: it
  # needs one that lies only in the build folder, where the loader never
  # looks.
  add_library(settings_absent_dependency SHARED ${test_support}/absent_dependency.c)
  set_target_properties(settings_absent_dependency PROPERTIES OUTPUT_NAME oxapelorn-absent)
  add_library(settings_needs_absent MODULE ${test_support}/needs_absent.c)
  target_link_libraries(settings_needs_absent PRIVATE settings_absent_dependency)
  set_target_properties(settings_needs_absent PROPERTIES SKIP_BUILD_RPATH TRUE)
  target_compile_definitions(settings_platform_tests PRIVATE
    OXAPELORN_LIBPCAP_PATH="${OXAPELORN_LIBPCAP_PATH}"
    OXAPELORN_OLD_LIBPCAP_PATH="$<TARGET_FILE:settings_old_libpcap>"
    OXAPELORN_NEEDS_ABSENT_PATH="$<TARGET_FILE:settings_needs_absent>"
    OXAPELORN_POSTINST="${PROJECT_SOURCE_DIR}/packaging/debian/postinst")
  add_dependencies(settings_platform_tests settings_old_libpcap settings_needs_absent)
  include(GoogleTest)
  gtest_discover_tests(settings_platform_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS unit)
endif()
