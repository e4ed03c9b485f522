#include "world/WorldType.h"

#include "reflect/EnumRegistry.h"

void RegisterWorldTypeEnum() {
  EnumRegistry::Register("WORLD_Game", WORLD_Game);
  EnumRegistry::Register("WORLD_FX", WORLD_FX);
  EnumRegistry::Register("WORLD_Debug", WORLD_Debug);
  EnumRegistry::Register("WORLD_DodudAravi", WORLD_DodudAravi);
}
