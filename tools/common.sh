# Shared by the tools/ commands: package install and CMake configure/build.
# Sourced, not run.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Debian packages the build, the tests, the benchmarks and the fuzzers need.
PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config python3
  googletest libgtest-dev libbenchmark-dev
  libsdl2-dev zlib1g-dev liblzf-dev liblua5.1-0-dev
  libvorbis-dev libopenal-dev libsndfile1-dev sox espeak-ng
  libglm-dev rapidjson-dev libmd-dev
  libgl1-mesa-dri libegl1 libegl-mesa0 libgl-dev libpng-dev libfreetype-dev fonts-dejavu-core
  clang libclang-rt-14-dev lld lldb locales clang-format-14
  libmimalloc-dev libjemalloc-dev libabsl-dev libsimdjson-dev libdeflate-dev swig
  libbullet-dev libbullet-extras-dev
  libxxhash-dev
  libenet-dev iproute2 nftables vde2
  libsquish-dev
  libtinygltf-dev
  libmsgpack-cxx-dev
  libtomlplusplus-dev
  libboost-graph-dev
  librecast-dev
  xvfb xauth
)

# Installs only what is missing, so a ready machine installs nothing.
ensure_packages() {
  local missing=()
  local p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

# configure_build <dir> <cmake args...>
configure_build() {
  local dir="$1"; shift
  # ENGINE_UNITY=ON (CI) compiles engine files several to a unit.
  local unity=()
  [ -n "${ENGINE_UNITY:-}" ] && unity=(-DENGINE_UNITY="$ENGINE_UNITY")
  cmake -S "$ROOT" -B "$ROOT/$dir" -G Ninja "$@" "${unity[@]}" >/dev/null
  cmake --build "$ROOT/$dir" --parallel "${JOBS:-$(nproc)}"
}

# CI sets SHARED_BUILD=1: the ASan + UBSan tests and the fuzz targets come from one
# clang build (build-ci), so a cold run compiles the engine twice (there and for
# ThreadSanitizer), not three times. By hand, tools/test keeps GCC's build-asan and
# tools/fuzz clang's build-fuzz, each making only its own.
shared_build() {
  [ -n "${SHARED_BUILD:-}" ] && [ "${SHARED_BUILD}" != 0 ]
}
SHARED_BUILD_DIR=build-ci
SHARED_BUILD_ARGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang
  -DCMAKE_CXX_COMPILER=clang++ -DENGINE_SANITIZER=address -DENGINE_FUZZ=ON
  -DENGINE_TESTS=ON -DENGINE_BENCH=OFF)
