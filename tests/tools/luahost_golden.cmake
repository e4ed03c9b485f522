# Runs a command and compares its standard output, from the second line on, with a
# golden file; the first line (the count of functions still waiting for their
# module) changes as modules land. Standard error must hold no ERROR.
# cmake -DCOMMAND="a;b;c" -DGOLDEN=file -P golden_compare.cmake
execute_process(COMMAND ${COMMAND} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "exited ${rc}:\n${err}")
endif()
if(err MATCHES "ERROR|luahost:")
  message(FATAL_ERROR "reported:\n${err}")
endif()
string(FIND "${out}" "\n" firstEnd)
math(EXPR restStart "${firstEnd} + 1")
string(SUBSTRING "${out}" ${restStart} -1 rest)
file(READ ${GOLDEN} golden)
if(NOT rest STREQUAL golden)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/golden_actual.txt "${rest}")
  message(FATAL_ERROR "output differs from ${GOLDEN}; got (also in golden_actual.txt):\n${rest}")
endif()
