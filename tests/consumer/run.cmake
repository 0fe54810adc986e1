# SPDX-License-Identifier: MIT
# One step of the consumer test (cmake -P), chosen by STEP:
#   install        installs the build tree into WORK/prefix and checks what is there;
#                  with the CLI installed, decodes the sample with it (WORK/cli.pbm)
#   find_package   builds tests/consumer/ against WORK/prefix with find_package(faxcodec)
#   add_subdirectory  builds tests/consumer/ with faxcodec's source tree as a subdirectory
#   own_kernel     the same with FAXCODEC_LINK_KERNEL off and the kernel linked by name
#   pkg-config     compiles tests/consumer/decode_sample.c with pkg-config's flags only
#   api-find_package, api-pkg-config
#                  build the C API's example (examples/decode_to_pbm.c: fax.h and
#                  -lfaxcodec, the shared library) each way and check that it
#                  decodes the G4 sample to the installed CLI's page
# Each build step then runs decode_sample on the three bundled sample streams
# and checks: every stream ends cleanly, is coded back to exactly its own
# bytes, and all three decode to one page; and that page is the one the
# installed CLI writes, when there is a CLI.
#
# Variables (-D): STEP SOURCE_DIR BINARY_DIR WORK GENERATOR MAKE_PROGRAM
# C_COMPILER CXX_COMPILER C_FLAGS CXX_FLAGS LINK_FLAGS PC_LINK_FLAGS BUILD_TYPE LIBDIR
# PKG_CONFIG HAVE_CLI HAVE_SHARED EMULATOR (what runs the programs built, if anything).
cmake_minimum_required(VERSION 3.25)

set(prefix ${WORK}/prefix)
set(samples ${SOURCE_DIR}/samples)
# The sample page is a standard fax width (samples/README.md); Group 3 needs
# to be told it, Group 4 is given the same.
set(sample_width 1728)
set(codings g4 g3-2d g3-1d)

function(run_checked what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# The pixel bytes of a binary PBM (after its header) as hex, and its size.
function(read_pbm path out_pixels out_size)
  file(READ ${path} head LIMIT 64)
  if(NOT head MATCHES "^(P4[ \t\r\n]+([0-9]+)[ \t\r\n]+([0-9]+)[ \t\r\n])")
    message(FATAL_ERROR "${path} is not a binary PBM")
  endif()
  set(size "${CMAKE_MATCH_2} x ${CMAKE_MATCH_3}")
  string(LENGTH "${CMAKE_MATCH_1}" header_bytes)
  file(READ ${path} pixels OFFSET ${header_bytes} HEX)
  string(LENGTH "${pixels}" hex_digits)
  math(EXPR expected "(${CMAKE_MATCH_2} + 7) / 8 * ${CMAKE_MATCH_3} * 2")
  if(NOT hex_digits EQUAL expected)
    message(FATAL_ERROR "${path}: ${hex_digits} hex digits of pixels for ${size}, expected ${expected}")
  endif()
  set(${out_pixels} "${pixels}" PARENT_SCOPE)
  set(${out_size} "${size}" PARENT_SCOPE)
endfunction()

function(check_program program out_dir)
  file(MAKE_DIRECTORY ${out_dir})
  set(reference_pixels "")
  foreach(coding IN LISTS codings)
    set(stream ${samples}/fax-page.${coding})
    run_checked("decode_sample ${coding}" ${EMULATOR} ${program} ${coding} ${sample_width} ${stream}
                ${out_dir}/${coding}.pbm ${out_dir}/${coding}.stream)
    message(STATUS "${run_output}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${stream} ${out_dir}/${coding}.stream
                    RESULT_VARIABLE differs)
    if(differs)
      message(FATAL_ERROR "${coding}: the decoded page codes back to other bytes than ${stream}")
    endif()
    read_pbm(${out_dir}/${coding}.pbm pixels size)
    if(reference_pixels STREQUAL "")
      set(reference_pixels "${pixels}")
      set(reference_size "${size}")
    elseif(NOT pixels STREQUAL reference_pixels OR NOT size STREQUAL reference_size)
      message(FATAL_ERROR "${coding} decodes to another page (${size}) than g4 (${reference_size})")
    endif()
  endforeach()
  if(EXISTS ${WORK}/cli.pbm)
    read_pbm(${WORK}/cli.pbm cli_pixels cli_size)
    if(NOT cli_pixels STREQUAL reference_pixels OR NOT cli_size STREQUAL reference_size)
      message(FATAL_ERROR "the page (${reference_size}) differs from the CLI's (${cli_size})")
    endif()
    message(STATUS "page ${reference_size}: the same as the installed CLI's")
  else()
    message(STATUS "page ${reference_size}: no CLI in this build to compare with")
  endif()
endfunction()

set(toolchain_args
  -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}" -DCMAKE_BUILD_TYPE=${BUILD_TYPE})

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${WORK})
  run_checked("cmake --install" ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${prefix})
  set(expected
    include/faxcodec/faxcodec.h include/faxcodec/version.h
    ${LIBDIR}/libfaxcodec.a ${LIBDIR}/libfaxkernel.a
    ${LIBDIR}/cmake/faxcodec/faxcodecConfig.cmake ${LIBDIR}/cmake/faxcodec/faxcodecConfigVersion.cmake
    ${LIBDIR}/cmake/faxcodec/faxcodecTargets.cmake
    ${LIBDIR}/pkgconfig/faxcodec.pc ${LIBDIR}/pkgconfig/faxkernel.pc)
  if(HAVE_SHARED)
    list(APPEND expected include/faxcodec/fax.h include/faxcodec/fax.hpp ${LIBDIR}/libfaxcodec.so
         ${LIBDIR}/libfaxcodec.so.0 ${LIBDIR}/pkgconfig/faxcodec-api.pc)
  endif()
  if(HAVE_CLI)
    # The tool and the PDF library it opens when a PDF is read or written.
    list(APPEND expected bin/faxcodec ${LIBDIR}/faxcodec/faxcodec-pdf.so)
  endif()
  foreach(file IN LISTS expected)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "cmake --install did not install ${file}")
    endif()
  endforeach()
  if(HAVE_CLI)
    run_checked("the installed CLI" ${prefix}/bin/faxcodec decode ${samples}/fax-page.g4 -o ${WORK}/cli.pbm)
    # A PDF written and read back: the installed tool finds its PDF library.
    run_checked("the installed CLI writing a PDF" ${prefix}/bin/faxcodec decode ${samples}/fax-page.g4 -o ${WORK}/cli.pdf)
    run_checked("the installed CLI reading a PDF" ${prefix}/bin/faxcodec info ${WORK}/cli.pdf)
    if(NOT run_output MATCHES "PDF, 1 CCITT image")
      message(FATAL_ERROR "faxcodec info of its own PDF said:\n${run_output}")
    endif()
    # The tool alone, away from the library: PDFs fail with a message, the
    # rest works as before.
    file(MAKE_DIRECTORY ${WORK}/lonely)
    file(COPY ${prefix}/bin/faxcodec DESTINATION ${WORK}/lonely)
    execute_process(COMMAND ${WORK}/lonely/faxcodec info ${WORK}/cli.pdf RESULT_VARIABLE rc ERROR_VARIABLE err
                    OUTPUT_QUIET)
    if(NOT rc EQUAL 2 OR NOT err MATCHES "PDF support is not available")
      message(FATAL_ERROR "the tool without its PDF library: exit ${rc}, ${err}")
    endif()
    run_checked("the tool without its PDF library on a raw stream" ${WORK}/lonely/faxcodec decode
                ${samples}/fax-page.g4 -o ${WORK}/lonely.pbm)
    # libqpdf is not among the libraries the tool loads at start.
    file(GET_RUNTIME_DEPENDENCIES EXECUTABLES ${prefix}/bin/faxcodec RESOLVED_DEPENDENCIES_VAR needed
         UNRESOLVED_DEPENDENCIES_VAR unresolved)
    foreach(library IN LISTS needed unresolved)
      if(library MATCHES "libqpdf|libgnutls")
        message(FATAL_ERROR "the tool loads ${library} at start")
      endif()
    endforeach()
  endif()
  message(STATUS "installed into ${prefix}: ${expected}")

elseif(STEP STREQUAL "find_package" OR STEP STREQUAL "add_subdirectory" OR STEP STREQUAL "own_kernel")
  set(dir ${WORK}/${STEP})
  file(REMOVE_RECURSE ${dir})
  if(STEP STREQUAL "find_package")
    set(mode_args -DFAXCODEC_CONSUMER_MODE=package -DCMAKE_PREFIX_PATH=${prefix}
                  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
  elseif(STEP STREQUAL "add_subdirectory")
    set(mode_args -DFAXCODEC_CONSUMER_MODE=subdirectory -DFAXCODEC_SOURCE_DIR=${SOURCE_DIR})
  else()
    set(mode_args -DFAXCODEC_CONSUMER_MODE=own-kernel -DFAXCODEC_SOURCE_DIR=${SOURCE_DIR})
  endif()
  run_checked("configuring the consumer (${STEP})" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer
              -B ${dir}/build ${toolchain_args} ${mode_args})
  # A few jobs: the machine runs the rest of the suite beside this.
  run_checked("building the consumer (${STEP})" ${CMAKE_COMMAND} --build ${dir}/build --parallel 4)
  check_program(${dir}/build/decode_sample ${dir}/out)

elseif(STEP STREQUAL "pkg-config")
  set(dir ${WORK}/pkg-config)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  # Only this prefix's .pc files, none of the system's.
  set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/${LIBDIR}/pkgconfig)
  unset(ENV{PKG_CONFIG_PATH})
  run_checked("pkg-config" ${PKG_CONFIG} --cflags --libs --static faxcodec)
  string(STRIP "${run_output}" pc_flags)
  message(STATUS "pkg-config --cflags --libs --static faxcodec: ${pc_flags}")
  separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
  separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS} ${LINK_FLAGS} ${PC_LINK_FLAGS}")
  run_checked("compiling with pkg-config's flags" ${C_COMPILER} ${c_flags}
              ${SOURCE_DIR}/tests/consumer/decode_sample.c ${pc_flags} -o ${dir}/decode_sample)
  check_program(${dir}/decode_sample ${dir}/out)

elseif(STEP STREQUAL "api-find_package" OR STEP STREQUAL "api-pkg-config")
  set(dir ${WORK}/${STEP})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  set(example ${SOURCE_DIR}/examples/decode_to_pbm.c)
  # A C program on a sanitized C++ library needs the sanitizers' C++ runtime,
  # and that the C++ library (the plain build needs neither).
  set(api_link_flags "${PC_LINK_FLAGS}")
  if(PC_LINK_FLAGS)
    string(APPEND api_link_flags " -lstdc++")
  endif()
  if(STEP STREQUAL "api-find_package")
    run_checked("configuring the API consumer" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer/api
                -B ${dir}/build ${toolchain_args} -DCMAKE_PREFIX_PATH=${prefix}
                -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DEXAMPLE_SOURCE=${example}
                "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS} ${api_link_flags}")
    run_checked("building the API consumer" ${CMAKE_COMMAND} --build ${dir}/build)
    set(program ${dir}/build/decode_to_pbm)
  else()
    set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/${LIBDIR}/pkgconfig)
    unset(ENV{PKG_CONFIG_PATH})
    run_checked("pkg-config" ${PKG_CONFIG} --cflags --libs faxcodec-api)
    string(STRIP "${run_output}" pc_flags)
    message(STATUS "pkg-config --cflags --libs faxcodec-api: ${pc_flags}")
    if(NOT pc_flags MATCHES "-lfaxcodec$")
      message(FATAL_ERROR "faxcodec-api.pc should give -lfaxcodec: ${pc_flags}")
    endif()
    separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
    separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS} ${LINK_FLAGS}")
    separate_arguments(extra_flags UNIX_COMMAND "${api_link_flags}")
    run_checked("compiling the example with pkg-config's flags" ${C_COMPILER} ${c_flags} ${example} ${pc_flags}
                ${extra_flags} -Wl,-rpath,${prefix}/${LIBDIR} -o ${dir}/decode_to_pbm)
    set(program ${dir}/decode_to_pbm)
  endif()
  # It links the shared library, not the static one.
  file(GET_RUNTIME_DEPENDENCIES EXECUTABLES ${program} RESOLVED_DEPENDENCIES_VAR deps
       DIRECTORIES ${prefix}/${LIBDIR} POST_INCLUDE_REGEXES "libfaxcodec" POST_EXCLUDE_REGEXES ".*")
  if(NOT deps MATCHES "libfaxcodec\\.so")
    message(FATAL_ERROR "${program} does not load libfaxcodec.so (${deps})")
  endif()
  run_checked("the example" ${EMULATOR} ${program} ${samples}/fax-page.g4 ${sample_width} ${dir}/page.pbm)
  read_pbm(${dir}/page.pbm pixels size)
  if(NOT size STREQUAL "1728 x 2292")
    message(FATAL_ERROR "the example's page is ${size}")
  endif()
  if(EXISTS ${WORK}/cli.pbm)
    read_pbm(${WORK}/cli.pbm cli_pixels cli_size)
    if(NOT cli_pixels STREQUAL pixels)
      message(FATAL_ERROR "the example's page differs from the CLI's")
    endif()
  endif()
  message(STATUS "the C API's example (${STEP}) decodes the sample: ${size}")

else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
