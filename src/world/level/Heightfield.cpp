/*
 * Defines the Heightfield resource type with a placeholder manager and registers it with the
 * resource system, skipping the registration when the descriptor already has a type index.
 */
#include "world/level/Heightfield.h"

namespace {

PlaceholderRsManager<Heightfield> g_heightfieldPlaceholder;
Rs_Descriptor g_heightfieldDescriptor("Heightfield", "Htfld", "Heightfield Data",
                                      uint32_t(sizeof(Heightfield)), kRsCat_World,
                                      kRsFlag_KeepExtension, 0, 1, &g_heightfieldPlaceholder);

}  // namespace

Rs_Descriptor* HeightfieldDescriptor() { return &g_heightfieldDescriptor; }

void RegisterHeightfieldType() {
  if (g_heightfieldDescriptor.GetTypeIndex() == Rs_Descriptor::kNoTypeIndex)
    Rs_Descriptor::Register(&g_heightfieldDescriptor, nullptr, nullptr, nullptr);
}
