# kestrow_library(<name> <folder> [EXCLUDE <folder>...] [PUBLIC <deps>...])
# One static library per source folder; every .cpp below the folder belongs to it, so adding a
# file needs no edit here. A folder with no sources yet gives an interface library.
function(kestrow_library name folder)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;PUBLIC" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${folder}/*.cpp")
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${excluded}/")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC})
  endif()
endfunction()

# kestrow_test_executable(<name> <folder> <libraries>...)
# One test executable per library; every .cpp below tests/<folder> belongs to it. GoogleTest's
# own main is linked unless tests/<folder>/main.cpp brings one (the interface's tests need a
# QApplication before the first test).
function(kestrow_test_executable name folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${folder}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  set(test_main GTest::gtest_main)
  if(EXISTS "${CMAKE_SOURCE_DIR}/tests/${folder}/main.cpp")
    set(test_main "")
  endif()
  target_link_libraries(${name} PRIVATE KestrowTestSupport ${ARGN} GTest::gtest GTest::gmock ${test_main})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KESTROW_FIXTURES=${CMAKE_SOURCE_DIR}/tests/fixtures")
endfunction()
