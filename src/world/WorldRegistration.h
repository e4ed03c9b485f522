#pragma once
// Start-up registration of the world library: its reflected classes and its
// enumerations, run once by InitWorldGlobals (core/Startup.h).

// The world library's classes; run once by InitWorldGlobals.
bool RegisterWorldClasses();

// Builds the world library's globals (the reflection library's first) once; a
// static initialiser calls it before the entry function. Thread-safe.
void InitWorldGlobals();
// True once InitWorldGlobals has finished.
bool WorldGlobalsReady();

// Tells the terrain rebuild's pathing rays which entities obstruct: fixed rigid
// bodies that proscribe path nodes, and entities without a rigid body
// (CoPhysicsRigidBody.cpp). Start-up.
void InstallPathingEntityTest();
