#pragma once
// The script libraries this layer owns, built on first use, and its start-up list.
#include "script/LuaMethodTable.h"

// The "app" library (200 functions), which later libraries append to.
LuaMethodTable& AppLuaMethods();

// Appends this layer's own "app" functions: "GetCodeBuildVersion" and
// "GetDataBuildVersion". Called once, by InitScriptGlobals.
void RegisterAppCoreFunctions(LuaMethodTable& app);

// Appends the resource log's "app" functions: "StartRsLog", "StopRsLog" and
// "RsLogLabel". Called once, by InitScriptGlobals.
void RegisterResourceLogFunctions(LuaMethodTable& app);

// The "rtti" library (50 functions): generic access to reflected objects.
LuaMethodTable& RttiLuaMethods();

// Appends this layer's "rtti" functions: "RegisterLuaMethods", "GetClassName",
// "GetAttribute" and "SetAttribute". Called once, by InitScriptGlobals.
void RegisterRttiFunctions(LuaMethodTable& rtti);

// The script layer's globals, after the core's. Runs once; thread-safe.
void InitScriptGlobals();
bool ScriptGlobalsReady();
