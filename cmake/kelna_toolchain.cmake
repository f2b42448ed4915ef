# Stops the configuration early, with the reason, on a toolchain the sources cannot build with:
# the kernels use the vector extension __builtin_shufflevector (GCC 12 or newer, or clang), and
# the exponentials take sine and cosine together through the C library's sincos and sincosf.
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)

function(kelna_check_toolchain)
  set(id "${CMAKE_CXX_COMPILER_ID}")
  set(version "${CMAKE_CXX_COMPILER_VERSION}")
  if(NOT (id STREQUAL "GNU" AND version VERSION_GREATER_EQUAL 12) AND NOT id MATCHES "Clang$")
    message(FATAL_ERROR "kelna needs GCC 12 or newer, or clang, for __builtin_shufflevector; "
      "${CMAKE_CXX_COMPILER} is ${id} ${version}. Choose another with -DCMAKE_CXX_COMPILER=...")
  endif()

  cmake_push_check_state(RESET)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles([=[
    #include <cmath>
    int main(int argc, char**) {
      double s, c;
      float sf, cf;
      sincos(argc * 0.5, &s, &c);
      sincosf(argc * 0.5f, &sf, &cf);
      return static_cast<int>(s + c + sf + cf);
    }]=] KELNA_HAVE_SINCOS)
  cmake_pop_check_state()
  if(NOT KELNA_HAVE_SINCOS)
    message(FATAL_ERROR "kelna needs the C library functions sincos and sincosf (glibc's, declared "
      "in <cmath>), and this toolchain does not provide them")
  endif()
endfunction()

# GCC 12 stops with an internal compiler error (in convert_move) when it compiles the batch
# unit's 32-byte vector arithmetic without optimisation. A build type without an optimisation
# level (none, Debug) therefore compiles that one file with -Og, which keeps it debuggable; every
# other file, and every other build type, keeps the user's flags.
function(kelna_batch_unit_flags source)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  kelna_directory_flags(directory_flags)
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi_config)
    set(configs ${CMAKE_CONFIGURATION_TYPES})
  else()
    set(configs "${CMAKE_BUILD_TYPE}")
  endif()
  foreach(config IN LISTS configs)
    string(TOUPPER "${config}" upper)
    string(REGEX MATCHALL "(^| )-O[^ ]*" levels
      "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${upper}} ${directory_flags}")
    list(POP_BACK levels level)
    string(STRIP "${level}" level)
    if(level STREQUAL "" OR level STREQUAL "-O0")
      if(multi_config)
        set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS $<$<CONFIG:${config}>:-Og>)
      else()
        set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS -Og)
      endif()
      if(config STREQUAL "")
        set(config "no build type")
      endif()
      message(STATUS "kelna: ${source} is compiled with -Og in ${config}: GCC cannot compile "
        "its vector code without optimisation")
    endif()
  endforeach()
endfunction()
