# Spawns every concrete prototype of the data folder with compiled prototypes on
# and off and fails unless both outputs are the same bytes and free of errors.
# Then the one deliberate difference: a leaf whose own body makes it abstract
# spawns only through its compiled record.
# cmake -DPROTOSPAWN=... -DDATA=... -DNAMES=a,b -DABSTRACT=name -P protospawn_compare.cmake
string(REPLACE "," ";" NAMES "${NAMES}")
foreach(mode on off)
  execute_process(COMMAND ${PROTOSPAWN} --compiled ${mode} ${DATA} ${NAMES}
                  OUTPUT_VARIABLE out_${mode} ERROR_VARIABLE err_${mode} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "protospawn --compiled ${mode} exited ${rc}: ${err_${mode}}")
  endif()
  if(err_${mode} MATCHES "ERROR|WARN")
    message(FATAL_ERROR "protospawn --compiled ${mode} reported: ${err_${mode}}")
  endif()
  if(out_${mode} MATCHES "no entity")
    message(FATAL_ERROR "a concrete prototype did not spawn (${mode}):\n${out_${mode}}")
  endif()
endforeach()
if(NOT out_on STREQUAL out_off)
  message(FATAL_ERROR "compiled and text spawns differ:\n--- on\n${out_on}\n--- off\n${out_off}")
endif()
list(LENGTH NAMES count)
string(REGEX MATCHALL "\n[A-Za-z]+: [A-Za-z]+_[0-9A-F]+\n" spawned "\n${out_on}")
list(LENGTH spawned spawnedCount)
if(NOT spawnedCount EQUAL count)
  message(FATAL_ERROR "expected ${count} entities, got ${spawnedCount}:\n${out_on}")
endif()

execute_process(COMMAND ${PROTOSPAWN} --compiled on ${DATA} ${ABSTRACT} OUTPUT_VARIABLE on
                RESULT_VARIABLE rc_on)
execute_process(COMMAND ${PROTOSPAWN} --compiled off ${DATA} ${ABSTRACT} OUTPUT_VARIABLE off
                ERROR_VARIABLE err_off RESULT_VARIABLE rc_off)
if(NOT on MATCHES "^${ABSTRACT}: ${ABSTRACT}_" OR NOT off STREQUAL "${ABSTRACT}: no entity\n")
  message(FATAL_ERROR "abstract leaf: compiled gave\n${on}\ntext gave\n${off}")
endif()
# A name that gives no entity is a failure of the work.
if(NOT rc_on EQUAL 0 OR NOT rc_off EQUAL 1 OR NOT err_off MATCHES "protospawn: .*no entity")
  message(FATAL_ERROR "abstract leaf: exit ${rc_on} compiled, ${rc_off} text (${err_off})")
endif()
