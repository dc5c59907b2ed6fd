# The Linux program runs with cap_net_raw for every member of a group, so it
# is built the way Debian builds such programs: stack protector, fortified
# C library calls, a position-independent executable, read-only relocations
# resolved at start (full RELRO with bind-now), stack clash probes and
# control-flow protection. Every Linux build gets the same flags, so the
# program the tests run is the one that is packaged.
#
# A sanitizer build goes without: _FORTIFY_SOURCE swaps the C library calls
# for checking ones that AddressSanitizer does not intercept, and the
# sanitizers bring stricter checks of their own. The Windows program is
# built by mingw-w64, which these flags do not describe.
#
# Included from the top-level CMakeLists.txt before any target is made.

option(OXAPELORN_HARDENING "Build with Debian's hardening flags" ON)

if(NOT OXAPELORN_HARDENING OR WIN32 OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang"
   OR "${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS}" MATCHES "-fsanitize")
  return()
endif()

# Debian's own list, from dpkg-buildflags, without what is not hardening:
# the build type chooses optimisation and debug information, and
# reproducible.cmake maps the source folder itself.
set(oxapelorn_hardening_compile -fstack-protector-strong -Wformat -Werror=format-security)
set(oxapelorn_hardening_preprocess -D_FORTIFY_SOURCE=2)
set(oxapelorn_hardening_link -Wl,-z,relro -Wl,-z,now)
find_program(OXAPELORN_DPKG_BUILDFLAGS dpkg-buildflags)
if(OXAPELORN_DPKG_BUILDFLAGS)
  foreach(kind CXXFLAGS CPPFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env
        "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-all qa=-all optimize=-all"
        "${OXAPELORN_DPKG_BUILDFLAGS}" --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (${status})")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(g|O[0-9sgz]?)$")
    if(kind STREQUAL "CXXFLAGS")
      set(oxapelorn_hardening_compile ${flags})
    elseif(kind STREQUAL "CPPFLAGS")
      set(oxapelorn_hardening_preprocess ${flags})
    else()
      set(oxapelorn_hardening_link ${flags})
    endif()
  endforeach()
endif()
# Not in bookworm's list for every architecture, and not from dpkg at all
# where it is missing.
list(APPEND oxapelorn_hardening_compile -fstack-clash-protection)
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-fcf-protection OXAPELORN_HAS_CF_PROTECTION)
if(OXAPELORN_HAS_CF_PROTECTION)
  list(APPEND oxapelorn_hardening_compile -fcf-protection)
  # The linker marks a program as protected only when every object in it
  # is, and bookworm's C start-up files (crt1.o, crti.o) carry no mark, so
  # no program built on it would be: the mark is asked for. Those files
  # hold the entry point and _init/_fini, which need no branch target
  # markers as long as the kernel enforces no indirect-branch tracking for
  # user programs (it does not), and whose calls and returns pair up as a
  # shadow stack wants.
  include(CheckLinkerFlag)
  check_linker_flag(CXX "LINKER:-z,ibt,-z,shstk" OXAPELORN_HAS_CET_MARKS)
  if(OXAPELORN_HAS_CET_MARKS)
    list(APPEND oxapelorn_hardening_link LINKER:-z,ibt,-z,shstk)
  endif()
endif()

# _FORTIFY_SOURCE does nothing without optimisation and warns about it.
add_compile_options(
  ${oxapelorn_hardening_compile}
  "$<$<NOT:$<CONFIG:Debug>>:${oxapelorn_hardening_preprocess}>")
add_link_options(${oxapelorn_hardening_link})

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()

message(STATUS "Hardening: ${oxapelorn_hardening_compile} ${oxapelorn_hardening_preprocess} "
               "${oxapelorn_hardening_link} -fPIE -pie")
