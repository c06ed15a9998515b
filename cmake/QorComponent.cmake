# Our own warnings; third-party headers come in as SYSTEM so they cannot fail the build.
function(qor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # The fuzz build uses clang, whose warnings differ from GCC's; GCC's builds are the ones that
  # must stay clean.
  if(NOT QOR_FUZZ)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # GCC 12 reports false maybe-uninitialized warnings inside the standard library once the
  # sanitizers are on (std::regex, std::function); they are not our code's to fix.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND QOR_SANITIZE)
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  # GCC 12 at -O2 and above reports false -Wrestrict overlaps inside std::string's own inlined
  # code (GCC bug 105329).
  # It also pairs Asio's coroutine-frame operator delete with the wrong allocation once inlined
  # (-Wmismatched-new-delete); Asio allocates and frees the frames itself.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-restrict -Wno-mismatched-new-delete)
  endif()
endfunction()

# Registers a GoogleTest program with CTest as a few shards (GoogleTest's own sharding), not one
# CTest entry per test: a sanitizer-instrumented process costs far more to start than most tests
# take to run, and shards still spread a program's tests over the cores.
set(QOR_TEST_SHARDS 4 CACHE STRING "CTest shards per GoogleTest program")
function(qor_add_gtest target)
  foreach(index RANGE 1 ${QOR_TEST_SHARDS})
    math(EXPR shard "${index} - 1")
    add_test(NAME ${target}.${index} COMMAND ${target} --gtest_brief=1)
    set_tests_properties(${target}.${index} PROPERTIES ENVIRONMENT
      "QOR_TEST_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures;GTEST_TOTAL_SHARDS=${QOR_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}")
  endforeach()
endfunction()

# qor_component(NAME <lib> [DEPS <targets>...] [TEST_DEPS <targets>...])
#
# A component folder holds include/qor/<name>/ (public headers), src/ (sources) and tests/
# (GoogleTest files named *_test.cpp). The library is static; the test program, when there are
# tests, is <lib>_tests and is registered with CTest.
function(qor_component)
  cmake_parse_arguments(C "" "NAME" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${C_NAME} STATIC ${sources})
  target_include_directories(${C_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${C_NAME} PUBLIC ${C_DEPS})
  qor_warnings(${C_NAME})

  if(QOR_BUILD_TESTS)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
    if(tests)
      add_executable(${C_NAME}_tests ${tests})
      target_include_directories(${C_NAME}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
                                                         ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      target_link_libraries(${C_NAME}_tests PRIVATE ${C_NAME} ${C_TEST_DEPS} qor_test_support)
      qor_warnings(${C_NAME}_tests)
      qor_add_gtest(${C_NAME}_tests)
    endif()
  endif()
endfunction()
