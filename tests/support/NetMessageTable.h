/*
 * Holds the expected properties of each message in one constant table and finds a row by scanning
 * for its id. The ids fall in two runs, 1 to 44 and 128 to 132, so a row's position is not its id:
 * id 1 is at index 0 and id 128 at index 44.
 */
#pragma once
// Every message id the game uses, with its class, delivery kind and whether the
// sender applies it too. The registry tests hold each registered class to it.
#include <cstdint>

#include "net/NetMessage.h"

struct NetMessageRow {
  // One byte wide, so a larger number is narrowed before the lookup: 257 would find the row of id
  // 1.
  uint8_t id;
  // Compare this by content, since equal names elsewhere may have different addresses.
  const char* name;
  NetDelivery delivery;
  // True for ids 24, 28 and 29 only, all of them with Immediate delivery.
  bool applyLocally;
};

// Delivery can't be derived from the id range: 1 to 15 are System, but so is 19, and Synchronized
// appears at 17 as well as at 128 to 130. Ids must stay unique, because the lookup stops at the
// first match and would hide a later duplicate.
inline constexpr NetMessageRow kNetMessageTable[] = {
    {1, "NetMsgPartyIDRequest", NetDelivery::System, false},
    {2, "NetMsgPartyIDResponse", NetDelivery::System, false},
    {3, "NetMsgWelcome", NetDelivery::System, false},
    {4, "NetMsgPeerInfo", NetDelivery::System, false},
    {5, "NetMsgRelayRequest", NetDelivery::System, false},
    {6, "NetMsgRelay", NetDelivery::System, false},
    {7, "NetMsgRemoveRelayedPlayer", NetDelivery::System, false},
    {8, "NetMsgIntroduction", NetDelivery::System, false},
    {9, "NetMsgRegister", NetDelivery::System, false},
    {10, "NetMsgPoliceReport", NetDelivery::System, false},
    {11, "NetMsgArbitrationRequest", NetDelivery::System, false},
    {12, "NetMsgArbitrationResponse", NetDelivery::System, false},
    {13, "NetMsgMigrateHost", NetDelivery::System, false},
    {14, "NetMsgGUIDUpdate", NetDelivery::System, false},
    {15, "NetMsgJoinType", NetDelivery::System, false},
    {16, "NetMsgVoice", NetDelivery::Unreliable, false},
    {17, "NetMsgPumpSynchronized", NetDelivery::Synchronized, false},
    {18, "NetMsgPumpImmediate", NetDelivery::Immediate, false},
    {19, "NetMsgPumpSystem", NetDelivery::System, false},
    {20, "NetMsgPumpUnreliable", NetDelivery::Unreliable, false},
    {21, "NetMsgSetupData", NetDelivery::Immediate, false},
    {22, "NetMsgSetMap", NetDelivery::Immediate, false},
    {23, "NetMsgSetMission", NetDelivery::Immediate, false},
    {24, "NetMsgPlayerInfo", NetDelivery::Immediate, true},
    {25, "NetMsgTeamInfo", NetDelivery::Immediate, false},
    {26, "NetMsgSetSlot", NetDelivery::Immediate, false},
    {27, "NetMsgRequestTeam", NetDelivery::Immediate, false},
    {28, "NetMsgAssignTeam", NetDelivery::Immediate, true},
    {29, "NetMsgSwapTeams", NetDelivery::Immediate, true},
    {30, "NetMsgSetMute", NetDelivery::Immediate, false},
    {31, "NetMsgFindSessions", NetDelivery::Immediate, false},
    {32, "NetMsgStopFind", NetDelivery::Immediate, false},
    {33, "NetMsgNewSession", NetDelivery::Immediate, false},
    {34, "NetMsgMatchExpired", NetDelivery::Immediate, false},
    {35, "NetMsgJoinFailed", NetDelivery::Immediate, false},
    {36, "NetMsgExitMatch", NetDelivery::Immediate, false},
    {37, "NetMsgMutateType", NetDelivery::Immediate, false},
    {38, "NetMsgReady", NetDelivery::Immediate, false},
    {39, "NetMsgPreLaunch", NetDelivery::Immediate, false},
    {40, "NetMsgLaunch", NetDelivery::Immediate, false},
    {41, "NetMsgInputDelay", NetDelivery::Immediate, false},
    {42, "NetMsgSeed", NetDelivery::Immediate, false},
    {43, "NetMsgSetClass", NetDelivery::Immediate, false},
    {44, "NetMsgSetDifficulty", NetDelivery::Immediate, false},
    {128, "NetMsgChecksum", NetDelivery::Synchronized, false},
    {129, "NetMsgDesync", NetDelivery::Synchronized, false},
    {130, "NetMsgInput", NetDelivery::Synchronized, false},
    {131, "NetMsgSyncRequest", NetDelivery::Immediate, false},
    {132, "NetMsgSyncResponse", NetDelivery::Immediate, false},
};

// The row of an id, or null for an id the game does not use.
inline const NetMessageRow* FindNetMessageRow(uint8_t id) {
  // The row is taken by reference so that the returned pointer refers to the table itself, which
  // lasts as long as the program, and not to a loop copy.
  for (const NetMessageRow& row : kNetMessageTable)
    if (row.id == id) return &row;
  // Reached for 0, for the gap from 45 to 127 and for 133 upwards, so callers must check for null
  // before reading the row.
  return nullptr;
}
