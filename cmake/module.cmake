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

add_library(tk_kernels SHARED ${TK_MODULE_SOURCES})
target_include_directories(tk_kernels PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
set_target_properties(tk_kernels PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${TK_EXPORT_MAP_FILE})
target_compile_options(tk_kernels PRIVATE
  -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -ffreestanding $<$<CXX_COMPILER_ID:GNU>:-fno-tree-loop-distribute-patterns>
  -fno-stack-protector -fasynchronous-unwind-tables -funwind-tables
  -fno-plt -fno-math-errno)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC's out-of-line atomics would call into libgcc.
  target_compile_options(tk_kernels PRIVATE -mno-outline-atomics)
endif()
target_link_options(tk_kernels PRIVATE
  -Wl,--version-script=${TK_EXPORT_MAP_FILE}
  -Wl,-z,now -Wl,--hash-style=gnu -Wl,--build-id)
if(NOT TK_SANITIZE)
  # Stand-alone: no C runtime, no libgcc, nothing left undefined.
  target_link_options(tk_kernels PRIVATE -nostdlib -nostartfiles -Wl,-z,defs)
endif()
