# Renders each manual page of MAN_DIR with GROFF as man(1) does, with every
# warning on: a page must render without a word on stderr and have the
# sections a reader looks for.  The pages of the programs that run on the
# virtual PC name every variable the platform's start-up reads (the
# KORU_* names of HOST_HEADER).
file(STRINGS ${HOST_HEADER} lines REGEX "^//   KORU_[A-Z_]+")
set(variables)
foreach(line ${lines})
  string(REGEX MATCH "KORU_[A-Z_]+" name "${line}")
  list(APPEND variables ${name})
endforeach()
list(REMOVE_DUPLICATES variables)
if(NOT variables)
  message(FATAL_ERROR "no KORU_* variables found in ${HOST_HEADER}")
endif()

foreach(page zimpa ketril midiplay)
  set(file ${MAN_DIR}/${page}.1)
  execute_process(COMMAND ${GROFF} -man -ww -Tutf8 -P-cbou ${file}
                  RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "${page}.1: status ${status}\n${err}")
  endif()
  foreach(section NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT "EXIT STATUS" EXAMPLES)
    if(NOT text MATCHES "\n${section}\n")
      message(FATAL_ERROR "${page}.1 has no section ${section}")
    endif()
  endforeach()
  if(NOT page STREQUAL "ketril")
    foreach(name ${variables})
      if(NOT text MATCHES "${name}")
        message(FATAL_ERROR "${page}.1 does not name ${name}")
      endif()
    endforeach()
  endif()
endforeach()
