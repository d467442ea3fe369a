# Helpers shared by every subsystem folder.
#
#   qv_library(<name> SOURCES <files...> [DEPS <targets...>])
#       static library target qv_<name>; headers are included from the
#       project root ("core/machine/bus.h").
#   qv_tests(<name> SOURCES <files...> [DEPS <targets...>] [LABELS <labels...>] [SERIAL] [WINDOW])
#       GoogleTest executable <name>_tests registered with ctest, label "unit"
#       unless LABELS says otherwise. SERIAL runs its tests alone (tests that
#       measure wall-clock time or need the whole machine's attention).
#       WINDOW: tests that open real windows (each on its own Xvfb server)
#       run one at a time but beside other tests, and start first (see
#       QV_WINDOW_TEST_COST). Tests of label "program" start before the
#       unit tests. PREFIX <text> puts text before each test's name: ctest
#       names are one namespace, and the properties of two executables'
#       tests of one name would apply to both.
#       The target tests_<label> builds every test executable of a label
#       (the sanitizer stage of scripts/test builds tests_unit alone).
#       Label "long": soak runs and whole-matrix repeats that scripts/test
#       leaves to the long run (scripts/test --long), each with a short form
#       among the other tests; in sanitizer builds also the whole-program
#       runs (see QV_PROGRAM_RUN_LABEL).
#       Every test executable is listed with its labels in
#       <build>/test_binaries.txt (scripts/shuffle_tests reads it).
#   qv_label_tests(<label> <executable targets...>)
#       adds executables that tests of <label> run to tests_<label>.
#   qv_bench(<name> SOURCES <files...> [DEPS <targets...>])
#       Google Benchmark executable bench_<name>.
#   qv_generated_sources(<files...>)
#       gives generated guest code (guest/CMakeLists.txt) its compile options.

# The test executables' own sources (not the libraries they test, which keep
# the build type's flags) are compiled at -Og in optimised builds: a third
# less compile time than -O2, the code stays debuggable, and test code is not
# where the time of a run goes.
if(NOT DEFINED QV_TEST_OPTIONS)
  set(QV_TEST_OPTIONS)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(QV_TEST_OPTIONS -Og)
  endif()
endif()

# Label of the test executables that run whole guest programs or the demo
# over and over (the guest-program matrix, the demo's pictures and state
# runs, the widescreen scenes): "unit" in the normal build; "long" in
# sanitizer builds, where they take minutes each and run with
# scripts/test --long.
if(QV_SANITIZE)
  set(QV_PROGRAM_RUN_LABEL long)
else()
  set(QV_PROGRAM_RUN_LABEL unit)
endif()

# The test executables share one precompiled header: GoogleTest and the
# standard headers most test files include. GoogleTest alone is about two
# thirds of a small test file's compile. It is built once, in qv_test_pch,
# with the test sources' options, and every test executable reuses it; a
# source with options of its own (generated code) sets
# SKIP_PRECOMPILE_HEADERS. -DQV_TEST_PCH=OFF compiles without it.
option(QV_TEST_PCH "Precompile the headers the test sources share" ON)
if(QV_TEST_PCH)
  file(WRITE ${CMAKE_BINARY_DIR}/qv_test_pch.cpp "// The precompiled header of the test executables.\n")
  add_library(qv_test_pch OBJECT ${CMAKE_BINARY_DIR}/qv_test_pch.cpp)
  target_compile_options(qv_test_pch PRIVATE ${QV_TEST_OPTIONS})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Without its time stamps clang's header can come from ccache.
    target_compile_options(qv_test_pch PRIVATE -Xclang -fno-pch-timestamp)
  endif()
  target_link_libraries(qv_test_pch PRIVATE GTest::gtest)
  target_precompile_headers(qv_test_pch PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<string$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<vector$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<fstream$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<filesystem$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<thread$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<chrono$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<cstring$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<cstdlib$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<cstdio$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<unistd.h$<ANGLE-R>>")
endif()

# The folders this build was configured from and into, compiled into the
# tests (tests/support/build_dirs.h): a test executable finds its fixtures
# and the build's guest content from any working folder, without variables
# in its environment.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/qv_build_dirs.h CONTENT [=[
// Written by CMake when the build is configured.
#pragma once
#define QV_BUILD_SOURCE_DIR "@CMAKE_SOURCE_DIR@"
#define QV_BUILD_BINARY_DIR "@CMAKE_BINARY_DIR@"
]=] @ONLY)

function(qv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(qv_${name} STATIC ${A_SOURCES})
  target_include_directories(qv_${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  if(A_DEPS)
    target_link_libraries(qv_${name} PUBLIC ${A_DEPS})
  endif()
endfunction()

# ctest starts the tests of highest COST first. On a build it has not run
# yet it knows no measured times: the window tests (a few seconds each, one
# at a time, together about four minutes on two cores) then start at once
# so that their chain runs beside everything else instead of at the end,
# and the whole-program tests (seconds each) before the unit tests
# (milliseconds), so that no long test is left alone at the end. Once
# ctest has measured the tests, its own times take over.
set(QV_WINDOW_TEST_COST 1000)
set(QV_PROGRAM_TEST_COST 100)

function(qv_tests name)
  cmake_parse_arguments(A "SERIAL;WINDOW" "PREFIX" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name}_tests ${A_SOURCES})
  target_compile_options(${name}_tests PRIVATE ${QV_TEST_OPTIONS})
  target_include_directories(${name}_tests PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name}_tests PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(QV_TEST_PCH)
    target_precompile_headers(${name}_tests REUSE_FROM qv_test_pch)
    # The header is C++; C sources of a test executable go without it, and
    # outside the unity batches (a C batch would be given the header too).
    set(c_sources ${A_SOURCES})
    list(FILTER c_sources INCLUDE REGEX "\\.c$")
    if(c_sources)
      set_source_files_properties(${c_sources} PROPERTIES SKIP_PRECOMPILE_HEADERS ON
                                  SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  set(run_properties)
  if(A_SERIAL)
    set(run_properties RUN_SERIAL TRUE)
  endif()
  # A window test holds the lock "qv_window" while it runs.
  if(A_WINDOW)
    list(APPEND run_properties RESOURCE_LOCK qv_window COST ${QV_WINDOW_TEST_COST})
  elseif("program" IN_LIST A_LABELS)
    list(APPEND run_properties COST ${QV_PROGRAM_TEST_COST})
  endif()
  qv_label_tests("${A_LABELS}" ${name}_tests)
  # scripts/shuffle_tests runs each binary whole, shuffled, from this list.
  string(REPLACE ";" "," label_text "${A_LABELS}")
  set_property(GLOBAL APPEND PROPERTY QV_TEST_BINARIES "${label_text} $<TARGET_FILE:${name}_tests>")
  # The discovered tests' properties reach ctest as one flat list of names
  # and values, so each value must be a single word: a list value (two
  # variables in ENVIRONMENT, two labels) would shift every pair after it
  # and lose RUN_SERIAL.
  string(REPLACE ";" "," discovered_labels "${A_LABELS}")
  set(prefix)
  if(A_PREFIX)
    set(prefix TEST_PREFIX ${A_PREFIX})
  endif()
  gtest_discover_tests(${name}_tests ${prefix}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ${run_properties} LABELS "${discovered_labels}"
    DISCOVERY_TIMEOUT 60)
endfunction()

function(qv_label_tests labels)
  foreach(l IN LISTS labels)
    if(NOT TARGET tests_${l})
      add_custom_target(tests_${l})
    endif()
    add_dependencies(tests_${l} ${ARGN})
  endforeach()
endfunction()

function(qv_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(bench_${name} ${A_SOURCES})
  target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(bench_${name} PRIVATE ${A_DEPS} benchmark::benchmark)
endfunction()

# Generated code is large and flat: one host function per guest routine,
# whose loads, stores, exits and block charges share one slow-path block per
# kind (save the registers, call, reload them; the mode answers are read
# again through one out-of-line call) while polls keep theirs in place. It
# is compiled at -O1, which keeps most of -O2's speed at less than half its
# compile time, with line tables only (-g1) for
# backtraces and profiles: full -g's variable tracking nearly doubles the
# compile time and the locals it describes are the guest registers, which
# the context already shows. Dead-store elimination (both passes) is left
# out: on this code it finds next to nothing to remove (the CPU benchmark's
# and the heavy scene's host instructions stay the same within 0.02 %)
# while it walks every store of the large functions, some 5 % of their
# compile time. Sanitizer builds leave the generated code
# uninstrumented and unoptimised (-O0): the runtime it calls is what they
# check, and its functions take many minutes per file with the checks.
# -DQV_GENERATED_OPTIONS=... replaces them (bench/compile_bench.py --flags compares).
if(NOT DEFINED QV_GENERATED_OPTIONS)
  if(QV_SANITIZE)
    set(QV_GENERATED_OPTIONS -O0 -g0 -fno-sanitize=all)
  else()
    set(QV_GENERATED_OPTIONS -O1 -g1 -fno-dse -fno-tree-dse)
  endif()
endif()
# Functions of generated code per translation unit, in bytes of C++ (about
# 10 s of one core at -O1 each).
if(NOT DEFINED QV_GENERATED_UNIT_BYTES)
  set(QV_GENERATED_UNIT_BYTES 196608)
endif()


# Every generated unit includes guest/gen_support.h, and through it some
# 32,000 lines of runtime headers: about 0.3 s of one core per unit, most of
# a small program's unit and a few per cent of a large one, paid again by
# every unit of every program. It is precompiled once, in qv_gen_pch, with
# the generated code's own options, and each generated source reads it
# first (-include; -Winvalid-pch makes a header the compiler rejects show as
# a warning instead of silently costing the full parse). The sources keep
# SKIP_PRECOMPILE_HEADERS: the targets they belong to may have a header of
# their own (the test executables'). -DQV_GENERATED_PCH=OFF compiles
# without it.
option(QV_GENERATED_PCH "Precompile the header generated code includes" ON)
set(QV_GENERATED_PCH_HEADER)
if(QV_GENERATED_PCH)
  file(WRITE ${CMAKE_BINARY_DIR}/qv_gen_pch.cpp "// The precompiled header of generated guest code.\n")
  add_library(qv_gen_pch OBJECT ${CMAKE_BINARY_DIR}/qv_gen_pch.cpp)
  target_include_directories(qv_gen_pch PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(qv_gen_pch PRIVATE ${QV_GENERATED_OPTIONS} -Wno-unused-label -Wno-unused-variable)
  target_precompile_headers(qv_gen_pch PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:${CMAKE_SOURCE_DIR}/guest/gen_support.h>")
  set(QV_GENERATED_PCH_HEADER ${CMAKE_BINARY_DIR}/CMakeFiles/qv_gen_pch.dir/cmake_pch.hxx)
endif()

# qv_generated_sources(<files...>): the generated code's compile options on these sources.
function(qv_generated_sources)
  set(options ${QV_GENERATED_OPTIONS} -Wno-unused-label -Wno-unused-variable)
  set(depends)
  if(QV_GENERATED_PCH_HEADER)
    list(APPEND options -Winvalid-pch -include ${QV_GENERATED_PCH_HEADER})
    # The compiled header CMake makes: GCC's .gch, clang's .pch (each
    # compiler finds its own beside the header -include names).
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      set(depends ${QV_GENERATED_PCH_HEADER}.pch)
    else()
      set(depends ${QV_GENERATED_PCH_HEADER}.gch)
    endif()
  endif()
  set_source_files_properties(${ARGN} PROPERTIES
    COMPILE_OPTIONS "${options}" OBJECT_DEPENDS "${depends}"
    SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
