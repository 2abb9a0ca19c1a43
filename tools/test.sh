#!/usr/bin/env bash
# Installs what is missing, builds every variant and runs every test:
#   build/        all labels (unit, gpu, window, net)
#   build-asan/   unit tests under AddressSanitizer + UndefinedBehaviorSanitizer
#   build-tsan/   the threaded modules' tests under ThreadSanitizer
#   build-fuzz/   the libFuzzer targets of fuzz/ (clang, ASan + UBSan): each
#                 replays its committed corpus, then runs for a bounded time
# The last things printed are ctest's summary of the full run and the
# number of tests the test programs ran in it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
# Fails on any include that goes against the order of the areas.
python3 tools/layout_check.py
# Fails on any name that would meet another in a batch of test sources.
python3 tools/unity_check.py

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1
# Each test holds one of a run's cores while it runs, but those that only
# wait on a clock hold none (tests/CMakeLists.txt): ctest runs up to four
# times as many tests as cores, so those waits go on beside the work.
cores_file() {
  printf '{"version":{"major":1,"minor":0},"local":[{"cores":[{"id":"0","slots":%d}]}]}\n' "$jobs" > "$1/cores.json"
}
export QIV_TEST_CORES=$jobs
export CCACHE_BASEDIR="$PWD"
# Every tree treats a compiler warning as an error, so none creeps in.
werror=-DCMAKE_COMPILE_WARNING_AS_ERROR=ON

# The sanitizer trees build with clang, whose sanitized builds take about
# half the time of the same with g++ (the release tree, which builds
# everything, keeps g++ and its warnings); their modules build at -O1 and
# the tests' own sources at -O0 (tools/build_speed.cmake).
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQIV_SANITIZE=address "$werror"
cmake --build build-asan --target qiv_unit_check -j "$jobs"
cores_file build-asan
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest -L unit -j $((jobs * 4)) --resource-spec-file cores.json --timeout 900)
# Tests that skipped themselves, or cases of their tables that could not run
# here, each with its reason (the first line of it): counted, never dropped.
skipped_tests() {
  awk '/: Skipped$/ { getline why; next }
       /^\[  SKIPPED \] [^ ]+ \([0-9]+ ms\)$/ { n++; print "skipped " $4 ": " why; why = "" }
       END { print n + 0 " tests skipped" }' "$1"
}
skipped_tests build-asan/Testing/Temporary/LastTest.log
# There ctest counts test suites (one process each); the tests they ran:
awk '/^\[  PASSED  \] [0-9]+ tests?\.$/ { n += $4 } END { print n " unit tests passed under ASan+UBSan" }' \
  build-asan/Testing/Temporary/LastTest.log

CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQIV_SANITIZE=thread "$werror"
cmake --build build-tsan --target qiv_threads_check -j "$jobs"
cores_file build-tsan
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest -L threads -j $((jobs * 4)) --resource-spec-file cores.json --timeout 900)

CC=clang CXX=clang++ cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$werror"
cmake --build build-fuzz -j "$jobs"
# The targets that read server messages also replay messages whose lists
# hold only empty objects (made here: a megabyte each), with no single
# allocation of more than 32 MiB: a list built whole, past what the game
# keeps of it, would ask for more.
rm -rf build-fuzz/seeds
python3 fuzz/seeds_empty_lists.py build-fuzz/seeds
# The targets run side by side, one per core, those with the long seeds
# first (so that none of them is left to run alone at the end); each one's
# output is printed whole when it ends, and any failure fails the run.
fuzz_one() {
  local target=$1 name corpus work seeds=() limits=(-rss_limit_mb=2048)
  name=$(basename "$target")
  corpus="fuzz/corpus/${name#fuzz_}"
  work="build-fuzz/corpus/${name#fuzz_}"
  if [ -d "build-fuzz/seeds/${name#fuzz_}" ]; then
    seeds=("build-fuzz/seeds/${name#fuzz_}")
    limits+=(-malloc_limit_mb=32)
  fi
  mkdir -p "$work"
  # New inputs go to the work folder; the committed corpus is only read.
  "$target" -runs=0 -artifact_prefix=build-fuzz/ "${limits[@]}" "$corpus" "${seeds[@]}" &&
    "$target" -max_total_time=10 -timeout=10 -artifact_prefix=build-fuzz/ "${limits[@]}" \
      -print_final_stats=1 "$work" "$corpus"
}
export -f fuzz_one
find build-fuzz -maxdepth 1 -type f -name 'fuzz_*' -executable | sort |
  while read -r target; do
    if [ -d "build-fuzz/seeds/$(basename "$target" | sed 's/^fuzz_//')" ]; then echo "0 $target"; else echo "1 $target"; fi
  done | sort -s -k1,1 | cut -d' ' -f2- |
  xargs -P "$jobs" -I{} bash -c 'fuzz_one "$1" > "$1.log" 2>&1; rc=$?; cat "$1.log"; exit $rc' _ {}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$werror"
cmake --build build -j "$jobs"
cores_file build
# The Python model's answers the oracle tests compare with are worked out
# once, in the ASan+UBSan tree's run: they are kept under a key of the model
# and its questions, which the release tree's tests check before they use
# them (and work them out again when it differs).
if [ -f build-asan/oracle_cache.json ]; then
  cp build-asan/oracle_cache.json build/oracle_cache.json
fi
cd build
ctest -j $((jobs * 4)) --resource-spec-file cores.json --timeout 900
skipped_tests Testing/Temporary/LastTest.log
# The unit tests ran a suite to a process here too: the tests the test
# programs ran (the render checks are an entry of their own).
awk '/^\[  PASSED  \] [0-9]+ tests?\.$/ { n += $4 } END { print n " tests of the test programs passed in the release tree" }' \
  Testing/Temporary/LastTest.log
