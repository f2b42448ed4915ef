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
