# cmake -DPROGRAM=<exe> [-DINPUT=<file>] [-DCHECK=<regex with one capture> [-DABOVE=<a>] -DBELOW=<b>]
#       -P check_output.cmake
# Runs an example (with INPUT as its argument), shows its output, and fails unless it exits with 0
# and, with CHECK, unless the captured number is below the bound (and above ABOVE). Without the
# INPUT file it prints "skipped: ..." and does not run.
if(DEFINED INPUT AND NOT EXISTS "${INPUT}")
  message("skipped: ${INPUT} is absent (the benchmark data sits beside the repository)")
  return()
endif()
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${INPUT} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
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
  if(DEFINED ABOVE AND NOT value GREATER ABOVE)
    message(FATAL_ERROR "'${CMAKE_MATCH_0}': ${value} is not above ${ABOVE}")
  endif()
endif()
