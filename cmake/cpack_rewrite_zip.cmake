# Run by cpack after it has made the .zip (CPACK_POST_BUILD_SCRIPTS): writes
# it again so that it depends on nothing but its contents and
# SOURCE_DATE_EPOCH (see reproducible_zip.py).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.zip$")
    execute_process(
      COMMAND "${CPACK_OXAPELORN_PYTHON}" "${CPACK_OXAPELORN_ZIP_REWRITER}" "${package}"
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "could not rewrite ${package}")
    endif()
  endif()
endforeach()
