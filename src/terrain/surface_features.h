// Surface features: the highest peaks and deepest basins of a body, found on
// a coarse latitude/longitude grid of its height function. The same seed
// gives the same list on every client and on the game server, so a feature is
// named between them by the body's frame code and its id ("f0" .. "f23").
//
// Also the naming prompt's text rules, shared by the key handling and the
// surface map: pure functions over the prompt's state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "terrain/terrain_params.h"

struct Surface_Feature {
  std::string id;    // "f0" .. "f23": the position in the body's list
  std::string kind;  // "peak" or "basin"
  double lat_rad = 0;
  double lon_rad = 0;
  double height_m = 0;  // terrain_height_at there
};

// Feature grid: rows pole to pole, columns around the body (wrapping).
constexpr int kFeatureRows = 50;
constexpr int kFeatureCols = 96;
constexpr size_t kFeaturesMax = 24;
// A peak stands at least this share of the relief above the radius, a basin
// as far below.
constexpr double kFeatureRelief = 0.35;

// Heights of the grid, row-major: [i * kFeatureCols + j].
using Feature_Grid = std::array<double, size_t(kFeatureRows) * size_t(kFeatureCols)>;

// Latitude of grid row i: i pi / 49 - pi / 2; longitude of column j:
// j 2 pi / 96 - pi.
double feature_grid_lat(int i);
double feature_grid_lon(int j);

// The features of a sampled grid: grid points of rows 1 .. 48 strictly
// higher than all eight neighbours and at least 0.35 relief up (peaks), or
// strictly lower and at least 0.35 relief down (basins); peaks highest first,
// then basins deepest first, ties by latitude then longitude, cut to 24 and
// numbered f0, f1, ...
std::vector<Surface_Feature> surface_features_pick(const Feature_Grid& heights, double relief_m);

// Samples the grid with terrain_height_at (on up to four threads, the
// caller's included, joined before it returns) and picks from it. Empty when
// the body's relief (terrain_relief of its material and radius) is 0 or its
// seed is 0.
std::vector<Surface_Feature> surface_features_compute(const Terrain_Params& params);

// The naming prompt (names a star system or a surface feature). The text
// stays after the prompt closes so the caller can send it; opening empties it.
constexpr size_t kNameMaxBytes = 28;
constexpr size_t kNameMinBytes = 2;

struct Naming_Entry {
  bool active = false;
  std::string text;  // at most kNameMaxBytes of digits, ASCII letters, space, ' and -
};

// What Enter asks the caller to send.
enum class Naming_Send {
  Nothing,
  Feature_Name,  // {"t":"feature_name",...} for the selected feature, with the text
  Name_System,   // {"t":"name_system",...} with the text
};

void naming_open(Naming_Entry& entry);
// Appends each byte of typed text that is a digit, an ASCII letter, a space,
// an apostrophe or a hyphen while the text is shorter than 28 bytes; drops
// the others. Nothing while the prompt is closed.
void naming_type(Naming_Entry& entry, std::string_view typed);
// Removes the last byte.
void naming_backspace(Naming_Entry& entry);
// Closes the prompt without sending. The caller clears the surface map's
// selected feature.
void naming_escape(Naming_Entry& entry);
// Closes the prompt and says what to send. With fewer than 2 bytes: nothing.
// Otherwise, when a feature is selected (selected_index >= 0 and body_valid):
// the feature's name when the index is inside the body's `feature_count`
// features, else nothing; with no feature selected: the system's name. The
// caller clears the surface map's selected feature in every case.
Naming_Send naming_enter(Naming_Entry& entry, int64_t selected_index, bool body_valid, size_t feature_count);
