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

# zelvo_test_folder(<folder> [LIBS <targets>...])
# One GoogleTest program per folder of tests/, every test labelled with the folder's name.
function(zelvo_test_folder folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${folder} ${sources})
  target_link_libraries(test_${folder} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${folder} PRIVATE
    ZELVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZELVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Every test runs in a process of its own; OpenCL compilers keep their kernel cache in one
  # folder of the build tree so that only the first process pays for compiling the kernels.
  gtest_discover_tests(test_${folder}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${folder} ENVIRONMENT "POCL_CACHE_DIR=${PROJECT_BINARY_DIR}/pocl-cache"
    DISCOVERY_TIMEOUT 60)
endfunction()
