# cmake -DSOURCE_DIR=<checkout> -P CheckLayering.cmake
#
# The layering of KestrowCore's and KestrowUI's folders, as README.md states it: for each of
# them a line of its Layout section reads "Inside `<library>` a folder includes only the folders
# before it (<folder>, <folder>, ...)". A file of a folder includes headers of its own folder and
# of the folders listed before it, never of one listed after it. Every folder of the library is
# in the list, and the list names no folder that is gone. Fails naming each file and line that
# breaks the order.

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "CheckLayering: pass -DSOURCE_DIR=<checkout>")
endif()

set(libraries KestrowCore KestrowUI)
set(failures "")

file(READ "${SOURCE_DIR}/README.md" readme)

foreach(library IN LISTS libraries)
  string(REGEX MATCH "Inside `${library}` a folder includes only the folders before it \\(([^)]*)\\)" stated "${readme}")
  if(NOT stated)
    list(APPEND failures "README.md states no order for ${library}: its Layout section needs \"Inside `${library}` a folder includes only the folders before it (A, B, ...)\"")
    continue()
  endif()
  string(REPLACE "," ";" order "${CMAKE_MATCH_1}")
  list(TRANSFORM order STRIP)

  # The folders on disk that hold sources, each in the list, and each listed folder on disk.
  file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}/${library}" "${SOURCE_DIR}/${library}/*.h" "${SOURCE_DIR}/${library}/*.cpp")
  set(folders "")
  foreach(source IN LISTS sources)
    if(source MATCHES "^([^/]+)/")
      list(APPEND folders "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  list(SORT folders)
  foreach(folder IN LISTS folders)
    if(NOT folder IN_LIST order)
      list(APPEND failures "${library}/${folder}/ is not in README.md's order of ${library}: put it after the folders it includes")
    endif()
  endforeach()
  foreach(folder IN LISTS order)
    if(NOT folder IN_LIST folders)
      list(APPEND failures "README.md's order of ${library} names ${folder}, which ${library} has no sources in")
    endif()
  endforeach()

  # Every include of the library's own headers, as "file:line:text".
  execute_process(
    COMMAND grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]${library}/" --include=*.h --include=*.cpp "${library}"
    WORKING_DIRECTORY "${SOURCE_DIR}"
    OUTPUT_VARIABLE found
    RESULT_VARIABLE status)
  if(status GREATER 1)
    list(APPEND failures "grep could not read ${library}/")
    continue()
  endif()
  string(REPLACE ";" "," found "${found}")
  string(REPLACE "\n" ";" found "${found}")
  list(SORT found)
  foreach(line IN LISTS found)
    if(NOT line MATCHES "^(${library}/([^/]+)/[^:]+):([0-9]+):.*[\"<](${library}/([^/\">]+)/[^\">]+)[\">]")
      continue()
    endif()
    set(file "${CMAKE_MATCH_1}")
    set(from "${CMAKE_MATCH_2}")
    set(number "${CMAKE_MATCH_3}")
    set(header "${CMAKE_MATCH_4}")
    set(to "${CMAKE_MATCH_5}")
    list(FIND order "${from}" from_place)
    list(FIND order "${to}" to_place)
    if(from_place LESS 0 OR to_place LESS 0 OR to_place LESS_EQUAL from_place)
      continue()
    endif()
    list(APPEND failures "${file}:${number}: includes ${header}, but ${to}/ comes after ${from}/ in README.md's order of ${library}")
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "The folders' layering is broken:\n  ${text}")
endif()
list(JOIN libraries " and " names)
message(STATUS "The layering of ${names} holds")
