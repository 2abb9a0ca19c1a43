// The portal's release list: any bytes must read without a fault, and the
// build chosen from what reads is one we could fetch safely.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "launcher/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<Release> list = parse_release_list(text);
  const std::optional<Release> best = choose_release(list);
  if (best) {
    if (!plain_package_name(best->Name) || best->Platform != kUpdatePlatform) std::abort();
    for (const Release& r : list) {
      if (r.Platform == kUpdatePlatform && plain_package_name(r.Name) && compare_versions(r.Version, best->Version) > 0)
        std::abort();
    }
  }
  // Version reading is total: every text compares, and the order is antisymmetric.
  if (list.size() >= 2 && compare_versions(list[0].Version, list[1].Version) != -compare_versions(list[1].Version, list[0].Version))
    std::abort();
  return 0;
}
