#pragma once
// The scripts of "camdemo follow": one command a line, "#" starts a comment.
//   box X Y Z HX HY HZ          a fixed box (centre, half extents)
//   ramp X Y Z HX HY HZ DEG     a fixed box tilted DEG degrees about x
//   water H                     the water plane's height
//   at X Y Z                    puts the walker there
//   walk VX VZ                  the walker's velocity (m/s), facing where it goes
//   stick X Y                   the right stick, held until changed
//   pointer X Y                 one pointer move
//   push FILE PRIORITY          pushes a settings file (relative to the script)
//   pop PRIORITY                pops that priority
//   state chase|hover           the controller's state
//   hint to X Y Z [FOV]         turns toward a point (breakable)
//   hint from X Y Z             looks from a point at the walker
//   hint fromto FX FY FZ TX TY TZ   looks from one point to another
//   hint camera X Y Z TX TY TZ  takes the view of a camera placed there
//   hint secondary X Y Z        a secondary target (an entity at the point)
//   hint clear                  ends the hint
//   snap                        snaps to the ideal placement
//   run SECONDS                 runs that many 1/30 s ticks
// Pure parsing: any thread.
#include <string>
#include <vector>

struct FollowCommand {
  enum Kind {
    kBox,
    kRamp,
    kWater,
    kAt,
    kWalk,
    kStick,
    kPointer,
    kPush,
    kPop,
    kState,
    kHintTo,
    kHintFrom,
    kHintFromTo,
    kHintCamera,
    kHintSecondary,
    kHintClear,
    kSnap,
    kRun,
  };
  Kind kind = kRun;
  int line = 0;
  float v[7] = {};
  int count = 0;     // numbers given
  std::string text;  // push: the file; state: its name
};

// The commands of `text`; false with the line and the reason of the first bad one.
bool ParseFollowScript(const std::string& text, std::vector<FollowCommand>* out, int* badLine,
                       std::string* reason);
