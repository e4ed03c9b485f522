# Runs a command and fails unless its standard output is the golden file's bytes.
# cmake -DCOMMAND=a,b,c -DGOLDEN=file [-DSEP=|] -P golden_compare.cmake
# SEP separates the command's words instead of "," (for arguments holding commas).
if(NOT DEFINED SEP)
  set(SEP ",")
endif()
string(REPLACE "${SEP}" ";" COMMAND "${COMMAND}")
execute_process(COMMAND ${COMMAND} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${COMMAND} exited ${rc}: ${err}")
endif()
file(READ "${GOLDEN}" expected)
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "output differs from ${GOLDEN}:\n--- got\n${out}\n--- expected\n${expected}")
endif()
