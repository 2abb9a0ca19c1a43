#include "game/game_hud.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>
#include <string>

#include "game/game_bay.h"
#include "game/game_draw.h"
#include "game/game_keys.h"
#include "game/game.h"
#include "game/game_link.h"
#include "ui/hud.h"
#include "ui/hud_markers.h"
#include "ui/hud_nav.h"
#include "ui/hud_status.h"
#include "view/cockpit.h"
#include "world/scene_system.h"

namespace {

// The right edge of the column the bottom lines keep to in the cockpit view
// with the pitch ladder up: short of its labels (right-aligned at x 520,
// three bytes).
constexpr float kConsoleColumnRight = 470;

// Sensor labels on the bodies of `list` (selected this frame), kept off the
// target's text rows (`target_body` the nav target, valid when `target_valid`).
void sensor_markers(Hud_Canvas& canvas, const Camera& camera, const System_Scene& scene, int64_t target_body,
                    bool target_valid, Hud_Marker_List& list, bool locators) {
  std::array<Hud_Label_Row, 3> rows{};
  size_t row_count = 0;
  if (target_valid) {
    const Scene_Body& target = scene.bodies[size_t(target_body)];
    std::array<float, 2> at{};
    if (hud_canvas_point(camera, target.position, at)) {
      rows = hud_target_rows(at[0], at[1], target.name.size());
      row_count = rows.size();
    }
  }
  if (canvas.taken) hud_taken_scan(*canvas.taken, *canvas.overlay);
  hud_markers_place(list, camera, std::span<const Hud_Label_Row>(rows.data(), row_count), canvas.keep_out,
                    canvas.taken);
  hud_markers_draw(canvas, camera, list, locators);
}

// Damage, the outside view's readout, key help, toasts, the announcement and
// the naming prompt; with `hud` false only the toasts and the prompt.
void status_lines(Hud_Canvas& canvas, Game& g, bool hud) {
  Hud_Status st;
  st.hud = hud;
  st.link_up = game_link_up(g);
  st.scene_loaded = session_scene(g.session.run.scenes) != nullptr;
  st.outside_view = g.view.external;
  st.architect = g.architect.architect_on;
  st.throttle = g.session.run.flight.throttle;
  st.angular_velocity = g.session.run.flight.ship.angular_velocity;
  st.boost_held = g.session.run.flight.input.boost;
  st.brake_held = g.session.run.flight.input.brake;
  st.ship_position = g.session.run.flight.ship.position;
  st.thrusters = g.session.run.flight.hull.thrusters;
  st.toasts = g.session.connection.link.raised.toasts;
  // Until it expires: the flag only says the chime is still to play.
  st.announce_text = g.session.connection.link.told.announce_text;
  st.announce_until = g.session.connection.link.told.announce_until;
  st.now = g.timing.frame_time;
  st.settings = &g.settings;
  st.keys = key_hints_of(g.settings);
  // Over the surface map the map draws the prompt it opened.
  st.naming_open = g.keys.naming.active && !g.maps.surface.open;
  st.naming_text = g.keys.naming.text;
  hud_status_draw(canvas, st);
}

}  // namespace

std::vector<Ui_Box> cockpit_screen_boxes(const Camera& camera, const Ship_State& ship) {
  std::vector<Ui_Box> boxes;
  const Hud_View view = hud_view_of(camera);
  if (!view.ok) return boxes;
  for (int i = 0; i < kCockpitPanels; ++i) {
    const Panel_Frame& pf = kCockpitPanelFrames[i];
    float x0 = kHudCanvasWidth, y0 = kHudCanvasHeight, x1 = 0, y1 = 0;
    bool seen = false;
    for (float u : {0.0f, kCockpitPanelSize[i][0]})
      for (float v : {0.0f, kCockpitPanelSize[i][1]}) {
        const Vec3 p = pf.origin + pf.u * (u * pf.scale) + pf.v * (v * pf.scale);
        double nx = 0, ny = 0;
        if (!hud_ndc(view, rotate(view.to_camera, to_f64(cockpit_point(ship, p))), nx, ny)) continue;
        const float x = std::clamp(float(640 + 640 * nx), 0.0f, kHudCanvasWidth);
        const float y = std::clamp(float(360 + 360 * ny), 0.0f, kHudCanvasHeight);
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
        seen = true;
      }
    if (seen && x1 > x0 && y1 > y0) boxes.push_back(Ui_Box{x0, y0, x1 - x0, y1 - y0});
  }
  return boxes;
}

namespace {

// The marks over the world and their texts: the nav target's marker, then
// the sensors' rings and labels, the approach rings and the other ships. The
// nav target's texts and the approach's (its name and distance, the arrival
// clock, the gear hint) go to `nav_texts` as drawn: a mark drawn over them
// (an approach ring round the station ahead) is hidden behind a backing.
void world_marks(Game& g, Hud_Canvas& canvas, const System_Scene& scene, const Hud_Visibility& visibility,
                 std::vector<Hud_Text>& nav_texts) {
  Hud_Canvas nav = canvas;
  nav.record = &nav_texts;
  Hud_Taken& taken = *canvas.taken;
  // The sensor markers of the bodies in view are chosen first: their rings
  // are taken while the nav target's texts are placed (and no longer after:
  // the sensor labels stand beside their own rings).
  const bool target_valid = scene_body_valid(scene, g.session.run.flight.cruise.target);
  const bool sensors = hud_shown(visibility);
  Hud_Marker_List markers;
  if (sensors) {
    hud_markers_select(markers, scene, g.camera, g.session.run.flight.cruise.target,
                       hud_sensors_of(game_link_up(g) ? &g.session.connection.link : nullptr), g.keys.locators);
  }
  // The nav marker also shows while docked, but not over a dive, a ghost
  // ride or the fitting bay (whose camera is not the one it projects with).
  if (target_valid && hud_nav_shown(visibility)) {
    const Cruise_State& c = g.session.run.flight.cruise;
    std::optional<Hud_Surface_Waypoint> waypoint;
    if (c.waypoint_set) waypoint = Hud_Surface_Waypoint{c.waypoint_lat, c.waypoint_lon};
    const size_t first_ring = taken.boxes.size();
    if (sensors) hud_marker_rings(markers, g.camera, g.keys.locators, taken);
    const size_t rings = taken.boxes.size() - first_ring;
    hud_nav_markers(nav, scene, g.camera, g.session.run.flight.ship.position, c.target, waypoint);
    const auto ring_boxes = taken.boxes.begin() + std::ptrdiff_t(first_ring);
    taken.boxes.erase(ring_boxes, ring_boxes + std::ptrdiff_t(rings));
  }
  if (!sensors) return;
  sensor_markers(canvas, g.camera, scene, g.session.run.flight.cruise.target, target_valid, markers, g.keys.locators);
  hud_approach(nav, scene, g.camera, g.session.run.flight.ship.position, g.session.run.flight.cruise,
               g.session.run.flight.land.gear_down, g.settings);
  if (game_link_up(g)) hud_remote_ships(canvas, g.camera, g.session.connection.remote_poses, g.keys.target_name);
}

}  // namespace

void game_hud_draw(Game& g) {
  const System_Scene* scene = session_scene(g.session.run.scenes);
  Hud_Instruments in;
  in.visibility.scene_loaded = scene != nullptr;
  in.visibility.map_open = g.map_open;
  in.visibility.shell_open = g.shell.open;
  in.visibility.docked = g.session.connection.link.system.docked;
  in.visibility.dive = g.session.activity.dive.active;
  in.visibility.bay_open = game_bay_shown(g);
  in.visibility.ghost_inside = g.session.activity.ghost.phase == Ghost_Phase::Riding;
  in.scene = scene;
  in.ship = &g.session.run.flight.ship;
  in.camera = g.camera;
  in.reference = g.session.run.flight.lock.reference;
  in.altitude = g.ground_clearance;  // step 23's, not measured again
  in.landed = g.session.run.flight.land.landed;
  in.cruise = g.session.run.flight.cruise.phase;
  in.speed_fraction = g.session.run.flight.cruise.speed_fraction;
  in.heating = g.session.run.flight.lock.heating;
  in.loadout = hud_loadout_of(g.session.connection.link);

  // What the frame covers already: the panel, the window, the console's
  // screens in the cockpit view, the texts drawn so far.
  Hud_Taken& taken = g.hud_taken;
  hud_taken_clear(taken);
  if (g.status_box) hud_taken_add(taken, *g.status_box);
  if (g.window_box) hud_taken_add(taken, *g.window_box);
  const bool console = game_cockpit_shown(g);
  if (console) {
    for (const Ui_Box& b : cockpit_screen_boxes(g.camera, g.session.run.flight.ship)) hud_taken_add(taken, b);
  }
  Hud_Canvas canvas;
  canvas.renderer = &g.app->renderer;
  canvas.overlay = &g.overlay;
  canvas.keep_out = g.status_box;
  canvas.taken = &taken;
  const size_t first_line = g.app->renderer.lines.size();
  hud_draw_instruments(canvas, in);
  // The pilot reads the toasts and an open prompt in every state but the
  // menu: beside a window, over a map, in a dive or a ghost ride.
  std::vector<Hud_Text> bottom;  // as drawn: the lines drawn later may cross them
  if (!g.shell.open) {
    // Over the console, beside the pitch ladder, the lines stand in a column
    // left of it. Beside the station window (or the bay's panel), where they
    // find no room, in the margin left of it: read whole, not dimmed under it.
    const bool ladder = hud_shown(in.visibility) && in.altitude >= 0 && scene_body_valid(*scene, in.reference);
    Hud_Canvas lines = canvas;
    lines.wrap_right = console && ladder ? kConsoleColumnRight : 0;
    if (g.window_box) lines.narrow_right = g.window_box->x;
    lines.record = &bottom;
    status_lines(lines, g, hud_lines_shown(in.visibility));
  }
  if (scene) world_marks(g, canvas, *scene, in.visibility, bottom);
  // A bottom line that a mark crosses (a sensor's ring round a body behind
  // it, the nav marker's arrow at the edge) stands on a backing that hides
  // the mark there, rather than climbing into the middle of the view; so do
  // the nav target's texts that an approach ring runs through.
  hud_back_crossed(canvas, g.camera, bottom, first_line);
}
