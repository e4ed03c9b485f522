#pragma once
// CheckpointData: one chapter the player has reached, as the profile keeps it
// (index = chapter number - 1) and saves it. A chapter not yet reached has an
// empty file name. Plain value; the profile's lock guards the list.
#include "core/String.h"
#include "reflect/Attribute.h"

struct CheckpointData {
  REFLECT_DECLARE_STRUCT(CheckpointData)

 public:
  // Members in this order: freeing a list releases the title before the file name.
  String fileName;          // the chapter's save file (its mission code)
  String title;             // the chapter's title text
  float timePlayed = 0.0f;  // the rules' play time when the chapter was recorded
};
