# Seconds the slowest tests took in a CI run (the longer of the ASan and the
# ThreadSanitizer figure). ctest starts tests in falling cost, from its own
# timings once a build folder has run them; a fresh clone has none, and a long
# test that happens to start last runs alone on one core while the others idle.
# Used by tests/CMakeLists.txt (tests by name) and TestSuites.cmake (FOLDER:SUITE).
set(ENGINE_TEST_COSTS
    ToolsCommandLine=51
    TalvekScreenshotWithoutShadowsOrPointLights=43
    core:ThreadPoolTest=42
    TalvekSaveLoad=36
    TalvekReplay=36
    TalvekUiUpdatesLeaveTheWorldAlone=30
    game:ProgramGraphicsTest=25
    TalvekGoesOnPastABrokenScriptOrPadFile=21
    TextureToolsDrawAndRefuse=14
    SimdemoGolden=12
    resources:RsPackWriterTest=11
    TalvekFrontEnd=10
    core:CrashFilterTest=9
    TalvekRunsAndQuits=9
    core:ConcurrencyRoundsTest=8
    TalvekScreenshotShowsTheDemoLevel=8
    TalvekFrontEndPicture=6
    TalvekPlaysVirtualPads=8
    reflect:TextOutputDataStream=7
    reflect:TextInputDataStream=7
    TalvekGoesOnWithoutABadVirtualPadFile=7
    TalvekChaseCameraTrace=7
    platform:GlDeviceTest=6
    core:MspaceTest=6
    TalvekStartupOrder=6
    TalvekScriptOnFixedFrames=6
    TalvekDebugCameraTrace=6
    LeveltoolObjdataMeshAndLightLines=6
    GfxdemoFrameAfterAResetShowsTheText=6)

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
