# SPDX-License-Identifier: MIT
# Consumers: the install tree and a tiny outside project (tests/consumer/)
# built three ways -- find_package(faxcodec) from the installed package,
# add_subdirectory() of this source tree, and pkg-config alone -- each
# decoding the bundled sample pages through the public headers; and once more
# as a host with its own kernel builds it (FAXCODEC_LINK_KERNEL off). The outside
# builds use this build's compilers and flags (sanitizers, -m32), so they
# link the libraries just built. The install step is a fixture the three
# share.
if(FAXCODEC_INSTALL AND NOT WIN32)
  find_program(FAXCODEC_PKG_CONFIG NAMES pkg-config pkgconf)
  set(consumer_c_flags "${CMAKE_C_FLAGS}")
  set(consumer_cxx_flags "${CMAKE_CXX_FLAGS}")
  set(consumer_link_flags "${CMAKE_EXE_LINKER_FLAGS}")
  set(consumer_pc_link_flags "")
  if(FAXCODEC_SANITIZE)
    list(JOIN FAXCODEC_SANITIZE_COMPILE_FLAGS " " sanitize_compile)
    list(JOIN FAXCODEC_SANITIZE_LINK_FLAGS " " sanitize_link)
    string(APPEND consumer_c_flags " ${sanitize_compile}")
    string(APPEND consumer_cxx_flags " ${sanitize_compile}")
    string(APPEND consumer_link_flags " ${sanitize_link}")
    # The pkg-config build links C++ libraries with the C compiler driver,
    # which leaves out clang's C++ half of the sanitizer runtime.
    if(CMAKE_C_COMPILER_ID MATCHES "Clang")
      set(consumer_pc_link_flags -fsanitize-link-c++-runtime)
    endif()
  endif()
  set(consumer_build_type "${CMAKE_BUILD_TYPE}")
  if(NOT consumer_build_type)
    set(consumer_build_type Release)
  endif()
  set(consumer_have_cli OFF)
  if(TARGET faxcodec_cli)
    set(consumer_have_cli ON)
  endif()
  set(consumer_args
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBINARY_DIR=${PROJECT_BINARY_DIR}
    -DWORK=${CMAKE_CURRENT_BINARY_DIR}/consumer
    -DGENERATOR=${CMAKE_GENERATOR} -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
    -DC_COMPILER=${CMAKE_C_COMPILER} -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
    "-DC_FLAGS=${consumer_c_flags}" "-DCXX_FLAGS=${consumer_cxx_flags}" "-DLINK_FLAGS=${consumer_link_flags}"
    "-DPC_LINK_FLAGS=${consumer_pc_link_flags}"
    -DBUILD_TYPE=${consumer_build_type} -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
    -DPKG_CONFIG=${FAXCODEC_PKG_CONFIG} -DHAVE_CLI=${consumer_have_cli}
    # The programs it builds run as the build's own do (qemu-i386 for a
    # 32-bit build on a kernel without 32-bit support).
    "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}")
  if(TARGET faxcodec_shared)
    list(APPEND consumer_args -DHAVE_SHARED=ON)
  endif()
  set(consumer_script ${CMAKE_CURRENT_SOURCE_DIR}/consumer/run.cmake)

  add_test(NAME consumer.install COMMAND ${CMAKE_COMMAND} -DSTEP=install ${consumer_args} -P ${consumer_script})
  set_tests_properties(consumer.install PROPERTIES FIXTURES_SETUP faxcodec_installed)
  set(consumer_steps find_package add_subdirectory own_kernel)
  if(FAXCODEC_PKG_CONFIG)
    list(APPEND consumer_steps pkg-config)
  else()
    message(WARNING "pkg-config not found (Debian: pkg-config): the pkg-config consumer test is left out")
  endif()
  if(TARGET faxcodec_shared)
    list(APPEND consumer_steps api-find_package)
    if(FAXCODEC_PKG_CONFIG)
      list(APPEND consumer_steps api-pkg-config)
    endif()
  endif()
  foreach(step IN LISTS consumer_steps)
    add_test(NAME consumer.${step} COMMAND ${CMAKE_COMMAND} -DSTEP=${step} ${consumer_args} -P ${consumer_script})
    set_tests_properties(consumer.${step} PROPERTIES FIXTURES_REQUIRED faxcodec_installed TIMEOUT 600)
  endforeach()
endif()
