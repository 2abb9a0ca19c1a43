// Updater throughput: the package digest and extracting plus installing a
// package, both on files in the temporary folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/core_rand.h"
#include "update/updater_http.h"
#include "update/updater_install.h"
#include "zip_fixture.h"

namespace {

std::string bench_dir() {
  // The static is set on the first call, so both benchmarks share one directory; mkdtemp fills in
  // the X's in place, and a failure leaves the path empty.
  static const std::string dir = [] {
    std::string pattern = temp_dir() + "/qiv-bench-updater-XXXXXX";
    return std::string(::mkdtemp(pattern.data()) ? pattern : "");
  }();
  return dir;
}

std::string noise(size_t bytes, uint64_t seed) {
  // The same seed gives the same bytes. The second value is the generator's increment, which PCG
  // needs odd, hence 2n + 1.
  Pcg32 rng{splitmix64(seed), 2 * splitmix64(seed + 1) + 1};
  std::string s(bytes, '\0');
  // Whole 4-byte words only: a length of 10 gets 8 random bytes and keeps 2 zeros.
  for (size_t i = 0; i + 4 <= bytes; i += 4) {
    const uint32_t v = rng.next();
    std::memcpy(&s[i], &v, 4);
  }
  return s;
}

}  // namespace

static void BM_Sha256File256MiB(benchmark::State& state) {
  const std::string path = bench_dir() + "/digest.bin";
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    const std::string block = noise(size_t(16) << 20, 1);
    // 16 writes of one 16 MiB block make the 256 MiB counted below, with only one block in memory.
    for (int i = 0; i < 16; ++i) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  for (auto _ : state) benchmark::DoNotOptimize(sha256_file(path));
  state.SetBytesProcessed(int64_t(state.iterations()) * (int64_t(256) << 20));
  std::remove(path.c_str());
}
BENCHMARK(BM_Sha256File256MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_ExtractAndInstall200MiB(benchmark::State& state) {
  const std::string dir = bench_dir();
  const std::string zip = dir + "/package.zip";
  std::vector<testing_support::Zip_Entry> entries;
  // 50 entries of 4 MiB make 200 MiB; seeds 10 to 59 give each its own content.
  for (int i = 0; i < 50; ++i)
    entries.push_back({"qiv-talvor/assets/pack" + std::to_string(i) + ".bin", noise(size_t(4) << 20, uint64_t(i) + 10)});
  if (!testing_support::write_zip(zip, entries)) state.SkipWithError("could not write the package");
  entries.clear();
  const std::string inst = dir + "/inst";
  std::filesystem::create_directories(inst);
  for (auto _ : state) {
    const std::string staging = dir + "/staging";
    if (!extract_package(zip, staging) || !install_files(package_root(staging), inst))
      state.SkipWithError("install failed");
    // Deleting the staging tree is not timed. The install folder stays, so only the first
    // iteration installs into an empty one.
    state.PauseTiming();
    remove_tree(staging);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * (int64_t(200) << 20));
  remove_tree(dir);
}
// The fixed count avoids trial runs, which would need the directory removed at the end.
BENCHMARK(BM_ExtractAndInstall200MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
