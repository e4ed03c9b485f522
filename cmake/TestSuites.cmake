# Read by ctest (a test include file of engine_tests() with ENGINE_TEST_SUITES on):
# one test for each GoogleTest suite of a binary, named FOLDER:SUITE, running the
# suite's tests in one process. The suite list is read from the binary once it is
# built and again whenever it is rebuilt.
# In: SUITES_BINARY, SUITES_FOLDER, SUITES_DIR, SUITES_ENVIRONMENT, SUITES_LABELS.
set(suites_file "${SUITES_DIR}/${SUITES_FOLDER}_tests_suites.txt")
if(NOT EXISTS "${SUITES_BINARY}")
  add_test("${SUITES_FOLDER}:NOT_BUILT" "${SUITES_BINARY}")
  return()
endif()
if(NOT EXISTS "${suites_file}" OR "${SUITES_BINARY}" IS_NEWER_THAN "${suites_file}")
  execute_process(COMMAND "${SUITES_BINARY}" --gtest_list_tests
                  WORKING_DIRECTORY "${SUITES_DIR}" OUTPUT_VARIABLE listing
                  RESULT_VARIABLE result TIMEOUT 60)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${SUITES_BINARY} --gtest_list_tests failed (${result})")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  foreach(line IN LISTS lines)
    # Suite lines start at the margin and end with a dot (then perhaps a comment);
    # test lines are indented.
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( .*)?$")
      list(APPEND suites "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  file(WRITE "${suites_file}" "${suites}")
endif()
file(READ "${suites_file}" suites)
include("${CMAKE_CURRENT_LIST_DIR}/TestCosts.cmake")
foreach(suite IN LISTS suites)
  set(name "${SUITES_FOLDER}:${suite}")
  add_test("${name}" "${SUITES_BINARY}" "--gtest_filter=${suite}.*")
  set_tests_properties("${name}" PROPERTIES WORKING_DIRECTORY "${SUITES_DIR}"
                       ENVIRONMENT "${SUITES_ENVIRONMENT}" LABELS "${SUITES_LABELS}")
  engine_test_cost("${name}" cost)
  if(cost)
    set_tests_properties("${name}" PROPERTIES COST ${cost})
  endif()
endforeach()
