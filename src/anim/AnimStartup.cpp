// The animation library's start-up list and the static initialiser that runs it.
#include "anim/AnimStartup.h"

#include "anim/AnimEvent.h"
#include "anim/AnimEventList.h"
#include "anim/AnimMap.h"
#include "anim/AnimResource.h"
#include "anim/AnimScriptFunctions.h"
#include "anim/AnimSource.h"
#include "anim/AttachmentPoints.h"
#include "anim/BlendNode_FootIK.h"
#include "anim/CoSkeleton.h"
#include "anim/PlayAnimAction.h"
#include "anim/Rig.h"
#include "core/Startup.h"
#include "reflect/ReflectRegistration.h"
#include "script/ScriptLibraries.h"
#include "world/WorldRegistration.h"

namespace {

// In build order: the libraries below, then the resource types.
constexpr StartupStep kAnimSteps[] = {
    {"world globals", [] { InitWorldGlobals(); }},
    {"script globals", [] { InitScriptGlobals(); }},
    {"resource classes", [] { RegisterResourceClasses(); }},
    {"animation classes",
     [] {
       RegisterAnimEventClasses();
       RegisterAnimResourceClasses();
       RegisterAnimEventListClasses();
       RegisterAnimMapClasses();
       RegisterAttachmentPointClasses();
       RegisterSkeletonComponentClasses();
       RegisterPlayAnimActionClasses();
     }},
    {"animation enumerations", [] { RegisterAnimEnums(); }},
    {"rig resource type", [] { RegisterRigResourceType(); }},
    {"animation resource type", [] { RegisterAnimResourceType(); }},
    {"animation event list type", [] { RegisterAnimEventListType(); }},
    {"animation map type", [] { RegisterAnimMapType(); }},
    {"attachment point table type", [] { RegisterAttachmentPointTableType(); }},
    {"animation source loaders", [] { RegisterAnimSourceLoaders(); }},
    {"skeleton world passes", [] { InstallSkeletonServices(); }},
    {"foot ground from the character physics", [] { SetCharacterGroundQuery(&CharacterGroundOf); }},
    {"animation functions", [] { BindAnimScriptFunctions(); }},
};
// constinit makes the compiler refuse a run-time initialiser, so the list stands before the
// dynamic initialisers of all files begin. A call to InitAnimGlobals from one of those therefore
// finds it built, whatever order the files come in.
constinit StartupList g_animList(kAnimSteps);

}  // namespace

// Other files' initialisers can call this when they need the animation types earlier than
// g_animStartup below would provide them.
void InitAnimGlobals() { g_animList.Run(); }
// Reads the list's state without calling Run, so code that needs the types has to call
// InitAnimGlobals instead of waiting on this.
bool AnimGlobalsReady() { return g_animList.Ready(); }

namespace {
// The comma expression calls InitAnimGlobals for its effect and leaves 0 for the constant, which
// has no other use.
const int g_animStartup = (InitAnimGlobals(), 0);
}  // namespace
