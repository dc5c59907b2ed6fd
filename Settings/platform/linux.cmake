# Linux: the capture library is Debian's libpcap, loaded at run time from one
# absolute path that is fixed here, at configure time. The program never links
# libpcap, so it starts (and says where to get the library) even without it.
find_file(OXAPELORN_LIBPCAP_PATH
  NAMES libpcap.so.0.8 libpcap.so.1
  PATHS /usr/lib/x86_64-linux-gnu /usr/lib64 /usr/lib /lib/x86_64-linux-gnu /lib
  PATH_SUFFIXES ${CMAKE_LIBRARY_ARCHITECTURE}
  DOC "Absolute path from which the program loads libpcap at run time")
if(NOT OXAPELORN_LIBPCAP_PATH)
  # Still build: the program then reports the library missing at run time.
  set(OXAPELORN_LIBPCAP_PATH "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/libpcap.so.0.8"
      CACHE FILEPATH "Absolute path from which the program loads libpcap at run time" FORCE)
  message(WARNING "libpcap runtime not found; the program will look for ${OXAPELORN_LIBPCAP_PATH}")
endif()
if(NOT IS_ABSOLUTE "${OXAPELORN_LIBPCAP_PATH}")
  message(FATAL_ERROR "OXAPELORN_LIBPCAP_PATH must be an absolute path, got '${OXAPELORN_LIBPCAP_PATH}'")
endif()

add_library(settings_platform STATIC
  platform_linux.cc
)
target_link_libraries(settings_platform PUBLIC settings_core ${CMAKE_DL_LIBS})
target_compile_definitions(settings_platform PRIVATE
  OXAPELORN_LIBPCAP_PATH="${OXAPELORN_LIBPCAP_PATH}")
