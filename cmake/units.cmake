# Build units.
#
# The library is assembled from separately compiled build units. Each unit compiles its sources
# with its own target flags and under its own namespace (the VH_UNIT macro), so a kernel source that
# is compiled for several units yields one independent instance per unit, and the linker can never
# merge an AVX2 instance of an inline function into the portable path.
#
#   vornhalite_native      baseline x86-64: every entry point and the portable kernels
#   vornhalite_avx2        Haswell: the AVX2 kernels
#   vornhalite_avx2_small  Haswell, small_batch: the small-batch AVX2 kernels
#   aquifer_context_avx2   Haswell: the aquifer context kernels
#   cpu_features           baseline x86-64: the processor capability test
#
# Directories register sources with vh_add_sources(<unit or group>... FILES <file>...). The group
# KERNEL stands for the three units that carry the noise and density kernels (portable, AVX2,
# small-batch AVX2); a kernel source decides with the unit roles of src/backend/unit.hpp
# (VH_PORTABLE_UNIT, VH_AVX2_UNIT, VH_SMALL_BATCH_UNIT) what it defines, and its header declares
# under the same condition.

set(VH_UNITS vornhalite_native vornhalite_avx2 vornhalite_avx2_small aquifer_context_avx2 cpu_features)

set(VH_BASELINE_FLAGS -march=x86-64 -mtune=generic)
# The AVX2 units are tuned for Haswell but may use AVX2 and what it implies, and nothing more: the
# capability test asks for AVX2 (and the operating system's AVX state) only, so BMI1/BMI2, FMA,
# F16C, LZCNT and MOVBE, which a Haswell target would also allow, are left out.
set(VH_HASWELL_FLAGS -march=x86-64 -mavx2 -mtune=haswell)

set(VH_UNIT_TARGET_vornhalite_native ${VH_BASELINE_FLAGS})
set(VH_UNIT_TARGET_vornhalite_avx2 ${VH_HASWELL_FLAGS})
set(VH_UNIT_TARGET_vornhalite_avx2_small ${VH_HASWELL_FLAGS})
set(VH_UNIT_TARGET_aquifer_context_avx2 ${VH_HASWELL_FLAGS})
set(VH_UNIT_TARGET_cpu_features ${VH_BASELINE_FLAGS})

# VH_UNIT_KERNEL marks the three units of the KERNEL group; src/backend/unit.hpp names their roles
# (VH_PORTABLE_UNIT, VH_AVX2_UNIT, VH_SMALL_BATCH_UNIT) for the conditions of definitions and
# declarations. tests/support/units.hpp repeats these values for the units the tests reach.
set(VH_UNIT_DEFS_vornhalite_native VH_UNIT_AVX2=0 VH_UNIT_SMALL_BATCH=0 VH_UNIT_KERNEL=1)
set(VH_UNIT_DEFS_vornhalite_avx2 VH_UNIT_AVX2=1 VH_UNIT_SMALL_BATCH=0 VH_UNIT_KERNEL=1)
set(VH_UNIT_DEFS_vornhalite_avx2_small VH_UNIT_AVX2=1 VH_UNIT_SMALL_BATCH=1 VH_UNIT_KERNEL=1)
set(VH_UNIT_DEFS_aquifer_context_avx2 VH_UNIT_AVX2=1 VH_UNIT_SMALL_BATCH=0 VH_UNIT_KERNEL=0)
set(VH_UNIT_DEFS_cpu_features VH_UNIT_AVX2=0 VH_UNIT_SMALL_BATCH=0 VH_UNIT_KERNEL=0)

# Flags every unit shares. No unit may contract a multiply and an add into a fused operation: the
# results must be bit-identical between the portable and the AVX2 paths.
set(VH_COMMON_FLAGS
    -ffp-contract=off
    -fno-fast-math
    -fno-math-errno
    -fno-exceptions
    -fno-rtti
    -fno-threadsafe-statics
    -fno-asynchronous-unwind-tables
    -fvisibility=hidden
    -fvisibility-inlines-hidden
    -ffunction-sections
    -fdata-sections
    -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT WIN32)
  # Descriptor-based TLS reaches the thread-local buffers of a library loaded at run time without an
  # import from the dynamic loader.
  list(APPEND VH_COMMON_FLAGS -mtls-dialect=gnu2)
endif()

function(vh_add_sources)
  cmake_parse_arguments(ARG "" "" "FILES" ${ARGN})
  set(units)
  foreach(u IN LISTS ARG_UNPARSED_ARGUMENTS)
    if(u STREQUAL "KERNEL")
      list(APPEND units vornhalite_native vornhalite_avx2 vornhalite_avx2_small)
    else()
      list(APPEND units ${u})
    endif()
  endforeach()
  foreach(f IN LISTS ARG_FILES)
    get_filename_component(abs "${f}" ABSOLUTE)
    foreach(u IN LISTS units)
      set_property(GLOBAL APPEND PROPERTY VH_SOURCES_${u} "${abs}")
    endforeach()
  endforeach()
endfunction()

# Creates one object library per unit that has sources: vh_unit_<unit>.
function(vh_create_units)
  set(created)
  foreach(u IN LISTS VH_UNITS)
    get_property(srcs GLOBAL PROPERTY VH_SOURCES_${u})
    if(NOT srcs)
      continue()
    endif()
    vh_unit_object_library(vh_unit_${u} ${u})
    list(APPEND created ${u})
  endforeach()
  set(VH_CREATED_UNITS ${created} PARENT_SCOPE)
endfunction()

# The object library <name> of one unit's sources, with that unit's flags and any extra
# definitions given after the unit.
function(vh_unit_object_library name u)
  get_property(srcs GLOBAL PROPERTY VH_SOURCES_${u})
  add_library(${name} OBJECT ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${VH_GENERATED_INCLUDE_DIR})
  add_dependencies(${name} vh_exports_header)
  target_include_directories(${name} SYSTEM PRIVATE ${VH_JNI_INCLUDE_DIRS})
  target_compile_definitions(${name} PRIVATE VH_UNIT=${u} ${VH_UNIT_DEFS_${u}} ${ARGN})
  target_compile_options(${name} PRIVATE ${VH_COMMON_FLAGS} ${VH_UNIT_TARGET_${u}} ${VH_SANITIZER_FLAGS}
                         ${VH_UNIT_COVERAGE_FLAGS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()
