/*
 * Registers each direction and order constant under its own spelling, leaving out the two _Num
 * counts, which size the fixed arrays.
 */
#include "player/Directions.h"

#include "reflect/EnumRegistry.h"

#define PLAYER_ENUM(name) EnumRegistry::Register(#name, name)

void RegisterDirectionEnums() {
  PLAYER_ENUM(kDIRECTION_Forward);
  PLAYER_ENUM(kDIRECTION_Backward);
  PLAYER_ENUM(kDIRECTION_Left);
  PLAYER_ENUM(kDIRECTION_Right);
  PLAYER_ENUM(kDIRECTION_None);
  PLAYER_ENUM(kORDER_Follow);
  PLAYER_ENUM(kORDER_Move);
  PLAYER_ENUM(kORDER_Defend);
  PLAYER_ENUM(kORDER_Charge);
}
#undef PLAYER_ENUM
