#pragma once
// The animation's script functions.

// Binds "game" PlayAnim, ClearBlendStack, CreatePlayAnimAction and SetAttachParent,
// "anim" SetMaster and "debug" CopyPose and DumpJoints. Run once, by the animation
// library's start-up.
void BindAnimScriptFunctions();
