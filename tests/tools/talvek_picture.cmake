# The demo level's picture with a feature switched off: without shadows it differs
# from the whole picture in at least 1 % of the pixels and is brighter on average;
# without point lights (the lantern) it differs.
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
endfunction()

# Compares WORK/a.png with WORK/b.png; sets <prefix>_rc, _percent, _meanA, _meanB.
function(compare a b prefix)
  execute_process(COMMAND "${PNGCMP}" "${WORK}/${a}.png" "${WORK}/${b}.png" --fuzz 8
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
