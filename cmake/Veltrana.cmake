# Shared build rules: every library, test and benchmark of ours goes through these functions so
# that warnings, precompiled headers and test registration stay the same everywhere.

# g++ 12 reports moves of std::optional<QString> (inside std::swap, std::stable_sort) as
# "maybe uninitialized" at -O2; the warning is a known false positive there and would fail
# optimised builds only.
set(VELTRANA_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND VELTRANA_WARNINGS -Wno-maybe-uninitialized)
endif()

# The heavy Qt and QCoro headers, compiled once per target kind instead of once per file.
set(VELTRANA_PCH_HEADERS
  <QtCore/QByteArray> <QtCore/QDateTime> <QtCore/QJsonArray> <QtCore/QJsonDocument>
  <QtCore/QJsonObject> <QtCore/QJsonValue> <QtCore/QObject> <QtCore/QPointer>
  <QtCore/QString> <QtCore/QUrl> <QtCore/QVariant>
  <qcoro/qcorotask.h>
  <chrono> <functional> <memory> <optional> <string> <vector>)

# veltrana_add_library(<target> [DEPS ...] [SOURCES ...])
# One static library per folder; sources default to the folder's own .cpp/.h files.
function(veltrana_add_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  add_library(${target} STATIC ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${VELTRANA_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  if(TARGET veltrana_pch)
    target_precompile_headers(${target} REUSE_FROM veltrana_pch)
  endif()
endfunction()

# veltrana_add_test(<target> SOURCES ... [DEPS ...] [GUI [DISPLAY]] [RESOURCE_LOCK name])
# Each test binary gets a main that makes the right Qt application object and is registered with
# CTest per test case. GUI tests run on QGuiApplication on the offscreen platform, where every
# process keeps its own window focus: on the shared X server the windows of tests running side by
# side would take keyboard focus from each other. DISPLAY tests need the X server itself (pointer
# grabs, application switching) and run on it when one is given.
# Binaries that share a RESOURCE_LOCK never run their cases at the same time as each other, for
# tests that change what others rely on (the sound server's default devices, say).
function(veltrana_add_test target)
  cmake_parse_arguments(ARG "GUI;DISPLAY" "RESOURCE_LOCK;LABEL" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${VELTRANA_WARNINGS})
  if(ARG_GUI)
    target_link_libraries(${target} PRIVATE veltrana_test_main_gui)
  else()
    target_link_libraries(${target} PRIVATE veltrana_test_main_core)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} veltrana_testsupport GTest::gtest GTest::gmock)
  if(TARGET veltrana_pch)
    target_precompile_headers(${target} REUSE_FROM veltrana_pch)
  endif()
  set(properties TIMEOUT 60)
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  if(ARG_LABEL)
    list(APPEND properties LABELS ${ARG_LABEL})
  endif()
  if(ARG_GUI AND NOT ARG_DISPLAY)
    list(APPEND properties ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30 PROPERTIES ${properties})
endfunction()

# veltrana_add_bench(<target> SOURCES ... [DEPS ...]) — Google Benchmark; figures, not pass/fail,
# so these are never registered with CTest.
function(veltrana_add_bench target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${VELTRANA_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark Qt6::Core)
endfunction()

# veltrana_full_leak_stacks(<test>...) — in a sanitized build, these cases of this folder's
# binaries record allocation stacks with the slow unwinder: a leak made inside a library built
# without frame pointers (libc's vasprintf called from GStreamer, say) otherwise shows no caller,
# and scripts/sanitizers/lsan.supp could only name it by the libc function. Slower, so only for
# the cases that need it. The cases are known only once CTest has listed them, hence the file.
function(veltrana_full_leak_stacks)
  if(NOT VELTRANA_SANITIZE)
    return()
  endif()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/full_leak_stacks.cmake)
  set(lines "")
  foreach(test IN LISTS ARGN)
    string(APPEND lines "set_tests_properties([==[${test}]==] PROPERTIES "
           "ENVIRONMENT_MODIFICATION \"ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0\")\n")
  endforeach()
  file(WRITE ${file} "${lines}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
