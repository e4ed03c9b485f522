#pragma once
// Closed interval [min, max] of floats or integers. Plain value: any thread.
template <typename T>
struct Range {
  T min, max;

  static bool Contains(const Range& range, T x) { return range.min <= x && x <= range.max; }
  // Overlap of a and b; false (out untouched) when they do not meet. out may be null.
  static bool Intersect(const Range& a, const Range& b, Range* out) {
    T lo = a.min < b.min ? b.min : a.min;
    T hi = a.max < b.max ? a.max : b.max;
    if (!(hi >= lo)) return false;
    if (out) *out = {lo, hi};
    return true;
  }
};
