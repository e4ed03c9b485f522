// The cloth library's start-up list and the static initialiser that runs it.
#include "anim/AnimStartup.h"
#include "clothsim/CoCustomSimulation.h"
#include "clothsim/CoSimulation_D23_Tall.h"
#include "clothsim/SimulationData.h"
#include "core/Startup.h"

namespace {

constexpr StartupStep kClothSteps[] = {
    {"animation globals", [] { InitAnimGlobals(); }},
    {"cloth classes", [] { RegisterClothClasses(); }},
    {"custom simulation classes", [] { RegisterCustomSimulationClasses(); }},
    {"simulation data type", [] { RegisterSimulationDataType(); }},
    {"custom simulation functions", [] { BindCustomSimulationScriptFunctions(); }},
};
// Initialised at compile time, so the list is ready before the dynamic initialiser below uses it.
constinit StartupList g_clothList(kClothSteps);
// The comma expression runs the list for its effect during static initialisation; the 0 merely
// gives the constant a value.
const int g_clothStartup = (g_clothList.Run(), 0);

}  // namespace
