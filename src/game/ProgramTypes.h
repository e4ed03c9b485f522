#pragma once
// The resource types, classes and names the program registers for the life of
// the process, in its order, then their schema hashes. Tools that name the
// program's resources register them through this too, so their keys and hashes
// are the program's.
void RegisterProgramTypes();
