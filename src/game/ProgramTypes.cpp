#include "game/ProgramTypes.h"

#include "anim/AnimStartup.h"
#include "audio/AudioBankData.h"
#include "audio/MusicData.h"
#include "audio/LanguageManager.h"
#include "audio/StringTable.h"
#include "game/GameEnumerations.h"
#include "game/GameLevelList.h"
#include "game/ResourceBuildStamp.h"
#include "gfx/GraphicsManager.h"
#include "reflect/Language.h"
#include "resources/Blob.h"
#include "resources/RsAssetFile.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_HdInstall.h"
#include "scene/RenderDemo.h"
#include "scene/SceneScriptFunctions.h"
#include "cutscene/TutorialCardSet.h"
#include "ui/FlashResources.h"
#include "world/WorldRegistration.h"

void RegisterProgramTypes() {
  // The entity framework's and the scene's types register before main in the
  // program; a tool linking only part of them asks for them here (once either way).
  InitWorldGlobals();
  InitSceneGlobals();
  RegisterLanguageEnum();
  RegisterMapFontFlagsEnum();
  RegisterGraphicsTypes();
  RegisterBlobType();
  RegisterResourceClasses();
  RegisterInstallManifestClass();
  RegisterResourceBuildStampType();
  RegisterLevelListType();
  RegisterTutorialCardSetType();
  // Start-up registers them again in its order; they live as long as the process.
  RegisterGameEnumerations();
  InitAnimGlobals();
  RegisterRenderDemoTypes();
  // The programmer reports the sound manager reads its cues from, and the voice
  // banks' data: last, so the types before keep their places.
  RegisterAudioBankDataTypes();
  RegisterMusicDataTypes();
  RegisterStringTableType();
  // The Flash font configuration came later still.
  RegisterFlashConfigType();
  RegisterStoryType();
  // The resource types' schema hashes build attribute lists kept for the process.
  Rs_DescriptorRegistry::Instance().FinalizeSchemas();
}
