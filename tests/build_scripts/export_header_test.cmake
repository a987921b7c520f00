# The export declarations generator on small fixtures: a listed plain export gets the signature and
# visibility of its definition, JNI names are left to jni/entry_points.hpp, and a listed name
# without a definition, a definition in a file that does not include the generated header, or two
# definitions fail the generation.
#   cmake -DGENERATOR=<generate_exports.cmake> -DWORK=<scratch dir> -P export_header_test.cmake
cmake_minimum_required(VERSION 3.20)

set(failures 0)
# expect(<message> <condition>...)
macro(expect message)
  if(NOT (${ARGN}))
    message(SEND_ERROR "${message}")
    math(EXPR failures "${failures} + 1")
  endif()
endmacro()

# Runs the generator on <exports text> and the fixture sources "<name>=<text>" pairs; sets result
# (exit code), header (its contents, empty when not written) and error (its diagnostics).
function(generate exports)
  set(dir "${WORK}/case")
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}/src/noise")
  file(WRITE "${dir}/src/noise/types.hpp" "#pragma once\n")
  file(WRITE "${dir}/exports.txt" "${exports}")
  foreach(pair IN LISTS ARGN)
    string(FIND "${pair}" "=" at)
    string(SUBSTRING "${pair}" 0 ${at} name)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${pair}" ${at} -1 text)
    string(REPLACE "|" ";" text "${text}")
    file(WRITE "${dir}/src/${name}" "${text}")
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -DEXPORTS=${dir}/exports.txt -DSOURCE_DIR=${dir}/src
                          -DOUT=${dir}/out.hpp -P ${GENERATOR}
                  RESULT_VARIABLE code ERROR_VARIABLE err OUTPUT_QUIET)
  set(text "")
  if(EXISTS "${dir}/out.hpp")
    file(READ "${dir}/out.hpp" text)
  endif()
  set(result "${code}" PARENT_SCOPE)
  set(header "${text}" PARENT_SCOPE)
  set(error "${err}" PARENT_SCOPE)
endfunction()

set(include_line "#include \"vornhalite/exports.hpp\"\n")

# Signatures over several lines, a void parameter list, a library type, both visibilities.
generate("JNI_OnLoad all\nJava_a_B_c0 all\nvornhalite_a_avx2 unix\nvornhalite_b all\n# note\nvornhalite_c unix\n"
  "noise/a.cpp=${include_line}namespace x {|}\nextern \"C\" void vornhalite_a_avx2(\n    const vornhalite::noise::types::Config* c,\n    double* out) {\n  (void)c|\n}\n"
  "noise/b.cpp=${include_line}extern \"C\" {\nstd::uint64_t vornhalite_b(std::int32_t v) noexcept {\n  return 0|\n}\n}\nint vornhalite_c(void) { return 1| }\n")
expect("generation failed: ${error}" result EQUAL 0)
string(FIND "${header}" "VH_EXPORT_UNIX void vornhalite_a_avx2(const vornhalite::noise::types::Config* c, double* out);" a)
expect("vornhalite_a_avx2 not declared as defined:\n${header}" a GREATER -1)
string(FIND "${header}" "VH_EXPORT_ALL std::uint64_t vornhalite_b(std::int32_t v);" b)
expect("vornhalite_b not declared with VH_EXPORT_ALL:\n${header}" b GREATER -1)
string(FIND "${header}" "VH_EXPORT_UNIX int vornhalite_c(void);" c)
expect("vornhalite_c not declared:\n${header}" c GREATER -1)
string(FIND "${header}" "#include \"noise/types.hpp\"" types)
expect("the header of vornhalite::noise::types is not included:\n${header}" types GREATER -1)
string(FIND "${header}" "Java_a_B_c0" jni)
expect("a JNI entry point was declared:\n${header}" jni EQUAL -1)

# A listed export that nothing defines (a declaration is not a definition).
generate("vornhalite_missing unix\n" "noise/a.cpp=${include_line}void vornhalite_missing(int v)|\n")
expect("a listed export without a definition was accepted" NOT result EQUAL 0)
string(FIND "${error}" "no definition of the export vornhalite_missing" missing)
expect("unclear diagnostic for a missing definition: ${error}" missing GREATER -1)

# A definition whose file does not include the generated header would stay hidden.
generate("vornhalite_a unix\n" "noise/a.cpp=extern \"C\" void vornhalite_a(int v) {}\n")
expect("a definition without the generated header was accepted" NOT result EQUAL 0)

# Two definitions of one name.
generate("vornhalite_a unix\n" "noise/a.cpp=${include_line}void vornhalite_a(int v) {}\n"
         "noise/b.cpp=${include_line}void vornhalite_a(int v) {}\n")
expect("two definitions of one export were accepted" NOT result EQUAL 0)

# A malformed list line.
generate("vornhalite_a windows\n" "noise/a.cpp=${include_line}void vornhalite_a(int v) {}\n")
expect("a list line with an unknown platform was accepted" NOT result EQUAL 0)

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} export header checks failed")
endif()
message(STATUS "export header checks passed")
