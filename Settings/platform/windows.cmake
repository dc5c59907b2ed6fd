# Windows: the 32-bit console program. The capture library (wpcap.dll) is not
# linked: the program loads it itself from the system directory at run time,
# so it starts, and says where to get the library, even where it is missing.
add_library(settings_platform STATIC
  platform_windows.cc
  windows/console_close.cc
  windows/console_text.cc
  windows/device_name.cc
  windows/ip_helper.cc
  windows/standard_streams.cc
  windows/system_library.cc
  windows/wide_text.cc
)
# Only Windows' known DLLs are imported (kernel32, msvcrt): every other one is
# loaded from the system directory at run time (windows/system_library.h).
target_link_libraries(settings_platform PUBLIC settings_core)
# Windows 7 and later: escape-sequence console mode constant and the loader's
# LOAD_LIBRARY_SEARCH_* flags are declared from this version on.
target_compile_definitions(settings_platform PRIVATE
  _WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)

if(BUILD_TESTING)
  include(windows/testing.cmake)
endif()
