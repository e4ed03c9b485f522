#pragma once
// Visual types: every mesh set names one, and the row of that type in the
// visual-type table ("Renderer/VisualTypes.VsTyp") gives the ranges over which its
// instances fade out and are culled, the ranges that pick the cheaper shader and
// the level-of-detail thresholds with their hysteresis bands. The table is a
// resource read once; until it loads, built-in defaults stand in with culling by
// visual type off. Main thread loads; any thread reads a loaded table.
#include <cstdint>

#include "core/math/Vec.h"
#include "reflect/Attribute.h"
#include "reflect/RTTIType.h"

class InputDataStream;

enum VisualType : int32_t {
  kVT_Invalid = -1,
  kVT_Default = 0,
  kVT_Character = 1,
  kVT_Vehicle = 2,
  kVT_Bird = 3,
  kVT_SetDressing = 4,
  kVT_Landmark = 5,
  kVT_ParticleSystem = 6,
  kVT_GameplayCritical = 7,
  kVT_Detail = 8,
  kVT_Vista = 9,
  kVT_Building = 10,
  kVT_TovlCandle = 11,
  kVT_SetDressingHumanScale = 12,
  kVT_VehicleGib = 13,
};
constexpr uint32_t kVisualTypeRows = 14;
DECLARE_TYPE_SPELLING(VisualType, "enum VisualType");

// Names every VisualType value (start-up, once).
void RegisterVisualTypeNames();

struct VisualTypeDefinition {
  REFLECT_DECLARE_STRUCT(VisualTypeDefinition)

 public:
  // Fixed-point scale of the derived thresholds and bands.
  static constexpr float kFixedScale = 16384.0f;

  // Fills the derived fields; a diagonal threshold below 0.00001 becomes 1.0.
  void Derive();

  vec2 diagonalCullingRange{0.0f, 0.0f};
  vec2 distanceCullingRange{10000.0f, 20000.0f};
  vec2 diagonalShaderLODRange{0.0f, 0.0f};
  vec2 distanceShaderLODRange{10000.0f, 20000.0f};
  float diagonalLODThresholds[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int64_t diagonalThresholdsFixed[4] = {};
  float distanceLODThresholds[4] = {10000.0f, 10000.0f, 10000.0f, 10000.0f};
  int64_t distanceThresholdsFixed[4] = {};
  float diagonalLODHysteresis[4] = {0.05f, 0.05f, 0.05f, 0.05f};
  int64_t diagonalBandsFixed[4] = {};
  float distanceLODHysteresis[4] = {0.05f, 0.05f, 0.05f, 0.05f};
  int64_t distanceBandsFixed[4] = {};
};

class VisualTypeDefinitions : public RTTIObject {
  RTTI_DECLARE_CLASS(VisualTypeDefinitions)

 public:
  static constexpr const char* kResourceName = "Renderer/VisualTypes.VsTyp";
  // Seconds between tries while the resource is missing.
  static constexpr double kRetrySeconds = 1.0;

  VisualTypeDefinitions();

  // Refuses a threshold that is not finite or lies beyond ±1e9 (naming row and
  // attribute), then derives every row.
  void OnRead(InputDataStream& stream) override;
  void DeriveAll();

  const VisualTypeDefinition& Row(uint32_t type) const {
    return rows[type < kVisualTypeRows ? type : 0];
  }

  // The table in use: the loaded resource, or the built-in defaults.
  static const VisualTypeDefinitions& Get();
  // False until the resource has loaded: culling by visual type is then off.
  static bool IsLoaded();
  // The loaded table, or null: one read for code on other threads that needs both
  // answers to agree.
  static const VisualTypeDefinitions* Loaded();
  // Frame start (main thread): asks for the resource when it is not loaded, at
  // most once per retry interval and without waiting; the first miss is logged
  // once, naming the path. `now` in seconds.
  static void Load(double now);
  // Installs a table read elsewhere (tools, tests); null goes back to the defaults.
  static void Install(const VisualTypeDefinitions* table);
  // Lets the loaded table go and forgets the retry state (the scene graph's end, tests).
  static void Reset();

  VisualTypeDefinition rows[kVisualTypeRows];
};

// Reads a table from text into `out`, which is left untouched unless the read
// succeeds. A failure logs the stream's error and one line naming `name` on Rsrc.
bool ReadVisualTypesText(const char* text, uint32_t length, const char* name,
                         VisualTypeDefinitions& out);

// The resource type "VisualTypeDefinitions" (extension "VsTyp"); start-up, once.
void RegisterVisualTypesResource();
