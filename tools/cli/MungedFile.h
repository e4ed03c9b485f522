#pragma once
// The plain bytes of a munged file, for the tools that dump what one holds.
#include <cstdint>
#include <string>
#include <vector>

class Rs_Descriptor;

// Checks the munged header against `type` and this build, then inflates or copies
// the payload into *plain (header part first, *headerSize bytes of it); false with
// *error when the file is refused.
bool UnpackMungedFile(const std::string& file, const Rs_Descriptor* type,
                      std::vector<uint8_t>* plain, uint32_t* headerSize, std::string* error);
