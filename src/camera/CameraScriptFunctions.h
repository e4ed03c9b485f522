#pragma once
// The cameras' script functions.

// Binds the "game" library's DoGlobalCameraShake, SetCamRotationSensitivity and
// SetCamMoveSensitivity. Run once, by the camera library's start-up.
void BindCameraScriptFunctions();
