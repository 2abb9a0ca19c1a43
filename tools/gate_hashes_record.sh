#!/usr/bin/env bash
# Records this machine's gate read-back hashes: runs every gate on lavapipe
# with validation on and appends the device line and one line per gate, as
# the runner logs them, to the hash file. A device already in the file is
# refused: its hashes are never replaced to make a difference pass.
# Usage: tools/gate_hashes_record.sh BUILD_DIR [HASH_FILE]
set -euo pipefail
build=$(cd "$1" && pwd)
file=${2:-$(cd "$(dirname "$0")/.." && pwd)/tests/data/gate_hashes.txt}
icd=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
empty=$(mktemp)
log=$(mktemp)
trap 'rm -f "$empty" "$log"' EXIT
(cd "$build" && VK_ICD_FILENAMES=$icd VK_DRIVER_FILES=$icd QIV_GPU_VALIDATION=1 LP_NUM_THREADS=2 \
  QIV_GATE_HASHES=$empty ./qiv-talvor --headless) >"$log" 2>&1 || { cat "$log"; exit 1; }
if grep -q "gpu validation: " "$log"; then cat "$log"; exit 1; fi
lines=$(sed -n 's/.*gate read-backs: //p' "$log")
device=$(printf '%s\n' "$lines" | head -n 1)
if [ -f "$file" ] && grep -qxF "$device" "$file"; then
  echo "$file already holds $device" >&2
  exit 1
fi
printf '\n%s\n' "$lines" >>"$file"
echo "recorded $device in $file"
