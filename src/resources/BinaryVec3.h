#pragma once
// A vec3 in binary streams: three 32-bit floats x, y, z (12 bytes) in the
// stream's byte order. One thread at a time, like the stream's file.
#include "core/math/Vec.h"
#include "resources/BinaryStreamReader.h"
#include "resources/BinaryStreamWriter.h"

// False when the file took fewer than the 12 bytes.
bool WriteVec3(BinaryStreamWriter& stream, vec3 value);
// False, with the missing components 0, when the file ran short.
bool ReadVec3(BinaryStreamReader& stream, vec3& value);
