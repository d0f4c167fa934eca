# Warnings for our own code only; third-party headers come in as SYSTEM through imported targets.
set(QUORVEL_WARNINGS -Wall -Wextra)
# A local that hides another local or a parameter (GCC only: clang has no "local" variant of -Wshadow).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND QUORVEL_WARNINGS -Wshadow=local)
endif()
if(QUORVEL_WERROR)
    list(APPEND QUORVEL_WARNINGS -Werror)
endif()

if(QUORVEL_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

if(QUORVEL_TSAN)
    if(QUORVEL_SANITIZE)
        message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer")
    endif()
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# libFuzzer steers by the coverage of the code it runs, so with QUORVEL_FUZZ every library is built with the
# fuzzer's coverage instrumentation (once: the unit tests of that build link the same libraries). With
# QUORVEL_FUZZ_OPTIMIZED (scripts/fuzz's build) those libraries and the fuzz targets are optimised whatever the build
# type (assertions stay on): unoptimised, instrumented code runs several times slower, and a long run is worth the
# inputs it gets through. The test build's short smoke runs do not repay the longer compile.
set(QUORVEL_FUZZ_OPTIMIZATION "")
if(QUORVEL_FUZZ_OPTIMIZED)
    set(QUORVEL_FUZZ_OPTIMIZATION -O1)
endif()
function(quorvel_target_defaults target)
    target_compile_options(${target} PRIVATE ${QUORVEL_WARNINGS})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()

# quorvel_add_library(Name SOURCES ... [UI_SOURCES ...] [DEPS ...] [UI_DEPS ...])
# Creates the static library Quorvel<Name>. UI_SOURCES and UI_DEPS are only built with QUORVEL_UI, so the
# logic of every folder also builds (and is tested) without GTK.
function(quorvel_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;UI_SOURCES;DEPS;UI_DEPS" ${ARGN})
    set(target Quorvel${name})
    set(sources ${ARG_SOURCES})
    if(QUORVEL_UI)
        list(APPEND sources ${ARG_UI_SOURCES})
    endif()
    if(NOT sources)
        return() # a UI-only folder in a build without UI
    endif()
    add_library(${target} STATIC ${sources})
    quorvel_target_defaults(${target})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    if(QUORVEL_UI AND ARG_UI_DEPS)
        target_link_libraries(${target} PUBLIC ${ARG_UI_DEPS})
    endif()
    if(QUORVEL_FUZZ)
        target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link ${QUORVEL_FUZZ_OPTIMIZATION})
    endif()
endfunction()

# quorvel_add_test(Name LABEL unit|ui SOURCES ... DEPS ... [TIMEOUT seconds] [PROCESSORS n] [OWN_MAIN] [NEEDS_UI])
# One GoogleTest executable; each test case becomes a CTest test carrying the label. OWN_MAIN: the sources bring
# their own main() (for example one that initialises GTK first) instead of gtest_main. NEEDS_UI: a unit test of
# code that only the user-interface build has, so it is built with the ui tests, not with the headless ones.
# PROCESSORS: how many of CTest's parallel slots each of its tests takes (a program with the web inspector open
# keeps two cores busy), so that a loaded machine runs fewer of them side by side.
function(quorvel_add_test name)
    cmake_parse_arguments(ARG "OWN_MAIN;NEEDS_UI" "LABEL;TIMEOUT;PROCESSORS" "SOURCES;DEPS" ${ARGN})
    if(ARG_LABEL STREQUAL "ui" AND NOT QUORVEL_UI)
        return()
    endif()
    if(ARG_LABEL STREQUAL "unit" AND NOT ARG_NEEDS_UI AND NOT QUORVEL_HEADLESS_TESTS)
        return()
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    if(NOT ARG_PROCESSORS)
        set(ARG_PROCESSORS 1)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    quorvel_target_defaults(${name})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} QuorvelTestSupport GTest::gtest GTest::gmock)
    if(NOT ARG_OWN_MAIN)
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    target_compile_definitions(${name} PRIVATE
        QUORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUORVEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
    # Each ui test (and each unit test of user-interface code, which opens windows) runs on an X server and a
    # session bus of its own (it moves the pointer and types through XTEST, and single-instance launches go through
    # the bus), so that they can run side by side.
    if(ARG_LABEL STREQUAL "ui" OR ARG_NEEDS_UI)
        set_target_properties(${name} PROPERTIES
            CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/Support/with-own-display)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} PROCESSORS ${ARG_PROCESSORS}
        ENVIRONMENT "QUORVEL_RESOURCES=${PROJECT_SOURCE_DIR}/resources")
endfunction()

# quorvel_add_benchmark(Name SOURCES ... DEPS ...): built by the test command, never run by it.
function(quorvel_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    if(NOT QUORVEL_BENCH)
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    quorvel_target_defaults(${name})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
    target_compile_definitions(${name} PRIVATE QUORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()

# quorvel_add_fuzzer(Name SOURCES ... DEPS ... [FLAGS ...]): a libFuzzer target, plus a short smoke run in CTest
# (label "fuzz"). scripts/fuzz runs one for longer, keeping what it finds in fuzz-work/<Name>. The smoke run starts
# from the seeds alone, in a folder emptied first: replaying the corpus of a long run would take minutes. FLAGS
# are libFuzzer flags of the target's own (a -max_len its inputs never need to pass, say), given to every run: the
# smoke run's, and scripts/fuzz's through fuzz/<Name>.flags in the build folder.
function(quorvel_add_fuzzer name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;FLAGS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    quorvel_target_defaults(${name})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer ${QUORVEL_FUZZ_OPTIMIZATION})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    target_compile_definitions(${name} PRIVATE QUORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
    set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz-work/${name})
    set(smoke ${PROJECT_BINARY_DIR}/fuzz-smoke/${name})
    set(dirs ${smoke})
    if(EXISTS ${corpus})
        list(APPEND dirs ${corpus})
    endif()
    list(JOIN ARG_FLAGS "\n" flags)
    file(WRITE ${PROJECT_BINARY_DIR}/fuzz/${name}.flags "${flags}")
    add_test(NAME ${name}.smoke
             COMMAND sh -c "rm -rf \"$0\" && mkdir -p \"$0\" && exec \"$@\"" ${smoke} $<TARGET_FILE:${name}>
                     -max_total_time=20 -timeout=10 -rss_limit_mb=4096 ${ARG_FLAGS} ${dirs})
    set_tests_properties(${name}.smoke PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()
