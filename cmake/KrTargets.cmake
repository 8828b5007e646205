# Helpers shared by every library, test, benchmark and fuzz target.

# Our own code builds warning-free; third-party headers come in as SYSTEM.
# GCC 12 reports Asio's coroutine frames (operator delete of awaitable_frame_base) as a
# mismatched new/delete wherever it inlines one, which depends on the optimisation level;
# the sanitizer build checks real mismatches at run time.
# GCC 12 also reports its known false positives from inside libstdc++'s string (bounds,
# string overreads, restrict) once it is reached through a precompiled header, where the
# system-header status is lost; those few are off in gcc's PCH builds. The sanitizer build
# checks bounds at run time.
# At -O3 (Release) GCC 12 reports maybe-uninitialized through moves of std::optional and
# std::variant it has inlined from queues; there it stays a warning, the other builds keep it
# an error.
function(kr_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<CONFIG:Release>>:-Wno-error=maybe-uninitialized>)
  if(KR_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overread -Wno-stringop-overflow -Wno-restrict)
  endif()
endfunction()

# kr_add_library(NAME <target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# The library's public headers live in include/ beside its CMakeLists.txt.
function(kr_add_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${A_NAME} STATIC ${A_SOURCES})
  target_include_directories(${A_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  if(KR_PCH)
    target_link_libraries(${A_NAME} PRIVATE kr_pch_base)
    target_precompile_headers(${A_NAME} REUSE_FROM kr_lib_pch)
  endif()
  kr_warnings(${A_NAME})
endfunction()

# kr_add_pchs(): the precompiled headers every library and test unit starts from.
# Parsing Boost.System and fmt (through kestrova/error.hpp), Asio's coroutine machinery and,
# in tests, GoogleTest took a large part of each unit's compile time. Each header is built
# once (kr_lib_pch, kr_test_pch) and reused; every user links the matching *_base, so it
# compiles with the very definitions the header was made with.
option(KR_PCH "Precompile the headers every unit starts from" ON)
set(KR_PCH_HEADERS
  <boost/system/result.hpp>
  <fmt/format.h>
  <boost/asio/awaitable.hpp>
  <boost/asio/co_spawn.hpp>
  <boost/asio/detached.hpp>
  <boost/asio/io_context.hpp>
  <boost/asio/ip/udp.hpp>
  <boost/asio/steady_timer.hpp>
  <boost/asio/use_awaitable.hpp>
  <boost/asio/experimental/awaitable_operators.hpp>)

function(kr_add_pchs)
  if(NOT KR_PCH)
    return()
  endif()
  add_library(kr_pch_base INTERFACE)
  target_link_libraries(kr_pch_base INTERFACE Boost::headers fmt::fmt Threads::Threads)
  # GTK's and GIO's flags carry -pthread (it defines _REENTRANT), so every user gets it.
  target_compile_options(kr_pch_base INTERFACE -pthread)
  add_library(kr_lib_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  target_link_libraries(kr_lib_pch PRIVATE kr_pch_base)
  kr_warnings(kr_lib_pch)
  target_precompile_headers(kr_lib_pch PRIVATE ${KR_PCH_HEADERS})

  add_library(kr_test_base INTERFACE)
  target_link_libraries(kr_test_base INTERFACE kr_pch_base GTest::gtest GTest::gmock GTest::gtest_main)
  add_library(kr_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  target_link_libraries(kr_test_pch PRIVATE kr_test_base)
  kr_warnings(kr_test_pch)
  target_precompile_headers(kr_test_pch PRIVATE <gtest/gtest.h> ${KR_PCH_HEADERS})
endfunction()

# kr_add_test(NAME <exe> LABELS <label...> SOURCES ... [DEPS ...])
# Each GoogleTest case becomes one CTest test carrying the library's label.
function(kr_add_test)
  cmake_parse_arguments(A "" "NAME;TIMEOUT" "LABELS;SOURCES;DEPS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(KR_PCH)
    target_link_libraries(${A_NAME} PRIVATE kr_test_base)
    target_precompile_headers(${A_NAME} REUSE_FROM kr_test_pch)
  endif()
  kr_warnings(${A_NAME})
  gtest_discover_tests(${A_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT})
  # gtest_discover_tests flattens a list-valued property, so more than one label is set
  # by a script that runs after the discovered tests have been added. Windowed tests
  # ("gui") share the one X server's screen, so they take turns.
  list(LENGTH A_LABELS label_count)
  if(label_count GREATER 1)
    set(extra "LABELS \"${A_LABELS}\"")
    if("gui" IN_LIST A_LABELS)
      string(APPEND extra " RESOURCE_LOCK x-display")
    endif()
    set(labels_script ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_labels.cmake)
    file(WRITE ${labels_script}
      "if(${A_NAME}_TESTS)\n  set_tests_properties(\${${A_NAME}_TESTS} PROPERTIES ${extra})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_script})
  endif()
endfunction()

# kr_add_bench(NAME bench_<x> SOURCES ... [DEPS ...]): lands in <build>/bench/.
function(kr_add_bench)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT KR_BUILD_BENCH)
    return()
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} benchmark::benchmark)
  if(KR_PCH)
    target_link_libraries(${A_NAME} PRIVATE kr_pch_base)
    target_precompile_headers(${A_NAME} REUSE_FROM kr_lib_pch)
  endif()
  set_target_properties(${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  kr_warnings(${A_NAME})
endfunction()

# kr_add_fuzzer(NAME fuzz_<x> SOURCES ... [DEPS ...]): libFuzzer target in <build>/fuzz/,
# built only with KR_FUZZ on a clang build.
function(kr_add_fuzzer)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT KR_FUZZ)
    return()
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_compile_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS})
  target_link_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  kr_warnings(${A_NAME})
  set_property(GLOBAL APPEND PROPERTY KR_FUZZERS ${A_NAME})
endfunction()
