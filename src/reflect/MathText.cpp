/*
 * Turns math values into token text and back, each reader taking the parts in the order its writer
 * emits them, since the text carries no labels. Flat tuples go through WriteFloats and ReadFloats,
 * which treat a value as a run of adjacent floats. The bounding volumes and Plane add an outer
 * pair of angles and call the tuple overloads for their parts, while TimeOfDay travels as one
 * string.
 */
#include "reflect/MathText.h"

#include <cstdio>

#include "core/String.h"
#include "core/math/Color.h"

namespace {

// `values` must point at `count` adjacent floats. Callers pass the address of a first member, so
// reordering or padding the members of a math type would change the text or read the wrong memory.
void WriteFloats(const float* values, int count, OutputDataStream& stream) {
  stream.WriteToken(kToken_OpenAngle);
  for (int i = 0; i < count; ++i) stream.WriteFloat(values[i]);
  stream.WriteToken(kToken_CloseAngle);
}

// Every component is written even when an angle is missing, so outputs stay defined.
void ReadFloats(InputDataStream& stream, float* out, int count, bool quietAngles) {
  // With quietAngles set a missing angle is not an error, so a range written as 1 2 reads like <1
  // 2>.
  stream.ExpectToken(kToken_OpenAngle, quietAngles);
  for (int i = 0; i < count; ++i)
    if (!stream.ReadFloat(out[i])) out[i] = 0;
  stream.ExpectToken(kToken_CloseAngle, quietAngles);
}

}  // namespace

void WriteText(vec2 value, OutputDataStream& stream) { WriteFloats(&value.x, 2, stream); }
void WriteText(vec3 value, OutputDataStream& stream) { WriteFloats(&value.x, 3, stream); }
void WriteText(const vec4& value, OutputDataStream& stream) { WriteFloats(&value.x, 4, stream); }
void WriteText(const Euler& value, OutputDataStream& stream) { WriteFloats(&value.x, 3, stream); }
void WriteText(const quat& value, OutputDataStream& stream) { WriteFloats(&value.x, 4, stream); }
void WriteText(const mat4& value, OutputDataStream& stream) {
  // The sixteen elements go out in memory order, and the reader fills them in the same order, so
  // neither side transposes.
  WriteFloats(&value.m[0][0], 16, stream);
}
void ReadText(InputDataStream& stream, vec2& out) { ReadFloats(stream, &out.x, 2, false); }
void ReadText(InputDataStream& stream, vec3& out) { ReadFloats(stream, &out.x, 3, false); }
void ReadText(InputDataStream& stream, vec4& out) { ReadFloats(stream, &out.x, 4, false); }
void ReadText(InputDataStream& stream, Euler& out) { ReadFloats(stream, &out.x, 3, false); }
void ReadText(InputDataStream& stream, quat& out) { ReadFloats(stream, &out.x, 4, false); }
void ReadText(InputDataStream& stream, mat4& out) { ReadFloats(stream, &out.m[0][0], 16, false); }
void WriteText(const Color& value, OutputDataStream& stream) { WriteFloats(&value.r, 4, stream); }
void ReadText(InputDataStream& stream, Color& out) { ReadFloats(stream, &out.r, 4, false); }

void WriteText(const Range<float>& value, OutputDataStream& stream) {
  const float v[2] = {value.min, value.max};
  WriteFloats(v, 2, stream);
}
void ReadText(InputDataStream& stream, Range<float>& out) {
  // ReadFloats sets both elements whatever the input, so the array needs no initial values. The
  // two are stored as read, with no check that min is below max.
  float v[2];
  ReadFloats(stream, v, 2, true);
  out = {v[0], v[1]};
}

// Gives the shape < <min> <max> >, the inner angles coming from the tuple overloads.
void WriteText(const Box3& value, OutputDataStream& stream) {
  stream.WriteToken(kToken_OpenAngle);
  WriteText(value.min, stream);
  WriteText(value.max, stream);
  stream.WriteToken(kToken_CloseAngle);
}
void ReadText(InputDataStream& stream, Box3& out) {
  stream.ExpectToken(kToken_OpenAngle, true);
  ReadText(stream, out.min);
  ReadText(stream, out.max);
  stream.ExpectToken(kToken_CloseAngle, true);
}

// The frame goes first and the half extents second; the reader below depends on that order.
void WriteText(const OrientedBox3& value, OutputDataStream& stream) {
  stream.WriteToken(kToken_OpenAngle);
  WriteText(value.frame, stream);
  WriteText(value.halfExtents, stream);
  stream.WriteToken(kToken_CloseAngle);
}
void ReadText(InputDataStream& stream, OrientedBox3& out) {
  stream.ExpectToken(kToken_OpenAngle, true);
  ReadText(stream, out.frame);
  ReadText(stream, out.halfExtents);
  stream.ExpectToken(kToken_CloseAngle, true);
}

void WriteText(const Sphere& value, OutputDataStream& stream) {
  stream.WriteToken(kToken_OpenAngle);
  WriteText(value.centre, stream);
  stream.WriteFloat(value.radius);
  stream.WriteToken(kToken_CloseAngle);
}
void ReadText(InputDataStream& stream, Sphere& out) {
  stream.ExpectToken(kToken_OpenAngle, true);
  ReadText(stream, out.centre);
  // An unreadable radius becomes 0 instead of keeping what `out` held, so a reused object carries
  // no stale size.
  if (!stream.ReadFloat(out.radius)) out.radius = 0;
  stream.ExpectToken(kToken_CloseAngle, true);
}

void WriteText(const Capsule& value, OutputDataStream& stream) {
  stream.WriteToken(kToken_OpenAngle);
  WriteText(value.a, stream);
  WriteText(value.b, stream);
  stream.WriteFloat(value.radius);
  stream.WriteToken(kToken_CloseAngle);
}
void ReadText(InputDataStream& stream, Capsule& out) {
  stream.ExpectToken(kToken_OpenAngle, true);
  ReadText(stream, out.a);
  ReadText(stream, out.b);
  if (!stream.ReadFloat(out.radius)) out.radius = 0;
  stream.ExpectToken(kToken_CloseAngle, true);
}

void WriteText(const Plane& value, OutputDataStream& stream) {
  stream.WriteToken(kToken_OpenAngle);
  WriteText(value.normal, stream);
  // Written as a bare number after the normal's closing angle, and read back from the same place.
  stream.WriteFloat(value.d);
  stream.WriteToken(kToken_CloseAngle);
}
void ReadText(InputDataStream& stream, Plane& out) {
  stream.ExpectToken(kToken_OpenAngle, true);
  ReadText(stream, out.normal);
  if (!stream.ReadFloat(out.d)) out.d = 0;
  stream.ExpectToken(kToken_CloseAngle, true);
}

void WriteText(const TimeOfDay& value, OutputDataStream& stream) {
  char text[64];
  // Fields are not zero-padded and seconds get six decimals: 7 hours, 5 minutes and 30.5 seconds
  // become 7:5:30.500000.
  std::snprintf(text, sizeof text, "%u:%u:%f", value.hours, value.minutes, double(value.seconds));
  stream.WriteCString(text);
}
void ReadText(InputDataStream& stream, TimeOfDay& out) {
  String text;
  stream.ReadString(text);
  // Each problem Parse counts is reported separately, so two malformed fields add two errors.
  const int errors = TimeOfDay::Parse(text.CStr(), out);
  for (int i = 0; i < errors; ++i) stream.ReportError(String("Malformed time of day"));
}
