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
if(TAVRIX_SANITIZE OR TAVRIX_FUZZ)
    # Sanitizer builds check the asserts too; the shipped build keeps NDEBUG.
    add_compile_options(-UNDEBUG)
endif()

if(TAVRIX_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "TAVRIX_FUZZ needs clang (CC=clang CXX=clang++)")
    endif()
    # ASan+UBSan for everything; libFuzzer's coverage only where it guides the fuzzer: the
    # project's libraries and the fuzz targets (tavrix_fuzz_coverage), not the test code. Together
    # with TAVRIX_SANITIZE=address the same build also holds the tests: CI's sanitizer suite and
    # its fuzz targets share one build.
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

function(tavrix_fuzz_coverage target)
    if(TAVRIX_FUZZ)
        target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
endfunction()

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
        tavrix_fuzz_coverage(${name})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${ARG_INCLUDE})
        target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_DEPS} Threads::Threads)
    endif()
    target_link_libraries(${name}_internal INTERFACE ${name})
    tavrix_layer(${name} DIRS ${ARG_DIRS} INCLUDE ${ARG_INCLUDE} INTERNAL_INCLUDE ${ARG_INTERNAL_INCLUDE}
                 DEPS ${ARG_PUBLIC_DEPS} ${ARG_PRIVATE_DEPS})
endfunction()

# tavrix_layer(<name> DIRS <dir>... [INCLUDE <dir>...] [INTERNAL_INCLUDE <dir>...] [DEPS <target>...])
# Records a target of the product for the include check: the folders its files sit in, the
# include folders it offers others and those only it (and who links <name>_internal) sees, and
# what it links (names that are not such targets are ignored).
function(tavrix_layer name)
    cmake_parse_arguments(ARG "" "" "DIRS;INCLUDE;INTERNAL_INCLUDE;DEPS" ${ARGN})
    set(dirs)
    foreach(dir IN LISTS ARG_DIRS)
        get_filename_component(dir ${dir} ABSOLUTE)
        list(APPEND dirs ${dir})
    endforeach()
    set_property(GLOBAL APPEND PROPERTY TAVRIX_LAYERS ${name})
    set_property(GLOBAL PROPERTY TAVRIX_LAYER_${name}_DIRS ${dirs})
    set_property(GLOBAL PROPERTY TAVRIX_LAYER_${name}_INCLUDE ${ARG_INCLUDE})
    set_property(GLOBAL PROPERTY TAVRIX_LAYER_${name}_INTERNAL_INCLUDE ${ARG_INTERNAL_INCLUDE})
    set_property(GLOBAL PROPERTY TAVRIX_LAYER_${name}_DEPS ${ARG_DEPS})
endfunction()

# The include check: a build step that fails when a file of one target includes a header of a
# target it does not depend on (cmake/IncludeCheck.cmake). Called once, after every target is known.
function(tavrix_include_check)
    get_property(layers GLOBAL PROPERTY TAVRIX_LAYERS)
    set(data "set(LAYERS ${layers})\n")
    set(watched)
    foreach(layer IN LISTS layers)
        foreach(what DIRS INCLUDE INTERNAL_INCLUDE DEPS)
            get_property(value GLOBAL PROPERTY TAVRIX_LAYER_${layer}_${what})
            string(APPEND data "set(${layer}_${what} \"${value}\")\n")
        endforeach()
        get_property(dirs GLOBAL PROPERTY TAVRIX_LAYER_${layer}_DIRS)
        foreach(dir IN LISTS dirs)
            file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.h ${dir}/*.cpp ${dir}/*.c)
            list(APPEND watched ${found})
        endforeach()
    endforeach()
    set(data_file ${CMAKE_BINARY_DIR}/include_check_layers.cmake)
    file(WRITE ${data_file} "${data}")
    set(stamp ${CMAKE_BINARY_DIR}/include_check.stamp)
    add_custom_command(
        OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -DLAYERS_FILE=${data_file} -DSTAMP=${stamp}
                -P ${PROJECT_SOURCE_DIR}/cmake/IncludeCheck.cmake
        DEPENDS ${watched} ${data_file} ${PROJECT_SOURCE_DIR}/cmake/IncludeCheck.cmake
        COMMENT "Checking that every target includes only headers of targets it depends on"
        VERBATIM)
    add_custom_target(include_check ALL DEPENDS ${stamp})
endfunction()

# tavrix_test(<name> LABEL <label> [THREADED] [SOURCES ...] [LIBS ...] [TIMEOUT s] [PROGRAM <program>])
# A test file (or a few) becomes an object library <name>; every test file of one label is linked
# into one program, `tests_<label>` (`tests_<label>_threaded` for threaded ones), so the build links
# about twenty programs rather than one per file. Helpers of a test file live in an anonymous
# namespace: files of a label share a program.
# ctest runs each program as one test, in one process, its cases in a shuffled order (the seed is
# printed, tests/test_main.cpp) and only failures printed: a case leaves nothing behind that
# another case could see (services installed, globals, environment, files). The program carries
# the labels of its files (the folder's, and 'threaded' for threaded ones), its time limit is the
# sum of its files' TIMEOUTs (120 s each unless given, 600 s at least per program; it only stops a
# hung program, naming it), and
# TAVRIX_LOOPBACK_ONLY=1 keeps every connection on 127.0.0.0/8.
# Properties set on <name> afterwards (definitions, include folders, dependencies, and libraries
# linked PUBLIC) reach its program. A fuzz target's source listed in SOURCES is compiled with its
# entry point renamed after <name>, so several replays share a program. A file that needs a
# process of its own names a PROGRAM of its own: one that sets the sanitizers' options for its
# process (__asan_default_options and the like), or whose cases need a set-up that a library
# reads once per process (OpenAL's ALSOFT_* variables).
function(tavrix_test name)
    cmake_parse_arguments(ARG "THREADED" "LABEL;TIMEOUT;PROGRAM" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_SOURCES)
        set(ARG_SOURCES ${name}.cpp)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    set(group tests_${ARG_LABEL})
    set(labels ${ARG_LABEL})
    if(ARG_THREADED)
        set(group ${group}_threaded)
        list(APPEND labels threaded)
    endif()
    if(ARG_PROGRAM)
        set(group ${ARG_PROGRAM})  # a program of its own: its sanitizer options reach no other test
    endif()

    # A helper source shared by several test files of one program is compiled once into it (a
    # fuzz replay compiles its own copy of the replay test, named after it).
    get_property(seen GLOBAL PROPERTY ${group}_SOURCES)
    set(sources)
    foreach(source IN LISTS ARG_SOURCES)
        get_filename_component(path ${source} ABSOLUTE)
        if(ARG_SOURCES MATCHES "/fuzz/" OR NOT path IN_LIST seen)
            list(APPEND sources ${path})
            set_property(GLOBAL APPEND PROPERTY ${group}_SOURCES ${path})
        endif()
    endforeach()

    add_library(${name} OBJECT ${sources})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS} GTest::gtest GTest::gmock Threads::Threads)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    if(ARG_SOURCES MATCHES "/fuzz/")
        target_compile_definitions(${name} PRIVATE LLVMFuzzerTestOneInput=${name}_entry TAVRIX_FUZZ_REPLAY=${name})
    endif()
    # Test code needs no more than -O1 (the product keeps its flags); sanitizers keep their own.
    target_compile_options(${name} PRIVATE -O1)
    tavrix_warnings(${name})
    if(TARGET tavrix_test_pch)
        target_precompile_headers(${name} REUSE_FROM tavrix_test_pch)
    endif()

    if(NOT TARGET ${group})
        add_executable(${group})
        target_link_libraries(${group} PRIVATE tavrix_test_main)
        add_dependencies(all_tests ${group})
        # The test itself is defined by a script ctest reads (the files of one program may sit in
        # several folders, and set_tests_properties reaches only tests of its own folder); the
        # scripts are written once every file is known.
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${group}_test.cmake)
        set_property(GLOBAL PROPERTY ${group}_SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/${group}_test.cmake)
        get_property(programs GLOBAL PROPERTY TAVRIX_TEST_PROGRAMS)
        if(NOT programs)
            cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _tavrix_test_scripts)
        endif()
        set_property(GLOBAL APPEND PROPERTY TAVRIX_TEST_PROGRAMS ${group})
    endif()
    if(ARG_THREADED)
        add_dependencies(threaded_tests ${group})
    endif()
    target_link_libraries(${group} PRIVATE ${name})
    set_property(GLOBAL APPEND PROPERTY ${group}_LABELS ${labels})
    get_property(timeout GLOBAL PROPERTY ${group}_TIMEOUT)
    if(NOT timeout)
        set(timeout 0)
    endif()
    math(EXPR timeout "${timeout} + ${ARG_TIMEOUT}")
    set_property(GLOBAL PROPERTY ${group}_TIMEOUT ${timeout})
endfunction()

# Writes each test program's ctest script: the test, the labels of its files, the sum of their
# time limits and the environment. Until ctest has timed a program, its limit stands in for its
# cost, so that the long programs start first and the cores stay busy to the end.
function(_tavrix_test_scripts)
    get_property(programs GLOBAL PROPERTY TAVRIX_TEST_PROGRAMS)
    foreach(group IN LISTS programs)
        get_property(labels GLOBAL PROPERTY ${group}_LABELS)
        list(REMOVE_DUPLICATES labels)
        get_property(timeout GLOBAL PROPERTY ${group}_TIMEOUT)
        # A hung program fails naming itself, but no program is cut short by a slow machine: CI
        # may run an ASan build on two busy cores, several times slower than a developer's.
        if(timeout LESS 600)
            set(timeout 600)
        endif()
        get_property(script GLOBAL PROPERTY ${group}_SCRIPT)
        string(CONCAT content
            "add_test([=[${group}]=] \"$<TARGET_FILE:${group}>\" --gtest_brief=1 --gtest_shuffle)\n"
            "set_tests_properties([=[${group}]=] PROPERTIES LABELS \"${labels}\" TIMEOUT ${timeout} COST ${timeout}\n"
            "    ENVIRONMENT \"TAVRIX_LOOPBACK_ONLY=1;TAVRIX_SOURCE_DIR=${PROJECT_SOURCE_DIR};TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp\")\n")
        file(GENERATE OUTPUT ${script} CONTENT "${content}")
    endforeach()
endfunction()
