# cmake -DAUDIOTOOL=path -DSOURCE=Voice_enUS.voicetext -DOUT=dir -P voicebank_check.cmake
# The demo's English bank: every wave as long as its line says, whatever espeak-ng
# gives; DEMO_CENSORED's markers at 0.40 and 0.80 s (200 and 400 in 2 ms units);
# bad sources refused with the line named.
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${AUDIOTOOL} voicebank ${SOURCE} -o ${OUT}
                OUTPUT_VARIABLE said RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT said STREQUAL "voice bank Voice_enUS: 12 lines, 2 markers\n")
  message(FATAL_ERROR "voicebank: ${rc} ${said} ${err}")
endif()
file(READ ${OUT}/Unmunged/Audio/SoundBanks/Voice_enUS/enUS_Streaming_Win.WvDta data)
file(READ ${OUT}/Unmunged/Audio/SoundBanks/Voice_enUS/enUS_Streaming_Win.WvCue cues)
if(NOT data MATCHES "WavNames = \\[ DEMO_GREET, DEMO_FAREWELL, DEMO_WARNING, DEMO_CENSORED,"
   OR NOT data MATCHES "WavLengths = \\[ 1.5, 1.4, 1.6, 1.2,")
  message(FATAL_ERROR "wave data: ${data}")
endif()
if(NOT cues MATCHES "CueIndices = \\[ 0, 0, 0, 2, 32, 32,"
   OR NOT cues MATCHES "CuePoints = \\[ 200, 400 \\]")
  message(FATAL_ERROR "markers: ${cues}")
endif()
execute_process(COMMAND ${AUDIOTOOL} dump ${OUT}/Win/Audio/Voice_enUS/enUS_Streaming.fsb
                OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
# 1.5 s at 48 kHz is 72,000 frames; 1.2 s 57,600.
if(NOT rc EQUAL 0 OR NOT dump MATCHES "72000" OR NOT dump MATCHES "57600")
  message(FATAL_ERROR "bank: ${dump}")
endif()
foreach(bad "DEMO_A - \"no duration\"|no duration" "DEMO_A 1.0 0.2 \"one marker\"|has no pair"
            "DEMO_A 1.0 0.2-1.5 \"past the end\"|within the duration")
  string(REPLACE "|" ";" parts "${bad}")
  list(GET parts 0 line)
  list(GET parts 1 expected)
  file(WRITE ${OUT}/Bad_enUS.voicetext "${line}\n")
  execute_process(COMMAND ${AUDIOTOOL} voicebank ${OUT}/Bad_enUS.voicetext -o ${OUT}/bad
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(rc EQUAL 0 OR NOT err MATCHES "line 1 \\(DEMO_A\\)" OR NOT err MATCHES "${expected}")
    message(FATAL_ERROR "'${line}': ${rc} ${err}")
  endif()
endforeach()
