#pragma once
// The hit script of combatdemo: one command a line, read whole before anything
// runs. Every fault names the file, the line and the value; nothing is run from a
// script that has one.
#include <cstdint>
#include <string>
#include <vector>

namespace combat_demo {

struct Command {
  enum Verb { kUnit, kSet, kResist, kStep, kCase, kHit, kShow };
  Verb verb = kStep;
  int line = 0;
  std::string name;   // unit, target, case label
  std::string proto;  // unit: prototype; set: attribute
  std::string value;  // set: the value's text
  std::string by;     // hit: attacker, empty for none
  float x = 0, y = 0, z = 0;
  float yaw = 0;  // unit, degrees
  int team = -1;  // unit: -1 keeps the prototype's
  bool player = false;
  int type = 0;  // hit
  float damage = 0, time = -1, distance = -1, number = 0;
  float impulse[3] = {0, 0, 0};
  int steps = 0;
};

// Lines longer than this are refused.
constexpr size_t kMaxLine = 4096;

// False and `error` ("FILE:LINE: what 'value'") at the first fault. Unit names
// must be declared before use; damage types are read by name or value 0 to 26.
bool ParseHitScript(const std::string& text, const char* file, std::vector<Command>& out,
                    std::string& error);

}  // namespace combat_demo
