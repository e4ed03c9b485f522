# Runs syncdemo twice with the same arguments and fails unless both runs print
# the same bytes, nothing reaches the log, and the output matches the golden file.
# cmake -DSYNCDEMO=... -DARGS=--peers,3,--full -DGOLDEN=file.txt -P syncdemo_golden.cmake
string(REPLACE "," ";" ARGS "${ARGS}")
foreach(run 1 2)
  execute_process(COMMAND ${SYNCDEMO} ${ARGS} OUTPUT_VARIABLE out_${run} ERROR_VARIABLE err
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "syncdemo ${ARGS} exited ${rc}: ${err}")
  endif()
  if(NOT err STREQUAL "")
    message(FATAL_ERROR "syncdemo ${ARGS} logged: ${err}")
  endif()
endforeach()
if(NOT out_1 STREQUAL out_2)
  message(FATAL_ERROR "a rerun printed other words:\n--- first\n${out_1}\n--- second\n${out_2}")
endif()
file(READ ${GOLDEN} golden)
if(NOT out_1 STREQUAL golden)
  message(FATAL_ERROR "syncdemo ${ARGS} differs from ${GOLDEN}:\n--- got\n${out_1}\n--- golden\n${golden}")
endif()
