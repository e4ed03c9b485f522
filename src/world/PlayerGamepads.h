#pragma once
// PlayerGamepads: each simulation world's input slots, one a player: the pad the
// world's input stream delivered this step, the state derived from it and the
// entity the player controls. Each world's slots hold the world's input stream.
// Rumble reaches the local gamepad of the player a slot names, through the
// world-0 stream. Main thread only.
#include <cstdint>

#include "world/EntityRef.h"
#include "input/PadState.h"

class Entity;
class InputStream;

class PlayerGamepads {
 public:
  static constexpr int kWorldCount = 4;
  // Players a world's slots may hold.
  static constexpr int kMaxSlots = 8;

  struct Slot {
    PadState pad;
    InputState state;
    EntityRef entity;
  };

  // Binds the entity (none for null) to the player's slot of the entity's world
  // (world 0 without one), growing the slots when needed. Refused (an "Input"
  // line) for a player outside 0 to kMaxSlots - 1.
  static bool SetEntity(int player, Entity* entity);
  // The slot of the world bound to the entity; false when none is.
  static bool FindEntity(int* slot, int world, const Entity* entity);
  // The slot of any world bound to the old entity is bound to the new one (none
  // for null).
  static void ReplaceEntity(const Entity* oldEntity, Entity* newEntity);
  // Takes the stream (null removes it); the old one is deleted.
  static void SetStream(int world, InputStream* stream);
  static InputStream* GetStream(int world);
  // One step of the world: the stream's messages decoded into the slots' pads
  // (a missing heartbeat gives an empty pad), every slot's state updated with the
  // step, then handed to its entity controller's current state and to the
  // controller itself. Nothing without a stream.
  // `stream` (null: the world's) is asked instead of the world's own.
  static void Update(int world, float h, InputStream* stream = nullptr);
  static int GetSlotCount(int world);
  static const Slot* GetSlot(int world, int slot);
  // The slots let go of their entities and the world's stream is deleted (the
  // worlds unload).
  static void ReleaseWorld(int world);

  // Rumble on the local gamepad that plays the lockstep world's slot `player`
  // (motor levels 0 to 1, seconds, priority); nothing when no local pad plays it.
  // False when no pad took it.
  static bool RumblePlayer(int player, float low, float high, float duration, float priority);
  // The same for the slot bound to the entity in any world.
  static bool RumbleEntity(const Entity* entity, float low, float high, float duration,
                           float priority);
  // Suspends or resumes the rumble of the entity's local pad.
  static bool SuspendRumble(const Entity* entity, bool suspended);
  // The local gamepad playing the world-0 slot, or -1.
  static int LocalPadForSlot(int slot);
};
