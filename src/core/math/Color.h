#pragma once
// Color: four floats, red, green, blue and alpha, as reflected data and scripts
// carry them. Its text form is the four components in angle brackets, written and
// read by the reflection library's math text.
#include <cstdint>

struct Color {
  float r = 0.f;
  float g = 0.f;
  float b = 0.f;
  float a = 0.f;
  // A8R8G8B8: each component clamped to 0..1 and rounded to the nearest of 255 steps.
  uint32_t ToARGB() const {
    const auto byte = [](float f) {
      f = f > 0.f ? (f < 1.f ? f : 1.f) : 0.f;  // NaN becomes 0
      return uint32_t(f * 255.f + 0.5f);
    };
    return byte(a) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b);
  }
  friend bool operator==(const Color& x, const Color& y) {
    return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
  }
};

// Declared with the type so that every user of Color sees its text form (defined
// in reflect/MathText.cpp).
class InputDataStream;
class OutputDataStream;
void WriteText(const Color& value, OutputDataStream& stream);
void ReadText(InputDataStream& stream, Color& out);
