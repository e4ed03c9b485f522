#pragma once
// Marker components that level data attaches to entities by name. CoLocator is
// a transform in every respect: a named place and orientation scripts and level
// data refer to. CoNavWaypoint marks its entity as a navigation waypoint. Both
// add nothing to their bases; they exist so that such entities come from level
// data under their own type and are found in the world's list of their type.
// Simulation thread, as any component.
#include "world/CoTransform.h"

class CoLocator : public CoTransform {
  RTTI_DECLARE_CLASS(CoLocator)
};

class CoNavWaypoint : public Component {
  RTTI_DECLARE_CLASS(CoNavWaypoint)
};
