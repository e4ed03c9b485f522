/*
 * Forwards joint lookups to a single installed function; until one is set, or for a null component
 * or entity, the answer is null.
 */
#include "world/SkeletonJoints.h"

#include "world/Entity.h"

namespace {
SkeletonJoints::Finder g_finder = nullptr;
}  // namespace

void SkeletonJoints::SetFinder(Finder finder) { g_finder = finder; }

SkeletonJoints* SkeletonJoints::Of(Component* component) {
  return component && g_finder ? g_finder(component) : nullptr;
}

SkeletonJoints* SkeletonJoints::OfEntity(const Entity* entity) {
  return entity ? Of(entity->GetKnownComponent(kKC_Skeleton)) : nullptr;
}
