#pragma once
// An environment's light as second-order spherical harmonics: nine coefficients for
// each of red, green and blue. Reflected, so coefficients read and write as text.
#include "reflect/RTTIType.h"

class BinaryStreamWriter;

class SHEnvironment : public RTTIObject {
  RTTI_DECLARE_CLASS(SHEnvironment)

 public:
  static constexpr int kCoefficients = 9;
  // The 108-byte binary form: Red 0-8, Green 0-8, Blue 0-8, each in the writer's
  // byte order. False when not all were written.
  static bool Write(const SHEnvironment& coefficients, BinaryStreamWriter& writer);

  float red[kCoefficients] = {};
  float green[kCoefficients] = {};
  float blue[kCoefficients] = {};
};
