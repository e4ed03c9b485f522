#pragma once
// Writes images as PNG files.
#include <cstdint>
#include <string>

namespace pgpu {

// Writes a 32-bit image stored as B, G, R, A bytes a pixel (row 0 the top row) as an
// RGB PNG. The file is replaced only once the whole image is written and flushed.
// False with a reason on failure.
bool WritePngBgra(const char* path, uint32_t width, uint32_t height, const void* pixels,
                  uint32_t pitch, std::string* error);

}  // namespace pgpu
