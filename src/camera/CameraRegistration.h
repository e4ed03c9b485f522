#pragma once
// Start-up registration of the camera library: its reflected classes and data.

// Builds the camera library's globals (the world library's first) once; a static
// initialiser calls it before the entry function. Thread-safe.
void InitCameraGlobals();
