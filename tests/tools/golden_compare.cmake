# Runs COMMAND (a ;-list) and fails unless its standard output equals the file
# GOLDEN byte for byte; the difference is printed.
execute_process(COMMAND ${COMMAND} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
file(READ ${GOLDEN} want)
if(NOT out STREQUAL want)
  message(FATAL_ERROR "output differs from ${GOLDEN}:\n--- got\n${out}--- wanted\n${want}")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "exit status ${rc}")
endif()
