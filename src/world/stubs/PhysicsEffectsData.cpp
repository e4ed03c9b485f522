/*
 * Describes the water effect table as a resource type served by a placeholder manager.
 */
#include "world/stubs/PhysicsEffectsData.h"

#include "resources/Rs_Descriptor.h"
#include "world/level/LevelPlaceholders.h"

namespace {
PlaceholderRsManager<WaterEffectTable> g_waterEffectManager;
Rs_Descriptor g_waterEffectDescriptor("WaterEffectTable", "WaterFX", "Placeholder",
                                      uint32_t(sizeof(WaterEffectTable)), kRsCat_World,
                                      kRsFlag_KeepExtension, 0, 1, &g_waterEffectManager);
}  // namespace

Rs_Descriptor* WaterEffectTableDescriptor() {
  // The static's initialiser runs once: the first call registers the type, later ones return the
  // same pointer.
  static Rs_Descriptor* const type =
      Rs_Descriptor::Register(&g_waterEffectDescriptor, nullptr, nullptr, nullptr);
  return type;
}
