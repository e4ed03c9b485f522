#pragma once
// Shared by the reflection library's own files.
#include <mutex>

// The one recursive lock under which attribute lists are built.
std::recursive_mutex& AttributeListLock();
