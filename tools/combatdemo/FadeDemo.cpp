/*
 * Runs one fade from start to end: parses the options, spawns a crate, attaches a fade component
 * built in one of three ways, then steps the world and prints when the body hides, its alpha along
 * the way and when it goes. The camera count reaches the visibility callback through a file
 * global, since the callback's parameters have no room for it. The status is 2 for bad options, 1
 * when the crate can't be spawned and 0 otherwise.
 */
#include "FadeDemo.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "combat/FadeOut.h"
#include "scene/CoRenderMesh.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/EntityRef.h"
#include "world/Prototype.h"
#include "reflect/RTTIPrototype.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace combat_demo {
namespace {

struct FadeOptions {
  enum Kind { kNone, kFactory, kDuration, kRange } kind = kNone;
  float duration = 0.f;
  float min = 0.f, max = 0.f;
  int cameras = 1;
};

// Trailing text such as "1.5s" fails the end check. The empty string needs its own check, because
// strtod stops at once and leaves end on the terminator.
bool ParseNumber(const char* text, float* out) {
  char* end = nullptr;
  const double v = strtod(text, &end);
  if (!*text || *end || !std::isfinite(v) || v < 0.0) return false;
  *out = float(v);
  return true;
}

// Exactly one fade kind must be given: once kind is set, a second kind option falls through to the
// last branch and is refused, as is an option whose value is missing.
bool ParseFade(int argc, char** argv, FadeOptions& o) {
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    const bool more = i + 1 < argc;
    if (o.kind == FadeOptions::kNone && !strcmp(a, "--factory")) {
      o.kind = FadeOptions::kFactory;
    } else if (o.kind == FadeOptions::kNone && !strcmp(a, "--duration") && more) {
      if (!ParseNumber(argv[++i], &o.duration)) return false;
      o.kind = FadeOptions::kDuration;
    } else if (o.kind == FadeOptions::kNone && !strcmp(a, "--range") && more) {
      // Copied because the comma is overwritten to split the text: "2,5" gives min 2 and max 5,
      // while "1,2,3" fails since "2,3" is not a number.
      char text[64];
      snprintf(text, sizeof text, "%s", argv[++i]);
      char* comma = strchr(text, ',');
      if (!comma) return false;
      *comma = 0;
      if (!ParseNumber(text, &o.min) || !ParseNumber(comma + 1, &o.max) || o.min > o.max)
        return false;
      o.kind = FadeOptions::kRange;
    } else if (!strcmp(a, "--cameras") && more) {
      char* end = nullptr;
      const long n = strtol(argv[++i], &end, 10);
      if (*end || n < 0 || n > 16) return false;
      o.cameras = int(n);
    } else {
      return false;
    }
  }
  return o.kind != FadeOptions::kNone;
}

// The demo's cameras: all of them see the body.
int g_cameras = 1;
bool DemoCameras(const mat4&, const Box3&, bool* none) {
  *none = g_cameras == 0;
  return g_cameras > 0;
}

}  // namespace

bool FadeArgumentsParse(int argc, char** argv) {
  FadeOptions o;
  return ParseFade(argc, argv, o);
}

int RunFade(int argc, char** argv) {
  FadeOptions o;
  if (!ParseFade(argc, argv, o)) return 2;
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  // A crate for its body: the visibility test asks a physical body.
  RTTIPrototype* crate = RTTIPrototype::Find("CombatCrate");
  if (!crate) {
    fprintf(stderr, "combatdemo: no prototype 'CombatCrate' in the data\n");
    return 1;
  }
  Entity* body = Prototype::SpawnEntity(crate, Domain::GetKnown(kKD_Debug), true,
                                        vec3{0.f, 0.5f, 0.f}, quat::kIdentity, 1.f);
  if (!body) return 1;
  if (!body->GetComponent<CoRenderMesh>()) body->AddComponent(new (kMem_Entity) CoRenderMesh);
  CoFadeOut* fader = nullptr;
  if (o.kind == FadeOptions::kFactory)
    fader = static_cast<CoFadeOut*>(CoFadeOut::StaticType()->Create());
  else if (o.kind == FadeOptions::kDuration) fader = new (kMem_Entity) CoDerez(o.duration);
  else fader = new (kMem_Entity) CoDerez(2.f, Range<float>{o.min, o.max});
  body->AddComponent(fader);
  g_cameras = o.cameras;
  // Installed before the first step and taken out after the loop; the early returns above come
  // before it, so they leave nothing installed.
  CoDerez::SetVisibilityTest(&DemoCameras);
  EntityRef ref(body);
  bool hidden = false;
  for (int tick = 1; tick <= 3000; ++tick) {
    world->Step();
    // Looked up again after each step, since the step may have destroyed the body.
    Entity* live = ref.Get();
    if (!live || live->IsPendingDestruction()) {
      printf("destroyed tick %d\n", tick);
      break;
    }
    auto* mesh = live->GetComponent<CoRenderMesh>();
    if (!hidden && mesh && !mesh->GetActive()) {
      hidden = true;
      printf("hidden tick %d\n", tick);
    }
    if (tick % 30 == 0 && mesh)
      printf("fade: tick %d alpha %.2f\n", tick, double(mesh->GetAlpha()));
  }
  CoDerez::SetVisibilityTest(nullptr);
  if (Entity* live = ref.Get()) live->Destroy();
  return 0;
}

}  // namespace combat_demo
