#!/usr/bin/env bash
# Installs the Debian packages the game, its tests and its benchmarks need,
# but only those that are missing. Uses sudo when not running as root.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config lld
  # libraries
  libsdl2-dev libvulkan-dev libbullet-dev libopenal-dev libstb-dev nlohmann-json3-dev
  libssl-dev libspdlog-dev libfmt-dev libarchive-dev
  # shaders, software Vulkan, validation
  glslc mesa-vulkan-drivers vulkan-validationlayers
  # run-time programs and data
  curl xdg-utils fonts-dejavu-core
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth python3 python3-numpy python3-websockets
  # the X test extension the window tests send keys and clicks through (loaded at run time)
  libxtst6
  # fuzzing: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
