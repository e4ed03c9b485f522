# The front end through the whole program (Demo/frontend_demo.lua): the movie's
# state goes 0, 2 after hosting a local game, 4 in the lobby; the launched game
# closes the movie; back in the front end the first frame clears the primary
# player and the state is 0 again. The lines must come in this order.
# cmake -DTALVEK=program -DDATA=data_dir -P talvek_frontend.cmake
set(ENV{SDL_VIDEODRIVER} offscreen)
set(ENV{LIBGL_ALWAYS_SOFTWARE} 1)
execute_process(COMMAND "${TALVEK}" -fixedframetime 0.0333334 -quitafterframes 120
                        -cfg autoStartGame=false -script Demo/frontend_demo.lua
                WORKING_DIRECTORY "${DATA}" OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr
                RESULT_VARIABLE rc)
set(text "${stdout}${stderr}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "talvek exited ${rc}:\n${text}")
endif()
foreach(bad "Memory category" "ERROR Game" "ERROR Lua" "not built yet: frontend")
  string(FIND "${text}" "${bad}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "talvek logged \"${bad}\":\n${text}")
  endif()
endforeach()
set(expected
    "front end shown: primary player cleared"
    "set g_iState = 0"
    "HostGame(kHT_None) answers true"
    "FindGames while hosting answers false"
    "set g_iState = 2"
    "set g_iState = 4"
    "set g_iPlayerCount = 1"
    "set g_aClassTypes[0] = 1"
    "front end closed"
    "LaunchGame answers true"
    "app state 3 -> 1"
    "front end shown: primary player cleared"
    "set g_iState = 0"
    "Closed after 120 frames")
set(rest "${text}")
foreach(line IN LISTS expected)
  string(FIND "${rest}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "\"${line}\" missing (or out of order) in:\n${text}")
  endif()
  string(LENGTH "${line}" length)
  math(EXPR at "${at} + ${length}")
  string(SUBSTRING "${rest}" ${at} -1 rest)
endforeach()
message(STATUS "the front end hosted, showed its lobby, launched and came back")
