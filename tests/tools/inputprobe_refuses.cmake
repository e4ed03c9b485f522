# inputprobe refuses each bad timeline whole: exit 2 and "FILE:LINE: reason".
# cmake -DPROBE=exe -DDIR=scratch -P inputprobe_refuses.cmake
set(cases
    "1 pad 8 button A down|:1: a pad above 7"
    "1 pad 0 button A down\n2 pad 0 axis leftx nan|:2: a value that is not finite"
    "1 pad 0 axis lefty 1.5|:1: a value outside -1 to 1"
    "1 pad 0 jump A down|:1: button or axis expected"
    "# fine\n\n3 key NoSuchKey down|:3: an unknown key"
    "x pad 0 button A down|:1: a frame number expected"
    "1 pad 0 button Z down|:1: an unknown button"
    "1 key A down hyper|:1: shift, ctrl or alt expected"
    "1 mouse 5 down|:1: a mouse button 0 to 4 expected"
    "1 pad 0 axis leftx inf|:1: a value that is not finite")
set(i 0)
foreach(case ${cases})
  string(FIND "${case}" "|" bar)
  string(SUBSTRING "${case}" 0 ${bar} text)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${case}" ${after} -1 expected)
  string(REPLACE "\\n" "\n" text "${text}")
  set(file ${DIR}/bad_timeline_${i}.txt)
  file(WRITE ${file} "${text}\n")
  execute_process(COMMAND ${PROBE} ${file} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 2)
    message(FATAL_ERROR "case ${i} (${text}): exit ${rc}, not 2:\n${err}")
  endif()
  string(FIND "${err}" "${file}${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "case ${i}: expected \"${file}${expected}\" in:\n${err}")
  endif()
  if(NOT out STREQUAL "")
    message(FATAL_ERROR "case ${i}: printed before refusing:\n${out}")
  endif()
  math(EXPR i "${i} + 1")
endforeach()
