# Debian's machine-readable copyright file (DEP-5) from the project's
# LICENSE: the copyright line goes into the Copyright field, the rest of the
# text becomes the Expat licence paragraph, indented one blank, with "."
# standing for each empty line.
function(oxapelorn_debian_copyright license output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${license}")
  file(STRINGS "${license}" lines)
  set(holder "")
  set(text "")
  set(started FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^Copyright \\(c\\) (.+)$")
      set(holder "${CMAKE_MATCH_1}")
      set(started TRUE)
    elseif(started)
      if(line STREQUAL "")
        string(APPEND text " .\n")
      else()
        string(APPEND text " ${line}\n")
      endif()
    endif()
  endforeach()
  if(holder STREQUAL "")
    message(FATAL_ERROR "${license} has no line \"Copyright (c) YEARS HOLDER\"")
  endif()
  # The blank line after the copyright line opens the text.
  string(REGEX REPLACE "^ \\.\n" "" text "${text}")
  file(WRITE "${output}"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: oxapelorn-settings

Files: *
Copyright: ${holder}
License: Expat
${text}")
endfunction()
