# SPDX-License-Identifier: MIT
# Cross build for 32-bit Windows with Debian's g++-mingw-w64-i686:
#   cmake -S . -B build/mingw -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake && cmake --build build/mingw
# or the same with the mingw preset: cmake --preset mingw && cmake --build --preset mingw
# (tools and the tests that need libpng or libtiff switch off by themselves).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(FAXCODEC_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${FAXCODEC_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${FAXCODEC_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${FAXCODEC_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${FAXCODEC_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# What runs on the build machine is built with the host compiler; what the
# cross build produces runs under wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
