/*
 * Writes a BGRA image as an RGB PNG through a temporary file beside the target. WritePngBgra
 * checks the arguments, opens the file and owns the row buffer, while Encode drives libpng. The
 * target is renamed over only after encoding, flushing and closing have all succeeded.
 */
#include "platform/gpu/PngWriter.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace pgpu {

namespace {

// libpng reports errors by longjmp; the writer below keeps no objects with
// destructors between setjmp and the calls that may jump.
bool Encode(FILE* file, uint32_t width, uint32_t height, const unsigned char* pixels,
            uint32_t pitch, unsigned char* row) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // A libpng error in any later call jumps back here and returns false. The info pointer is set
  // before setjmp and not changed after, so its value still holds after the jump.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y) {
    const unsigned char* src = pixels + size_t(y) * pitch;
    for (uint32_t x = 0; x < width; ++x) {
      // Swaps blue and red and drops alpha: bytes 10 20 30 FF become 30 20 10.
      row[x * 3 + 0] = src[x * 4 + 2];
      row[x * 3 + 1] = src[x * 4 + 1];
      row[x * 3 + 2] = src[x * 4 + 0];
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WritePngBgra(const char* path, uint32_t width, uint32_t height, const void* pixels,
                  uint32_t pitch, std::string* error) {
  if (!width || !height || !pixels || pitch < width * 4) {
    *error = "no image";
    return false;
  }
  const std::string temp = std::string(path) + ".tmp";
  FILE* file = fopen(temp.c_str(), "wb");
  if (!file) {
    *error = std::string("cannot create \"") + temp + "\": " + strerror(errno);
    return false;
  }
  // Allocated here rather than in Encode, because a longjmp there would skip the vector's
  // destructor.
  std::vector<unsigned char> row(size_t(width) * 3);
  bool ok =
      Encode(file, width, height, static_cast<const unsigned char*>(pixels), pitch, row.data());
  // fflush hands stdio's buffer to the system before fsync forces it to disk, so the rename can't
  // expose a partly written image.
  ok = ok && fflush(file) == 0 && fsync(fileno(file)) == 0;
  // fclose comes first in the expression so that the file is closed even when an earlier step
  // failed.
  ok = (fclose(file) == 0) && ok;
  if (ok && rename(temp.c_str(), path) != 0) {
    *error = std::string("cannot replace \"") + path + "\": " + strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  if (!ok) {
    *error = std::string("cannot write \"") + temp + "\"";
    unlink(temp.c_str());
  }
  return ok;
}

}  // namespace pgpu
