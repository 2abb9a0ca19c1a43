#include "game/game_keys.h"

#include <SDL.h>

#include <algorithm>
#include <initializer_list>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/core_colour.h"
#include "core/input_bindings.h"
#include "game/activity/architect.h"
#include "game/dev_script.h"
#include "game/activity/game_race.h"
#include "game/game_camera.h"
#include "session/session_flight.h"
#include "game/game_map.h"
#include "net/net_client_msgs.h"
#include "net/net_link.h"
#include "net/net_remote.h"
#include "net/net_ws.h"
#include "session/session.h"
#include "render/renderer.h"
#include "audio/audio.h"
#include "ui/map3d.h"
#include "ui/map_chart.h"
#include "ui/shell.h"
#include "ui/surface_map.h"
#include "world/galaxy.h"
#include "world/remote_poses.h"
#include "world/scene_features.h"
#include "world/scene_frames.h"
#include "view/scene_views.h"
#include "world/scene_system.h"

namespace {

constexpr double kAttackRange = 20000.0;    // m, ships and machine sites
constexpr double kInteractRange = 15000.0;  // m, a facility's dive or ghost run
// Leaving a preview for the chart: at least this far out, so the chart shows.
constexpr float kMapPreviewBackDistance = 180.0f;

constexpr uint32_t kNavColour = rgba_pack(150, 200, 240);
constexpr uint32_t kShipTargetColour = rgba_pack(255, 120, 100);
constexpr uint32_t kSiteTargetColour = rgba_pack(200, 150, 255);
constexpr uint32_t kSwitchColour = rgba_pack(150, 180, 220);

// ---- what the commands test

bool online(const Key_Frame& kf) { return kf.link.conn.ws.active; }
// The loaded star system, or null.
System_Scene* current_scene(const Key_Frame& kf) { return session_scene(kf.scenes); }
bool docked(const Key_Frame& kf) { return kf.link.system.docked; }
bool cruise_off(const Key_Frame& kf) { return kf.flight.cruise.phase == Cruise_Phase::Off; }

bool dive_active(const Key_Frame& kf) { return kf.session.activity.dive.active; }
bool race_active(const Key_Frame& kf) { return kf.session.activity.race.race.active; }
Ghost_Phase ghost_phase(const Key_Frame& kf) { return kf.session.activity.ghost.phase; }
// Riding the ghost run hides the HUD; flight commands wait.
bool ghost_riding(const Key_Frame& kf) { return ghost_phase(kf) == Ghost_Phase::Riding; }

void send(Key_Frame& kf, const std::string& msg) { ws_send_text(kf.link.conn.ws, msg); }
void toast(Key_Frame& kf, std::string text, uint32_t colour) { kf.events.toast(std::move(text), colour); }

double distance_m(Vec3i a, Vec3i b) { return length(m_between(a, b)); }

// ---- the maps

Surface_Map_View& surface(Key_Frame& kf) { return kf.maps.surface; }
Map3d_View& map_view(Key_Frame& kf) { return kf.maps.view; }

// The planet surface map.
bool surface_map_open(const Key_Frame& kf) { return kf.maps.surface.open; }
// Nav_Cycle inside the surface map (online): the next feature the server
// reported as first claimed by the pilot opens the naming prompt. The key is
// the surface map's whether or not one was found.
void naming_prompt_open(Key_Frame& kf);
bool surface_map_nav_cycle(Key_Frame& kf) {
  if (System_Scene* sc = current_scene(kf); sc && surface_map_select_claimed(surface(kf), *sc, kf.link))
    naming_prompt_open(kf);
  return true;
}
// The surface map's selected feature (index into its body's features, -1
// none); it ends with every naming prompt.
struct Feature_Pick {
  int64_t body = -1;
  int64_t index = -1;
};
Feature_Pick surface_map_selected_feature(const Key_Frame& kf) {
  return {kf.maps.surface.body, kf.maps.surface.selected_feature};
}
void surface_map_clear_feature(Key_Frame& kf) { surface_map_clear_feature(surface(kf)); }

bool map_preview_shown(const Key_Frame& kf) { return kf.scenes.preview != nullptr; }
bool map_chart_mode(const Key_Frame& kf) { return kf.maps.view.galaxy_mode; }
void map_toggle(Key_Frame& kf) {
  if (kf.map_open) game_map_close(kf.maps, kf.map_open, kf.scenes);
  else game_map_open(kf.map_open);
}
// The map's selected body, when it is one of the current scene's.
const Scene_Body* map_selected_body(Key_Frame& kf) {
  const System_Scene* sc = current_scene(kf);
  const int64_t i = map_view(kf).selected;
  return sc && scene_body_valid(*sc, i) ? &sc->bodies[size_t(i)] : nullptr;
}
void nav_set(Key_Frame& kf, const System_Scene& sc, int64_t body);
// Nav_Cycle with the map open (no preview): its selected body becomes the
// target. True when it took the key.
bool map_nav_select(Key_Frame& kf) {
  if (!map_selected_body(kf)) return false;
  nav_set(kf, *current_scene(kf), map_view(kf).selected);
  return true;
}
// Jump from the map: a mass jump to the chart's star, or through the
// selected gate; the map closes either way. False when neither applies.
bool map_jump(Key_Frame& kf) {
  if (!online(kf) || !kf.map_open) return false;
  const Chart_Selection& star = map_view(kf).chart.selected;
  if (map_chart_mode(kf) && star.valid) {
    send(kf, client_msg_mass_jump(galaxy_star_id(star.star)));
    game_map_close(kf.maps, kf.map_open, kf.scenes);
    return true;
  }
  if (map_preview_shown(kf)) return false;
  const Scene_Body* gate = map_selected_body(kf);
  if (!gate || gate->kind != Body_Kind::Gate) return false;
  send(kf, client_msg_jump(gate->to_system));
  game_map_close(kf.maps, kf.map_open, kf.scenes);
  return true;
}
// Back from the chart or the preview: the chart's field and cloud are built
// afresh around the new centre.
void map_recentre(Map3d_View& v) {
  v.target = Vec3{};
  v.focusing = false;
  map_chart_invalidate(v.chart, true, true);
}
// Interact in the map: from the preview back to the chart; in the chart a
// peek at the selected star (linked), else back to the system view. False
// in the system view of the current scene (the flight's Interact runs).
bool map_interact(Key_Frame& kf) {
  if (!kf.map_open) return false;
  Map3d_View& v = map_view(kf);
  if (!map_chart_mode(kf)) {
    if (!map_preview_shown(kf)) return false;
    scene_set_retire_preview(kf.scenes);
    v.galaxy_mode = true;
    v.distance = std::max(v.distance, kMapPreviewBackDistance);
    map_recentre(v);
    return true;
  }
  if (online(kf) && v.chart.selected.valid) {
    send(kf, client_msg_peek(galaxy_star_id(v.chart.selected.star)));
    return true;
  }
  v.galaxy_mode = false;
  v.distance = kMapStartDistance;
  map_recentre(v);
  return true;
}

// Dives and ghost runs: their abort (Dock), the pulse (Fire) and the ghost
// run's own interactions (riding, the transceiver). True when one took the key.
bool run_abort(Key_Frame& kf) {
  Session_Activity& a = kf.session.activity;
  return session_ghost_abort(a.ghost, a.ghost_requests, kf.link, kf.events) ||
         session_dive_abort(a.dive, kf.link, kf.flight.ship, kf.events);
}
void fire_press(Key_Frame& kf) { session_ghost_fire(kf.session.activity.ghost, kf.session.activity.ghost_requests); }
bool ghost_interact_press(Key_Frame& kf) {
  return session_ghost_interact(kf.session.activity.ghost, kf.session.activity.ghost_requests, kf.flight.ship,
                                kf.events);
}

// The interface's Back sound (when the audio runs and the sound loaded).
void ui_back_sound() { audio_ui_play(Ui_Sound::Back); }

// Escape: the menu shell's pause page. Its text input serves the shell's fields.
void pause_page_open(Key_Frame& kf) { shell_open_pause(kf.shell); }

// ---- the naming prompt

void naming_prompt_open(Key_Frame& kf) {
  naming_open(kf.keys.naming);
  SDL_StartTextInput();
}

void naming_prompt_close(Key_Frame& kf) {
  surface_map_clear_feature(kf);
  SDL_StopTextInput();
}

// Return: the feature selected on the surface map, else the system, is named
// with the text (at least 2 bytes).
void naming_prompt_enter(Key_Frame& kf) {
  Naming_Entry& n = kf.keys.naming;
  const Feature_Pick pick = surface_map_selected_feature(kf);
  System_Scene* sc = current_scene(kf);
  const bool body_valid = sc && scene_body_valid(*sc, pick.body);
  static const std::vector<Surface_Feature> kNone;
  const std::vector<Surface_Feature>& features =
      pick.index >= 0 && body_valid ? surface_features(*sc, pick.body) : kNone;
  const Naming_Send what = naming_enter(n, pick.index, body_valid, features.size());
  naming_prompt_close(kf);
  if (what == Naming_Send::Feature_Name) {
    send(kf, client_msg_feature_name(body_frame_code(sc->bodies[size_t(pick.body)]), features[size_t(pick.index)].id,
                                    n.text));
  } else if (what == Naming_Send::Name_System) {
    send(kf, client_msg_name_system(n.text));
  }
}

// The prompt takes every key; only these three do something.
void naming_prompt_key(Key_Frame& kf, int32_t keycode) {
  Naming_Entry& n = kf.keys.naming;
  switch (keycode) {
    case SDLK_BACKSPACE: naming_backspace(n); break;
    case SDLK_ESCAPE:
      ui_back_sound();
      naming_escape(n);
      naming_prompt_close(kf);
      break;
    case SDLK_RETURN: naming_prompt_enter(kf); break;
    default: break;
  }
}

// F10: the pilot names the system they discovered.
void name_system_key(Key_Frame& kf) {
  const System_Scene* sc = current_scene(kf);
  if (kf.map_open || !online(kf) || !sc || dive_active(kf)) return;
  const std::string& by = sc->manifest.discovered_by;
  if (!by.empty() && by == kf.link.conn.login_name) naming_prompt_open(kf);
}

// ---- the commands

void nav_set(Key_Frame& kf, const System_Scene& sc, int64_t body) {
  kf.flight.cruise.target = body;
  toast(kf, "NAV SET: " + sc.bodies[size_t(body)].name, kNavColour);
}

bool nav_eligible(Body_Kind k) {
  return k == Body_Kind::Star || k == Body_Kind::Planet || k == Body_Kind::Station || k == Body_Kind::Gate ||
         k == Body_Kind::Facility || k == Body_Kind::Machine_Site;
}

void nav_cycle(Key_Frame& kf) {
  if (online(kf) && surface_map_open(kf) && surface_map_nav_cycle(kf)) return;
  if (kf.map_open && !map_preview_shown(kf) && map_nav_select(kf)) return;
  const System_Scene* sc = current_scene(kf);
  if (!sc || sc->bodies.empty() || dive_active(kf) || ghost_riding(kf)) return;
  const int64_t n = int64_t(sc->bodies.size());
  const int64_t cur = kf.flight.cruise.target;
  const int64_t start = scene_body_valid(*sc, cur) ? cur : -1;
  // Once round the list at most; moons, belt rocks and pads are passed over.
  for (int64_t k = 1; k <= n; ++k) {
    const int64_t i = (start + k) % n;
    if (!nav_eligible(sc->bodies[size_t(i)].kind)) continue;
    if (i != cur) nav_set(kf, *sc, i);
    return;
  }
}

void cruise_key(Key_Frame& kf) {
  if (race_active(kf) || dive_active(kf) || ghost_riding(kf)) return;
  flight_cruise_key(kf.flight, current_scene(kf), docked(kf));
}

void dock_key(Key_Frame& kf) {
  if (run_abort(kf)) return;
  if (!online(kf) || !cruise_off(kf)) return;
  send(kf, docked(kf) ? client_msg_undock() : client_msg_dock());
}

// The body of `kind` nearest to the ship, optionally within `range` m.
const Scene_Body* nearest_body(const Key_Frame& kf, const System_Scene& sc, Body_Kind kind, double range) {
  const Scene_Body* best = nullptr;
  double best_d = 0;
  for (const Scene_Body& b : sc.bodies) {
    if (b.kind != kind) continue;
    const double d = distance_m(kf.flight.ship.position, b.position);
    if (d > range) continue;
    if (!best || d < best_d) {
      best = &b;
      best_d = d;
    }
  }
  return best;
}

void jump_key(Key_Frame& kf) {
  if (map_jump(kf)) return;
  const System_Scene* sc = current_scene(kf);
  if (!online(kf) || !sc || dive_active(kf) || ghost_riding(kf)) return;
  // Any distance: the server judges whether the gate is near enough.
  if (const Scene_Body* gate = nearest_body(kf, *sc, Body_Kind::Gate, INFINITY)) send(kf, client_msg_jump(gate->to_system));
}

// Ships: the targeted pilot within range, else the nearest ship in range.
// The keys run before this frame's poses are worked out: the ships are
// where the last frame showed them.
void attack_ship(Key_Frame& kf) {
  const Key_Command_State& k = kf.keys;
  const Remote_Pose* named = nullptr;
  const Remote_Pose* nearest = nullptr;
  double nearest_d = 0;
  for (const Remote_Pose& s : kf.remote_poses) {
    const double d = distance_m(kf.flight.ship.position, s.position);
    if (d >= kAttackRange) continue;
    if (!k.target_name.empty() && s.name == k.target_name) {
      named = &s;
      break;
    }
    if (!nearest || d < nearest_d) {
      nearest = &s;
      nearest_d = d;
    }
  }
  if (const Remote_Pose* v = named ? named : nearest) send(kf, client_msg_attack(v->id));
}

// Machine sites: the targeted site decides alone (with a toast when it cannot
// be hit); else the nearest standing site in range.
void attack_site(Key_Frame& kf, const System_Scene& sc) {
  const std::string& want = kf.keys.target_site;
  const Scene_Body* nearest = nullptr;
  double nearest_d = 0;
  for (const Scene_Body& b : sc.bodies) {
    if (b.kind != Body_Kind::Machine_Site) continue;
    const double d = distance_m(kf.flight.ship.position, b.position);
    if (!want.empty() && b.id == want) {
      const char* why = b.site_state == "destroyed"    ? "already rubble - the swarm has not found it yet"
                        : b.site_state == "rebuilding" ? "scaffolding - hit the SWARM to slow the work"
                        : d >= kAttackRange            ? "out of range - close to 20 km"
                                                       : nullptr;
      if (why) toast(kf, std::string("TARGET: ") + why, kSiteTargetColour);
      else send(kf, client_msg_site_attack(b.id));
      return;
    }
    if (b.site_state == "standing" && d < kAttackRange && (!nearest || d < nearest_d)) {
      nearest = &b;
      nearest_d = d;
    }
  }
  if (nearest) send(kf, client_msg_site_attack(nearest->id));
}

// Both halves may send in one press.
void attack_key(Key_Frame& kf) {
  if (!online(kf) || !cruise_off(kf) || dive_active(kf) || ghost_riding(kf)) return;
  if (!kf.link.system.ships.empty()) attack_ship(kf);
  if (const System_Scene* sc = current_scene(kf)) attack_site(kf, *sc);
}

void race_key(Key_Frame& kf) {
  if (online(kf) && !docked(kf) && cruise_off(kf) && !dive_active(kf) && !ghost_riding(kf)) send(kf, client_msg_race_join());
}

void interact_key(Key_Frame& kf) {
  if (map_interact(kf)) return;
  if (ghost_interact_press(kf)) return;
  const System_Scene* sc = current_scene(kf);
  if (dive_active(kf) || !online(kf) || !sc || ghost_phase(kf) != Ghost_Phase::None || docked(kf) || !cruise_off(kf)) return;
  if (const Scene_Body* f = nearest_body(kf, *sc, Body_Kind::Facility, kInteractRange))
    send(kf, f->sealed ? client_msg_ghost_join(f->id) : client_msg_dive_join(f->id));
}

// Candidates: the other ships in the link's order, then the machine sites in
// body order; the one after the current target, wrapping round.
void target_cycle(Key_Frame& kf) {
  if (!online(kf)) return;
  Key_Command_State& k = kf.keys;
  const System_Scene* sc = current_scene(kf);
  std::vector<const Scene_Body*> sites;
  if (sc) {
    for (const Scene_Body& b : sc->bodies)
      if (b.kind == Body_Kind::Machine_Site) sites.push_back(&b);
  }
  const std::vector<Remote_Ship>& ships = kf.link.system.ships;
  const size_t total = ships.size() + sites.size();
  if (total == 0) return;
  std::optional<size_t> cur;
  if (k.target_site.empty()) {
    for (size_t i = 0; i < ships.size() && !k.target_name.empty(); ++i)
      if (ships[i].name == k.target_name) {
        cur = i;
        break;
      }
  } else {
    for (size_t j = 0; j < sites.size(); ++j)
      if (sites[j]->id == k.target_site) {
        cur = ships.size() + j;
        break;
      }
  }
  const size_t next = cur ? (*cur + 1) % total : 0;
  if (next < ships.size()) {
    k.target_name = ships[next].name;
    k.target_site.clear();
    toast(kf, "TARGET: " + k.target_name, kShipTargetColour);
  } else {
    const Scene_Body& site = *sites[next - ships.size()];
    k.target_name = site.name;
    k.target_site = site.id;
    toast(kf, "TARGET: " + k.target_name, kSiteTargetColour);
  }
}

void map_key(Key_Frame& kf) {
  if (surface_map_open(kf)) {
    surface_map_close(surface(kf));
    return;
  }
  if (!current_scene(kf) || (online(kf) && docked(kf))) return;
  map_toggle(kf);
}

void lights_key(Key_Frame& kf) {
  if (surface_map_open(kf)) {
    surface_map_north_up(surface(kf));
    return;
  }
  kf.headlights = !kf.headlights;
  if (kf.headlights) toast(kf, "LIGHTS ON", rgba_pack(255, 240, 200));
  else toast(kf, "LIGHTS OFF", rgba_pack(200, 200, 210));
}

// "y": the surface map of the map's selected body (system view of the
// current scene only), or closing it.
void surface_map_y(Key_Frame& kf) {
  const System_Scene* sc = current_scene(kf);
  const bool can_open = kf.map_open && sc && !map_preview_shown(kf) && !map_chart_mode(kf);
  if (!surface_map_open(kf)) kf.maps.surface_camera_set = false;
  surface_map_key(surface(kf), sc, can_open, map_view(kf).selected, kf.flight.ship.position, kf.flight.cruise, kf.link,
                  kf.frame_time);
}

void press_command(Key_Frame& kf, Action a) {
  Flight_Frame& f = kf.flight;
  switch (a) {
    case Action::Fire: fire_press(kf); break;
    case Action::Assist: f.assist = !f.assist; break;
    case Action::View: kf.view.external = !kf.view.external; break;
    case Action::Map: map_key(kf); break;
    case Action::Nav_Cycle: nav_cycle(kf); break;
    case Action::Cruise: cruise_key(kf); break;
    case Action::Dock: dock_key(kf); break;
    case Action::Jump: jump_key(kf); break;
    case Action::Attack: attack_key(kf); break;
    case Action::Race: race_key(kf); break;
    case Action::Interact: interact_key(kf); break;
    case Action::Throttle_Full: f.throttle = 1.0f; break;
    case Action::Throttle_75: f.throttle = 0.75f; break;
    case Action::Throttle_Half: f.throttle = 0.5f; break;
    case Action::Throttle_25: f.throttle = 0.25f; break;
    case Action::Throttle_Zero: f.throttle = 0.0f; break;
    case Action::Target_Cycle: target_cycle(kf); break;
    case Action::Gear: gear_toggle(f.land, kf.events); break;
    case Action::Orbit_Lines: toast(kf, scene_views_toggle_orbit_lines(kf.scene_views), kOrbitLinesToastColour); break;
    case Action::Locators:
      kf.keys.locators = !kf.keys.locators;
      toast(kf, kf.keys.locators ? "LOCATORS ON - point to name" : "LOCATORS OFF", kSwitchColour);
      break;
    case Action::Sensor:
      sensor_view = (sensor_view + 1) % 3;
      toast(kf, std::string("VIEW ") + sensor_view_name(sensor_view), kColourGood);
      break;
    case Action::Lights: lights_key(kf); break;
    default: break;  // held actions have no press command
  }
}

// "t": the ship put beside the next body, on its star side, facing it, at rest.
void debug_jump(Key_Frame& kf) {
  const System_Scene* sc = current_scene(kf);
  if (!sc || sc->bodies.empty()) return;
  int64_t& k = kf.keys.debug_body;
  k = (k + 1) % int64_t(sc->bodies.size());
  const Scene_Body& b = sc->bodies[size_t(k)];
  const Vec3d fallback{0, 0, 1};
  const Vec3d d =
      b.kind == Body_Kind::Star ? fallback : normalize_or(m_between(b.position, sc->star_position), fallback);
  const double r = std::max(4.0 * double(b.radius), 2500.0);
  const Vec3d off = d * r + Vec3d{0, 0.6 * double(b.radius), 0};
  Ship_State& s = kf.flight.ship;
  s.position = scene_place(b.position, off);
  s.remainder = Vec3{};
  s.velocity = Vec3{};
  s.angular_velocity = Vec3{};
  s.orientation = script_aim_orientation(to_f32(normalize_or(m_between(s.position, b.position), Vec3d{0, 0, -1})));
  mass_lock_drop(kf.flight.lock);
  kf.flight.land.landed = false;
  kf.flight.land.anchor.body = -1;
}

void thrusters_key(Key_Frame& kf, std::span<const std::string_view> names) { thrusters_toggle(kf.flight.hull, names); }

constexpr std::string_view kMainThrusters[] = {"main_l"};
constexpr std::string_view kUpThrusters[] = {"up_fl", "up_fr", "up_al", "up_ar"};
constexpr std::string_view kSideThrusters[] = {"rt_f", "rt_a", "lf_f", "lf_a"};

// Docked online, the arrows, Page Up / Page Down and Home / End move the
// station list under the pointer by a row, a page, or to an end. (Only
// reached by a key no press action is bound to.)
void list_key(Key_Frame& kf, int32_t keycode) {
  if (!kf.list_keys || !online(kf) || !kf.link.system.docked) return;
  Station_List_Keys& k = *kf.list_keys;
  switch (keycode) {
    case SDLK_UP: --k.rows; break;
    case SDLK_DOWN: ++k.rows; break;
    case SDLK_PAGEUP: --k.pages; break;
    case SDLK_PAGEDOWN: ++k.pages; break;
    case SDLK_HOME: k.ends = -1; break;
    case SDLK_END: k.ends = 1; break;
    default: break;
  }
}

// The fixed keycodes: every press action's default key keeps its command
// after a rebinding, and a few keys have no action at all.
void keycode_command(Key_Frame& kf, int32_t keycode) {
  if (std::optional<Action> a = action_for_keycode(keycode)) {
    press_command(kf, *a);
    return;
  }
  switch (keycode) {
    case SDLK_ESCAPE: pause_page_open(kf); break;
    case SDLK_t: debug_jump(kf); break;
    case SDLK_u: surface_map_clear_waypoint(surface(kf), kf.flight.cruise, kf.link, kf.frame_time); break;
    case SDLK_x:
      if (online(kf) && kf.link.told.has_transit) send(kf, client_msg_jump_abort());
      break;
    case SDLK_y: surface_map_y(kf); break;
    case SDLK_F1: thrusters_key(kf, kMainThrusters); break;
    case SDLK_F2: thrusters_key(kf, kUpThrusters); break;
    case SDLK_F3: thrusters_key(kf, kSideThrusters); break;
    case SDLK_F10: name_system_key(kf); break;
    case SDLK_UP:
    case SDLK_DOWN:
    case SDLK_PAGEUP:
    case SDLK_PAGEDOWN:
    case SDLK_HOME:
    case SDLK_END: list_key(kf, keycode); break;
    default: break;
  }
}

}  // namespace

void key_command(Key_Frame& kf, uint32_t scancode, int32_t keycode) {
  if (kf.keys.naming.active) {
    naming_prompt_key(kf, keycode);
    return;
  }
  if (keycode == SDLK_F9 && !kf.architect_token.empty()) {
    architect_toggle(kf.architect, kf.events);
    return;
  }
  if (architect_keys(kf.architect, kf.link, kf.flight.ship, kf.architect_token, scancode, keycode)) return;
  const Key_Route r = route_key_down(kf.settings, scancode, keycode, false);
  if (r.kind == Key_Route::Kind::Press_Action) press_command(kf, r.action);
  else if (r.kind == Key_Route::Kind::Keycode) keycode_command(kf, r.keycode);
}

void key_text_input(Key_Frame& kf, std::string_view text) { naming_type(kf.keys.naming, text); }

namespace {

// The word a hint uses for a key: the game's texts write ENTER, TAB, SPACE
// and ESC; any other key goes by the platform's name for it.
std::string key_word(const Settings& s, Action a) {
  switch (s.keys[static_cast<int>(a)]) {
    case SDL_SCANCODE_RETURN: return "ENTER";
    case SDL_SCANCODE_TAB: return "TAB";
    case SDL_SCANCODE_SPACE: return "SPACE";
    case SDL_SCANCODE_ESCAPE: return "ESC";
    default: return action_key_name(s, a);
  }
}

// Several keys as one hint: run together while each is a single character
// ("WSADRF"), else joined by slashes.
std::string keys_word(const Settings& s, std::initializer_list<Action> actions) {
  std::vector<std::string> words;
  bool single = true;
  for (Action a : actions) {
    words.push_back(key_word(s, a));
    single &= words.back().size() == 1;
  }
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty() && !single) out += '/';
    out += w;
  }
  return out;
}

// A fixed key acts only while its key-down reaches the keycode commands.
bool fixed_key_free(const Settings& s, SDL_Scancode scancode, SDL_Keycode keycode) {
  return route_key_down(s, uint32_t(scancode), keycode, false).kind == Key_Route::Kind::Keycode;
}

// The list keys' pairs of which both keys reach the lists.
std::string list_keys_word(const Settings& s) {
  struct Pair {
    SDL_Scancode a_scan, b_scan;
    SDL_Keycode a_key, b_key;
    const char* word;
  };
  constexpr Pair kPairs[] = {
      {SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDLK_UP, SDLK_DOWN, "UP/DOWN"},
      {SDL_SCANCODE_PAGEUP, SDL_SCANCODE_PAGEDOWN, SDLK_PAGEUP, SDLK_PAGEDOWN, "PGUP/PGDN"},
      {SDL_SCANCODE_HOME, SDL_SCANCODE_END, SDLK_HOME, SDLK_END, "HOME/END"},
  };
  std::string out;
  for (const Pair& p : kPairs) {
    if (!fixed_key_free(s, p.a_scan, p.a_key) || !fixed_key_free(s, p.b_scan, p.b_key)) continue;
    if (!out.empty()) out += ' ';
    out += p.word;
  }
  return out;
}

}  // namespace

Key_Hints key_hints_of(const Settings& s) {
  Key_Hints k;
  k.nav = key_word(s, Action::Nav_Cycle);
  k.cruise = key_word(s, Action::Cruise);
  k.jump = key_word(s, Action::Jump);
  k.map = key_word(s, Action::Map);
  k.interact = key_word(s, Action::Interact);
  k.target = key_word(s, Action::Target_Cycle);
  k.fire = key_word(s, Action::Fire);
  k.move = keys_word(s, {Action::Thrust_Fwd, Action::Thrust_Back, Action::Strafe_Left, Action::Strafe_Right,
                         Action::Thrust_Up, Action::Thrust_Down});
  k.roll = keys_word(s, {Action::Roll_Left, Action::Roll_Right});
  k.assist = key_word(s, Action::Assist);
  k.brake = key_word(s, Action::Brake);
  k.view = key_word(s, Action::View);
  k.lights = key_word(s, Action::Lights);
  k.tour = fixed_key_free(s, SDL_SCANCODE_T, SDLK_t);
  k.clear = fixed_key_free(s, SDL_SCANCODE_U, SDLK_u);
  k.surface = fixed_key_free(s, SDL_SCANCODE_Y, SDLK_y);
  k.abort = fixed_key_free(s, SDL_SCANCODE_X, SDLK_x);
  k.damage = fixed_key_free(s, SDL_SCANCODE_F1, SDLK_F1) && fixed_key_free(s, SDL_SCANCODE_F2, SDLK_F2) &&
             fixed_key_free(s, SDL_SCANCODE_F3, SDLK_F3);
  k.menu = fixed_key_free(s, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
  k.list_keys = list_keys_word(s);
  return k;
}
