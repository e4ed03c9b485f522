# cmake -DAUDIODEMO=path -DAUDIOTOOL=path -DSCENES=dir -DOUT=dir -P level_check.cmake
# Renders pan.scene and front.scene and checks their levels over 0.5-1.5 s.
find_program(SOX sox REQUIRED)
function(render scene)
  execute_process(COMMAND ${AUDIODEMO} scene ${SCENES}/${scene}.scene --out ${OUT}/${scene}.wav
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "audiodemo ${scene}: ${err}")
  endif()
  execute_process(COMMAND ${AUDIOTOOL} stat ${OUT}/${scene}.wav --from 0.5 --to 1.5
                  RESULT_VARIABLE rc OUTPUT_VARIABLE stat)
  if(NOT stat MATCHES "^left rms ([0-9.]+) right rms ([0-9.]+)")
    message(FATAL_ERROR "audiotool stat ${scene}: ${stat}")
  endif()
  set(left ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(right ${CMAKE_MATCH_2} PARENT_SCOPE)
endfunction()
function(within value want name)
  math(EXPR lo "${want} * 99 / 100")
  math(EXPR hi "${want} * 101 / 100")
  # In millionths, as integers.
  string(REGEX REPLACE "^0\\.([0-9]+)$" "\\1" digits "${value}")
  string(SUBSTRING "${digits}000000" 0 6 digits)
  math(EXPR v "1${digits} - 1000000")
  if(v LESS lo OR v GREATER hi)
    message(FATAL_ERROR "${name}: ${value}, wanted ${want} millionths within 1 %")
  endif()
endfunction()

render(pan)
message(STATUS "pan: left ${left} right ${right}")
if(NOT left MATCHES "^0\\.000[0-9]+$")
  message(FATAL_ERROR "pan: left ${left}, wanted below 0.001")
endif()
within(${right} 35355 "pan right")
# sox over the same second of the right channel.
execute_process(COMMAND ${SOX} ${OUT}/pan.wav -n trim 0.5 1 remix 2 stat ERROR_VARIABLE soxstat)
string(REGEX MATCH "RMS     amplitude: +([0-9.]+)" _ "${soxstat}")
within(${CMAKE_MATCH_1} 35355 "pan right by sox")

render(front)
message(STATUS "front: left ${left} right ${right}")
within(${left} 25000 "front left")
within(${right} 25000 "front right")
