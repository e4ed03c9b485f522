# The demo level's picture with a feature switched off: without shadows it differs
# from the whole picture in at least 1 % of the pixels and is brighter on average;
# without point lights (the lantern) it differs, and the ground around the lantern is
# clearly darker. Without post-processing the scene colour shows, the lantern's light
# in it. The sea beyond the ground's far edge shows only with the ocean switch on, and
# two runs draw the same picture byte for byte. Drawing touches no world: the hashes
# with the screen passes off are the whole picture's.
# cmake -DTALVEK=program -DPNGCMP=pngcmp -DDATA=data_dir -DWORK=dir -P talvek_picture.cmake
set(ENV{SDL_VIDEODRIVER} offscreen)
set(ENV{LIBGL_ALWAYS_SOFTWARE} 1)
file(MAKE_DIRECTORY "${WORK}")

function(shoot name)
  execute_process(COMMAND "${TALVEK}" -fixedframetime 0.0333334 -quitafterframes 60 ${ARGN}
                          -screenshot "${WORK}/${name}.png"
                  WORKING_DIRECTORY "${DATA}" OUTPUT_VARIABLE out ERROR_VARIABLE err
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "talvek ${ARGN} exited ${rc}:\n${out}${err}")
  endif()
  string(REGEX MATCHALL "world 0 tick [0-9]+ hash [0-9a-f]+" hashes "${out}${err}")
  set(${name}_hashes "${hashes}" PARENT_SCOPE)
endfunction()

# Compares WORK/a.png with WORK/b.png (further arguments go to pngcmp, e.g. a crop);
# sets <prefix>_rc, _percent, _meanA, _meanB.
function(compare a b prefix)
  execute_process(COMMAND "${PNGCMP}" "${WORK}/${a}.png" "${WORK}/${b}.png" --fuzz 8 ${ARGN}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT out MATCHES "differing [0-9]+ \\(([0-9.]+)%\\).* mean A ([0-9.]+) B ([0-9.]+)")
    message(FATAL_ERROR "pngcmp ${a} ${b}: unexpected output ${out}${err}")
  endif()
  set(${prefix}_rc ${rc} PARENT_SCOPE)
  set(${prefix}_percent ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(${prefix}_meanA ${CMAKE_MATCH_2} PARENT_SCOPE)
  set(${prefix}_meanB ${CMAKE_MATCH_3} PARENT_SCOPE)
  message(STATUS "${a} against ${b}: ${out}")
endfunction()

shoot(whole)
shoot(no_shadows -feature 73:0)
shoot(no_point_lights -feature 67:0)
shoot(no_post -feature 84:0)
shoot(no_post_no_point_lights -feature 84:0 -feature 67:0)
shoot(no_ocean -feature 81:0)
shoot(no_screen_passes -feature 80:0 -feature 81:0 -feature 84:0 -feature 91:0)
shoot(whole_again)

compare(no_shadows whole shadows)
if(shadows_percent LESS 1.0)
  message(FATAL_ERROR "without shadows only ${shadows_percent}% of the pixels differ")
endif()
if(NOT shadows_meanA GREATER shadows_meanB)
  message(FATAL_ERROR "without shadows the mean ${shadows_meanA} is not above ${shadows_meanB}")
endif()
compare(no_point_lights whole lights)
if(lights_rc EQUAL 0)
  message(FATAL_ERROR "without point lights the picture is the same")
endif()
# The ground lit by the lantern, in front of the camera below the orb: its mean rises
# by about 64 of 255 (at least 30 asked).
compare(whole no_point_lights pool --crop 480,440,320,120)
string(REGEX REPLACE "\\..*" "" pool_lit "${pool_meanA}")
string(REGEX REPLACE "\\..*" "" pool_unlit "${pool_meanB}")
math(EXPR pool_gain "${pool_lit} - ${pool_unlit}")
if(pool_gain LESS 30)
  message(FATAL_ERROR "the lantern's pool is only ${pool_meanA} against ${pool_meanB} without it")
endif()
compare(no_post no_post_no_point_lights post_lights)
if(post_lights_rc EQUAL 0)
  message(FATAL_ERROR "without post-processing the lantern's light is missing")
endif()
compare(whole no_ocean sea --crop 0,214,1280,36)
if(sea_percent LESS 50.0)
  message(FATAL_ERROR "the sea changes only ${sea_percent}% of the band beyond the ground")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/whole.png" "${WORK}/whole_again.png"
                RESULT_VARIABLE same)
if(NOT same EQUAL 0)
  message(FATAL_ERROR "two runs drew different pictures")
endif()
# The runs end at the tick their screenshot settles on: the ticks both reached count.
list(LENGTH whole_hashes whole_count)
list(LENGTH no_screen_passes_hashes other_count)
if(other_count LESS whole_count)
  set(whole_count ${other_count})
endif()
list(SUBLIST whole_hashes 0 ${whole_count} whole_hashes)
list(SUBLIST no_screen_passes_hashes 0 ${whole_count} no_screen_passes_hashes)
if(whole_count EQUAL 0 OR NOT whole_hashes STREQUAL no_screen_passes_hashes)
  message(FATAL_ERROR "the world hashes differ with the screen passes off:\n${whole_hashes}\n${no_screen_passes_hashes}")
endif()
