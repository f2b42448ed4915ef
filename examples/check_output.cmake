# cmake -DPROGRAM=<exe> [-DINPUT=<file>] [-DARGS=<arguments>] [-DREQUIRES=<files>]
#       [-DSETUP=<command>] [-DEXIT=<code>|killed] [-DCPU_SECONDS=<s>] [-DMATCH=<regexes>]
#       [-DCHECK=<regex with one capture> [-DABOVE=<a>] -DBELOW=<b>]
#       [-DAGAIN=<arguments> -DSAME=<regex with one capture>] [-DFILE=<f> -DFILE_MATCH=<regexes>]
#       -P check_output.cmake
# Runs an example (with INPUT, then ARGS, as its arguments), shows its output, and fails unless
# it exits with EXIT (0 unless given; "killed": by a signal) and its output (standard output and
# error together) matches every regex of MATCH; with CHECK, unless the captured number is below
# BELOW (and above ABOVE). Without the INPUT file or one of REQUIRES it prints "skipped: ..." and
# does not run. SETUP runs first (it makes inputs) and must succeed. CPU_SECONDS limits the
# program's processor time, after which the system kills it. AGAIN then runs PROGRAM with those
# arguments, whose number captured by SAME must equal CHECK's to 1e-5 of its size. FILE_MATCH
# are regexes that the file FILE must match after the runs. Lists use ';' as usual (pass it as
# $<SEMICOLON> in add_test). EMULATOR (a cross build's) runs PROGRAM and SETUP's program.
foreach(file IN LISTS INPUT REQUIRES)
  if(NOT EXISTS "${file}")
    message("skipped: ${file} is absent (the benchmark data sits beside the repository)")
    return()
  endif()
endforeach()
if(SETUP)
  execute_process(COMMAND ${EMULATOR} ${SETUP} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "'${SETUP}' exited with ${rc}")
  endif()
endif()
set(command ${EMULATOR} ${PROGRAM} ${INPUT} ${ARGS})
if(CPU_SECONDS)
  # exec: the shell gives its process, limit included, to the program.
  set(command sh -c "ulimit -c 0 && ulimit -t ${CPU_SECONDS} && exec \"$0\" \"$@\"" ${command})
endif()
execute_process(COMMAND ${command} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message("${out}${err}")
if(NOT DEFINED EXIT)
  set(EXIT 0)
endif()
if(EXIT STREQUAL "killed")
  # A program killed by a signal gives the signal's name, or 128 + its number through a shell.
  if(rc MATCHES "^[0-9]+$" AND rc LESS 128)
    message(FATAL_ERROR "${PROGRAM} exited with ${rc}, not killed by a signal")
  endif()
elseif(NOT rc STREQUAL EXIT)
  message(FATAL_ERROR "${PROGRAM} exited with ${rc}, not ${EXIT}")
endif()
foreach(regex IN LISTS MATCH)
  if(NOT "${out}${err}" MATCHES "${regex}")
    message(FATAL_ERROR "no line of the output matches '${regex}'")
  endif()
endforeach()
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
if(AGAIN)
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${AGAIN} OUTPUT_VARIABLE again ERROR_VARIABLE err
    RESULT_VARIABLE rc)
  message("${again}${err}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${AGAIN} exited with ${rc}")
  endif()
  if(NOT again MATCHES "${SAME}")
    message(FATAL_ERROR "no line of the second output matches '${SAME}'")
  endif()
  # CMake's math() has no floating point: compare in the shell's awk.
  execute_process(COMMAND awk "BEGIN { d = ${CMAKE_MATCH_1} - ${value}; if (d < 0) d = -d;
    a = ${value} < 0 ? -${value} : ${value}; exit !(d <= 1e-5 * a) }" RESULT_VARIABLE same)
  if(NOT same EQUAL 0)
    message(FATAL_ERROR "the second run gives ${CMAKE_MATCH_1}, the first ${value}")
  endif()
endif()
foreach(regex IN LISTS FILE_MATCH)
  file(READ "${FILE}" text)
  if(NOT text MATCHES "${regex}")
    message(FATAL_ERROR "${FILE} does not match '${regex}'")
  endif()
endforeach()
