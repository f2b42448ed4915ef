# kelna as its users meet it: installed into a scratch prefix (moved after installing), then used
# from there by small projects through find_package and through pkg-config.
set(kelna_test_prefix ${PROJECT_BINARY_DIR}/test-install)
set(kelna_consumer_dir ${CMAKE_CURRENT_SOURCE_DIR}/consumer)

add_test(NAME package.install COMMAND ${CMAKE_COMMAND}
  -DBUILD_DIR=${PROJECT_BINARY_DIR} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DPREFIX=${kelna_test_prefix}
  -DLIBDIR=${CMAKE_INSTALL_LIBDIR} -DINCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}
  -DVERSION=${PROJECT_VERSION} -DSOVERSION=${PROJECT_VERSION_MAJOR} -DREADELF=${CMAKE_READELF}
  -P ${kelna_consumer_dir}/install.cmake)
set_tests_properties(package.install PROPERTIES FIXTURES_SETUP kelna_installed LABELS package)

# Configures, builds and runs the project in source_dir against the test install, with the
# library's compiler and global flags (so sanitizer builds link) plus EXTRA_CXX_FLAGS; RUN is the
# command to run in its build folder.
function(kelna_add_package_test name source_dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "EXTRA_CXX_FLAGS" "RUN")
  set(binary_dir ${CMAKE_CURRENT_BINARY_DIR}/${name})
  string(STRIP "${CMAKE_CXX_FLAGS} ${arg_EXTRA_CXX_FLAGS}" cxx_flags)
  add_test(NAME ${name} COMMAND ${CMAKE_CTEST_COMMAND}
    --build-and-test ${source_dir} ${binary_dir}
    --build-generator ${CMAKE_GENERATOR}
    --build-makeprogram ${CMAKE_MAKE_PROGRAM}
    --build-options -DCMAKE_PREFIX_PATH=${kelna_test_prefix}
                    -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER} -DCMAKE_BUILD_TYPE=Release
                    "-DCMAKE_CXX_FLAGS=${cxx_flags}"
                    "-DCMAKE_EXE_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
    --test-command ${arg_RUN})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED kelna_installed LABELS package)
endfunction()

kelna_add_package_test(package.find_package ${kelna_consumer_dir}
  RUN ${CMAKE_CURRENT_BINARY_DIR}/package.find_package/consumer)
set_tests_properties(package.find_package PROPERTIES PASS_REGULAR_EXPRESSION "kelna consumer: ok")

# The Eigen layout guard: a caller compiled with AVX on must not build, and must be told the fix.
# The fix itself (EIGEN_MAX_STATIC_ALIGN_BYTES=16 with AVX still on) must build and agree.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i[3-6]86)$"
   AND KELNA_EIGEN_MAX_STATIC_ALIGN_BYTES EQUAL 16)
  kelna_add_package_test(package.rejects_avx ${kelna_consumer_dir}
    EXTRA_CXX_FLAGS -mavx RUN ${CMAKE_COMMAND} -E false)
  set(message_with_fix "static assertion failed: kelna was built with "
    "EIGEN_MAX_STATIC_ALIGN_BYTES=16[^\n]*build without -mavx/-march=native, or define "
    "EIGEN_MAX_STATIC_ALIGN_BYTES=16")
  string(JOIN "" message_with_fix ${message_with_fix})
  set_tests_properties(package.rejects_avx PROPERTIES PASS_REGULAR_EXPRESSION "${message_with_fix}")
  kelna_add_package_test(package.avx_with_sse_layout ${kelna_consumer_dir}
    EXTRA_CXX_FLAGS "-mavx -DEIGEN_MAX_STATIC_ALIGN_BYTES=16"
    RUN ${CMAKE_CURRENT_BINARY_DIR}/package.avx_with_sse_layout/consumer)
  set_tests_properties(package.avx_with_sse_layout PROPERTIES PASS_REGULAR_EXPRESSION
    "kelna consumer: ok|this CPU has none: not run")
endif()

# The examples are a consumer project of their own; their CTest checks their output.
kelna_add_package_test(package.examples ${PROJECT_SOURCE_DIR}/examples
  RUN ${CMAKE_CTEST_COMMAND} --test-dir ${CMAKE_CURRENT_BINARY_DIR}/package.examples
      --output-on-failure --no-tests=error)

# The one-line pkg-config route of the README.
find_program(KELNA_PKG_CONFIG pkg-config)
if(KELNA_PKG_CONFIG)
  set(compile_line "\"$0\" -std=c++17 -o consumer_pc \"$1\" $(pkg-config --cflags --libs kelna)"
    " -Wl,-rpath,$(pkg-config --variable=libdir kelna)"
    " ${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
  string(JOIN "" compile_line ${compile_line})
  add_test(NAME package.pkg_config COMMAND sh -c "${compile_line} && ./consumer_pc"
    ${CMAKE_CXX_COMPILER} ${kelna_consumer_dir}/main.cpp)
  set_tests_properties(package.pkg_config PROPERTIES
    ENVIRONMENT PKG_CONFIG_PATH=${kelna_test_prefix}/${CMAKE_INSTALL_LIBDIR}/pkgconfig
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PASS_REGULAR_EXPRESSION "kelna consumer: ok"
    FIXTURES_REQUIRED kelna_installed LABELS package)
endif()
