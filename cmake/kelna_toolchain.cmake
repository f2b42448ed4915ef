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
