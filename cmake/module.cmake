# The kernel module: a shared object with no imports, no start-up code and
# exactly the catalogue's exports.
file(GLOB_RECURSE TK_MODULE_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/runtime/*.cpp
  ${PROJECT_SOURCE_DIR}/kernels/*.cpp)

set(TK_CATALOGUE ${PROJECT_SOURCE_DIR}/include/tk/catalogue.def)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TK_CATALOGUE})

# The export list is generated from the catalogue, so a row added there is
# exported and nothing else is.
file(STRINGS ${TK_CATALOGUE} TK_ROWS REGEX "^TK_KERNEL\\(")
set(TK_EXPORT_MAP "{\n  global:\n    \"burst.initialize\";\n    \"burst.setup_extra\";\n")
foreach(row IN LISTS TK_ROWS)
  string(REGEX MATCH "\"([0-9a-f]+)\"" _ ${row})
  set(hash ${CMAKE_MATCH_1})
  string(APPEND TK_EXPORT_MAP "    \"${hash}\";\n    \"burst.initialize.externals.${hash}\";\n    \"burst.initialize.statics.${hash}\";\n")
endforeach()
string(APPEND TK_EXPORT_MAP "  local: *;\n};\n")
set(TK_EXPORT_MAP_FILE ${PROJECT_BINARY_DIR}/tk_kernels.map)
file(CONFIGURE OUTPUT ${TK_EXPORT_MAP_FILE} CONTENT "${TK_EXPORT_MAP}")

# The streaming threshold is the one source compiled per module, so that the
# benchmarks can build modules that differ from this one in that constant
# alone (tk_add_module below); every other object is shared.
set(TK_STREAM_POLICY_SOURCE ${PROJECT_SOURCE_DIR}/kernels/common/streaming.cpp)
list(REMOVE_ITEM TK_MODULE_SOURCES ${TK_STREAM_POLICY_SOURCE})

# What every object of a module is compiled with.
add_library(tk_module_options INTERFACE)
target_include_directories(tk_module_options INTERFACE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
target_compile_options(tk_module_options INTERFACE
  -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -ffreestanding $<$<CXX_COMPILER_ID:GNU>:-fno-tree-loop-distribute-patterns>
  -fno-stack-protector -fasynchronous-unwind-tables -funwind-tables
  -fno-plt -fno-math-errno)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC's out-of-line atomics would call into libgcc.
  target_compile_options(tk_module_options INTERFACE -mno-outline-atomics)
endif()

add_library(tk_kernel_objects OBJECT ${TK_MODULE_SOURCES})
target_link_libraries(tk_kernel_objects PRIVATE tk_module_options)
set_target_properties(tk_kernel_objects PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)

# tk_add_module(target [definitions of the streaming policy source...]):
# a module from the shared objects and its own streaming threshold.
function(tk_add_module target)
  add_library(${target} SHARED $<TARGET_OBJECTS:tk_kernel_objects> ${TK_STREAM_POLICY_SOURCE})
  target_link_libraries(${target} PRIVATE tk_module_options)
  if(ARGN)
    target_compile_definitions(${target} PRIVATE ${ARGN})
  endif()
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${TK_EXPORT_MAP_FILE})
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${TK_EXPORT_MAP_FILE}
    -Wl,-z,now -Wl,--hash-style=gnu -Wl,--build-id)
  if(NOT TK_SANITIZE)
    # Stand-alone: no C runtime, no libgcc, nothing left undefined.
    target_link_options(${target} PRIVATE -nostdlib -nostartfiles -Wl,-z,defs)
  endif()
endfunction()

tk_add_module(tk_kernels)

# Modules that differ from tk_kernels only in the streaming threshold, one
# that always streams and one that never does, for the tests (which run the
# kernels that stream with the first too, so that their streamed stores are
# checked at small sizes) and the benchmarks. They are never installed.
if(TK_BUILD_TESTS OR TK_BUILD_BENCH)
  tk_add_module(tk_kernels_stream_always TK_STREAM_OUTPUT_BYTES=0)
  tk_add_module(tk_kernels_stream_never TK_STREAM_OUTPUT_BYTES=0xffffffffffffffff)
endif()
