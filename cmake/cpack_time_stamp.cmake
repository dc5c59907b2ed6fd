# Read by cpack before it packs: every file, folder and archive member gets
# the time of the last commit, through SOURCE_DATE_EPOCH, which CPack's DEB
# and ZIP writers honour. Outside a git checkout the changelog's date stands
# in. A SOURCE_DATE_EPOCH given by the builder wins.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(oxapelorn_epoch "")
  find_program(oxapelorn_git git)
  if(oxapelorn_git)
    execute_process(
      COMMAND "${oxapelorn_git}" -C "${CPACK_OXAPELORN_SOURCE_DIR}" log -1 --format=%ct
      RESULT_VARIABLE failed OUTPUT_VARIABLE oxapelorn_epoch
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(failed)
      set(oxapelorn_epoch "")
    endif()
  endif()
  if(NOT oxapelorn_epoch MATCHES "^[0-9]+$")
    find_program(oxapelorn_parsechangelog dpkg-parsechangelog)
    if(oxapelorn_parsechangelog)
      execute_process(
        COMMAND "${oxapelorn_parsechangelog}" -l "${CPACK_OXAPELORN_CHANGELOG}" -S Timestamp
        OUTPUT_VARIABLE oxapelorn_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(oxapelorn_epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${oxapelorn_epoch}")
  else()
    message(WARNING "neither git nor dpkg-parsechangelog gave a time stamp: "
                    "the package carries the time of packing")
  endif()
endif()
