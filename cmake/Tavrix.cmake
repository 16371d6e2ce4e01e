# Build conventions shared by every folder: warnings, sanitizers, library and test helpers.
include_guard(GLOBAL)

if(TAVRIX_SANITIZE STREQUAL "address")
    # float-cast-overflow is not part of GCC's "undefined" group: name it.
    add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all)
    add_compile_options(-O1)
elseif(TAVRIX_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1)
    add_link_options(-fsanitize=thread)
elseif(NOT TAVRIX_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TAVRIX_SANITIZE must be empty, 'address' or 'thread'")
endif()

if(TAVRIX_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "TAVRIX_FUZZ needs clang (CC=clang CXX=clang++)")
    endif()
    # Coverage for libFuzzer, ASan+UBSan for everything. Together with TAVRIX_SANITIZE=address the
    # same build also holds the tests: CI's sanitizer suite and its fuzz targets share one build.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# Warnings for the project's own targets (not for third-party sources compiled in).
function(tavrix_warnings target)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        return()
    endif()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    if(TAVRIX_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
        if(TAVRIX_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
            # GCC's flow-based warnings see the sanitizers' instrumentation and report paths that
            # cannot happen; the plain build keeps them as errors.
            target_compile_options(${target} PRIVATE -Wno-error=maybe-uninitialized -Wno-error=stringop-overflow
                                   -Wno-error=stringop-overread -Wno-error=array-bounds -Wno-error=null-dereference)
        endif()
    endif()
endfunction()

# tavrix_library(<name> DIRS <dir>... [INCLUDE <public include dir>...] [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# Every .cpp/.c below DIRS belongs to the target; with none yet the target is an INTERFACE library,
# so folders can be linked before they have code. Internal headers sit beside their sources; the
# <name>_internal target exposes their folders to tests, fuzz targets and benchmarks.
function(tavrix_library name)
    cmake_parse_arguments(ARG "" "" "DIRS;INCLUDE;PUBLIC_DEPS;PRIVATE_DEPS;INTERNAL_INCLUDE" ${ARGN})
    set(sources)
    foreach(dir IN LISTS ARG_DIRS)
        file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
        list(APPEND sources ${found})
    endforeach()
    add_library(${name}_internal INTERFACE)
    target_include_directories(${name}_internal INTERFACE ${ARG_INTERNAL_INCLUDE})
    if(sources)
        add_library(${name} STATIC ${sources})
        target_include_directories(${name} PUBLIC ${ARG_INCLUDE} PRIVATE ${ARG_INTERNAL_INCLUDE})
        target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} Threads::Threads PRIVATE ${ARG_PRIVATE_DEPS})
        tavrix_warnings(${name})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${ARG_INCLUDE})
        target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_DEPS} Threads::Threads)
    endif()
    target_link_libraries(${name}_internal INTERFACE ${name})
endfunction()

# tavrix_test(<name> LABEL <label> [THREADED] [SOURCES ...] [LIBS ...] [TIMEOUT s])
# One GoogleTest program per file; ctest runs each test case in a process of its own, so
# singletons and counters start anew. Every test carries its folder's label, threaded tests also
# 'threaded', and TAVRIX_LOOPBACK_ONLY=1 keeps every connection on 127.0.0.0/8.
function(tavrix_test name)
    cmake_parse_arguments(ARG "THREADED" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_SOURCES)
        set(ARG_SOURCES ${name}.cpp)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    set(labels ${ARG_LABEL})
    if(ARG_THREADED)
        list(APPEND labels threaded)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    tavrix_warnings(${name})
    if(TARGET tavrix_test_pch)
        target_precompile_headers(${name} REUSE_FROM tavrix_test_pch)
    endif()
    # The discovered tests get their properties from a script ctest reads after the discovery's
    # own: list values (two labels, two variables) passed through gtest_discover_tests'
    # PROPERTIES would be split into separate property names and lost.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120)
    set(props ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
    file(WRITE ${props}
        "foreach(test IN LISTS ${name}_TESTS)\n"
        "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${labels}\" TIMEOUT ${ARG_TIMEOUT}\n"
        "      ENVIRONMENT \"TAVRIX_LOOPBACK_ONLY=1;TAVRIX_SOURCE_DIR=${PROJECT_SOURCE_DIR};TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp\")\n"
        "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
    add_dependencies(all_tests ${name})
    if(ARG_THREADED)
        add_dependencies(threaded_tests ${name})
    endif()
endfunction()
