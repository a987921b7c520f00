# Writes the C declarations of the library's plain exports (every name of src/exports.txt that is not
# a JNI entry point) from their definitions, so that an export is its list line plus its definition.
#
#   cmake -DEXPORTS=<exports.txt> -DSOURCE_DIR=<src> -DOUT=<header> -P generate_exports.cmake
#
# A definition is found by its name: the line that holds the name also holds the result type
# (optionally after extern "C"), the parameters follow in parentheses, then the body's brace. The
# defining file must include "vornhalite/exports.hpp", which gives the function its visibility
# (`all` or `unix` as the list says). Parameter types of the library's own are written with their
# full namespace, vornhalite::<dir>::<file>::Type, and come from <dir>/<file>.hpp (or
# <dir>/types.hpp). The header is rewritten only when its contents change.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/exports.cmake)

vh_read_exports("${EXPORTS}" all_names unix_names)
file(GLOB_RECURSE sources "${SOURCE_DIR}/*.cpp")
list(SORT sources)

set(contents)
foreach(f IN LISTS sources)
  file(READ "${f}" text)
  set(contents_${f} "${text}")
endforeach()

set(declarations "")
set(type_headers)
foreach(name IN LISTS unix_names)
  if(name MATCHES "^(Java_|JNI_)")
    continue()
  endif()
  set(found "")
  foreach(f IN LISTS sources)
    string(FIND "${contents_${f}}" "${name}(" at)
    if(at LESS 0)
      continue()
    endif()
    string(REGEX MATCH "\n([^\n]*[^A-Za-z0-9_\n])${name}\\(([^(){};]*)\\)[ \t\n]*(noexcept[ \t\n]*)?{"
           m "\n${contents_${f}}")
    if(NOT m)
      continue()
    endif()
    if(found)
      message(FATAL_ERROR "${name} is defined in ${found} and ${f}")
    endif()
    set(found "${f}")
    set(result "${CMAKE_MATCH_1}")
    set(params "${CMAKE_MATCH_2}")
    string(FIND "${contents_${f}}" "#include \"vornhalite/exports.hpp\"" has_include)
    if(has_include LESS 0)
      message(FATAL_ERROR "${f} defines ${name} but does not include \"vornhalite/exports.hpp\"")
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "no definition of the export ${name} (listed in ${EXPORTS}) under ${SOURCE_DIR}")
  endif()
  string(REGEX REPLACE "extern[ \t]+\"C\"" "" result "${result}")
  string(REGEX REPLACE "VH_EXPORT_[A-Z]+" "" result "${result}")
  string(REGEX REPLACE "[ \t\n]+" " " result "${result}")
  string(STRIP "${result}" result)
  string(REGEX REPLACE "[ \t\n]+" " " params "${params}")
  string(STRIP "${params}" params)
  if(params STREQUAL "")
    set(params "void")
  endif()
  string(REGEX MATCHALL "vornhalite::[a-z_]+(::[a-z_]+)?::" spaces "${result} ${params}")
  foreach(s IN LISTS spaces)
    string(REGEX MATCH "^vornhalite::([a-z_]+)(::([a-z_]+))?::$" ignored "${s}")
    set(dir "${CMAKE_MATCH_1}")
    set(file "${CMAKE_MATCH_3}")
    if(file AND EXISTS "${SOURCE_DIR}/${dir}/${file}.hpp")
      list(APPEND type_headers "${dir}/${file}.hpp")
    elseif(EXISTS "${SOURCE_DIR}/${dir}/types.hpp")
      list(APPEND type_headers "${dir}/types.hpp")
    else()
      message(FATAL_ERROR "no header for the types of ${s} in the signature of ${name}")
    endif()
  endforeach()
  if(name IN_LIST all_names)
    set(mark VH_EXPORT_ALL)
  else()
    set(mark VH_EXPORT_UNIX)
  endif()
  file(RELATIVE_PATH where "${SOURCE_DIR}" "${found}")
  string(APPEND declarations "// ${where}\n${mark} ${result} ${name}(${params});\n")
endforeach()

set(includes "")
if(type_headers)
  list(REMOVE_DUPLICATES type_headers)
  list(SORT type_headers)
  foreach(h IN LISTS type_headers)
    string(APPEND includes "#include \"${h}\"\n")
  endforeach()
endif()

set(header "#pragma once
// Generated from src/exports.txt and the definitions of its plain exports; do not edit.
#include <cstddef>
#include <cstdint>

#include \"backend/export.hpp\"
${includes}
extern \"C\" {
${declarations}}
")

if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL header)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${header}")
