#pragma once
// The game's settings of the scene graph from outside text: the configuration's
// four scales and the command line's feature switches. Main thread, start-up.
class ConfigScript;
struct FeatureSwitches;
struct ViewOptions;

// "detailCullingScale", "shaderLODScale", "shadowRangeScale" and
// "ambmeshDensityScale" into the options' configuration scales (1 when unset).
// A key set to anything but a finite number of at least 0 is warned about by
// name and leaves its scale at 1.
void ReadSceneConfig(const ConfigScript& config, ViewOptions* options);
// The same four scales as the settings hold them; each not a finite number of at
// least 0 is warned about and left at 1.
void ApplySceneScales(float detailCulling, float shaderLOD, float shadowRange, float ambmeshDensity,
                      ViewOptions* options);

// Every "-feature N:V" of the command line (N 0 to 119, V 0 to 255) into the
// switches; a malformed or out-of-range one is warned about by its text and sets
// nothing. Returns how many were set.
int ApplyFeatureOptions(const char* commandLine, FeatureSwitches* features);
