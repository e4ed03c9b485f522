#pragma once
// The pad types live with the input devices; the simulation reads them from here too.
#include "input/PadState.h"
