#pragma once
// How a session is hosted; kHT_None is a game of this process alone. Host types
// 0 and 1 are found on the LAN, 2 to 6 through the online lobbies.
#include <cstdint>

enum HostType : int32_t {
  kHT_None = 0,
  kHT_LAN = 1,
  kHT_Private = 3,
  kHT_Public = 4,
  kHT_Party = 5,
  kHT_PartyMatch = 6,
  kHT_NUM = 7
};
