#include "core/JointNames.h"

// Each name is built on first use, so it is interned before anyone compares it
// whatever order the start-up initialisers run in.
const Name& JointNames::Root() {
  static const Name name = Name::Static("Root");
  return name;
}

const Name& JointNames::Head() {
  static const Name name = Name::Static("Head");
  return name;
}

const Name& JointNames::Spine1() {
  static const Name name = Name::Static("Spine1");
  return name;
}

const Name& JointNames::Pelvis() {
  static const Name name = Name::Static("Pelvis");
  return name;
}

void JointNames::InternAll() {
  Root();
  Head();
  Spine1();
  Pelvis();
}
