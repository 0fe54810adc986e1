# SPDX-License-Identifier: MIT
# Build options. The programs around the libraries (tools, tests, fuzz
# targets) default on only when faxcodec is the project being built: a
# project that adds it with add_subdirectory() or FetchContent gets the
# libraries alone unless it asks for more.
#
# A cross build (cmake/mingw-i686.cmake) has neither the host's libpng and
# libtiff nor a way to run the test suite natively, so the CLI and the tests
# that use those libraries switch off by themselves; the Windows DLLs and their
# own test program (tests/windows) are what such a build makes.
if(CMAKE_CROSSCOMPILING)
  set(faxcodec_native_default OFF)
else()
  set(faxcodec_native_default ${PROJECT_IS_TOP_LEVEL})
endif()

# The fuzz targets need libFuzzer, which comes with clang: they default on at
# top level when the compiler is clang and the flags ask for the fuzzer's
# instrumentation (as the fuzz preset's do).
set(faxcodec_fuzz_default OFF)
if(PROJECT_IS_TOP_LEVEL AND NOT CMAKE_CROSSCOMPILING AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"
   AND CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*fuzzer")
  set(faxcodec_fuzz_default ON)
endif()

option(FAXCODEC_BUILD_TESTS "Build the test suite" ${faxcodec_native_default})
option(FAXCODEC_WITH_LIBTIFF "Build the tests and tools that use libtiff as a peer" ${faxcodec_native_default})
option(FAXCODEC_BUILD_TOOLS "Build the faxcodec command-line tool" ${faxcodec_native_default})
option(FAXCODEC_BUILD_FUZZ "Build the libFuzzer targets (clang; see the fuzz preset)" ${faxcodec_fuzz_default})
option(FAXCODEC_BUILD_BENCH "Build the benchmark program" OFF)
option(FAXCODEC_BUILD_EXAMPLES "Build (and, with the tests, run) the example programs" ${faxcodec_native_default})
option(FAXCODEC_BUILD_PYTHON "Build the Python package (pybind11) and its tests" ${faxcodec_native_default})
option(FAXCODEC_BUILD_PYTHON_TESTS "Register the Python package's tests (pytest), also without the C++ suite"
       ${FAXCODEC_BUILD_TESTS})
option(FAXCODEC_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(FAXCODEC_INSTALL "Generate the install rules, the CMake package and the pkg-config files"
       ${PROJECT_IS_TOP_LEVEL})

unset(faxcodec_native_default)
unset(faxcodec_fuzz_default)
