# Saves and respawn through the whole program: run A walks and writes the auto
# save at tick 120; the file reads back as a game save holding the player's
# place; run B restores it at tick 10 and the new player stands at the same x
# and z; run C kills a player registered for respawn (back 60 steps later at
# its point) and then one set to reload on death (the fade after 2 s, the auto
# save restored on the step after its 4 s countdown).
# The runs write their saves into a folder of their own (a KQCONFIG reading the
# data and writing there), so other program tests may run beside them.
# cmake -DTALVEK=program -DSAVETOOL=tool -DDATA=data_dir -DWORK=scratch -P talvek_saves.cmake
set(ENV{SDL_VIDEODRIVER} offscreen)
set(ENV{LIBGL_ALWAYS_SOFTWARE} 1)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/write")
file(WRITE "${WORK}/KQCONFIG" "read_path_pc ${DATA}\nwrite_path_pc ${WORK}/write\n")
set(save "${WORK}/write/Saves/auto.sav.sav")
set(common -fixedframetime 0.0333334 -cfg autoStartGame=true -virtualpad "${DATA}/Demo/walk.pad")

function(run_talvek out)
  execute_process(COMMAND "${TALVEK}" ${ARGN} WORKING_DIRECTORY "${WORK}"
                  OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr RESULT_VARIABLE rc)
  set(text "${stdout}${stderr}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "talvek ${ARGN} exited ${rc}:\n${text}")
  endif()
  foreach(bad "ERROR Game" "ERROR Lua" "Memory category" "not built yet: game.")
    string(FIND "${text}" "${bad}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "talvek ${ARGN} logged \"${bad}\":\n${text}")
    endif()
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(require text pattern)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "\"${pattern}\" missing from:\n${text}")
  endif()
endfunction()

run_talvek(a ${common} -quitafterframes 220 -script "${DATA}/Demo/save_demo.lua")
# Captures are made here: a function's matches stay in its own scope.
function(capture text pattern out)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "\"${pattern}\" missing from:\n${text}")
  endif()
  set(${out} "${CMAKE_MATCH_1};${CMAKE_MATCH_2};${CMAKE_MATCH_3}" PARENT_SCOPE)
endfunction()

capture("${a}" "saved player at ([-0-9.]+) ([-0-9.]+) ([-0-9.]+)" saved)
list(GET saved 0 x)
list(GET saved 2 z)

execute_process(COMMAND "${SAVETOOL}" read "${save}" OUTPUT_VARIABLE tool RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "savetool read exited ${rc}:\n${tool}")
endif()
require("${tool}" "^magic KQSG version 11 length [0-9]+ status 0\nSaveGameData")
require("${tool}" "PlayerPosition=")

run_talvek(b ${common} -quitafterframes 100 -script "${DATA}/Demo/load_demo.lua")
require("${b}" "restored player at ${x} ([-0-9.]+) ${z}\n")

run_talvek(c ${common} -quitafterframes 400 -script "${DATA}/Demo/respawn_demo.lua")
capture("${c}" "killed at tick ([0-9]+)\n" killed)
capture("${c}" "respawned at tick ([0-9]+) at 150[.][0-9]+ [-0-9.]+ 110[.]000\n" back)
list(GET killed 0 killed)
list(GET back 0 back)
math(EXPR after "${back} - ${killed}")
if(after LESS 59 OR after GREATER 61)
  message(FATAL_ERROR "respawned ${after} steps after the death, not 60:\n${c}")
endif()
capture("${c}" "killed for a reload at tick ([0-9]+)\n" killed)
list(GET killed 0 killed)
require("${c}" "reload fade: dark after 2 s")
require("${c}" "player 0 restored at ")
capture("${c}" "reloaded at tick ([0-9]+) at " back)
list(GET back 0 back)
math(EXPR after "${back} - ${killed}")
# The countdown is 120 steps; the restore runs first in the next step, which the
# script sees the step after.
if(after LESS 121 OR after GREATER 123)
  message(FATAL_ERROR "reloaded ${after} steps after the death, not 121 to 123:\n${c}")
endif()
file(REMOVE_RECURSE "${WORK}")
message(STATUS "saved at ${x} ${z}, restored there; respawned and reloaded")
