#pragma once
// The languages the game ships in; their names are registered for data and scripts.
enum Language : int {
  kLANG_enUS = 0,
  kLANG_frFR = 1,
  kLANG_itIT = 2,
  kLANG_deDE = 3,
  kLANG_esES = 4,
  kLANG_jaJP = 5,
  kLanguageCount
};

// Registers the six language names; the application calls it right after
// InitMainThread, on the main thread.
void RegisterLanguageEnum();
