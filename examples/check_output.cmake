# cmake -DPROGRAM=<exe> [-DCHECK=<regex with one capture> -DBELOW=<bound>] -P check_output.cmake
# Runs an example, shows its output, and fails unless it exits with 0 and, with CHECK, unless the
# captured number is below the bound.
execute_process(COMMAND ${PROGRAM} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message("${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${rc}")
endif()
if(CHECK)
  if(NOT out MATCHES "${CHECK}")
    message(FATAL_ERROR "no line of the output matches '${CHECK}'")
  endif()
  set(value "${CMAKE_MATCH_1}")
  if(NOT value LESS BELOW)
    message(FATAL_ERROR "'${CMAKE_MATCH_0}': ${value} is not below ${BELOW}")
  endif()
endif()
