/*
 * Exposes the coefficients as three float array attributes and writes them out in binary, channel
 * by channel.
 */
#include "gfx/SHEnvironment.h"

#include "reflect/Attribute.h"
#include "resources/BinaryStreamWriter.h"

RTTI_DEFINE_CLASS(SHEnvironment, RTTIObject, kMem_Graphics)

void SHEnvironment::DeclareAttributes(AttributeList& list) {
  AddAttribute(list, new (kMem_Attribute) ArrayAttribute<float>(
                         "Red", REFLECT_OFFSET(SHEnvironment, red), kCoefficients));
  AddAttribute(list, new (kMem_Attribute) ArrayAttribute<float>(
                         "Green", REFLECT_OFFSET(SHEnvironment, green), kCoefficients));
  AddAttribute(list, new (kMem_Attribute) ArrayAttribute<float>(
                         "Blue", REFLECT_OFFSET(SHEnvironment, blue), kCoefficients));
}

bool SHEnvironment::Write(const SHEnvironment& c, BinaryStreamWriter& writer) {
  int written = 0;
  // The channel order here is the binary layout. A failed write doesn't stop the loop; the sum is
  // compared with 3 * 9 = 27 at the end, so a false result can leave partial output behind.
  for (const float* channel : {c.red, c.green, c.blue})
    for (int k = 0; k < kCoefficients; ++k) written += writer.WriteFloat(channel[k]);
  return written == 3 * kCoefficients;
}
