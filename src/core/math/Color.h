#pragma once
// Color: four floats, red, green, blue and alpha, as reflected data and scripts
// carry them. Its text form is the four components in angle brackets, written and
// read by the reflection library's math text.

struct Color {
  float r = 0.f;
  float g = 0.f;
  float b = 0.f;
  float a = 0.f;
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
