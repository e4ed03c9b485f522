#pragma once
// Text forms of the math values through the data streams: a tuple is "<" its
// components ">", nested for the bounding volumes. Readers follow the stream's
// rule: bad input is counted in the stream and every output stays defined.
// One thread at a time, like the stream.
#include "core/math/Box3.h"
#include "core/math/Capsule.h"
#include "core/math/Euler.h"
#include "core/math/Mat4.h"
#include "core/math/OrientedBox3.h"
#include "core/math/Plane.h"
#include "core/math/Quat.h"
#include "core/math/Range.h"
#include "core/math/Sphere.h"
#include "core/math/TimeOfDay.h"
#include "core/math/Vec.h"
#include "reflect/DataStream.h"

// Plain tuples: both angles required.
void WriteText(vec2 value, OutputDataStream& stream);
void WriteText(vec3 value, OutputDataStream& stream);
void WriteText(const vec4& value, OutputDataStream& stream);
void WriteText(const Euler& value, OutputDataStream& stream);
void WriteText(const quat& value, OutputDataStream& stream);
void WriteText(const mat4& value, OutputDataStream& stream);
void ReadText(InputDataStream& stream, vec2& out);
void ReadText(InputDataStream& stream, vec3& out);
void ReadText(InputDataStream& stream, vec4& out);
void ReadText(InputDataStream& stream, Euler& out);
void ReadText(InputDataStream& stream, quat& out);
void ReadText(InputDataStream& stream, mat4& out);

// Angles optional when reading.
void WriteText(const Range<float>& value, OutputDataStream& stream);
void ReadText(InputDataStream& stream, Range<float>& out);

// Nested forms: outer angles optional, inner ones required.
void WriteText(const Box3& value, OutputDataStream& stream);
void WriteText(const OrientedBox3& value, OutputDataStream& stream);
void WriteText(const Sphere& value, OutputDataStream& stream);
void WriteText(const Capsule& value, OutputDataStream& stream);
// "<" normal distance ">".
void WriteText(const Plane& value, OutputDataStream& stream);
void ReadText(InputDataStream& stream, Box3& out);
void ReadText(InputDataStream& stream, OrientedBox3& out);
void ReadText(InputDataStream& stream, Sphere& out);
void ReadText(InputDataStream& stream, Capsule& out);
void ReadText(InputDataStream& stream, Plane& out);

// "hours:minutes:seconds" as one string; malformed fields read as 0 and are
// reported to the stream as errors.
void WriteText(const TimeOfDay& value, OutputDataStream& stream);
void ReadText(InputDataStream& stream, TimeOfDay& out);
