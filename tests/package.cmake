# kelna as its users meet it: installed into a scratch prefix (moved after installing), then used
# from there by small projects through find_package and through pkg-config; and built from source
# inside another project through add_subdirectory.
set(kelna_test_prefix ${PROJECT_BINARY_DIR}/test-install)
set(kelna_consumer_dir ${CMAKE_CURRENT_SOURCE_DIR}/consumer)

# In a cross build the projects are built with the same toolchain (and the variables it reads)
# and their programs run through its emulator.
if(CMAKE_CROSSCOMPILING)
  set(kelna_cross_options -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_FIND_ROOT_PATH=${kelna_test_prefix})
  foreach(var IN LISTS CMAKE_TRY_COMPILE_PLATFORM_VARIABLES)
    list(APPEND kelna_cross_options -D${var}=${${var}})
  endforeach()
endif()
set(kelna_emulator ${CMAKE_CROSSCOMPILING_EMULATOR})

# Configures, builds and runs the project in source_dir against the test install (FROM_SOURCE:
# without it), with the library's compiler, build type and global flags (so sanitizer builds
# link) plus EXTRA_CXX_FLAGS; OPTIONS are further -D options of its configuration, RUN is the
# command to run in its build folder.
function(kelna_add_package_test name source_dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "FROM_SOURCE" "EXTRA_CXX_FLAGS" "OPTIONS;RUN")
  set(binary_dir ${CMAKE_CURRENT_BINARY_DIR}/${name})
  string(STRIP "${CMAKE_CXX_FLAGS} ${arg_EXTRA_CXX_FLAGS}" cxx_flags)
  add_test(NAME ${name} COMMAND ${CMAKE_CTEST_COMMAND}
    --build-and-test ${source_dir} ${binary_dir}
    --build-generator ${CMAKE_GENERATOR}
    --build-makeprogram ${CMAKE_MAKE_PROGRAM}
    --build-options -DCMAKE_PREFIX_PATH=${kelna_test_prefix}
                    -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
                    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
                    "-DCMAKE_CXX_FLAGS=${cxx_flags}"
                    "-DCMAKE_EXE_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
                    "-DCMAKE_SHARED_LINKER_FLAGS=${CMAKE_SHARED_LINKER_FLAGS}"
                    ${kelna_cross_options} ${arg_OPTIONS}
    --test-command ${arg_RUN})
  set_tests_properties(${name} PROPERTIES LABELS package)
  if(NOT arg_FROM_SOURCE)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED kelna_installed)
  endif()
endfunction()

# A parent project that vendors kelna gets the library and nothing else: no tests, no Python
# module, nothing installed. On x86 it compiles everything with AVX, as its own choice.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i[3-6]86)$")
  set(parent_options -DPARENT_OPTIONS=-mavx)
endif()
kelna_add_package_test(package.add_subdirectory ${CMAKE_CURRENT_SOURCE_DIR}/subproject FROM_SOURCE
  OPTIONS -DKELNA_SOURCE_DIR=${PROJECT_SOURCE_DIR} ${parent_options}
  RUN ${CMAKE_COMMAND} "-DEMULATOR=${kelna_emulator}" -P ${CMAKE_CURRENT_SOURCE_DIR}/subproject/check.cmake)
set_tests_properties(package.add_subdirectory PROPERTIES
  PASS_REGULAR_EXPRESSION "kelna consumer: ok|this CPU has none: not run")

if(NOT KELNA_INSTALL)
  return()
endif()

add_test(NAME package.install COMMAND ${CMAKE_COMMAND}
  -DBUILD_DIR=${PROJECT_BINARY_DIR} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DPREFIX=${kelna_test_prefix}
  -DLIBDIR=${CMAKE_INSTALL_LIBDIR} -DINCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}
  -DDOCDIR=${CMAKE_INSTALL_DOCDIR}
  -DVERSION=${PROJECT_VERSION} -DSOVERSION=${PROJECT_VERSION_MAJOR} -DREADELF=${CMAKE_READELF}
  -P ${kelna_consumer_dir}/install.cmake)
set_tests_properties(package.install PROPERTIES FIXTURES_SETUP kelna_installed LABELS package)

kelna_add_package_test(package.find_package ${kelna_consumer_dir}
  RUN ${kelna_emulator} ${CMAKE_CURRENT_BINARY_DIR}/package.find_package/consumer)
set_tests_properties(package.find_package PROPERTIES PASS_REGULAR_EXPRESSION "kelna consumer: ok")

get_target_property(kelna_eigen_includes Eigen3::Eigen INTERFACE_INCLUDE_DIRECTORIES)
list(JOIN kelna_eigen_includes "|" kelna_eigen_includes)
set(kelna_installed_includes
  "${kelna_test_prefix}/${CMAKE_INSTALL_INCLUDEDIR}|${kelna_eigen_includes}")

# The kelna/abi.hpp of a build with the other alignment (see below), in dir/kelna; symbol_var is
# set to the symbol it refers to.
function(kelna_other_build_headers dir symbol_var)
  if(KELNA_EIGEN_MAX_STATIC_ALIGN_BYTES EQUAL 16)
    set(KELNA_EIGEN_MAX_STATIC_ALIGN_BYTES 32)
  else()
    set(KELNA_EIGEN_MAX_STATIC_ALIGN_BYTES 16)
  endif()
  kelna_abi_fix(KELNA_ABI_FIX ${KELNA_EIGEN_MAX_STATIC_ALIGN_BYTES})
  set(KELNA_ABI_SYMBOL
    kelna_abi_${PROJECT_VERSION_MAJOR}_eigen_align_${KELNA_EIGEN_MAX_STATIC_ALIGN_BYTES})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/abi.hpp.in ${dir}/kelna/abi.hpp @ONLY)
  set(${symbol_var} ${KELNA_ABI_SYMBOL} PARENT_SCOPE)
endfunction()

# The Eigen layout guard: a caller compiled with SIMD flags that give Eigen another alignment must
# not build, and must be told the fix; the fix itself (those flags, with kelna's alignment
# defined) must build and agree. AVX raises the portable build's 16 to 32; a -march=native
# build's 32 or 64 falls back to 16 without AVX.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i[3-6]86)$")
  set(bytes ${KELNA_EIGEN_MAX_STATIC_ALIGN_BYTES})
  if(bytes EQUAL 16)
    set(other_alignment_flags -mavx)
    set(fix "build without -mavx/-march=native, or define EIGEN_MAX_STATIC_ALIGN_BYTES=16")
  elseif(bytes GREATER 16)
    set(other_alignment_flags -mno-avx)
    set(fix "Compile with the SIMD flags kelna was built with [^\n]*, or define "
      "EIGEN_MAX_STATIC_ALIGN_BYTES=${bytes}")
  endif()
endif()
if(DEFINED other_alignment_flags)
  kelna_add_package_test(package.rejects_other_alignment ${kelna_consumer_dir}
    EXTRA_CXX_FLAGS ${other_alignment_flags} RUN ${CMAKE_COMMAND} -E false)
  string(JOIN "" message_with_fix "static assertion failed: kelna was built with "
    "EIGEN_MAX_STATIC_ALIGN_BYTES=${bytes}[^\n]*" ${fix})
  set_tests_properties(package.rejects_other_alignment PROPERTIES
    PASS_REGULAR_EXPRESSION "${message_with_fix}")
  kelna_add_package_test(package.other_flags_with_kelna_alignment ${kelna_consumer_dir}
    EXTRA_CXX_FLAGS "${other_alignment_flags} -DEIGEN_MAX_STATIC_ALIGN_BYTES=${bytes}"
    RUN ${kelna_emulator} ${CMAKE_CURRENT_BINARY_DIR}/package.other_flags_with_kelna_alignment/consumer)
  set_tests_properties(package.other_flags_with_kelna_alignment PROPERTIES
    PASS_REGULAR_EXPRESSION "kelna consumer: ok|this CPU has none: not run")

  # The headers of the other build (its abi.hpp in front of the installed headers), compiled for
  # its alignment, against this build's library: the other build's symbol is missing.
  kelna_other_build_headers(${CMAKE_CURRENT_BINARY_DIR}/other-build/include other_symbol)
  string(STRIP "${CMAKE_CXX_FLAGS} ${other_alignment_flags} -std=c++17" other_build_flags)
  add_test(NAME package.rejects_library_of_other_build COMMAND ${CMAKE_COMMAND}
    -DCOMPILER=${CMAKE_CXX_COMPILER} "-DFLAGS=${other_build_flags}"
    "-DLINK_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
    "-DINCLUDES=${CMAKE_CURRENT_BINARY_DIR}/other-build/include|${kelna_installed_includes}"
    -DSOURCE=${kelna_consumer_dir}/main.cpp -DLIBDIR=${kelna_test_prefix}/${CMAKE_INSTALL_LIBDIR}
    -DSYMBOL=${other_symbol} -P ${kelna_consumer_dir}/other_build.cmake)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/package.rejects_library_of_other_build)
  set_tests_properties(package.rejects_library_of_other_build PROPERTIES
    FIXTURES_REQUIRED kelna_installed
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/package.rejects_library_of_other_build)

  # Their messages depend on the build's alignment, so the native build runs them too.
  set_tests_properties(package.rejects_other_alignment package.other_flags_with_kelna_alignment
    package.rejects_library_of_other_build PROPERTIES LABELS abi)
endif()

# A caller compiled as C++11 or C++14 is told first that kelna needs C++17.
foreach(standard IN ITEMS 11 14)
  add_test(NAME package.rejects_cxx${standard} COMMAND ${CMAKE_COMMAND}
    -DCOMPILER=${CMAKE_CXX_COMPILER} "-DFLAGS=${CMAKE_CXX_FLAGS} -std=c++${standard}"
    "-DINCLUDES=${kelna_installed_includes}"
    -DSOURCE=${kelna_consumer_dir}/main.cpp "-DFIRST_ERROR=kelna needs C\\+\\+17"
    -P ${kelna_consumer_dir}/expect_first_error.cmake)
  set_tests_properties(package.rejects_cxx${standard} PROPERTIES
    FIXTURES_REQUIRED kelna_installed LABELS package)
endforeach()

# A caller whose Eigen stores matrices row-major, or does not align or vectorise them, is told
# which macro differs from the library's, the value it saw, and the fix.
set(macros EIGEN_DEFAULT_TO_ROW_MAJOR)
foreach(macro IN ITEMS EIGEN_DONT_ALIGN EIGEN_DONT_VECTORIZE)
  if(NOT KELNA_${macro})
    list(APPEND macros ${macro})
  endif()
endforeach()
foreach(macro IN LISTS macros)
  set(seen_and_fix "(Eigen::RowMajor|\\(as '1'\\)).*Remove -D${macro} for every file that includes")
  add_test(NAME package.rejects_${macro} COMMAND ${CMAKE_COMMAND}
    -DCOMPILER=${CMAKE_CXX_COMPILER} "-DFLAGS=${CMAKE_CXX_FLAGS} -std=c++17 -D${macro}"
    "-DINCLUDES=${kelna_installed_includes}" -DSOURCE=${kelna_consumer_dir}/main.cpp
    "-DFIRST_ERROR=kelna .*${seen_and_fix} kelna"
    -P ${kelna_consumer_dir}/expect_first_error.cmake)
  set_tests_properties(package.rejects_${macro} PROPERTIES
    FIXTURES_REQUIRED kelna_installed LABELS package)
endforeach()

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
  list(JOIN kelna_emulator " " emulator_line)
  add_test(NAME package.pkg_config COMMAND sh -c "${compile_line} && ${emulator_line} ./consumer_pc"
    ${CMAKE_CXX_COMPILER} ${kelna_consumer_dir}/main.cpp)
  set_tests_properties(package.pkg_config PROPERTIES
    ENVIRONMENT PKG_CONFIG_PATH=${kelna_test_prefix}/${CMAKE_INSTALL_LIBDIR}/pkgconfig
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PASS_REGULAR_EXPRESSION "kelna consumer: ok"
    FIXTURES_REQUIRED kelna_installed LABELS package)
endif()
