# SPDX-License-Identifier: MIT
# Install rules, the CMake package (faxcodecConfig.cmake, its version file
# and the exported targets faxcodec::faxcodec, faxcodec::kernel and
# faxcodec::rows) and the pkg-config files faxcodec.pc and faxkernel.pc.
#
#   cmake --install build/default --prefix /opt/faxcodec
#
# installs the static libraries, the public headers (include/), the
# command-line tool when it was built, and the package files. A project then
# uses find_package(faxcodec) and links faxcodec::faxcodec, or asks
# pkg-config for faxcodec; tests/consumer/ builds such a project each way.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The libraries: the codec module, our kernel layer, and the rows utility
# both of them use.
set(FAXCODEC_INSTALL_LIBRARIES faxcodec faxkernel faxrows)
# The shared library of the plain API (libfaxcodec.so, exporting only the
# faxcodec_ names): faxcodec::shared, and faxcodec-api.pc.
if(TARGET faxcodec_shared)
  list(APPEND FAXCODEC_INSTALL_LIBRARIES faxcodec_shared)
  set_target_properties(faxcodec_shared PROPERTIES EXPORT_NAME shared)
endif()

set(FAXCODEC_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/faxcodec
    CACHE STRING "Where faxcodecConfig.cmake goes, relative to the install prefix")
set(FAXCODEC_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    CACHE STRING "Where faxcodec.pc goes, relative to the install prefix")

# The headers: include/ is the whole public contract (faxcodec/) and our
# kernel layer's own helpers for hosts that use that kernel (faxkernel/).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")

if(TARGET faxcodec_cli)
  install(TARGETS faxcodec_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(WIN32)
  # The Windows build ships the two DLLs (and their import libraries), not
  # the static libraries; a Windows host loads the module at run time.
  install(TARGETS faxcodec_dll faxkernel_dll
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  return()
endif()

# The libraries, in one export set, under the names their build-tree
# aliases have: faxcodec::faxcodec, faxcodec::kernel, faxcodec::rows.
set_target_properties(faxkernel PROPERTIES EXPORT_NAME kernel)
set_target_properties(faxrows PROPERTIES EXPORT_NAME rows)
install(TARGETS ${FAXCODEC_INSTALL_LIBRARIES}
        EXPORT faxcodecTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT faxcodecTargets
        NAMESPACE faxcodec::
        FILE faxcodecTargets.cmake
        DESTINATION ${FAXCODEC_INSTALL_CMAKEDIR})

if(FAXCODEC_LINK_KERNEL)
  set(faxcodec_kernel_statement "This build's faxcodec::faxcodec\n# links faxcodec::kernel for you (FAXCODEC_LINK_KERNEL was ON).")
else()
  set(faxcodec_kernel_statement "This build's faxcodec::faxcodec\n# does not (FAXCODEC_LINK_KERNEL was OFF): link faxcodec::kernel or your own kernel.")
endif()
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/faxcodecConfig.cmake.in
  ${PROJECT_BINARY_DIR}/faxcodecConfig.cmake
  INSTALL_DESTINATION ${FAXCODEC_INSTALL_CMAKEDIR})
# Before 1.0 a minor release may change the interface: 0.2 is compatible
# with requests for 0.2.x only.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/faxcodecConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/faxcodecConfig.cmake ${PROJECT_BINARY_DIR}/faxcodecConfigVersion.cmake
        DESTINATION ${FAXCODEC_INSTALL_CMAKEDIR})

# pkg-config files. The prefix is found from the .pc file's own place, so an
# installed tree can be moved (or installed with --prefix) and still works.
file(RELATIVE_PATH faxcodec_pc_prefix
     /faxcodec-prefix/${FAXCODEC_INSTALL_PKGCONFIGDIR} /faxcodec-prefix)
string(REGEX REPLACE "/$" "" faxcodec_pc_prefix "\${pcfiledir}/${faxcodec_pc_prefix}")
# Both libraries use the rows utility, and they are C++ inside: a C program
# linking them statically needs the C++ runtime.
set(faxcodec_pc_private_libs "-lfaxrows -lstdc++ -lm")
# With libfaxcodec.so installed beside libfaxcodec.a, -lfaxcodec finds the
# shared library, which exports the plain API only; the module's own names
# live in the static library, named by its file.
if(TARGET faxcodec_shared)
  set(faxcodec_pc_static_library "-l:libfaxcodec.a")
else()
  set(faxcodec_pc_static_library "-lfaxcodec")
endif()
# The module needs a kernel implementation; with FAXCODEC_LINK_KERNEL it is ours.
if(FAXCODEC_LINK_KERNEL)
  set(faxcodec_pc_requires "Requires: faxkernel = ${PROJECT_VERSION}")
else()
  set(faxcodec_pc_requires "# Link a kernel that provides the kernel services (faxkernel, or your own).")
endif()
set(faxcodec_pc_files faxcodec faxkernel)
if(TARGET faxcodec_shared)
  list(APPEND faxcodec_pc_files faxcodec-api)
endif()
foreach(name IN LISTS faxcodec_pc_files)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${name}.pc.in ${PROJECT_BINARY_DIR}/${name}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${name}.pc DESTINATION ${FAXCODEC_INSTALL_PKGCONFIGDIR})
endforeach()
unset(faxcodec_kernel_statement)
unset(faxcodec_pc_prefix)
unset(faxcodec_pc_files)
unset(faxcodec_pc_static_library)
unset(faxcodec_pc_private_libs)
unset(faxcodec_pc_requires)
