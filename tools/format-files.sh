# Shared by tools/format and tools/check-format: the C++ files the style covers.
# Sourced, not run.

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
CLANG_FORMAT="${CLANG_FORMAT:-clang-format-14}"

# Tracked C++ sources of the engine, its tests, benchmarks, fuzz targets and tools,
# one a line, relative to ROOT (git's list, so build folders never count).
format_files() {
  git -C "$ROOT" ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
    'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h' 'tools/*/*.cpp' 'tools/*/*.h' |
    grep -v '^fuzz/seeds/'
}

need_clang_format() {
  [ "$CLANG_FORMAT" = clang-format-14 ] && ensure_packages
  if ! command -v "$CLANG_FORMAT" >/dev/null; then
    echo "$CLANG_FORMAT not found (Debian package clang-format-14)" >&2
    exit 2
  fi
}
