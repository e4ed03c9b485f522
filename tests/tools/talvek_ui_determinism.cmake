# The movies never feed the simulation: a walked game recorded twice, once with the
# user interface updating and once with its updates switched off
# (-cfg uiUpdates=false), logs the same world hashes tick for tick.
# cmake -DTALVEK=program -DDATA=data_dir -DDIR=record_dir_name -P talvek_ui_determinism.cmake
set(ENV{SDL_VIDEODRIVER} offscreen)
set(ENV{LIBGL_ALWAYS_SOFTWARE} 1)
set(common -fixedframetime 0.0333334 -quitafterframes 400 -cfg autoStartGame=true
    -script Demo/play.lua -virtualpad Demo/walk.pad -cfg record.mode=RM_Record)

function(world_hashes out)
  file(REMOVE_RECURSE "${DATA}/Saves/${DIR}")
  execute_process(COMMAND "${TALVEK}" ${common} -cfg "record.directory='${DIR}'" ${ARGN}
                  WORKING_DIRECTORY "${DATA}" OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr
                  RESULT_VARIABLE rc)
  file(REMOVE_RECURSE "${DATA}/Saves/${DIR}")
  set(text "${stdout}${stderr}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "talvek ${ARGN} exited ${rc}:\n${text}")
  endif()
  string(REGEX MATCHALL "world 0 tick [0-9]+ hash [0-9a-f]+" hashes "${text}")
  list(LENGTH hashes count)
  if(count LESS 10)
    message(FATAL_ERROR "talvek ${ARGN}: ${count} world hashes, 10 wanted:\n${text}")
  endif()
  set(${out} "${hashes}" PARENT_SCOPE)
endfunction()

world_hashes(with)
world_hashes(without -cfg uiUpdates=false)
if(NOT with STREQUAL without)
  message(FATAL_ERROR "the world hashes differ:\n--- updating\n${with}\n--- switched off\n${without}")
endif()
message(STATUS "the same world hashes with and without the user interface's updates")
