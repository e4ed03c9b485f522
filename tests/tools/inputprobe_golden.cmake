# Runs inputprobe over a timeline and compares its standard output with a golden
# file; nothing may be reported on standard error.
# cmake -DPROBE=exe -DARGS="--keyboard;file" -DGOLDEN=file -P inputprobe_golden.cmake
execute_process(COMMAND ${PROBE} ${ARGS} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "exited ${rc}:\n${err}")
endif()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "reported:\n${err}")
endif()
file(READ ${GOLDEN} golden)
if(NOT out STREQUAL golden)
  get_filename_component(name ${GOLDEN} NAME)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}.actual "${out}")
  message(FATAL_ERROR "output differs from ${GOLDEN}; see ${name}.actual")
endif()
