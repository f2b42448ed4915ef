# cmake -P check.cmake, run in the parent's build folder: runs the consumer, then installs the
# parent and fails if kelna put anything into its prefix.
execute_process(COMMAND ${EMULATOR} ./consumer COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE install)
execute_process(COMMAND ${CMAKE_COMMAND} --install . --prefix install COMMAND_ERROR_IS_FATAL ANY)
file(GLOB_RECURSE installed LIST_DIRECTORIES false install/*)
if(installed)
  message(FATAL_ERROR "a subproject installed files into its parent's prefix: ${installed}")
endif()
