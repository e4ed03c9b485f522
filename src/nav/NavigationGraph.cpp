/*
 * Fallback bodies for graph queries, which reduce cost modifier creation and the point and line
 * checks to the virtual operations a graph kind implements.
 */
#include "nav/NavigationGraph.h"

#include <cmath>

#include "nav/NavGraphCostModifier.h"

float ClampNavRadius(float radius) {
  if (!(radius > 0.f)) return 0.f;  // negative or NaN
  // Infinity ends up at 31 here as well.
  return radius < 31.f ? radius : 31.f;
}

NavGraphCostModifier* NavigationGraph::CreateCostModifierForAgent(
    const NavAgentParams* agent) const {
  if (!agent) return CreateCostModifier(kDefaultRadius, kDefaultFalloff);
  return CreateCostModifier(agent->Radius(), agent->desiredInvalidDistance);
}

NavGraphCostModifier* NavigationGraph::CreateCostModifierForRequest(
    const NavAgentParams* agent) const {
  return CreateCostModifierForAgent(agent);
}

bool NavigationGraph::IsClearAtPoint(vec3 point, float radius) const {
  uint32_t node = kNoNode;
  return FindNode(point, &node) && IsClearAt(point, radius, node);
}

// The cost and the stopping point go to locals and are dropped; a caller who needs either has to
// use WalkStraight.
bool NavigationGraph::CanWalkStraight(vec3 from, vec3 to, const NavAgentParams* agent) const {
  int32_t cost = 0;
  vec3 stop;
  return WalkStraight(from, to, agent, &cost, &stop);
}
