// The asset root: where "assets/" lives relative to the working directory.
#pragma once

#include <string>
#include <string_view>

// Prefix put before every relative asset path; empty means the working
// directory. Carries its own trailing separator. Set once at start-up.
extern std::string assets_root;

// The asset root followed by the relative path (the path itself when the root is empty).
std::string asset_path(std::string_view relative);

// True when "<prefix>assets/shaders/tonemap.vert.spv" exists.
bool assets_probe(std::string_view prefix);

// Sets assets_root: the working directory, else the executable's directory
// (SDL's base path), else its parent; warns when none holds the assets.
void assets_locate();

// The search itself, with the executable's folder given ("" = unknown).
void assets_locate_from(const std::string& base_path);
