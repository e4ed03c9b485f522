#pragma once
// The game's own command-line options: "-cfg TEXT" (configuration run after
// User.cfg, repeatable, in order) and "+connect_lobby ID".
#include <cstdint>

#include "core/Array.h"
#include "core/String.h"

// Blanks separate tokens; a token that begins with a double quote runs to the
// next double quote (or the end), without the quotes.
void SplitCommandLine(const char* line, Array<String>* tokens);

// Reads the tokens, compared exactly: each "-cfg" with a following token appends
// it to `statements`; "+connect_lobby" with a following token sets `lobby` from
// its leading decimal digits (a later pair wins; without digits 0, warned).
// `lobby` is cleared first.
void ParseGameOptions(const Array<String>& tokens, Array<String>* statements, uint64_t* lobby);

// True when an argument asks for the options ("--help", "-help", "-h" or "-?",
// case-blind): the program then prints ProgramUsage and exits 0 without starting.
bool WantsUsage(int argc, const char* const* argv);
// Every option the program reads, one a line.
const char* ProgramUsage();
