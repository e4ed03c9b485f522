#pragma once
// Text round trips of reflected objects shared by the reflection tests.
#include <gtest/gtest.h>

#include <string>

#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"

inline std::string Written(const RTTIObject* object) {
  TextOutputDataStream out;
  WriteObject(out, object);
  return out.GetText().CStr();
}

// Reads `text` into `object`; gives whether the stream stayed free of errors.
inline bool ReadInto(const std::string& text, RTTIObject* object) {
  TextInputDataStream in(text.c_str(), uint32_t(text.size()));
  RTTIObject* result = object;
  const bool ok = ReadObject(in, result);
  EXPECT_EQ(result, object);
  return ok && !in.HasError();
}
