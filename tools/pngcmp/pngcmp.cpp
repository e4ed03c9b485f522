// pngcmp A B [--fuzz N] [--max-bad P] [--crop X,Y,W,H]
// Compares two PNG images texel by texel. A larger A (an integer multiple of B's
// size) is box-averaged down to B's size first. Exit 0 within tolerance, 1 beyond,
// 2 for a file that cannot be read or sizes that do not match.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TextureSource.h"
#include "ToolCli.h"

namespace {

// Parses the options, loads both images and reduces a larger A with BoxAverage, so that both then
// share one grid of four-byte texels. One pass over the crop rectangle gathers the counts, the
// worst difference and the colour sums that the report line prints. The crop is checked only after
// the sizes agree, because it is measured in B's texels. The exit status of a finished comparison
// depends on the share of differing texels alone, not on the worst difference or the means.
const char kUsage[] =
    "Usage: pngcmp A B [--fuzz N] [--max-bad P] [--crop X,Y,W,H]\n"
    "Compares two PNG images; A is box-averaged to B's size when an integer multiple.\n"
    "  --fuzz N       a channel may differ by N (0-255) before a texel differs (0)\n"
    "  --max-bad P    at most P percent of the texels may differ (0)\n"
    "  --crop X,Y,W,H compares only this rectangle (in B's texels)\n"
    "Prints \"pixels N differing D (P%) worst W mean A MA B MB\".\n"
    "Exit 0 within tolerance; 1 beyond it, or for an unreadable or mismatched file\n"
    "(said on standard error); 2 for bad usage, a crop outside B among it.\n"
    "Example: pngcmp drawn.png data/Unmunged/Demo/Textures/Checker.png --fuzz 2\n";

bool Load(const char* path, RgbaImage* out) {
  std::string bytes, error;
  if (!tool::ReadInputFile(path, &bytes)) return false;
  if (!ReadPng(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out, &error)) {
    fprintf(stderr, "pngcmp: %s: %s\n", path, error.c_str());
    return false;
  }
  return true;
}

// Needs fx and fy to be at least 1 and to divide the size of the input exactly; main checks the
// division before it calls.
RgbaImage BoxAverage(const RgbaImage& in, uint32_t fx, uint32_t fy) {
  RgbaImage out;
  out.width = in.width / fx;
  out.height = in.height / fy;
  out.texels.resize(size_t(out.width) * out.height * 4);
  for (uint32_t y = 0; y < out.height; ++y)
    for (uint32_t x = 0; x < out.width; ++x)
      for (int c = 0; c < 4; ++c) {
        uint32_t sum = 0;
        // With fx = fy = 2 and an input 8 wide, output texel (1,1) sums columns 2-3 of rows 2-3,
        // starting at texel 2 * 8 + 2 = 18.
        for (uint32_t j = 0; j < fy; ++j)
          for (uint32_t i = 0; i < fx; ++i)
            sum += in.texels[((size_t(y) * fy + j) * in.width + x * fx + i) * 4 + size_t(c)];
        // Adding half the block size rounds to nearest: 10, 10, 11, 11 sum to 42, and (42 + 2) / 4
        // gives 11 where plain division gives 10.
        out.texels[(size_t(y) * out.width + x) * 4 + size_t(c)] =
            uint8_t((sum + fx * fy / 2) / (fx * fy));
      }
  return out;
}

bool ParseCount(const char* text, long low, long high, long* out) {
  char* end = nullptr;
  const long v = strtol(text, &end, 10);
  // Refuses empty text, trailing characters such as "12x" and values out of range, leaving *out
  // untouched.
  if (!*text || *end || v < low || v > high) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("pngcmp", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  const char* paths[2] = {nullptr, nullptr};
  long fuzz = 0;
  double maxBad = 0.0;
  // A width of -1 means no crop was given; a parsed one must be positive.
  long crop[4] = {0, 0, -1, -1};
  for (int i = 1; i < argc; ++i) {
    // An option left without its value falls through to the '-' branch and is refused there.
    const bool hasValue = i + 1 < argc;
    if (!strcmp(argv[i], "--fuzz") && hasValue) {
      if (!ParseCount(argv[++i], 0, 255, &fuzz)) return tool::BadUsage("--fuzz takes 0 to 255");
    } else if (!strcmp(argv[i], "--max-bad") && hasValue) {
      char* end = nullptr;
      maxBad = strtod(argv[++i], &end);
      // Written as a negated range so that "nan", which fails both comparisons, is refused too.
      if (*end || !(maxBad >= 0.0 && maxBad <= 100.0))
        return tool::BadUsage("--max-bad takes a percentage");
    } else if (!strcmp(argv[i], "--crop") && hasValue) {
      if (sscanf(argv[++i], "%ld,%ld,%ld,%ld", &crop[0], &crop[1], &crop[2], &crop[3]) != 4 ||
          crop[0] < 0 || crop[1] < 0 || crop[2] <= 0 || crop[3] <= 0)
        return tool::BadUsage("--crop takes X,Y,W,H");
    } else if (argv[i][0] == '-' || (paths[0] && paths[1])) {
      return tool::BadUsage();
    } else {
      paths[paths[0] ? 1 : 0] = argv[i];
    }
  }
  if (!paths[1]) return tool::BadUsage();
  RgbaImage a, b;
  if (!Load(paths[0], &a) || !Load(paths[1], &b)) return 1;
  if (a.width != b.width || a.height != b.height) {
    if (a.width % b.width || a.height % b.height || a.width < b.width || a.height < b.height) {
      return tool::Fail("%s is %ux%u, not a multiple of %s's %ux%u", paths[0], a.width, a.height,
                        paths[1], b.width, b.height);
    }
    // The factors are separate per axis, so 512x256 against 256x256 averages pairs along x only.
    a = BoxAverage(a, a.width / b.width, a.height / b.height);
  }
  if (crop[2] < 0) crop[2] = b.width, crop[3] = b.height;
  if (crop[0] + crop[2] > long(b.width) || crop[1] + crop[3] > long(b.height)) {
    char why[64];
    snprintf(why, sizeof why, "the crop lies outside %ux%u", b.width, b.height);
    return tool::BadUsage(why);
  }
  uint64_t pixels = 0, differing = 0;
  int worst = 0;
  double sumA = 0.0, sumB = 0.0;
  for (long y = crop[1]; y < crop[1] + crop[3]; ++y)
    for (long x = crop[0]; x < crop[0] + crop[2]; ++x) {
      const size_t at = (size_t(y) * b.width + size_t(x)) * 4;
      bool differs = false;
      for (int c = 0; c < 4; ++c) {
        const int d = std::abs(int(a.texels[at + size_t(c)]) - int(b.texels[at + size_t(c)]));
        // Counts alpha and differences within the tolerance too.
        worst = d > worst ? d : worst;
        differs = differs || d > fuzz;
        // Alpha stays out of the means, hence the divisor of pixels * 3 below.
        if (c < 3) sumA += a.texels[at + size_t(c)], sumB += b.texels[at + size_t(c)];
      }
      ++pixels;
      // Adds at most 1 per texel, however many channels differ.
      differing += differs;
    }
  const double percent = pixels ? 100.0 * double(differing) / double(pixels) : 0.0;
  printf("pixels %llu differing %llu (%.2f%%) worst %d mean A %.2f B %.2f\n",
         (unsigned long long)pixels, (unsigned long long)differing, percent, worst,
         sumA / double(pixels * 3), sumB / double(pixels * 3));
  // Compares the unrounded share: 1 texel in 30000 prints as 0.00% but still fails a limit of 0.
  return percent <= maxBad ? 0 : 1;
}
