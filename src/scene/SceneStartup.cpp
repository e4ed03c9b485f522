// The scene library's start-up list and the static initialiser that runs it.
#include "camera/CameraRegistration.h"
#include "core/Startup.h"
#include "scene/CoLight.h"
#include "scene/CoRenderMesh.h"
#include "scene/MaterialList.h"
#include "scene/MeshEventData.h"
#include "scene/QuadTileData.h"
#include "scene/RenderSettings.h"
#include "scene/SceneScriptFunctions.h"
#include "scene/VisualTypes.h"
#include "scene/Weather.h"
#include "script/ScriptLibraries.h"
#include "world/sync/SyncExclusion.h"

namespace {

// The script layer (and what lies below it) first: the "sg" names must exist.
constexpr StartupStep kSceneSteps[] = {
    {"script globals", [] { InitScriptGlobals(); }},
    {"camera globals", [] { InitCameraGlobals(); }},
    {"render settings", [] { RegisterRenderSettings(); }},
    {"weather type", [] { RegisterWeatherType(); }},
    {"sg functions", [] { BindSceneScriptFunctions(); }},
    {"material lists", [] { MaterialList::Init(); }},
    {"render components",
     [] {
       RegisterRenderComponents();
       RegisterLightComponents();
       InstallRenderMeshAnswers();
       // Presentation only: peers need not agree on them.
       for (const char* name :
            {"CoRenderMesh", "CoRenderFoliage", "CoLight", "CoPointLight", "CoProjectedLight"})
         AddSyncExcludedClass(name);
     }},
    // Before the program takes its resource type counts.
    {"visual types",
     [] {
       RegisterVisualTypesResource();
       // The attribute lists are built now, inside the program's start counts.
       VisualTypeDefinitions::GetAttributes();
       VisualTypeDefinition::GetAttributes();
       // The built-in rows live as long as the process; a frame before the table
       // loads reads them.
       (void)VisualTypeDefinitions::Get();
     }},
    {"mesh event data",
     [] {
       RegisterMeshEventDataType();
       MeshEventData::GetAttributes();
     }},
    // The terrain's render data classes and their attribute lists, inside the
    // program's start counts; the macro tile's type takes its manager at a load.
    {"terrain render data", [] { RegisterTerrainRenderClasses(); }},
};
constinit StartupList g_sceneList(kSceneSteps);

}  // namespace

void InitSceneGlobals() { g_sceneList.Run(); }

namespace {
const int g_sceneStartup = (InitSceneGlobals(), 0);

// Built after the memory manager (the list above allocates), so it goes first.
struct SceneExit {
  ~SceneExit() { MaterialList::Shutdown(); }
} g_sceneExit;
}  // namespace
