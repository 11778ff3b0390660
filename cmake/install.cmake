# What `cmake --install` lays out, and the packages CPack makes of it:
#
#   bin/tk                          the command-line program
#   lib/tk/libtk_kernels.so         the module (loaded with dlopen, never linked)
#   lib/libtk_host.a                the reference host
#   include/tk/, include/tk_host/   the public headers
#   lib/cmake/tk/                   the CMake package: find_package(tk)
#   share/doc/tensor_kernels/       the README and the kernel reference (reference/)
#
# Nothing installed refers to the build tree: the host finds the installed
# module through the package's prefix, tk through its own location.
include(CMakePackageConfigHelpers)

set(TK_INSTALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tk)

set_target_properties(tk_kernels PROPERTIES EXPORT_NAME kernels)
set_target_properties(tk PROPERTIES EXPORT_NAME tk)

install(TARGETS tk_kernels tk_headers tk_host tk
  EXPORT tkTargets
  LIBRARY DESTINATION ${TK_INSTALL_MODULE_DIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tk ${PROJECT_SOURCE_DIR}/host/include/tk_host
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h" PATTERN "*.def")

install(EXPORT tkTargets NAMESPACE tk:: DESTINATION ${TK_INSTALL_CMAKE_DIR} FILE tkTargets.cmake)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tkConfig.cmake
  INSTALL_DESTINATION ${TK_INSTALL_CMAKE_DIR}
  PATH_VARS TK_INSTALL_MODULE_DIR)
# Before 1.0 a minor version may change records or names.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tkConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tkConfig.cmake ${PROJECT_BINARY_DIR}/tkConfigVersion.cmake
  DESTINATION ${TK_INSTALL_CMAKE_DIR})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/reference FILES_MATCHING PATTERN "*.md")
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ---- packages: `cpack` in a build directory makes both --------------------------
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_NAME tensor-kernels)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Data-parallel tensor kernels for 32-bit floats and integers, with a reference host")
set(CPACK_PACKAGE_DESCRIPTION
    "The kernel module (libtk_kernels.so), the reference host library and headers, the tk program and a CMake package (find_package(tk)).")
set(CPACK_PACKAGE_CONTACT "tensor-kernels maintainers" CACHE STRING "Maintainer named in the packages")
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package's architecture is the target's, also in a cross build.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
# The dependencies of tk (the C and C++ runtimes) come from dpkg-shlibdeps;
# the module itself has none.
# Without those tools (dpkg-dev, file) the package names no dependencies.
find_program(TK_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(TK_FILE_PROGRAM file)
# In a cross build dpkg-shlibdeps would look for the target's libraries'
# packages among the machine's own: there the package names the C and C++
# runtimes of the Debian release it is built with.
if(CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12)")
elseif(TK_DPKG_SHLIBDEPS AND TK_FILE_PROGRAM)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
include(CPack)
