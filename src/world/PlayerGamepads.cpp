/*
 * Carries pad input from a world's stream to the entities bound to its slots, and sends rumble the
 * other way, from a player or entity back to a local pad. Both directions work on one static table
 * that holds the slots and the stream of each world: SetEntity and SetStream fill it, Update reads
 * it every step, and ReleaseWorld empties it. A rumble call resolves entity to slot, slot to
 * device and device to gamepad, and gives up with false when a stage finds nothing.
 */
#include "world/PlayerGamepads.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/Log.h"
#include "world/Component.h"
#include "world/Entity.h"
#include "world/InputMessage.h"
#include "world/InputStream.h"
#include "world/LocalPads.h"
#include "world/SimWorld.h"
#include "world/StateMachine.h"

// The range test comes first so that callers can pass on a failed slot lookup (-1) as it is and
// get -1 back.
int PlayerGamepads::LocalPadForSlot(int slot) {
  InputStream* stream = GetStream(0);
  int local = -1;
  if (slot < 0 || !stream || !stream->GetDeviceForPlayer(&local, slot) || local < 0) return -1;
  return LocalPads::GamepadOf(local);
}

bool PlayerGamepads::RumblePlayer(int player, float low, float high, float duration,
                                  float priority) {
  const int pad = LocalPadForSlot(player);
  return pad >= 0 && LocalPads::SetRumble(pad, low, high, duration, priority);
}

namespace {
// Worlds are searched in ascending order, so the lowest one wins, and the world number is dropped.
// Slot 2 found in world 1 therefore rumbles the pad that plays slot 2 of world 0.
int SlotOfEntity(const Entity* entity) {
  int slot = -1;
  for (int world = 0; world < PlayerGamepads::kWorldCount; ++world)
    if (PlayerGamepads::FindEntity(&slot, world, entity)) return slot;
  return -1;
}
}  // namespace

bool PlayerGamepads::RumbleEntity(const Entity* entity, float low, float high, float duration,
                                  float priority) {
  const int slot = SlotOfEntity(entity);
  return slot >= 0 && RumblePlayer(slot, low, high, duration, priority);
}

bool PlayerGamepads::SuspendRumble(const Entity* entity, bool suspended) {
  const int pad = LocalPadForSlot(SlotOfEntity(entity));
  return pad >= 0 && LocalPads::SuspendRumble(pad, suspended);
}

// Slots

namespace {

struct WorldSlots {
  Array<PlayerGamepads::Slot*> slots{kMem_Input};
  InputStream* stream = nullptr;
};

WorldSlots& SlotsOf(int world) {
  // Never destroyed: the simulation's shutdown releases the slots, and it may run
  // after static destruction has begun (a host object made after the first slot),
  // where a destroyed table would drop its slots unreleased.
  struct alignas(WorldSlots) Storage {
    unsigned char bytes[sizeof(WorldSlots) * PlayerGamepads::kWorldCount];
  };
  static Storage storage;
  static WorldSlots* const worlds = [] {
    auto* table = reinterpret_cast<WorldSlots*>(storage.bytes);
    for (int i = 0; i < PlayerGamepads::kWorldCount; ++i) new (&table[i]) WorldSlots();
    return table;
  }();
  // Indexes without a range test; the functions that take a world number as a parameter check it
  // with ValidWorld first.
  return worlds[world];
}

bool ValidWorld(int world) { return world >= 0 && world < PlayerGamepads::kWorldCount; }

}  // namespace

bool PlayerGamepads::SetEntity(int player, Entity* entity) {
  if (player < 0 || player >= kMaxSlots) {
    LOG_WARN(kLogCh_Input, "PlayerGamepads: no input slot %d for an entity", player);
    return false;
  }
  SimWorld* world = entity ? entity->GetWorld() : nullptr;
  const int number = world ? int(world->GetNumber()) : 0;
  // Slots are made up to and including the player's: player 3 on an empty table creates slots 0 to
  // 3, the first three unbound.
  WorldSlots& w = SlotsOf(number);
  while (int(w.slots.Count()) <= player) w.slots.Add(new (kMem_Input) Slot());
  w.slots[uint32_t(player)]->entity.Set(entity);
  return true;
}

bool PlayerGamepads::FindEntity(int* slot, int world, const Entity* entity) {
  // Null is refused because it would compare equal to the first slot whose reference gives null.
  // The output is written only on a match.
  if (!ValidWorld(world) || !entity) return false;
  const WorldSlots& w = SlotsOf(world);
  for (uint32_t i = 0; i < w.slots.Count(); ++i)
    if (w.slots[i]->entity.Get() == entity) {
      *slot = int(i);
      return true;
    }
  return false;
}

void PlayerGamepads::ReplaceEntity(const Entity* oldEntity, Entity* newEntity) {
  if (!oldEntity) return;
  for (int world = 0; world < kWorldCount; ++world)
    for (Slot* slot : SlotsOf(world).slots)
      if (slot->entity.Get() == oldEntity) slot->entity.Set(newEntity);
}

void PlayerGamepads::SetStream(int world, InputStream* stream) {
  if (!ValidWorld(world)) {
    // Ownership passes to this call even when the world is refused, so the caller must not use the
    // stream afterwards.
    delete stream;
    return;
  }
  WorldSlots& w = SlotsOf(world);
  // Without this test, setting the current stream again would delete it and keep the dangling
  // pointer.
  if (w.stream == stream) return;
  delete w.stream;
  w.stream = stream;
}

InputStream* PlayerGamepads::GetStream(int world) {
  return ValidWorld(world) ? SlotsOf(world).stream : nullptr;
}

int PlayerGamepads::GetSlotCount(int world) {
  return ValidWorld(world) ? int(SlotsOf(world).slots.Count()) : 0;
}

const PlayerGamepads::Slot* PlayerGamepads::GetSlot(int world, int slot) {
  if (!ValidWorld(world) || slot < 0 || slot >= GetSlotCount(world)) return nullptr;
  return SlotsOf(world).slots[uint32_t(slot)];
}

void PlayerGamepads::Update(int world, float h, InputStream* stream) {
  if (!ValidWorld(world)) return;
  WorldSlots& w = SlotsOf(world);
  if (!stream) stream = w.stream;
  // Without a stream the slots keep the pad and state of their last step.
  if (!stream) return;
  InlineArray<InputMessage*, kMaxSlots> messages(kMem_Input);
  const bool owned = stream->Produce(messages);
  // More players than slots: the slots grow (up to the most a game holds).
  const uint32_t players = messages.Count() < uint32_t(kMaxSlots) ? messages.Count() : kMaxSlots;
  while (w.slots.Count() < players) w.slots.Add(new (kMem_Input) Slot());
  // Slots past the message count are updated too, with an empty pad, so input from an earlier step
  // does not linger.
  for (uint32_t i = 0; i < w.slots.Count(); ++i) {
    Slot& slot = *w.slots[i];
    slot.pad = PadState::Empty();
    InputMessage* message = i < messages.Count() ? messages[i] : nullptr;
    if (message && message->GetType() == kInputMessage_Heartbeat) {
      // Decoded over zeros: the heartbeat carries the valid flag itself.
      PadState pad;
      pad.mouseValid = 0;
      UnpackPadState(pad, static_cast<InputMessage_Heartbeat*>(message)->m_pad);
      slot.pad = pad;
    }
    slot.state.pad = slot.pad;
    slot.state.Update(h);
  }
  // Handed on after every slot is updated, in slot order.
  for (Slot* slot : w.slots) {
    Entity* entity = slot->entity.Get();
    CoController* controller = entity ? entity->GetController() : nullptr;
    if (!controller) continue;
    StateMachine* machine = controller->GetStateMachine();
    // The cast gives null for a state that is not a controller state; the controller below still
    // gets the input.
    if (auto* state =
            machine ? dynamic_cast<CoController::BaseState*>(machine->GetCurrent()) : nullptr)
      state->OnPadInput(slot->state);
    controller->OnPadInput(slot->state);
  }
  // Runs over the whole message list, including entries past kMaxSlots that no slot read.
  if (owned)
    for (InputMessage* message : messages) delete message;
}

void PlayerGamepads::ReleaseWorld(int world) {
  if (!ValidWorld(world)) return;
  WorldSlots& w = SlotsOf(world);
  for (Slot* slot : w.slots) delete slot;
  // Emptying the array and nulling the stream leave the world usable again and make a second
  // release harmless.
  w.slots.Free();
  delete w.stream;
  w.stream = nullptr;
}
