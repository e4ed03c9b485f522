#pragma once
// Joint names the animation and character code compare against. Interned by the
// core start-up list before the entry function; any thread after that.
#include "core/Name.h"

struct JointNames {
  static const Name& Root();
  static const Name& Head();
  static const Name& Spine1();
  static const Name& Pelvis();
  // Interns all four (the start-up step).
  static void InternAll();
};
