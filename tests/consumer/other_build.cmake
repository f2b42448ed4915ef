# cmake -DCOMPILER=... -DFLAGS="..." -DLINK_FLAGS="..." -DINCLUDES="dir|dir..." -DSOURCE=...
#       -DLIBDIR=... -DSYMBOL=... -P other_build.cmake
# SOURCE, compiled with the headers of another build of kelna (INCLUDES, first), must not link
# against the library in LIBDIR, and once linked where SYMBOL exists it must not load where it
# does not. Both messages must name SYMBOL, the one the other build's headers refer to. Runs in
# the current folder.
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")
string(REPLACE "|" ";" includes "${INCLUDES}")
list(TRANSFORM includes PREPEND -I)
set(compile ${COMPILER} ${flags} ${includes} ${SOURCE} ${link_flags} -L${LIBDIR} -lkelna
  -Wl,-rpath,${LIBDIR})
set(names_symbol "undefined (reference to .|symbol: )${SYMBOL}")

execute_process(COMMAND ${compile} -o consumer_other_build
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "a program with the headers of another build linked against ${LIBDIR}")
endif()
if(NOT out MATCHES "${names_symbol}")
  message(FATAL_ERROR "the link failed without naming ${SYMBOL}:\n${out}")
endif()
string(REGEX MATCH "[^\n]*${names_symbol}[^\n]*" link_error "${out}")

# The load: the program is linked with a library that has SYMBOL (as the other build's
# libkelna would), then run where the library of that name lacks it (as this build's does).
foreach(variant IN ITEMS with without)
  set(define)
  if(variant STREQUAL "with")
    set(define -DKELNA_STUB_SYMBOL=${SYMBOL})
  endif()
  file(MAKE_DIRECTORY stub_${variant})
  file(WRITE stub_${variant}/stub.cpp "
    #ifdef KELNA_STUB_SYMBOL
    extern \"C\" __attribute__((visibility(\"default\"))) const char KELNA_STUB_SYMBOL[] =
        \"another build\";
    #endif
    extern \"C\" int kelna_stub() { return 0; }\n")
  execute_process(COMMAND ${COMPILER} ${flags} ${link_flags} ${define} -shared -fPIC
    -Wl,-soname,libkelna_stub.so -o stub_${variant}/libkelna_stub.so stub_${variant}/stub.cpp
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
get_filename_component(without_dir stub_without ABSOLUTE)
execute_process(COMMAND ${compile} -Lstub_with -lkelna_stub -Wl,-rpath,${without_dir}
  -o consumer_other_build COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ./consumer_other_build
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0 OR NOT out MATCHES "${names_symbol}")
  message(FATAL_ERROR "a program linked for another build was loaded without ${SYMBOL} "
    "(exit ${rc}):\n${out}")
endif()
string(REGEX MATCH "[^\n]*${names_symbol}[^\n]*" load_error "${out}")
message("link: ${link_error}\nload: ${load_error}")
