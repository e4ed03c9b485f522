/*
 * Registers the runtime types of both marker components, without own attributes.
 */
#include "world/nav/CoLocator.h"

#include "reflect/Attribute.h"

RTTI_DEFINE_CLASS(CoLocator, CoTransform, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoLocator)
RTTI_DEFINE_CLASS(CoNavWaypoint, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoNavWaypoint)
