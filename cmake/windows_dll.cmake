# SPDX-License-Identifier: MIT
# The Windows build: our kernel as a DLL (faxkernel.dll) and the codec module
# as a DLL (faxcodec.dll) that imports the kernel services from it, as it
# would import them from the host's kernel, and exports its entries by plain
# undecorated names (module/faxcodec.def). Both link libgcc and libstdc++
# statically, so nothing but system DLLs and each other is needed at run time.
# tests/windows holds the program that loads the module and drives it.

get_target_property(FAXCODEC_KERNEL_SOURCES faxkernel SOURCES)
get_target_property(FAXCODEC_MODULE_SOURCES faxcodec SOURCES)

# In this build the static libraries are not what is shipped.
set_target_properties(faxcodec faxkernel PROPERTIES EXCLUDE_FROM_ALL ON)

set(FAXCODEC_WINDOWS_LINK_OPTIONS -static-libgcc -static-libstdc++ -static)

add_library(faxkernel_dll SHARED ${FAXCODEC_KERNEL_SOURCES})
set_target_properties(faxkernel_dll PROPERTIES OUTPUT_NAME faxkernel PREFIX "")
# The kernel, like its host programs, sees only the public headers.
target_include_directories(faxkernel_dll PUBLIC ${PROJECT_SOURCE_DIR}/include)
target_compile_definitions(faxkernel_dll PRIVATE FAXCODEC_BUILDING_KERNEL_DLL INTERFACE FAXCODEC_USING_KERNEL_DLL)
target_link_libraries(faxkernel_dll PRIVATE gdi32)
target_compile_options(faxkernel_dll PRIVATE ${FAXCODEC_OPTIMISE})
target_link_options(faxkernel_dll PRIVATE ${FAXCODEC_WINDOWS_LINK_OPTIONS})

add_library(faxcodec_dll SHARED ${FAXCODEC_MODULE_SOURCES}
  ${PROJECT_SOURCE_DIR}/module/dll_main.cpp
  ${PROJECT_SOURCE_DIR}/module/faxcodec.def)
set_target_properties(faxcodec_dll PROPERTIES OUTPUT_NAME faxcodec PREFIX "")
# The codec's own sources, compiled with the static library's include
# directories (include/ and, privately, the codec's folders).
target_include_directories(faxcodec_dll PRIVATE $<TARGET_PROPERTY:faxcodec,INCLUDE_DIRECTORIES>)
target_compile_definitions(faxcodec_dll PRIVATE FAXCODEC_BUILDING_DLL)
target_compile_options(faxcodec_dll PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti> ${FAXCODEC_OPTIMISE})
target_link_libraries(faxcodec_dll PRIVATE faxkernel_dll gdi32)
target_link_options(faxcodec_dll PRIVATE ${FAXCODEC_WINDOWS_LINK_OPTIONS})

# The DLLs and the program side by side, where Windows looks for DLLs first.
set_target_properties(faxkernel_dll faxcodec_dll PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

add_subdirectory(${PROJECT_SOURCE_DIR}/tests/windows ${PROJECT_BINARY_DIR}/tests/windows)
