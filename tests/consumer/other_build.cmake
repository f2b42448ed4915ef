# cmake -DCOMPILER=... -DFLAGS="..." -DLINK_FLAGS="..." -DINCLUDES="dir|dir..." -DSOURCE=...
#       -DLIBDIR=... -DSYMBOL=... -P other_build.cmake
# SOURCE, compiled with the headers of another build of kelna (INCLUDES, first), must not link
# against the library in LIBDIR; linked with its undefined symbols let through, it must not
# load. Both messages must name SYMBOL, the one the other build's headers refer to.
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

execute_process(COMMAND ${compile} -Wl,--unresolved-symbols=ignore-all -o consumer_other_build
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ./consumer_other_build
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0 OR NOT out MATCHES "${names_symbol}")
  message(FATAL_ERROR "a program with the headers of another build was loaded with the library "
    "in ${LIBDIR} (exit ${rc}):\n${out}")
endif()
string(REGEX MATCH "[^\n]*${names_symbol}[^\n]*" load_error "${out}")
message("link: ${link_error}\nload: ${load_error}")
