# Every prop placed in the demo level shows in the program's picture: without any
# one of them (its line left out of the level's global objects) the picture differs.
# The props are the listing's "placed Prop_" lines, so a new one is checked too.
# cmake -DTALVEK=program -DLEVELTOOL=leveltool -DPNGCMP=pngcmp -DDATA=data_dir -DWORK=dir
#       -P talvek_props.cmake
set(ENV{SDL_VIDEODRIVER} offscreen)
set(ENV{LIBGL_ALWAYS_SOFTWARE} 1)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(level Worlds/Trelen)

function(shoot root name)
  execute_process(COMMAND "${TALVEK}" -fixedframetime 0.0333334 -quitafterframes 60
                          -screenshot "${WORK}/${name}.png"
                  WORKING_DIRECTORY "${root}" OUTPUT_VARIABLE out ERROR_VARIABLE err
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "talvek in ${root} exited ${rc}:\n${out}${err}")
  endif()
endfunction()

# Links every entry of DATA/<folder> but those matching `skip` into root/<folder>.
function(link_all_but root folder skip)
  file(GLOB entries RELATIVE "${DATA}/${folder}" "${DATA}/${folder}/*")
  foreach(entry IN LISTS entries)
    if(NOT entry MATCHES "${skip}")
      file(CREATE_LINK "${DATA}/${folder}/${entry}" "${root}/${folder}/${entry}" SYMBOLIC)
    endif()
  endforeach()
endfunction()

# A data folder that is DATA but for the level's global objects: links to everything
# else, and the object data written from `listing`.
function(make_root root listing)
  file(MAKE_DIRECTORY "${root}/${level}")
  link_all_but("${root}" "." "^Worlds$")
  link_all_but("${root}" "Worlds" "^Trelen$")
  link_all_but("${root}" "${level}" "^GlobalObjects\\.")
  file(WRITE "${root}/${level}/GlobalObjects.txt" "${listing}")
  execute_process(COMMAND "${LEVELTOOL}" objdata "${root}/${level}/GlobalObjects.txt"
                          "${root}/${level}/GlobalObjects.ObjDt"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "leveltool objdata exited ${rc}:\n${out}${err}")
  endif()
endfunction()

file(STRINGS "${DATA}/${level}/GlobalObjects.txt" lines)
set(props "")
foreach(line IN LISTS lines)
  if(line MATCHES "^placed (Prop_[A-Za-z0-9_]+) ")
    list(APPEND props "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(LENGTH props count)
if(count LESS 3)
  message(FATAL_ERROR "only ${count} placed props found in ${level}/GlobalObjects.txt")
endif()

shoot("${DATA}" whole)
foreach(prop IN LISTS props)
  set(listing "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^placed ${prop} ")
      string(APPEND listing "${line}\n")
    endif()
  endforeach()
  make_root("${WORK}/${prop}" "${listing}")
  shoot("${WORK}/${prop}" "without_${prop}")
  execute_process(COMMAND "${PNGCMP}" "${WORK}/whole.png" "${WORK}/without_${prop}.png" --fuzz 8
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  message(STATUS "without ${prop}: ${out}")
  if(rc EQUAL 0)
    message(FATAL_ERROR "without ${prop} the picture is the same: the prop is not drawn")
  endif()
endforeach()
