# veltrana_open_on_first_call(<target> NAME <group> LIBRARIES <soname>...)
#
# The stream's libraries (GStreamer and what it stands on, libnice, SDL) bring some 50 more
# libraries with them, and the dynamic loader maps, relocates and initialises every one before
# `main`, which makes the first window wait for a stream nobody has started. Linked this way,
# `<target>` holds a small entry of its own for each function the libraries export: until the
# first call into any of them, the libraries are not loaded; that call (or `<group>_load()`, the
# app's own call after its first frame) opens them all by soname, each with what it needs, and
# points every entry at the real function.
#
# Only functions can be reached this way: a reference to one of their variables would bring the
# library back into the executable's needed list, so the link fails then, where it would
# otherwise only slow the start down again. x86-64 only, and not in a sanitized build: there the
# libraries are linked as usual.
set(VELTRANA_LAZY_LIBRARIES_DIR ${CMAKE_CURRENT_LIST_DIR})
# Sanitized and fuzzing builds link the libraries as usual: they are for finding faults, not for
# starting fast.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND NOT VELTRANA_SANITIZE AND NOT VELTRANA_FUZZ)
  set(VELTRANA_OPENS_ON_FIRST_CALL TRUE)
  enable_language(ASM)
else()
  set(VELTRANA_OPENS_ON_FIRST_CALL FALSE)
endif()

function(veltrana_open_on_first_call target)
  cmake_parse_arguments(ARG "" "NAME" "LIBRARIES" ${ARGN})
  if(NOT VELTRANA_OPENS_ON_FIRST_CALL)
    return()
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/opened-on-first-call/${target}/${ARG_NAME})
  set(paths "")
  foreach(soname IN LISTS ARG_LIBRARIES)
    find_library(path_${soname} NAMES ${soname} NO_CACHE REQUIRED)
    list(APPEND paths ${path_${soname}})
  endforeach()
  add_custom_command(OUTPUT ${out}.S ${out}.cpp
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DNAME=${ARG_NAME} -DOUT=${out} "-DSONAMES=${ARG_LIBRARIES}"
      "-DPATHS=${paths}" -P ${VELTRANA_LAZY_LIBRARIES_DIR}/GenerateFirstCallEntries.cmake
    DEPENDS ${VELTRANA_LAZY_LIBRARIES_DIR}/GenerateFirstCallEntries.cmake ${paths}
    COMMENT "Entries into ${ARG_NAME}'s libraries, opened on their first call"
    VERBATIM)
  target_sources(${target} PRIVATE ${out}.S ${out}.cpp)
  # The libraries stay on the link line, since the static libraries name them, but a library no
  # longer referenced is then left out of the needed list.
  target_link_options(${target} PRIVATE -Wl,--as-needed)
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
  set_property(TARGET ${target} APPEND PROPERTY VELTRANA_OPENED_ON_FIRST_CALL ${ARG_LIBRARIES})
  set_property(GLOBAL APPEND PROPERTY VELTRANA_OPENED_ON_FIRST_CALL_PATHS ${paths})
  # Fails the link's target when one of the libraries came back into the needed list.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF} -DBINARY=$<TARGET_FILE:${target}> "-DSONAMES=${ARG_LIBRARIES}"
      -P ${VELTRANA_LAZY_LIBRARIES_DIR}/CheckOpenedOnFirstCall.cmake
    VERBATIM)
endfunction()
