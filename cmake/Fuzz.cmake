# libFuzzer targets. They are built in two kinds of clang folder:
#   - the sanitizer build (-DQV_SANITIZE=ON with clang, scripts/test's
#     build-asan): the targets reuse its instrumented libraries, and only the
#     libraries a target exercises get the coverage instrumentation libFuzzer
#     steers by (-fsanitize=fuzzer-no-link), so the fuzz pass of scripts/test
#     needs no build of its own. -DQV_SANITIZE_FUZZ=OFF leaves them out.
#   - a fuzz folder (-DQV_FUZZ=ON, scripts/fuzz's build-fuzz): everything
#     optimised and instrumented, for long runs.
# In other builds the function does nothing, so any folder may declare its
# targets.
#
#   qv_fuzz(<name> SOURCES <files...> [DEPS <targets...>] [SEEDS <files or dirs...>]
#           [MAX_LEN <bytes>] [INSTRUMENT <targets...>] [INSTRUMENT_SOURCES <files...>])
#       executable fuzz_<name> (the sources define LLVMFuzzerTestOneInput),
#       and a ctest test fuzz.<name> with label "fuzz" that runs it for
#       $QV_FUZZ_SECONDS seconds (10 when unset) from a corpus seeded with
#       SEEDS. Crash inputs land in <build>/fuzz/findings/<name>/; every one
#       found should become a fixture test of the folder it belongs to.
#       In the sanitizer build, the coverage instrumentation goes to the
#       libraries INSTRUMENT names (DEPS when neither INSTRUMENT nor
#       INSTRUMENT_SOURCES is given), or only to the sources of a library
#       INSTRUMENT_SOURCES names (absolute paths), when the library is one
#       whose other code the tests run at length.
#
# The whole fuzz folder is instrumented (coverage, AddressSanitizer,
# UndefinedBehaviorSanitizer); only the fuzz executables link libFuzzer.

option(QV_FUZZ "Build the libFuzzer targets in a folder of their own (clang only)" OFF)
option(QV_SANITIZE_FUZZ "Build the libFuzzer targets inside a clang sanitizer build" ON)
set(QV_FUZZ_TARGETS OFF)
if(QV_FUZZ OR (QV_SANITIZE AND QV_SANITIZE_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
  set(QV_FUZZ_TARGETS ON)
endif()

if(QV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QV_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QV_FUZZ_TARGETS AND NOT TARGET qv_fuzz_all)
  add_custom_target(qv_fuzz_all)
endif()

function(qv_fuzz name)
  if(NOT QV_FUZZ_TARGETS)
    return()
  endif()
  cmake_parse_arguments(A "" "MAX_LEN" "SOURCES;DEPS;SEEDS;INSTRUMENT;INSTRUMENT_SOURCES" ${ARGN})
  add_executable(fuzz_${name} ${A_SOURCES})
  if(NOT QV_FUZZ)
    # The target's own sources and what it exercises carry the coverage.
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer-no-link)
    set(instrument ${A_INSTRUMENT})
    if(NOT A_INSTRUMENT AND NOT A_INSTRUMENT_SOURCES)
      set(instrument ${A_DEPS})
    endif()
    foreach(t IN LISTS instrument)
      get_target_property(imported ${t} IMPORTED)
      if(NOT imported)
        get_target_property(done ${t} QV_FUZZ_INSTRUMENTED)
        if(NOT done)
          target_compile_options(${t} PRIVATE -fsanitize=fuzzer-no-link)
          set_target_properties(${t} PROPERTIES QV_FUZZ_INSTRUMENTED ON)
        endif()
      endif()
    endforeach()
    foreach(f IN LISTS A_INSTRUMENT_SOURCES)
      foreach(t IN LISTS A_DEPS)
        get_target_property(srcs ${t} SOURCES)
        get_target_property(dir ${t} SOURCE_DIR)
        foreach(s IN LISTS srcs)
          cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${dir})
          if(s STREQUAL f)
            set_property(SOURCE ${f} TARGET_DIRECTORY ${t} APPEND PROPERTY COMPILE_OPTIONS -fsanitize=fuzzer-no-link)
          endif()
        endforeach()
      endforeach()
    endforeach()
  endif()
  target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(fuzz_${name} PRIVATE ${A_DEPS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(qv_fuzz_all fuzz_${name})
  if(NOT A_MAX_LEN)
    set(A_MAX_LEN 4096)
  endif()
  add_test(NAME fuzz.${name}
           COMMAND ${CMAKE_SOURCE_DIR}/fuzz/run_target $<TARGET_FILE:fuzz_${name}>
                   ${CMAKE_BINARY_DIR}/fuzz/work/${name} ${CMAKE_BINARY_DIR}/fuzz/findings/${name}
                   ${A_MAX_LEN} ${A_SEEDS})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 3600)
endfunction()
