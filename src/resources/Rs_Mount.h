#pragma once
// Which packs are mounted and in what order, the localised pack and its swap on a
// language change, and the start-up switches the application copies in from its
// configuration before the resource system starts.
#include <cstdint>

class RsPackFile;

struct Rs_Switches {
  bool usePackfiles = false;      // "UsePackfiles": mount the packs at all
  bool discardAssetNames = true;  // "DiscardAssetNames": packs drop their names once registered
  bool warnOnForbiddenPackfiles = false;  // "WarnOnForbiddenPackfiles"
  bool useHdCache = false;                // "UseHdCache": start the asset cache
  bool useMungedData = true;              // "UseMungedData"
  bool useIntermediateData = true;        // "UseIntermediateData"
  bool primeClumps = false;               // "primeClumps": resolve clumps at once
  bool useElevatorIo = false;             // "UseElevatorIo"
  bool useInstall = false;                // "UseInstall"
  bool demoMode = false;                  // "demoMode"
};

// Takes the switches; munged data is forced on when packs, munged and
// intermediate data are all off. Before Rs_InitResourceSystem.
void Rs_SetSwitches(const Rs_Switches& switches);
const Rs_Switches& Rs_GetSwitches();
// Reads every switch through `lookup` under its configuration key, with the
// current value as the default, then Rs_SetSwitches.
using Rs_SwitchLookup = bool (*)(const char* key, bool current, void* user);
void Rs_CopySwitches(Rs_SwitchLookup lookup, void* user);
// While the clump file is read the forbidden-pack warning is off.
void Rs_SetWarnOnForbiddenPackfiles(bool warn);

// Whether the path (any case, either slash) contains "/loc_".
bool Rs_IsLocalizedPath(const char* path);
// Opens, registers and names one pack; null when a mounted file has the same path,
// when the path is localised and `allowLocalized` is off, or when the pack does
// not open or register (it is then destroyed).
RsPackFile* Rs_MountPack(const char* path, bool allowLocalized, int32_t language);
// Mounts one more pack while the game runs (scripts): Rs_MountPack with localised
// paths allowed and language 0, under the registry lock, since other threads look
// names up meanwhile.
RsPackFile* Rs_RegisterPackFile(const char* path);
// Start-up: the patch pack, then every pack of the pack folder in order of sort
// id and then file name, then the localised pack; then the asset cache.
void Rs_MountPacks();
// Mounts the localised pack of the language (falling back to "enUS"), or swaps
// the mounted one's contents and reloads its loaded, requested instances.
void Rs_LoadLocalizedPack(int32_t language);
// The folder of the patch pack; empty (the default) for none.
void Rs_SetPatchDirectory(const char* folder);
