// Any bytes as a visual-type table: read (with the derived thresholds), written,
// read back and compared; the same bytes as the loose resource file. Must end, stay
// inside its buffers, leak nothing, and a table it accepts must read back alike.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/Log.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/MemFile.h"
#include "resources/RsManager.h"
#include "resources/Rs_Descriptor.h"
#include "scene/VisualTypes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  static Rs_Descriptor* const type = [] {
    RegisterVisualTypesResource();
    return Rs_DescriptorRegistry::Instance().FindByName("VisualTypeDefinitions");
  }();
  {
    MemFile file("fuzz.VsTyp", data, uint32_t(size), true);
    if (void* object =
            type->GetManager()->LoadObject(nullptr, type, nullptr, nullptr, &file, nullptr))
      type->GetManager()->DeleteObject(type, object);
  }
  VisualTypeDefinitions table;
  if (!ReadVisualTypesText(reinterpret_cast<const char*>(data), uint32_t(size), "fuzz", table))
    return 0;
  TextOutputDataStream out;
  WriteObject(out, &table);
  const String& text = out.GetText();
  VisualTypeDefinitions back;
  if (!ReadVisualTypesText(text.CStr(), text.Length(), "written", back)) abort();
  for (uint32_t r = 0; r < kVisualTypeRows; ++r) {
    const VisualTypeDefinition& a = table.rows[r];
    const VisualTypeDefinition& b = back.rows[r];
    if (memcmp(a.diagonalThresholdsFixed, b.diagonalThresholdsFixed,
               sizeof a.diagonalThresholdsFixed) ||
        memcmp(a.distanceThresholdsFixed, b.distanceThresholdsFixed,
               sizeof a.distanceThresholdsFixed) ||
        memcmp(a.diagonalBandsFixed, b.diagonalBandsFixed, sizeof a.diagonalBandsFixed) ||
        memcmp(a.distanceBandsFixed, b.distanceBandsFixed, sizeof a.distanceBandsFixed))
      abort();
  }
  return 0;
}
