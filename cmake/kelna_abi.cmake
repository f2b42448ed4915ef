# Finds the EIGEN_MAX_STATIC_ALIGN_BYTES (and EIGEN_DONT_ALIGN, EIGEN_DONT_VECTORIZE) that the
# library's own translation units will see, so that kelna/abi.hpp can make every caller with a
# different value (for instance -mavx) fail to compile instead of disagreeing with the compiled
# library about the layout of SE3 and SE3d (the alignment of their 4x4 matrices).
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)

# The options and definitions that a parent project's add_compile_options() and
# add_compile_definitions() give the library's sources (those without generator expressions),
# as one command-line string.
function(kelna_directory_flags out_var)
  get_directory_property(options COMPILE_OPTIONS)
  get_directory_property(definitions COMPILE_DEFINITIONS)
  list(TRANSFORM definitions PREPEND -D)
  set(flags ${options} ${definitions})
  list(FILTER flags EXCLUDE REGEX "\\$<")
  list(JOIN flags " " flags)
  set(${out_var} "${flags}" PARENT_SCOPE)
endfunction()

# Also sets KELNA_EIGEN_DONT_ALIGN and KELNA_EIGEN_DONT_VECTORIZE to 0 or 1.
function(kelna_probe_eigen_static_alignment out_var)
  # The probe compiles with the global flags and a parent's directory flags; re-run it whenever
  # they change.
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  kelna_directory_flags(directory_flags)
  set(flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}} ${directory_flags}")
  if(NOT "${flags}" STREQUAL "${KELNA_ABI_PROBE_FLAGS}")
    foreach(bytes IN ITEMS 16 32 64 0)
      unset(KELNA_EIGEN_STATIC_ALIGN_IS_${bytes} CACHE)
    endforeach()
    foreach(macro IN ITEMS EIGEN_DONT_ALIGN EIGEN_DONT_VECTORIZE)
      unset(KELNA_${macro}_IS_DEFINED CACHE)
    endforeach()
    set(KELNA_ABI_PROBE_FLAGS "${flags}" CACHE INTERNAL "Flags of the last Eigen alignment probe")
  endif()

  cmake_push_check_state(RESET)
  set(CMAKE_REQUIRED_LIBRARIES Eigen3::Eigen)
  set(CMAKE_REQUIRED_FLAGS "${directory_flags}")
  set(CMAKE_REQUIRED_QUIET ON)
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  set(CMAKE_TRY_COMPILE_CONFIGURATION "${CMAKE_BUILD_TYPE}")
  # Whether each of these is defined once Eigen is configured (EIGEN_DONT_VECTORIZE also follows
  # from EIGEN_DONT_ALIGN): each changes the layout of the aligned types.
  foreach(macro IN ITEMS EIGEN_DONT_ALIGN EIGEN_DONT_VECTORIZE)
    check_cxx_source_compiles("
      #include <Eigen/Core>
      #ifndef ${macro}
      #error not defined
      #endif
      int kelna_probe() { return 0; }" KELNA_${macro}_IS_DEFINED)
    if(KELNA_${macro}_IS_DEFINED)
      set(KELNA_${macro} 1 PARENT_SCOPE)
    else()
      set(KELNA_${macro} 0 PARENT_SCOPE)
    endif()
  endforeach()
  foreach(bytes IN ITEMS 16 32 64 0)
    check_cxx_source_compiles("
      #include <Eigen/Core>
      static_assert(EIGEN_MAX_STATIC_ALIGN_BYTES == ${bytes}, \"\");
      int kelna_probe() { return 0; }" KELNA_EIGEN_STATIC_ALIGN_IS_${bytes})
    if(KELNA_EIGEN_STATIC_ALIGN_IS_${bytes})
      cmake_pop_check_state()
      message(STATUS "Eigen static alignment of kelna: ${bytes} bytes")
      set(${out_var} ${bytes} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  cmake_pop_check_state()
  message(FATAL_ERROR "Could not determine EIGEN_MAX_STATIC_ALIGN_BYTES for these compiler flags")
endfunction()

# The advice of kelna/abi.hpp to a caller that sees another alignment. SIMD flags set the value:
# -mavx and -march=native raise it from 16 to 32 (AVX) or 64 (AVX-512).
function(kelna_abi_fix out_var bytes)
  if(bytes EQUAL 16)
    set(fix "-mavx and -march=native raise the value from 16 to 32 or 64: build without "
      "-mavx/-march=native, or define EIGEN_MAX_STATIC_ALIGN_BYTES=16 for every file that "
      "includes kelna.")
  else()
    kelna_directory_flags(directory_flags)
    string(REGEX MATCHALL "(^| )-m[^ ]+" simd_flags "${CMAKE_CXX_FLAGS} ${directory_flags}")
    string(STRIP "${simd_flags}" simd_flags)
    string(REGEX REPLACE "([\\\"])" "\\\\\\1" simd_flags "${simd_flags}")
    if(NOT simd_flags)
      set(simd_flags "none in CMAKE_CXX_FLAGS")
    endif()
    set(fix "Compile with the SIMD flags kelna was built with (${simd_flags}), or define "
      "EIGEN_MAX_STATIC_ALIGN_BYTES=${bytes} for every file that includes kelna.")
  endif()
  string(JOIN "" fix ${fix})
  set(${out_var} "${fix}" PARENT_SCOPE)
endfunction()
