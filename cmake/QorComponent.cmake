# Our own warnings; third-party headers come in as SYSTEM so they cannot fail the build.
function(qor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # GCC 12 reports false maybe-uninitialized warnings inside the standard library once the
  # sanitizers are on (std::regex, std::function); they are not our code's to fix.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND QOR_SANITIZE)
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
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
      # PRE_TEST keeps test discovery out of the build.
      gtest_discover_tests(${C_NAME}_tests DISCOVERY_MODE PRE_TEST
                           PROPERTIES ENVIRONMENT "QOR_TEST_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures")
    endif()
  endif()
endfunction()
