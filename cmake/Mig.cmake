# mig_library(<target> [DEPS <targets>...])
#   A static library of every *.cc in the calling directory. Headers are included as
#   "<dir under src>/<name>.h", e.g. "platform/error.h".
function(mig_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  if(sources)
    add_library(${target} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} ${scope} ${ARG_DEPS})
endfunction()

# mig_test_support(<target> <sources>... [DEPS <targets>...])
#   Helpers of the calling directory's tests that tests elsewhere link too, compiled once:
#   mig_test leaves these sources out of the directory's executable and links the target.
function(mig_test_support target)
  if(NOT MIG_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  list(TRANSFORM ARG_UNPARSED_ARGUMENTS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  add_library(${target} OBJECT ${ARG_UNPARSED_ARGUMENTS})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} GTest::gtest)
  set_property(DIRECTORY APPEND PROPERTY mig_test_support_targets ${target})
  set_property(DIRECTORY APPEND PROPERTY mig_test_support_sources ${ARG_UNPARSED_ARGUMENTS})
endfunction()

# Every test runs with TMPDIR naming this directory below the build tree, which the fixture
# mig_test_tmp empties before the tests and finds empty again after them
# (tests/fakes/temp_dir/CMakeLists.txt).
set(MIG_TEST_TMPDIR ${CMAKE_BINARY_DIR}/test-tmp)

# mig_test_scratch(<test names>...)
#   Gives tests registered with add_test the scratch directory of the gtest executables.
function(mig_test_scratch)
  set_tests_properties(${ARGN} PROPERTIES ENVIRONMENT TMPDIR=${MIG_TEST_TMPDIR} FIXTURES_REQUIRED mig_test_tmp)
endfunction()

# mig_test(<target> [DEPS <targets>...])
#   One GoogleTest executable of every *.cc in the calling directory (but those of
#   mig_test_support), registered with CTest; nothing when MIG_TESTS is off (the benchmarks
#   add the fakes' directories without it).
function(mig_test target)
  if(NOT MIG_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  get_property(support_sources DIRECTORY PROPERTY mig_test_support_sources)
  get_property(support_targets DIRECTORY PROPERTY mig_test_support_targets)
  if(support_sources)
    list(REMOVE_ITEM sources ${support_sources})
  endif()
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${support_targets} ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  # Parameters are named by each suite's name generator; their printed values (raw bytes of
  # a record, pointers among them) stay out of the test names.
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES TIMEOUT 300 ENVIRONMENT TMPDIR=${MIG_TEST_TMPDIR}
                                  FIXTURES_REQUIRED mig_test_tmp)
endfunction()
