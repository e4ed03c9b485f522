# cmake -DAUDIODEMO=path -DAUDIOTOOL=path -DSCENES=dir -DOUT=dir -P occlusion_check.cmake
execute_process(COMMAND ${AUDIODEMO} scene ${SCENES}/occlusion.scene --out ${OUT}/occlusion.wav
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "audiodemo occlusion: ${err}")
endif()
# The band's left RMS in millionths.
function(band from to lo hi var)
  execute_process(COMMAND ${AUDIOTOOL} stat ${OUT}/occlusion.wav --from ${from} --to ${to}
                          --band ${lo} ${hi}
                  OUTPUT_VARIABLE stat)
  if(NOT stat MATCHES "^left rms ([0-9.]+)")
    message(FATAL_ERROR "audiotool stat: ${stat}")
  endif()
  string(REGEX REPLACE "^0\\.([0-9]+)$" "\\1" digits "${CMAKE_MATCH_1}")
  string(SUBSTRING "${digits}000000" 0 6 digits)
  math(EXPR v "1${digits} - 1000000")
  set(${var} ${v} PARENT_SCOPE)
endfunction()
band(0.1 0.9 4000 8000 nearHigh)
band(0.1 0.9 100 300 nearLow)
band(1.35 2.2 4000 8000 farHigh)
band(1.35 2.2 100 300 farLow)
# 20 dB is a factor of 10 in amplitude: farHigh/farLow * 10 <= nearHigh/nearLow.
math(EXPR lhs "${farHigh} * ${nearLow} * 10")
math(EXPR rhs "${nearHigh} * ${farLow}")
if(lhs GREATER rhs OR nearLow EQUAL 0 OR farLow EQUAL 0)
  message(FATAL_ERROR "near ${nearHigh}/${nearLow}, far ${farHigh}/${farLow}: not 20 dB apart")
endif()
