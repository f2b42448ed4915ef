# Cross build for 64-bit ARM Linux with Debian's aarch64-linux-gnu GCC. The arm64 libraries come
# from Debian's arm64 packages unpacked into KELNA_AARCH64_SYSROOT (`./dev.sh aarch64` fills it);
# the compiler keeps its own C and C++ runtime. Programs built here run under qemu-aarch64 with
# that folder as their root, so ctest and gtest_discover_tests run them as they would natively.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

if(NOT KELNA_AARCH64_SYSROOT)
  set(KELNA_AARCH64_SYSROOT "$ENV{KELNA_AARCH64_SYSROOT}")
endif()
if(NOT IS_DIRECTORY "${KELNA_AARCH64_SYSROOT}/usr/lib/aarch64-linux-gnu")
  message(FATAL_ERROR "KELNA_AARCH64_SYSROOT (${KELNA_AARCH64_SYSROOT}) holds no arm64 libraries; "
    "./dev.sh aarch64 unpacks them")
endif()
# try_compile projects see the toolchain file again, without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELNA_AARCH64_SYSROOT)
set(ENV{KELNA_AARCH64_SYSROOT} "${KELNA_AARCH64_SYSROOT}")

# A project may name further roots (an installed kelna) with -DCMAKE_FIND_ROOT_PATH.
list(APPEND CMAKE_FIND_ROOT_PATH "${KELNA_AARCH64_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Natively the compiler searches the multiarch header folder itself (SLEEF's header is there).
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES "${KELNA_AARCH64_SYSROOT}/usr/include/aarch64-linux-gnu")
set(ENV{PKG_CONFIG_LIBDIR} "${KELNA_AARCH64_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${KELNA_AARCH64_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${KELNA_AARCH64_SYSROOT}")

# The linker looks for the libraries' own dependencies (glog's gflags) there too.
set(kelna_aarch64_rpath_link
  "-Wl,-rpath-link,${KELNA_AARCH64_SYSROOT}/usr/lib/aarch64-linux-gnu:${KELNA_AARCH64_SYSROOT}/lib/aarch64-linux-gnu")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${kelna_aarch64_rpath_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${kelna_aarch64_rpath_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${kelna_aarch64_rpath_link}")

# The CPU qemu emulates comes from QEMU_CPU (cortex-a53: NEON only; a64fx: SVE; max: SVE2).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L "${KELNA_AARCH64_SYSROOT}")

# The build's Python is the sysroot's, run by the emulator: FindPython and pybind11 ask it for its
# version, headers and module suffix, and the Python tests run under it with the sysroot's modules
# only. Python_EXECUTABLE names one program, so a script starts the two.
get_property(kelna_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT kelna_in_try_compile)
  set(kelna_aarch64_python "${CMAKE_BINARY_DIR}/aarch64-python3")
  string(REPLACE "'" "'\\''" kelna_quoted_sysroot "${KELNA_AARCH64_SYSROOT}")
  set(kelna_quoted_sysroot "'${kelna_quoted_sysroot}'")
  file(WRITE "${kelna_aarch64_python}" "#!/bin/sh\nexec qemu-aarch64 -L ${kelna_quoted_sysroot} "
    "${kelna_quoted_sysroot}/usr/bin/python3 \"$@\"\n")
  file(CHMOD "${kelna_aarch64_python}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(Python_EXECUTABLE "${kelna_aarch64_python}" CACHE FILEPATH "The Python the module is built for")
endif()
# In a cross build FindPython takes the headers from the target's python3-config script only.
set(Python_ROOT_DIR "${KELNA_AARCH64_SYSROOT}/usr")
