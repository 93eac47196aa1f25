# Most of a translation unit here is the same few large headers (the standard library, the JSON,
# HTTP and test libraries), so each target compiles its sources in batches (a unity build): the
# headers are parsed, and their inline functions emitted, once per batch instead of once per file.
# A batch is a generated file that includes its sources by their path under the source tree, so
# its text, and with it a compiler cache's key, is the same in every clone of the repository.
# Debug trees (development and the sanitizer tests) batch by default; an optimised tree compiles
# file by file as it always has: the agent compiled in batches ran its task service and small
# copies a few percent slower in same-run ratios (the README gives them).
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(mig_unity_default ON)
else()
  set(mig_unity_default OFF)
endif()
option(MIG_UNITY "Compile each target's sources in batches" ${mig_unity_default})
set(MIG_UNITY_BATCH 8 CACHE STRING "Sources per batch of a unity build")

# mig_unity_sources(<out-var> <target> <sources>...)
#   The sources as the target compiles them: in batches with MIG_UNITY, but those named in the
#   calling directory's mig_unity_alone list (file names), which keep a translation unit each
#   (say beside it why: usually a name of an anonymous namespace another file uses too).
function(mig_unity_sources out target)
  if(NOT MIG_UNITY)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(kept)
  set(batched)
  foreach(source ${ARGN})
    get_filename_component(name ${source} NAME)
    if(name IN_LIST mig_unity_alone)
      list(APPEND kept ${source})
    else()
      list(APPEND batched ${source})
    endif()
  endforeach()
  list(LENGTH batched count)
  set(index 0)
  set(batch 0)
  set(text "")
  foreach(source ${batched})
    file(RELATIVE_PATH path ${CMAKE_SOURCE_DIR} ${source})
    string(APPEND text "#include \"${path}\"\n")
    math(EXPR index "${index} + 1")
    math(EXPR rest "${index} % ${MIG_UNITY_BATCH}")
    if(rest EQUAL 0 OR index EQUAL count)
      set(file ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${batch}.cc)
      # Written only when its text changes, so a new configure rebuilds nothing.
      file(CONFIGURE OUTPUT ${file} CONTENT "${text}" @ONLY)
      list(APPEND kept ${file})
      math(EXPR batch "${batch} + 1")
      set(text "")
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# mig_library(<target> [DEPS <targets>...])
#   A static library of every *.cc in the calling directory. Headers are included as
#   "<dir under src>/<name>.h", e.g. "platform/error.h".
function(mig_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  if(sources)
    mig_unity_sources(sources ${target} ${sources})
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
  mig_unity_sources(sources ${target} ${sources})
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${support_targets} ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  # Parameters are named by each suite's name generator; their printed values (raw bytes of
  # a record, pointers among them) stay out of the test names.
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES TIMEOUT 300 ENVIRONMENT TMPDIR=${MIG_TEST_TMPDIR}
                                  FIXTURES_REQUIRED mig_test_tmp)
endfunction()
