# cmake -DVOICEDEMO=path -DOUT=dir -P bleep_check.cmake
# Over [0.45, 0.75] s DEMO_CENSORED's 980-1020 Hz band holds more than 90 % of
# the energy with the bleep on, less than 10 % with it off.
foreach(bleep on off)
  execute_process(COMMAND ${VOICEDEMO} say DEMO_CENSORED --bleep ${bleep} --span 0.45 0.75
                          --band 980 1020 --out ${OUT}/censored_${bleep}.wav
                  RESULT_VARIABLE rc OUTPUT_VARIABLE said ERROR_VARIABLE err)
  string(REGEX MATCH "s: ([0-9]+)\\.[0-9] % of the energy" _ "${said}")
  set(share ${CMAKE_MATCH_1})
  if(NOT rc EQUAL 0 OR share STREQUAL "")
    message(FATAL_ERROR "say --bleep ${bleep}: ${said}${err}")
  endif()
  message(STATUS "bleep ${bleep}: ${said}")
  if(bleep STREQUAL "on" AND share LESS 90)
    message(FATAL_ERROR "bleep on: only ${share} %")
  endif()
  if(bleep STREQUAL "off" AND share GREATER 9)
    message(FATAL_ERROR "bleep off: ${share} %")
  endif()
endforeach()
