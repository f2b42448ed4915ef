# cmake -DCOMPILER=... -DFLAGS="..." -DINCLUDES="dir|dir..." -DSOURCE=... -DFIRST_ERROR=<regex>
#       -P expect_first_error.cmake
# Compiles SOURCE (syntax only) and passes if the compiler fails and its first error matches
# FIRST_ERROR: the message a user sees at the top is the one that names the fix.
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
string(REPLACE "|" ";" includes "${INCLUDES}")
list(TRANSFORM includes PREPEND -I)
execute_process(COMMAND ${COMPILER} ${flags} ${includes} -fsyntax-only ${SOURCE}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(rc EQUAL 0)
  message(FATAL_ERROR "${SOURCE} compiled with ${FLAGS}, but should have been refused")
endif()
string(REGEX MATCH "[^\n]*error[^\n]*" first_error "${out}${err}")
if(NOT first_error MATCHES "${FIRST_ERROR}")
  message(FATAL_ERROR "the first error does not match '${FIRST_ERROR}':\n${out}${err}")
endif()
message("first error: ${first_error}")
