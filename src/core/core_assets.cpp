/*
 * Finds the asset root by testing candidate prefixes for one shader, then prepends it to relative
 * paths. Locate before calling asset_path: until then the root is empty and paths resolve against
 * the working directory.
 */
#include "core/core_assets.h"

#include <SDL.h>

#include "core/core_log.h"
#include "platform/fs.h"

std::string assets_root;

std::string asset_path(std::string_view relative) {
  if (assets_root.empty()) return std::string(relative);
  std::string out = assets_root;
  out.append(relative);
  return out;
}

bool assets_probe(std::string_view prefix) {
  std::string p(prefix);
  p += "assets/shaders/tonemap.vert.spv";
  return fs_util::file_exists(p);
}

void assets_locate_from(const std::string& base_path) {
  if (assets_probe("")) {
    assets_root.clear();
    return;
  }
  if (!base_path.empty()) {
    if (assets_probe(base_path)) {
      assets_root = base_path;
      return;
    }
    // Relies on base_path ending in a separator: "/opt/game/" gives "/opt/game/../".
    std::string up = base_path + "../";
    if (assets_probe(up)) {
      assets_root = up;
      return;
    }
  }
  LOG_WARN("assets/ not found near the working directory or the executable");
  assets_root.clear();
}

void assets_locate() {
  std::string base;
  if (char* p = SDL_GetBasePath()) {
    base = p;
    SDL_free(p);
  }
  assets_locate_from(base);
}
