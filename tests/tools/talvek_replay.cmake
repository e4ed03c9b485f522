# The whole program records a walked game and replays it: run A records with the
# walk pad, run B plays the recording back with no pad, and both must log the same
# world hashes and player positions; run C pauses with the pause pad and must hold
# world 0 at one tick.
# cmake -DTALVEK=program -DDATA=data_dir -DDIR=record_dir_name -P talvek_replay.cmake
set(ENV{SDL_VIDEODRIVER} offscreen)
set(ENV{LIBGL_ALWAYS_SOFTWARE} 1)
file(REMOVE_RECURSE "${DATA}/Saves/${DIR}")
set(common -fixedframetime 0.0333334 -quitafterframes 400 -cfg autoStartGame=true
    -script Demo/play.lua)

# Runs the program; `out` gets its lines, and it must exit 0 with no error logged
# and no memory left behind.
function(run_talvek out)
  execute_process(COMMAND "${TALVEK}" ${ARGN} WORKING_DIRECTORY "${DATA}"
                  OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr RESULT_VARIABLE rc)
  set(text "${stdout}${stderr}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "talvek ${ARGN} exited ${rc}:\n${text}")
  endif()
  foreach(bad "ERROR" "Memory category")
    string(FIND "${text}" "${bad}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "talvek ${ARGN} logged \"${bad}\":\n${text}")
    endif()
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The lines a replay must repeat: spawns, states, positions and world hashes.
function(game_lines text out)
  string(REPLACE "\n" ";" lines "${text}")
  set(kept "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^(player [0-9]+ spawned|app state|tick [0-9]+ player|world 0 tick)")
      string(APPEND kept "${line}\n")
    endif()
  endforeach()
  set(${out} "${kept}" PARENT_SCOPE)
endfunction()

function(require text what)
  string(FIND "${text}" "${what}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "\"${what}\" missing from:\n${text}")
  endif()
endfunction()

run_talvek(a ${common} -cfg record.mode=RM_Record -cfg "record.directory='${DIR}'"
           -virtualpad Demo/walk.pad)
game_lines("${a}" a_lines)
require("${a}" "Game: !201 Level loaded.")
# At the level's player start, on the ground.
require("${a_lines}" "player 0 spawned at 140 2 120\napp state 2 -> 3\n")
require("${a_lines}" "app state 1 -> 2\n")
require("${a_lines}" "world 0 tick 300 hash ")
require("${a_lines}" "app state 3 -> 1\n")
string(REGEX MATCHALL "world 0 tick [0-9]+ hash" hashes "${a_lines}")
list(LENGTH hashes count)
if(NOT count EQUAL 10)
  message(FATAL_ERROR "expected 10 world hashes up to tick 300, got ${count}:\n${a_lines}")
endif()
# The stick walks the player along +x first, then along -z.
string(REGEX MATCH "tick 30 player ([-0-9.]+) [-0-9.]+ ([-0-9.]+)" _ "${a_lines}")
set(x30 ${CMAKE_MATCH_1})
set(z30 ${CMAKE_MATCH_2})
string(REGEX MATCH "tick 120 player ([-0-9.]+) [-0-9.]+ ([-0-9.]+)" _ "${a_lines}")
set(x120 ${CMAKE_MATCH_1})
set(z120 ${CMAKE_MATCH_2})
string(REGEX MATCH "tick 240 player ([-0-9.]+) [-0-9.]+ ([-0-9.]+)" _ "${a_lines}")
set(x240 ${CMAKE_MATCH_1})
set(z240 ${CMAKE_MATCH_2})
if(NOT x120 GREATER x30 OR NOT z120 EQUAL z30 OR NOT z240 LESS z120)
  message(FATAL_ERROR "the player did not walk +x then -z:\n${a_lines}")
endif()

run_talvek(b ${common} -cfg record.mode=RM_Playback -cfg "record.directory='${DIR}'")
game_lines("${b}" b_lines)
if(NOT a_lines STREQUAL b_lines)
  message(FATAL_ERROR "the replay differs:\n--- recorded\n${a_lines}\n--- replayed\n${b_lines}")
endif()

run_talvek(c ${common} -virtualpad Demo/pause.pad)
if(NOT c MATCHES "game paused at tick ([0-9]+)\n")
  message(FATAL_ERROR "no pause:\n${c}")
endif()
set(paused ${CMAKE_MATCH_1})
require("${c}" "game resumed at tick ${paused}\n")
require("${c}" "app state 3 -> 1\n")
file(REMOVE_RECURSE "${DATA}/Saves/${DIR}")
message(STATUS "replayed ${count} world hashes alike; paused and resumed at tick ${paused}")
