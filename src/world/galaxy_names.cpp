/*
 * Chooses the text shown for a star. The system that matches the given identifier uses its own
 * name, stars ranked highest near a fixed home point take names from a list, and the rest get a
 * designation computed from cell, index and class. The ranked list is built once, on first need,
 * and kept with a lookup from star identity to rank. Ranking must be repeatable, since a star's
 * rank alone decides which listed name it gets.
 */
#include "world/galaxy_names.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "world/scene_manifest.h"
#include "core/text_format.h"

namespace {

constexpr double kHomeX = 26000.0;
constexpr double kCoreRadius = 60.0;

// Position is rank: entry 0 goes to the star with the smallest core key, so moving or inserting an
// entry renames stars.
constexpr std::string_view kCoreNames[kCoreNameCount] = {
    "Talvor Prime", "Landfall", "First Light", "Providence", "Concord", "Covenant", "Bastion", "Sanctuary",
    "Wellspring", "Cornerstone", "Keystone", "Lodestar", "Meridian", "Anchorage", "Fairwind", "Safe Harbour",
    "Godspeed", "Amity", "Accord", "Fellowship", "Threshold", "Gateway", "Charter", "Chancery", "Highwater",
    "Crown Reach", "Summerhold", "Evenlight", "Dayspring", "Bright Assembly", "Kiln", "Foundry", "Crucible",
    "Anvil", "Bellows", "Ingot", "Bloom", "Billet", "Slag", "Tallow", "Pitch", "Quarry", "Saltpan", "Ironmouth",
    "Blackline", "Gantry", "Derrick", "Trestle", "Drydock", "Slipway", "Careen", "Bulkhead", "Stanchion",
    "Cofferdam", "Windlass", "Capstan", "Halyard", "Hawser", "Grapnel", "Kedge", "Shackle", "Thimble", "Sledge",
    "Rivet", "Scaffold", "Tidewater", "Lowwater", "Millrace", "Sluice", "Weir", "Grindstone", "Whetstone",
    "Millstone", "Smeltwater", "Ashworks", "Cinderfall", "Longreach", "Farholt", "Stonecrop", "Coalsack",
    "The Drift", "Gallows Reach", "Ashfall", "Coldharbour", "Sunder", "Cleave", "Marrow", "Bitter End",
    "Last Light", "Deadlight", "Scuttle", "Keelhaul", "Dogwatch", "Nightwatch", "Barrow", "Cairn", "Lychgate",
    "Gloaming", "Umbra", "Penumbra", "Vesper", "Compline", "Sexton", "Belfry", "Wayhouse", "Halfway", "Milepost",
    "Furlong", "Farewell", "Winterlight", "Stormhold", "Redoubt", "Bellwether", "Foundling", "Widow's Walk",
    "Dead Reckoning", "Leeward", "Windward", "Fathom", "Sounding", "Plumbline", "Rime", "Hoarfrost", "Blight",
    "Wither", "Husk", "Ember", "Emberfall", "Nadir", "The Long Dark",
};

// Weights by class index; only the core ordering reads them.
constexpr double kClassWeight[kGalaxyClassCount] = {4.5, 1.4, 1.0, 1.6, 3.5, 6.0, 7.0, 12.0, 20.0, 25.0};

constexpr std::string_view kUpperLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr std::string_view kLowerLetters = "abcdefghjklmnpqrstuvwxyz";

using Star_Key = std::tuple<int32_t, int32_t, int32_t, int64_t>;

struct Core_Cache {
  std::vector<Core_Star> list;
  // Maps a star's cell and index to its position in `list`, which is also its position in
  // kCoreNames.
  std::map<Star_Key, int64_t> index;
  bool built = false;
};

Core_Cache& core_cache() {
  static Core_Cache cache;
  return cache;
}

double home_dist2(const Galaxy_Star& s) {
  const double dx = s.x - kHomeX;
  return dx * dx + s.y * s.y + s.z * s.z;
}

double core_key(const Galaxy_Star& s) {
  const double w = s.star_class < kGalaxyClassCount ? kClassWeight[s.star_class] : 1.0;
  // Smaller keys rank first, so a high weight pushes a star back: class 0 at 10 ly has key 45 and
  // ranks behind class 2 at 40 ly with key 40.
  return std::sqrt(home_dist2(s)) * w;
}

Star_Key key_of(const Galaxy_Star& s) { return {s.cell_x, s.cell_y, s.cell_z, s.index}; }

void core_build(Core_Cache& cache) {
  // Set even if no star is found, so an empty result is not searched for again.
  cache.built = true;
  std::vector<Galaxy_Star> candidates = galaxy_within(Vec3d{kHomeX, 0.0, 0.0}, kCoreRadius);
  if (candidates.size() >= 2) std::sort(candidates.begin(), candidates.end(), core_star_less);
  // Surplus stars stay without a listed name, and surplus names stay unused.
  const size_t count = std::min<size_t>(candidates.size(), kCoreNameCount);
  cache.list.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    cache.list.push_back(Core_Star{kCoreNames[i], candidates[i]});
    cache.index.emplace(key_of(candidates[i]), int64_t(i));
  }
}

// Floor division's non-negative remainder.
int64_t mod_floor(int64_t a, int64_t m) {
  int64_t r = a % m;
  return r < 0 ? r + m : r;
}
// Rounds toward minus infinity: -1 by 10 has remainder 9, so (-1 - 9) / 10 = -1, where plain
// division gives 0.
int64_t div_floor(int64_t a, int64_t m) { return (a - mod_floor(a, m)) / m; }

}  // namespace

const std::vector<Core_Star>& galaxy_core() {
  Core_Cache& cache = core_cache();
  if (!cache.built) core_build(cache);
  return cache.list;
}

Core_Find galaxy_core_find(const Galaxy_Star& star) {
  // Stars beyond the core radius cannot be in the list, so they are turned away before it is built
  // or searched. A NaN distance is refused as well.
  if (!(home_dist2(star) <= kCoreRadius * kCoreRadius)) return {};
  // Called to make sure the cache is built before its index is read; the returned list is not
  // needed.
  galaxy_core();
  const Core_Cache& cache = core_cache();
  auto it = cache.index.find(key_of(star));
  if (it == cache.index.end()) return {};
  return {it->second, true};
}

std::string_view galaxy_label(int64_t index) {
  return (index >= 0 && index < kCoreNameCount) ? kCoreNames[index] : std::string_view{};
}

bool core_star_less(const Galaxy_Star& a, const Galaxy_Star& b) {
  const double ka = core_key(a);
  const double kb = core_key(b);
  if (ka < kb) return true;
  if (kb < ka) return false;
  // Equal (or incomparable) keys: byte order of the identifiers, a prefix first.
  return galaxy_star_id(a) < galaxy_star_id(b);
}

// Letters come from tens of cells and digits from the remainder on each axis. Cell (2600, 0, -1),
// index 0, class 2 gives "WAZ-009a G". Letters repeat every 240 cells along an axis, so distant
// stars can share a designation; identity checks must use galaxy_star_id.
std::string galaxy_designation(const Galaxy_Star& star) {
  const int64_t cells[3] = {star.cell_x, star.cell_y, star.cell_z};
  std::string letters;
  for (int64_t c : cells) letters += kUpperLetters[size_t(mod_floor(div_floor(c, 10), 24))];
  const int64_t number = mod_floor(cells[0], 10) * 100 + mod_floor(cells[1], 10) * 10 + mod_floor(cells[2], 10);
  // Bijective base 24: 0 "a", 23 "x", 24 "aa", 600 "aaa".
  std::string suffix;
  // Counting from 1 makes the suffix bijective: index 24 starts at 25, yields "a" and leaves 1,
  // which yields another "a". A negative index is treated as 0.
  uint64_t n = uint64_t(std::max<int64_t>(star.index, 0)) + 1;
  while (n > 0) {
    n -= 1;
    suffix.insert(suffix.begin(), kLowerLetters[n % 24]);
    n /= 24;
  }
  return strprintf("%s-%03d%s %s", letters.c_str(), int(number), suffix.c_str(),
                   std::string(galaxy_class_name(star.star_class)).c_str());
}

std::string galaxy_star_label(std::string_view galactic_id, std::string_view system_name, const Galaxy_Star& star) {
  // Both strings must be present, so a matching system without a name falls through to the core
  // list or the designation.
  if (!galactic_id.empty() && !system_name.empty() && galaxy_star_id(star) == galactic_id) {
    return std::string(system_name);
  }
  Core_Find core = galaxy_core_find(star);
  if (core.found) return std::string(galaxy_label(core.index));
  return galaxy_designation(star);
}

std::string map3d_star_label(const Manifest& manifest, const Galaxy_Star& star) {
  return galaxy_star_label(manifest.galactic_id, manifest.name, star);
}
