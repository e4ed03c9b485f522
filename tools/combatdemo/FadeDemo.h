#pragma once
// combatdemo's fade verb: a body that fades out and goes, by a CoFadeOut made by
// its factory, a CoDerez of one fade duration, or a CoDerez of a lifetime range
// watched by a number of cameras.
namespace combat_demo {

// The arguments after the verb; 2 with the usage for a bad option.
int RunFade(int argc, char** argv);
bool FadeArgumentsParse(int argc, char** argv);

}  // namespace combat_demo
