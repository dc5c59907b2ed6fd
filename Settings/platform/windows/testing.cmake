# Tests of the Windows build. They run under Wine on the build machine (the
# toolchain file makes it the emulator), each in the build folder's own Wine
# prefix.
#
# GoogleTest comes from Debian's sources (package googletest), built here with
# the same cross compiler, so the core's unit tests and these build for
# Windows exactly as they do for Linux.
set(OXAPELORN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest sources, built with the cross compiler for the Windows tests")
if(NOT TARGET GTest::gtest_main)
  if(NOT EXISTS ${OXAPELORN_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${OXAPELORN_GOOGLETEST_SOURCE} "
                        "(apt-get install googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  # GoogleTest is not held to this project's warning flags.
  get_directory_property(oxapelorn_saved_options COMPILE_OPTIONS)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
  add_subdirectory(${OXAPELORN_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${oxapelorn_saved_options}")
  # GoogleTest's own build names its targets GTest::gtest_main and so on,
  # as find_package(GTest) does on Linux.
endif()

add_executable(platform_windows_tests windows/platform_windows_test.cc
  windows/console_close_test.cc windows/device_name_test.cc windows/standard_streams_test.cc
  windows/wide_text_test.cc)
target_link_libraries(platform_windows_tests PRIVATE settings_platform iphlpapi GTest::gtest_main)
target_compile_definitions(platform_windows_tests PRIVATE
  _WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)

include(GoogleTest)
# A cold Wine prefix takes several seconds to start; discovery must wait.
gtest_discover_tests(platform_windows_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                     TEST_PREFIX windows. PROPERTIES TIMEOUT 120 LABELS unit)

# What ships: a PE32 console program for Intel 80386 needing no MinGW DLL.
add_test(NAME windows.program_is_self_contained
  COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/packaging/check_program_file.py
          ${CMAKE_OBJDUMP} $<TARGET_FILE:oxapelorn-settings>)
set_tests_properties(windows.program_is_self_contained PROPERTIES LABELS package)
