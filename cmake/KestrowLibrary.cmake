# kestrow_library(<name> <folder> [EXCLUDE <folder>...] [EXCLUDE_FILES <file>...] [PUBLIC <deps>...])
# One static library per source folder; every .cpp below the folder belongs to it, so adding a
# file needs no edit here. A folder with no sources yet gives an interface library.
function(kestrow_library name folder)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;EXCLUDE_FILES;PUBLIC" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${folder}/*.cpp")
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/${excluded}/")
  endforeach()
  foreach(excluded IN LISTS ARG_EXCLUDE_FILES)
    list(REMOVE_ITEM sources "${PROJECT_SOURCE_DIR}/${excluded}")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC})
    target_compile_features(${name} PUBLIC cxx_std_20)
    if(KESTROW_UNITY_BUILD)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8 JOB_POOL_COMPILE kestrow_compilations)
      # g++ takes the batched files for headers and warns of every type of an unnamed namespace
      # that a coroutine frame holds.
      target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC})
    target_compile_features(${name} INTERFACE cxx_std_20)
  endif()
endfunction()

# kestrow_test_executable(<name> <folder> <libraries>...)
# One test executable per library; every .cpp below tests/<folder> belongs to it. GoogleTest's
# own main is linked unless tests/<folder>/main.cpp brings one (the interface's tests need a
# QApplication before the first test).
function(kestrow_test_executable name folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp")
  # Fixtures several executables share are built once, in a test-support library (tests/CMakeLists.txt).
  list(FILTER sources EXCLUDE REGEX "TestSupport\\.cpp$")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  if(KESTROW_UNITY_BUILD)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8 JOB_POOL_COMPILE kestrow_compilations)
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    # Test files whose own helpers share a name with another file's compile on their own.
    # An edit of the list takes effect at the next build, without a configure by hand.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/CompiledAlone.txt")
    file(STRINGS "${PROJECT_SOURCE_DIR}/tests/CompiledAlone.txt" alone REGEX "^tests/")
    list(TRANSFORM alone PREPEND "${PROJECT_SOURCE_DIR}/")
    list(FILTER alone INCLUDE REGEX "^${PROJECT_SOURCE_DIR}/tests/${folder}/")
    if(alone)
      set_source_files_properties(${alone} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
  set(test_main GTest::gtest_main)
  if(EXISTS "${PROJECT_SOURCE_DIR}/tests/${folder}/main.cpp")
    set(test_main "")
  endif()
  # RESOURCE_LOCK <name>: the executable's tests run one at a time (each starts a display server,
  # the real program and tmux, and under a full machine they starved one another).
  cmake_parse_arguments(PARSE_ARGV 2 test "" "RESOURCE_LOCK" "")
  # KestrowTestRunEntry: before main, the executable takes its ctest run's folder as TMPDIR.
  target_link_libraries(${name} PRIVATE KestrowTestRunEntry KestrowTestSupport ${test_UNPARSED_ARGUMENTS} GTest::gtest GTest::gmock ${test_main})
  set(lock "")
  if(test_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${test_RESOURCE_LOCK})
  endif()
  # Every test is of the run whose last test looks for processes left running (tests/CMakeLists.txt).
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KESTROW_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures" FIXTURES_REQUIRED kestrow-run ${lock})
endfunction()
