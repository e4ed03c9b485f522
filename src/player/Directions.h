#pragma once
// The combat directions and the avatar orders: the fixed-array keys of stances and
// of the fighters that read them. Registered by name with the enum registry.
#include <cstdint>

enum Directions : int32_t {
  kDIRECTION_Forward = 0,
  kDIRECTION_Backward = 1,
  kDIRECTION_Left = 2,
  kDIRECTION_Right = 3,
  kDIRECTION_None = 4,
  kDIRECTION_Num = 5,
};

enum AvatarOrders : int32_t {
  kORDER_Follow = 0,
  kORDER_Move = 1,
  kORDER_Defend = 2,
  kORDER_Charge = 3,
  kORDER_Num = 4,
};

// Start-up, main thread; repeated calls change nothing.
void RegisterDirectionEnums();
