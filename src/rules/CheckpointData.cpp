/*
 * Ties the checkpoint's members to the names under which reflected text stores them.
 */
#include "rules/CheckpointData.h"

REFLECT_DEFINE_STRUCT(CheckpointData, "struct CheckpointData")

void CheckpointData::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, CheckpointData, fileName, "FileName");
  REFLECT_MEMBER(list, CheckpointData, title, "Title");
  REFLECT_MEMBER(list, CheckpointData, timePlayed, "TimePlayed");
}
