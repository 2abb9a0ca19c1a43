/*
 * Draws the map that is up in place of the flight world and acts on this frame's click as it
 * draws. game_map_branch chooses the surface map, the system map or none, and a false return
 * leaves the frame to the flight world. The system branch shows the held preview or the current
 * scene, either as a system view or as the galaxy chart, and then hands the click on to the
 * preview step. Both map branches use up m.click before they return.
 */
#include "game/game_map_pass.h"

#include "game/game.h"
#include "game/game_keys.h"
#include "game/game_link.h"
#include "game/game_map.h"
#include "net/net_link.h"
#include "ui/map_chart.h"
#include "ui/map_screens.h"
#include "ui/surface_map.h"
#include "view/scene_views.h"
#include "world/scene_system.h"

bool game_map_world_pass(Game& g, Render_Frame& frame, const Camera& camera) {
  Game_Maps& m = g.maps;
  Renderer& renderer = g.app->renderer;
  const double now = g.timing.frame_time;
  System_Scene* scene = session_scene(g.session.run.scenes);
  Link* link = game_link_up(g) ? &g.session.connection.link : nullptr;
  switch (game_map_branch(m, g.map_open, scene)) {
    case Map_Branch::Surface: {
      // No null test is needed in either map branch: without a scene the choice above is None.
      System_Scene& sc = *scene;
      const bool click = surface_map_click(m.click, g.mouse.drag_distance);
      const Key_Hints keys = key_hints_of(g.settings);
      const Surface_Naming naming{g.keys.naming.active, g.keys.naming.text};
      if (surface_map_draw(m.surface, renderer, frame, g.overlay, sc, *scene_views_live(g.scene_views, g.session.run.scenes), camera,
                           g.session.run.flight.ship.position, now, m.cursor_x, m.cursor_y, click, link, keys, naming))
        surface_map_waypoint_handover(m.surface, sc, g.session.run.flight.cruise, g.session.connection.link, now, keys);
      m.click = false;
      return true;
    }
    case Map_Branch::System: {
      const System_Scene& current = *scene;
      // The held preview, else the current scene.
      const System_Scene& shown = g.session.run.scenes.preview ? *g.session.run.scenes.preview : current;
      // The GPU side must be chosen by the same test as `shown`, or one scene's data would be
      // drawn with another's meshes.
      const Scene_Gpu& shown_gpu = g.session.run.scenes.preview ? g.scene_views.preview_gpu : *scene_views_live(g.scene_views, g.session.run.scenes);
      if (!m.view.galaxy_mode) {
        // A peek answer taken after the input step changed the shown scene.
        map3d_positions_update(m.positions, shown);
        Map3d_Draw_Input in;
        in.scene = &shown;
        in.scene_gpu = &shown_gpu;
        in.positions = &m.positions;
        in.nav_target = g.session.run.flight.cruise.target;
        // Compared by address: true only when no preview stands in for the scene in use.
        in.current = &shown == &current;
        in.ship_position = g.session.run.flight.ship.position;
        if (link) in.ships = g.session.connection.remote_poses;
        in.labels_drawn = &m.view.labels;
        in.keep_out = m.text_boxes;
        map3d_draw(renderer, frame, g.overlay, m.view, in);
      } else {
        // The system view's draw is given this list to record its labels; emptied here, none from
        // an earlier system view stay behind while the chart is up.
        m.view.labels.clear();
        // No star is hovered while the left button drags the chart; a click
        // picks at its release even when a slow frame has read the next
        // press too (the second of a double click).
        const bool cursor_valid = !g.mouse.left_down || m.click;
        const int64_t star =
            map3d_galaxy_draw(m.view, renderer, frame, g.overlay, shown, shown_gpu, current.galactic,
                              cursor_valid ? m.cursor_x : -1.0f, cursor_valid ? m.cursor_y : -1.0f, cursor_valid,
                              m.text_boxes);
        m.view.hovered = star;
        if (m.click) map_chart_select(m.view.chart, star, shown.galactic, shown.manifest);
      }
      // Comes after the drawing because `shown` and `shown_gpu` refer into the scenes handed over
      // here, and before the click is cleared because it reads it.
      map_preview_update(m.view, g.session.run.scenes, link, m.click, m.click_times);
      m.click = false;
      return true;
    }
    case Map_Branch::None: break;
  }
  return false;
}
