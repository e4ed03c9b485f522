/*
 * Looks up shader parameter descriptors by name through an index array sorted once, on the first
 * call, so the descriptor table itself keeps its own order.
 */
#include "gfx/ShaderParameters.h"

#include <algorithm>
#include <array>

namespace {

// Descriptor indices sorted by name, for lookups from effect files.
struct ByName {
  std::array<uint16_t, kShaderParameterCount> order;
  ByName() {
    for (uint16_t i = 0; i < kShaderParameterCount; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [](uint16_t a, uint16_t b) {
      return std::string_view(kShaderParameters[a].name) < kShaderParameters[b].name;
    });
  }
};

}  // namespace

const ShaderParameterDescriptor* FindShaderParameter(std::string_view name) {
  static const ByName byName;
  auto it = std::lower_bound(byName.order.begin(), byName.order.end(), name,
                             [](uint16_t i, std::string_view n) {
                               return std::string_view(kShaderParameters[i].name) < n;
                             });
  // lower_bound returns the first name not below the wanted one, so a missing name lands on its
  // successor or the end; both are tested.
  if (it == byName.order.end() || kShaderParameters[*it].name != name) return nullptr;
  return &kShaderParameters[*it];
}
