#!/usr/bin/env bash
# Installs what is missing, builds the game and starts it.
# Extra arguments are passed to the game (for example --windowed).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target qiv-talvor
exec ./build/qiv-talvor "$@"
