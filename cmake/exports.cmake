# Everything the build derives from src/exports.txt: the linker's export list of each platform
# (the version script, the Windows module definition, the macOS symbol list) and the C declarations
# of the plain exports (vornhalite/exports.hpp, written by generate_exports.cmake).
function(vh_read_exports file out_all out_unix)
  file(STRINGS "${file}" lines)
  set(all_names)
  set(unix_names)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    string(REGEX MATCH "^([A-Za-z0-9_]+)[ \t]+(all|unix)$" ok "${line}")
    if(NOT ok)
      message(FATAL_ERROR "bad line in ${file}: '${line}'")
    endif()
    if(CMAKE_MATCH_2 STREQUAL "all")
      list(APPEND all_names ${CMAKE_MATCH_1})
    endif()
    list(APPEND unix_names ${CMAKE_MATCH_1})
  endforeach()
  set(${out_all} ${all_names} PARENT_SCOPE)
  set(${out_unix} ${unix_names} PARENT_SCOPE)
endfunction()

function(vh_configure_exports target file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  vh_read_exports("${file}" all_names unix_names)
  if(WIN32)
    # The Windows build exports the `all` names; the module definition names them for the linker.
    set(def_file "${PROJECT_BINARY_DIR}/exports.def")
    list(JOIN all_names "\n  " body)
    file(WRITE "${def_file}" "EXPORTS\n  ${body}\n")
    target_link_options(${target} PRIVATE "${def_file}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${def_file}")
  elseif(APPLE)
    set(list_file "${PROJECT_BINARY_DIR}/exports.darwin.txt")
    list(TRANSFORM unix_names PREPEND "_")
    list(JOIN unix_names "\n" body)
    file(WRITE "${list_file}" "${body}\n")
    target_link_options(${target} PRIVATE "-Wl,-exported_symbols_list,${list_file}")
  else()
    set(script "${PROJECT_BINARY_DIR}/exports.map")
    list(JOIN unix_names ";\n    " body)
    file(WRITE "${script}" "{\n  global:\n    ${body};\n  local:\n    *;\n};\n")
    target_link_options(${target} PRIVATE "-Wl,--version-script=${script}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}")
  endif()
endfunction()

# The declarations of the plain exports, regenerated when the list or a library source changes:
# ${VH_GENERATED_INCLUDE_DIR}/vornhalite/exports.hpp, reached by the target vh_exports_header.
function(vh_generate_export_header file)
  set(dir "${PROJECT_BINARY_DIR}/generated")
  set(header "${dir}/vornhalite/exports.hpp")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/*.cpp")
  add_custom_command(
    OUTPUT "${header}"
    COMMAND ${CMAKE_COMMAND} -DEXPORTS=${file} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/src
            -DOUT=${header} -P ${PROJECT_SOURCE_DIR}/cmake/generate_exports.cmake
    DEPENDS "${file}" ${sources} ${PROJECT_SOURCE_DIR}/cmake/generate_exports.cmake
            ${PROJECT_SOURCE_DIR}/cmake/exports.cmake
    COMMENT "Generating the declarations of the plain exports")
  add_custom_target(vh_exports_header DEPENDS "${header}")
  set(VH_GENERATED_INCLUDE_DIR "${dir}" PARENT_SCOPE)
endfunction()
