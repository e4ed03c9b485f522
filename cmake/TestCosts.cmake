# Seconds the slowest tests took in a CI run (the longer of the ASan and the
# ThreadSanitizer figure). ctest starts tests in falling cost, from its own
# timings once a build folder has run them; a fresh clone has none, and a long
# test that happens to start last runs alone on one core while the others idle.
# Used by tests/CMakeLists.txt (tests by name) and TestSuites.cmake (FOLDER:SUITE).
set(ENGINE_TEST_COSTS
    ToolsCommandLine=120
    core:ThreadPoolTest=87
    TextureToolsDrawAndRefuse=38
    resources:RsPackWriterTest=31
    SimdemoGolden=28
    core:CrashFilterTest=22
    core:ConcurrencyRoundsTest=21
    reflect:TextInputDataStream=20
    TalvekReplay=19
    game:ProgramGraphicsTest=19
    reflect:TextOutputDataStream=17
    platform:GlDeviceTest=14
    core:MspaceTest=13
    MeshtoolRefusesBadSources=12
    ToolWritersLeaveNoTemporaries=12
    ShapetoolBuildRefusesBadSources=12
    InputprobeRefusesBadTimelines=10
    TalvekStartupOrder=10
    GfxdemoMeshBendMovesOnlyTheUpperBone=10
    TexmungeDeterministic=10
    TextfmtCountsMissingSeparatorsAndReadsBack=10)

# engine_test_cost(<test name> <out var>): its cost, or empty when not listed.
function(engine_test_cost name out)
  set(cost "")
  foreach(pair IN LISTS ENGINE_TEST_COSTS)
    if(pair MATCHES "^(.*)=([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL name)
      set(cost ${CMAKE_MATCH_2})
      break()
    endif()
  endforeach()
  set(${out} "${cost}" PARENT_SCOPE)
endfunction()

# Gives the listed tests of the calling folder their cost; called at the end of
# every CMakeLists.txt that adds one of them.
function(engine_apply_test_costs)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(name IN LISTS tests)
    engine_test_cost("${name}" cost)
    if(cost)
      set_tests_properties("${name}" PROPERTIES COST ${cost})
    endif()
  endforeach()
endfunction()
