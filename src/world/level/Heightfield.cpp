#include "world/level/Heightfield.h"

namespace {

PlaceholderRsManager<Heightfield> g_placeholderManager;
Rs_Descriptor g_descriptor("Heightfield", "Htfld", "Heightfield Data",
                           uint32_t(sizeof(Heightfield)), kRsCat_World, kRsFlag_KeepExtension, 0, 1,
                           &g_placeholderManager);

}  // namespace

Rs_Descriptor* HeightfieldDescriptor() { return &g_descriptor; }

void RegisterHeightfieldType() {
  if (g_descriptor.GetTypeIndex() == Rs_Descriptor::kNoTypeIndex)
    Rs_Descriptor::Register(&g_descriptor, nullptr, nullptr, nullptr);
}
