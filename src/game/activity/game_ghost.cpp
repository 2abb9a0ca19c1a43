#include "game/activity/game_ghost.h"

#include "game/game_keys.h"
#include "game/game.h"
#include "session/session_ghost.h"
#include "render/overlay_text.h"
#include "render/renderer.h"
#include "view/ghost_draw.h"
#include "view/level_draw.h"
#include "world/scene_system.h"

Ghost_Phase game_ghost_phase(const Game& g) { return g.session.activity.ghost.phase; }

bool game_ghost_world_pass(Game& g, Render_Frame& frame, Scene_Lighting& lighting, const Camera& camera) {
  const Scene_Gpu* sc = scene_views_live(g.scene_views, g.session.run.scenes);
  if (g.session.activity.ghost.phase != Ghost_Phase::Riding || !sc) return false;
  ghost_view_draw(g.session.activity.ghost, g.app->renderer, frame, lighting, camera.position, *sc);
  return true;
}

void game_ghost_world_objects(Game& g, Render_Frame& frame, const Camera& camera) {
  const Scene_Gpu* sc = scene_views_live(g.scene_views, g.session.run.scenes);
  if (!sc) return;
  ghost_approach_draw(g.session.activity.ghost, g.app->renderer, frame, camera.position, *sc);
}

void game_ghost_duel_text(Game& g) {
  // The flight view's texts stay off the menu's pages.
  const Ghost_Run& run = g.session.activity.ghost;
  if (run.phase == Ghost_Phase::Riding && !g.shell.open) duel_draw(run, g.overlay, key_hints_of(g.settings).fire);
}
