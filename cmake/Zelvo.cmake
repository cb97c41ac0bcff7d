# Helpers shared by the engine folders, the tests and the benchmarks.

# zelvo_engine_library(<folder> [DEPS <targets>...])
# Builds every .cpp of engine/<folder> into the static library zelvo_<folder>.
function(zelvo_engine_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(zelvo_${folder} STATIC ${sources})
  target_include_directories(zelvo_${folder} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(zelvo_${folder} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# The leak check of the programs the tests start, as tests/support/TestProcess.cpp sets it for the
# test programs themselves.
set(ZELVO_LSAN_OPTIONS "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")

# Defines ZELVO_GTEST_ALL_SKIPPED, the skip pattern of the tests that run a GoogleTest program.
include(${CMAKE_CURRENT_LIST_DIR}/ZelvoTestSuites.cmake)

# Seconds a test may run before ctest ends it and reports it by name as timed out: a test that
# hangs fails instead of keeping the whole run waiting. Far above the slowest entries' times under
# the sanitizers on a two-processor machine that runs other tests beside them.
set(ZELVO_TEST_TIMEOUT 600)
# Tests that draw into a real window (each waits up to three minutes for what it is there to
# show, and some open several windows).
set(ZELVO_WINDOW_TEST_TIMEOUT 900)
# Tests that run jobs rendering frames of gigabytes one after another near a memory limit (the
# memory sweep, the benchmark in a memory group): beside eight busy processes on two processors an
# entry takes some ten times as long as alone.
set(ZELVO_LONG_TEST_TIMEOUT 1800)

# zelvo_test_folder(<folder> [OPENCL] [LIBS <targets>...] [PROPERTIES <name> <value>...]
#                   [ONE_PROCESS_PER_TEST <suite>[@<seconds>]...])
# One GoogleTest program per folder of tests/, every test labelled with the folder's name and
# ended after ZELVO_TEST_TIMEOUT seconds (those of a suite named with @<seconds>, after that); the
# PROPERTIES are set on each of its tests too. OPENCL marks a program whose tests run the OpenCL
# runtime: its leak check leaves thread-local blocks unscanned (tests/support/TestProcess.cpp).
function(zelvo_test_folder folder)
  cmake_parse_arguments(ARG "OPENCL" "" "LIBS;PROPERTIES;ONE_PROCESS_PER_TEST" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${folder} ${sources} ${PROJECT_SOURCE_DIR}/tests/support/TestProcess.cpp)
  target_link_libraries(test_${folder} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Linked at a fixed address: a position-independent program of this size (millions of relocated
  # addresses under the sanitizers) spends much of a short run having the loader relocate it.
  target_link_options(test_${folder} PRIVATE -no-pie)
  # Built in batches of files, each batch one compiler run that reads the shared headers and
  # instantiates the test macros' templates once: half the test tree's compile time. The helpers
  # at file scope of a folder's tests therefore need names of their own within the folder.
  zelvo_unity_batches(test_${folder} 8)
  # The Release tree's tests check the engine's libraries as users run them, built with the tree's
  # full optimisation; the test programs' own code needs none of it, and -O1 compiles it in 40%
  # less time than -O3.
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    target_compile_options(test_${folder} PRIVATE -O1)
  elseif(CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(test_${folder} PRIVATE -O0)
  endif()
  # The plug-in search of a test program's catalogs runs in the search process, which loads the
  # engine library built from the same sources (tests/support/TestProcess.cpp).
  zelvo_build_paths(test_${folder} ZELVO_SOURCE_DIR "${PROJECT_SOURCE_DIR}" ZELVO_BINARY_DIR "${PROJECT_BINARY_DIR}"
                    ZELVO_SEARCH_ENGINE "$<TARGET_FILE:Zelvo-engine>")
  add_dependencies(test_${folder} Zelvo-engine zelvo_search_process)
  if(ARG_OPENCL)
    target_compile_definitions(test_${folder} PRIVATE ZELVO_LEAK_CHECK_SKIPS_TLS)
  endif()
  # Each test suite runs in a process of its own, its tests one after another (a process of their
  # own for each would spend most of the run starting sanitized programs and checking their leaks
  # at exit); the suites named in ONE_PROCESS_PER_TEST keep a process for every test. OpenCL
  # compilers keep their kernel cache in one folder of the build tree so that only the first
  # process pays for compiling the kernels. Cases that need a real display (fixtures named
  # OnDisplay*) run together in a test of their own under a virtual X server, never as skipped
  # entries of the plain run.
  set(properties "LABELS ${folder} TIMEOUT ${ZELVO_TEST_TIMEOUT} ENVIRONMENT \"POCL_CACHE_DIR=${PROJECT_BINARY_DIR}/pocl-cache\"")
  # Every test runs between the start and the end of the list of cases that skipped themselves
  # (tests/CMakeLists.txt), beside the fixtures the folder names.
  set(fixtures skipped_cases)
  set(previous "")
  foreach(word IN LISTS ARG_PROPERTIES)
    if(previous STREQUAL "FIXTURES_REQUIRED")
      list(APPEND fixtures ${word})
    elseif(NOT word STREQUAL "FIXTURES_REQUIRED")
      string(APPEND properties " \"${word}\"")
    endif()
    set(previous "${word}")
  endforeach()
  string(APPEND properties " FIXTURES_REQUIRED \"${fixtures}\"")
  set(suites_file ${CMAKE_CURRENT_BINARY_DIR}/test_${folder}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/test_${folder}_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
    "include([==[${PROJECT_SOURCE_DIR}/cmake/ZelvoTestSuites.cmake]==])\n\
zelvo_register_suites([==[$<TARGET_FILE:test_${folder}>]==] [==[${suites_file}]==]\n\
  [==[${CMAKE_CURRENT_BINARY_DIR}]==] [==[${properties}]==] ${ARG_ONE_PROCESS_PER_TEST})\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  # The folder's other tests, added after this call, take part in that list as well.
  cmake_language(DEFER CALL zelvo_tests_name_skipped_cases)
endfunction()

# At the end of a test folder: every test it added itself (beside the GoogleTest program's own
# entries, which ctest registers) runs within the list of skipped cases, keeping its own fixtures.
function(zelvo_tests_name_skipped_cases)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} FIXTURES_REQUIRED fixtures)
    if(NOT fixtures)
      set(fixtures "")
    endif()
    list(APPEND fixtures skipped_cases)
    list(REMOVE_DUPLICATES fixtures)
    set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED "${fixtures}")
  endforeach()
endfunction()

# zelvo_export_only(<target> <symbol>...)
# Lets a shared library export exactly the named C symbols. Hidden visibility alone leaves the
# template code of the standard headers visible, and a library loaded beside another copy of the
# same code could then bind to the other copy.
function(zelvo_export_only target)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports)
  list(JOIN ARGN "; " names)
  # Written only when it changes: the library relinks whenever the file is newer than it.
  file(CONFIGURE OUTPUT ${script} CONTENT "{\n  global: ${names};\n  local: *;\n};\n")
  target_link_options(${target} PRIVATE -Wl,--version-script=${script})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()

# zelvo_unity_batches(<target> <size>)
# Compiles the target's sources in batches of <size>, as CMake's unity build does, but each batch
# names its files relative to the checkout ("tests/model/GraphTest.cpp"): CMake's own batches name
# them by absolute path, so a clone elsewhere would hash different text and compile every batch
# again whatever the compiler cache holds. Sources added to the target later in the same folder
# take part; those marked SKIP_UNITY_BUILD_INCLUSION compile alone.
function(zelvo_unity_batches target size)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  cmake_language(EVAL CODE "cmake_language(DEFER CALL zelvo_write_unity_batches [[${target}]] ${size})")
endfunction()

function(zelvo_write_unity_batches target size)
  get_target_property(sources ${target} SOURCES)
  set(batch "")
  set(count 0)
  set(index 0)
  set(batched "")
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${target}_batches)
  foreach(source IN LISTS sources)
    get_filename_component(source "${source}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_source_file_property(skip "${source}" SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(generated "${source}" GENERATED)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${source}" NORMALIZE inside)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${source}" NORMALIZE built)
    if(NOT source MATCHES "\\.cpp$" OR skip OR generated OR NOT inside OR built)
      continue()
    endif()
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} "${source}")
    string(APPEND batch "#include \"${relative}\"\n")
    list(APPEND batched "${source}")
    math(EXPR count "${count} + 1")
    if(count EQUAL size)
      file(CONFIGURE OUTPUT ${folder}/batch_${index}.cpp CONTENT "${batch}" @ONLY)
      target_sources(${target} PRIVATE ${folder}/batch_${index}.cpp)
      math(EXPR index "${index} + 1")
      set(batch "")
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    file(CONFIGURE OUTPUT ${folder}/batch_${index}.cpp CONTENT "${batch}" @ONLY)
    target_sources(${target} PRIVATE ${folder}/batch_${index}.cpp)
  endif()
  if(batched)
    set_source_files_properties(${batched} PROPERTIES HEADER_FILE_ONLY ON)
  endif()
endfunction()

# zelvo_build_paths(<target> <NAME> <path> [<NAME> <path>...])
# Gives the target's code each path as the macro NAME, a call that returns it as a C string
# (generator expressions allowed). The paths are compiled in one small generated file of the
# target alone, so that every other object's command line is the same in any clone and a clone
# elsewhere takes those objects from the compiler cache. Use NAME as a value
# (std::string(NAME), std::filesystem::path(NAME)), never joined to a string literal.
function(zelvo_build_paths target)
  get_target_property(names ${target} ZELVO_BUILD_PATH_NAMES)
  if(NOT names)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL zelvo_write_build_paths [[${target}]])")
  endif()
  set(arguments ${ARGN})
  while(arguments)
    list(POP_FRONT arguments name value)
    set_property(TARGET ${target} APPEND PROPERTY ZELVO_BUILD_PATH_NAMES ${name})
    set_property(TARGET ${target} APPEND PROPERTY ZELVO_BUILD_PATH_VALUES "${value}")
  endwhile()
endfunction()

function(zelvo_write_build_paths target)
  get_target_property(names ${target} ZELVO_BUILD_PATH_NAMES)
  get_target_property(values ${target} ZELVO_BUILD_PATH_VALUES)
  string(MAKE_C_IDENTIFIER "zelvo_build_paths_${target}" space)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths)
  set(header "#pragma once\n// The build's paths for ${target} (cmake/Zelvo.cmake, zelvo_build_paths).\nnamespace ${space} {\n")
  set(defines "")
  set(source "namespace ${space} {\n")
  foreach(name value IN ZIP_LISTS names values)
    string(APPEND header "const char* valueOf_${name}();\n")
    string(APPEND defines "#define ${name} ::${space}::valueOf_${name}()\n")
    string(APPEND source "const char* valueOf_${name}() { return R\"zelvo(${value})zelvo\"; }\n")
  endforeach()
  string(APPEND header "}  // namespace ${space}\n${defines}")
  string(APPEND source "}  // namespace ${space}\n")
  # The header holds no path: it is the same in every clone, and every source of the target
  # reads it first.
  file(CONFIGURE OUTPUT ${folder}/BuildPaths.h CONTENT "${header}" @ONLY)
  file(GENERATE OUTPUT ${folder}/BuildPaths.cpp CONTENT "${source}")
  target_sources(${target} PRIVATE ${folder}/BuildPaths.cpp)
  target_compile_options(${target} PRIVATE "SHELL:-include ${folder}/BuildPaths.h")
endfunction()
