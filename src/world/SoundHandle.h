#pragma once
// The text form of the sound values the world's components hold: a cue (an
// event name with its resolved index, its form in audio/SoundCue.h) and a
// localised line (audio/LineCodeValue.h).
#include "audio/LineCodeValue.h"
#include "audio/SoundManager.h"
