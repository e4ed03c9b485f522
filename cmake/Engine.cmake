# Build rules shared by every engine folder.

include(${CMAKE_CURRENT_LIST_DIR}/TestCosts.cmake)

# Lockstep matches need bit-identical floats on every machine: no contraction into
# FMA, no fast-math, no host-specific instruction sets.
add_compile_options(-Wall -Wextra -ffp-contract=off -fno-fast-math -fno-strict-aliasing)

# Warnings fail the build of the engine and its tests (not of third-party code).
option(ENGINE_WARNINGS_AS_ERRORS "Treat warnings in src/ and tests/ as errors" ON)
set(ENGINE_WERROR "")
if(ENGINE_WARNINGS_AS_ERRORS)
  set(ENGINE_WERROR -Werror)
  # GCC 12's flow-based bounds checks misfire at -O3 on inlined standard-library
  # string and vector code; they stay warnings there, seen but not fatal.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND ENGINE_WERROR -Wno-error=stringop-overflow -Wno-error=array-bounds -Wno-error=restrict)
  endif()
endif()

# A warm build (every object from the compiler cache) is mostly linking, and lld
# links a sanitized program in less than half the CPU time of the default linker.
option(ENGINE_LLD "Link with lld when it is installed" ON)
if(ENGINE_LLD)
  find_program(ENGINE_LLD_PATH ld.lld)
  if(ENGINE_LLD_PATH)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# The sanitizer builds compile at -O1 with line tables only: half the compile time
# of -O2 -g, and reports still name file and line.
if(NOT ENGINE_SANITIZER STREQUAL "none")
  foreach(lang C CXX)
    set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  endforeach()
endif()

if(ENGINE_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # Test processes start by the thousand: a position-independent program applies
  # about a million relocations at each start (the sanitizer's global records), a
  # fixed-address one none, which makes a start a third cheaper. Fuzz targets start
  # once and stay position-independent.
  add_link_options($<$<AND:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>,$<NOT:$<BOOL:$<TARGET_PROPERTY:ENGINE_FUZZ_TARGET>>>>:-no-pie>)
elseif(ENGINE_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(ENGINE_FUZZ)
  # Engine code is instrumented for coverage; only the fuzz targets link libFuzzer's main.
  # Test code is not: no fuzzer runs it, and the instrumentation doubles its compile.
  add_compile_options(
    $<$<NOT:$<BOOL:$<TARGET_PROPERTY:ENGINE_TEST_TARGET>>>:-fsanitize=fuzzer-no-link>)
endif()

# A target that munges demo data at build time (its outputs under data/), part of
# every build's default target: the ThreadSanitizer build, which makes only what
# its tests use, makes these too (tests/CMakeLists.txt), since its tests read them.
function(engine_demo_data name)
  add_custom_target(${name} ALL DEPENDS ${ARGN})
  set_property(GLOBAL APPEND PROPERTY ENGINE_DEMO_DATA_TARGETS ${name})
  set_property(GLOBAL APPEND PROPERTY ENGINE_DEMO_DATA_FILES ${ARGN})
endfunction()

# Makes the target named by the global property ENGINE_DEMO_DATA_USER (when set)
# depend on every demo data target, and lists their outputs in
# <build>/demo_data_files.txt; deferred to the end of the configure, after the
# folders that declare them (a deferred call reads no variable of its caller).
function(engine_depend_on_demo_data)
  get_property(targets GLOBAL PROPERTY ENGINE_DEMO_DATA_TARGETS)
  get_property(user GLOBAL PROPERTY ENGINE_DEMO_DATA_USER)
  if(user)
    add_dependencies(${user} ${targets})
  endif()
  get_property(files GLOBAL PROPERTY ENGINE_DEMO_DATA_FILES)
  list(JOIN files "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/demo_data_files.txt "${text}\n")
endfunction()

# Sources compiled eight to a unit: the headers a folder shares are parsed once a
# unit, not once a file. The units include each file by its path under <root>,
# never by an absolute path, so a clone in another folder compiles the same text
# and the compiler cache serves it. Files outside <root>, and files with options
# of their own (set before the library), stay units of their own.
# Helpers in a file's unnamed namespace must not share a name with another file's
# of the same folder, and a file that brings a whole namespace in does so inside a
# namespace of its own.
function(engine_unity_units out root prefix)
  set(units "")
  set(single "")
  set(text "")
  set(count 0)
  foreach(file ${ARGN})
    file(RELATIVE_PATH relative ${root} ${file})
    get_source_file_property(own_options ${file} COMPILE_OPTIONS)
    if(relative MATCHES "^\\.\\." OR NOT relative MATCHES "\\.cpp$" OR own_options)
      list(APPEND single ${file})
      continue()
    endif()
    string(APPEND text "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL 8)
      list(LENGTH units unit)
      file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/unity/${prefix}_${unit}.cpp CONTENT "${text}")
      list(APPEND units ${CMAKE_CURRENT_BINARY_DIR}/unity/${prefix}_${unit}.cpp)
      set(text "")
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    list(LENGTH units unit)
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/unity/${prefix}_${unit}.cpp CONTENT "${text}")
    list(APPEND units ${CMAKE_CURRENT_BINARY_DIR}/unity/${prefix}_${unit}.cpp)
  endif()
  set(${out} ${units} ${single} PARENT_SCOPE)
endfunction()

# Off by default: a developer's change then recompiles one file, not its unit. CI's
# cold builds compile the engine twice (ASan and ThreadSanitizer), and its units
# there halve the time spent parsing the same headers again.
option(ENGINE_UNITY "Compile engine files several to a unit" OFF)

# engine_library(<name> [DEPS <targets>...] [PUBLIC_LIBS <libs>...] [EXCLUDE <files>...]
#                [STARTUP <file>])
# One static library a source folder; every .cpp below it belongs to it, except the
# files EXCLUDE names (relative to the folder, e.g. a program's main).
# STARTUP names the folder's start-up file (its registration list and the static
# initialiser that runs it): it is built apart and its object file is put on the
# link line of every program using the library, so the linker can never drop it
# the way it drops unreferenced archive members.
function(engine_library name)
  cmake_parse_arguments(ARG "" "STARTUP" "DEPS;PUBLIC_LIBS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(excluded ${ARG_EXCLUDE} ${ARG_STARTUP})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(NOT sources AND NOT ARG_STARTUP)
    # A room made before its first file: its floor is declared, nothing is built.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_PUBLIC_LIBS})
    return()
  endif()
  if(ENGINE_UNITY)
    engine_unity_units(sources ${PROJECT_SOURCE_DIR}/src ${name} ${sources})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(ENGINE_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC takes an included .cpp for a header and warns of a file's own types that
    # use its unnamed namespace, which only a header shared by several units risks.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  # The engine reports failures as return values.
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions> ${ENGINE_WERROR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_PUBLIC_LIBS})
  if(ARG_STARTUP)
    add_library(${name}_startup OBJECT ${ARG_STARTUP})
    target_include_directories(${name}_startup PRIVATE ${PROJECT_SOURCE_DIR}/src
        $<TARGET_PROPERTY:${name},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_options(${name}_startup PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>
                           ${ENGINE_WERROR})
    target_link_libraries(${name} INTERFACE $<TARGET_OBJECTS:${name}_startup>)
    add_dependencies(${name} ${name}_startup)
  endif()
endfunction()

option(ENGINE_UNITY_TESTS "Compile test files several to a unit" ON)
# Off: one ctest test a GoogleTest test (ctest -R picks single tests). On: one a
# test suite, its tests in one process; CI runs so, since starting a sanitized test
# process costs more than most tests.
option(ENGINE_TEST_SUITES "One ctest test a GoogleTest suite" OFF)

# engine_tests(<folder> DEPS <targets>... [THREADS <files>...])
# One GoogleTest binary a subsystem, from every .cpp under tests/<folder>.
# THREADS names the files (relative to tests/<folder>) whose tests start threads,
# directly or through the engine. The ThreadSanitizer build compiles only those
# files (and the folder's files without tests, its shared classes); the other
# builds fail any test that starts a thread from a file not named.
function(engine_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS;THREADS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  set(thread_files "")
  foreach(file ${ARG_THREADS})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/${file})
      message(FATAL_ERROR "engine_tests(${folder}): THREADS names ${file}, which is not there")
    endif()
    list(APPEND thread_files ${folder}/${file})
  endforeach()
  if(ENGINE_SANITIZER STREQUAL "thread")
    set(all_sources ${sources})
    list(TRANSFORM ARG_THREADS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/ OUTPUT_VARIABLE sources)
    if(sources)
      foreach(file ${all_sources})
        file(STRINGS ${file} tests REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(" LIMIT_COUNT 1)
        if(NOT tests)
          list(APPEND sources ${file})
        endif()
      endforeach()
    endif()
  endif()
  if(NOT sources)
    return()
  endif()
  set(target ${folder}_tests)
  if(NOT ENGINE_SANITIZER STREQUAL "thread")
    # The thread check: the declared list, and the hook that counts thread starts.
    list(JOIN thread_files ";" declared)
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}_threads.cpp
         CONTENT "extern const char* const kThreadTestFiles;\nconst char* const kThreadTestFiles = \"${declared}\";\n")
    list(APPEND sources ${CMAKE_CURRENT_BINARY_DIR}/${target}_threads.cpp
         ${PROJECT_SOURCE_DIR}/tests/support/ThreadCheck.cpp)
  endif()
  if(ENGINE_UNITY_TESTS)
    # Test files compiled eight to a unit: GoogleTest's templates are generated once
    # a unit, not once a file.
    list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/tests/support/ThreadCheck.cpp)
    engine_unity_units(sources ${PROJECT_SOURCE_DIR}/tests ${target} ${sources})
    if(NOT ENGINE_SANITIZER STREQUAL "thread")
      list(APPEND sources ${PROJECT_SOURCE_DIR}/tests/support/ThreadCheck.cpp)
    endif()
  endif()
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads
                        ${CMAKE_DL_LIBS})
  target_compile_options(${target} PRIVATE ${ENGINE_WERROR})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Test tables split long texts over lines as adjacent literals on purpose.
    target_compile_options(${target} PRIVATE -Wno-string-concatenation)
  endif()
  set_target_properties(${target} PROPERTIES ENGINE_TEST_TARGET ON)
  if(NOT ENGINE_SANITIZER STREQUAL "none")
    # Test code is mostly assertions run once, and the engine it calls keeps -O1.
    # GCC's -Og compiles it a third faster than -O1; clang's -Og is its -O1, and
    # -O0 compiles a test unit in half the time.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      target_compile_options(${target} PRIVATE -O0)
    else()
      target_compile_options(${target} PRIVATE -Og)
    endif()
  endif()
  if(ENGINE_SANITIZER STREQUAL "thread")
    # GCC 12's flow warnings misread std::string temporaries in the ThreadSanitizer
    # build's inlining; they stay warnings there (the other builds still fail on them).
    target_compile_options(${target} PRIVATE -Wno-error=array-bounds -Wno-error=stringop-overflow
                           -Wno-error=maybe-uninitialized)
  endif()
  # GoogleTest is most of every test unit's preprocessed text: parse it once a binary.
  # Not with clang: its precompiled header records the checkout's absolute paths, so
  # a clone in another folder would miss the compiler cache for every test unit.
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <atomic> <cstring> <string>
                              <thread> <vector>)
  endif()
  # The ThreadSanitizer run takes the tests labelled threads (ctest -L threads).
  set(labels "")
  if(ENGINE_SANITIZER STREQUAL "thread")
    set(labels LABELS threads)
  endif()
  if(ENGINE_TEST_SUITES)
    set(suite_labels "")
    if(ENGINE_SANITIZER STREQUAL "thread")
      set(suite_labels threads)
    endif()
    file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake CONTENT
         "set(SUITES_BINARY \"$<TARGET_FILE:${target}>\")
set(SUITES_FOLDER \"${folder}\")
set(SUITES_DIR \"${CMAKE_CURRENT_BINARY_DIR}\")
set(SUITES_ENVIRONMENT \"TALVEK_SOURCE_DIR=${PROJECT_SOURCE_DIR}\")
set(SUITES_LABELS \"${suite_labels}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/TestSuites.cmake\")
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         PROPERTIES ENVIRONMENT "TALVEK_SOURCE_DIR=${PROJECT_SOURCE_DIR}" ${labels})
  endif()
endfunction()

# engine_bench(<folder> DEPS <targets>...)
# One Google Benchmark binary a subsystem, from every .cpp under bench/<folder>; main()
# comes from Google Benchmark's own library, so no benchmark file defines it.
function(engine_bench folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${folder}_bench ${sources})
  target_link_libraries(${folder}_bench PRIVATE ${ARG_DEPS} benchmark::benchmark_main Threads::Threads)
endfunction()

# engine_fuzz(<name> SOURCE <file> DEPS <targets>...)
function(engine_fuzz name)
  cmake_parse_arguments(ARG "" "SOURCE" "DEPS" ${ARGN})
  add_executable(fuzz_${name} ${ARG_SOURCE})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${name} PROPERTIES ENGINE_FUZZ_TARGET ON)
endfunction()
