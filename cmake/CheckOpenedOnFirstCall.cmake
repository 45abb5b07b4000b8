# Fails when BINARY's needed list names one of SONAMES: something in it refers to one of their
# variables (or to a function the entries do not cover), and the library is loaded at start again.
execute_process(COMMAND ${READELF} -d ${BINARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${READELF} could not read ${BINARY}")
endif()
set(back "")
foreach(soname IN LISTS SONAMES)
  string(FIND "${dynamic}" "[${soname}]" at)
  if(NOT at EQUAL -1)
    list(APPEND back ${soname})
  endif()
endforeach()
if(back)
  file(REMOVE ${BINARY})
  message(FATAL_ERROR "${BINARY} needs ${back} at start again: a variable of theirs is referred to "
                      "(`nm -u` on the binary names it); reach it through a function instead")
endif()
