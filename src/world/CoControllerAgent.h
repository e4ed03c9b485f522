#pragma once
// The controllers of characters the world layer asks about: an agent (an AI or
// a player's character) and the player's own. Their base answers stand until
// navigation and the player's character give them bodies. Simulation thread.
#include "world/Component.h"

class Entity;

class CoControllerAgent : public CoController {
  RTTI_DECLARE_CLASS(CoControllerAgent)

 public:
  // Whether the agent lets the actor use it.
  virtual bool AcceptsActor(Entity* actor) {
    (void)actor;
    return true;
  }
  // The actor's interaction with `with` is over.
  virtual void OnInteractionEnded(Entity* with) { (void)with; }
  virtual void BeginImpactReflex(float value, bool flag, bool interrupt) {
    (void)value;
    (void)flag;
    (void)interrupt;
  }
  virtual void EndImpactReflex() {}
  // An interaction event forwarded from an object the agent drives.
  virtual void OnEvent(const char* event) { (void)event; }
};

class CoControllerPlayer : public CoControllerAgent {
  RTTI_DECLARE_CLASS(CoControllerPlayer)
};

// The entity's controller when it is an agent, else null.
CoControllerAgent* GetControllerAgent(const Entity* entity);
