#pragma once
// Shared by the file kinds of this folder.

// Creates every missing folder of `path` (relative or absolute) before its last
// separator; false at the first folder that cannot be made.
bool CreateFolders(const char* path);
