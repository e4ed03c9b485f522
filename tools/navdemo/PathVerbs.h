#pragma once
// navdemo's path verbs: plan and pathcases over a baked level folder.
#include <cstdint>
#include <vector>

#include "core/math/Vec.h"

struct PlanRequest {
  uint32_t step = 0;
  vec3 start{0.f, 0.f, 0.f};
  vec3 end{0.f, 0.f, 0.f};
};

// The seeded requests between passable cells of the level: the made step and both ends.
bool MakePlanRequests(const char* levelDir, uint32_t count, uint32_t seed,
                      std::vector<PlanRequest>* out);
// A complete, flushed file replaces `path`.
bool WritePlanRequests(const char* path, const std::vector<PlanRequest>& list);

int PlanVerb(int argc, char** argv);
int PathCasesVerb(int argc, char** argv);

struct lua_State;
// The gate cases on a running simulation and script state.
int RunObstruct(lua_State* L, const char* levelDir, const char* gateProto);
