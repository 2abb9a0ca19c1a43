#include "game/game_keys.h"

#include <SDL.h>

#include <algorithm>
#include <initializer_list>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/core_color.h"
#include "core/input_bindings.h"
#include "game/app.h"
#include "game/activity/architect.h"
#include "game/dev_script.h"
#include "game/activity/game_dive.h"
#include "game/activity/game_ghost.h"
#include "game/game_link.h"
#include "game/game.h"
#include "game/game_map.h"
#include "net/net_client_msgs.h"
#include "net/net_link.h"
#include "net/net_remote.h"
#include "net/net_ws.h"
#include "render/renderer.h"
#include "audio/audio.h"
#include "ui/map3d.h"
#include "ui/map_chart.h"
#include "ui/surface_map.h"
#include "world/galaxy.h"
#include "world/scene_features.h"
#include "world/scene_frames.h"
#include "view/scene_life.h"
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

bool online(const Game& g) { return game_link_up(g); }
bool docked(const Game& g) { return g.session.connection.link.system.docked; }
bool cruise_off(const Game& g) { return g.flight.cruise.phase == Cruise_Phase::Off; }

bool dive_active(const Game& g) { return game_dive_active(g); }
bool race_active(const Game& g) { return game_race_active(g); }
Ghost_Phase ghost_phase(const Game& g) { return game_ghost_phase(g); }
// Riding the ghost run hides the HUD; flight commands wait.
bool ghost_riding(const Game& g) { return ghost_phase(g) == Ghost_Phase::Riding; }

void send(Game& g, const std::string& msg) { ws_send_text(g.session.connection.link.conn.ws, msg); }
void toast(Game& g, std::string text, uint32_t colour) { g.events.toast(std::move(text), colour); }

double distance_m(Vec3i a, Vec3i b) { return length(m_between(a, b)); }

// ---- the maps

Surface_Map_View& surface(Game& g) { return g.maps.surface; }
Map3d_View& map_view(Game& g) { return g.maps.view; }

// The planet surface map.
bool surface_map_open(const Game& g) { return g.maps.surface.open; }
// Nav_Cycle inside the surface map (online): the next feature the server
// reported as first claimed by the pilot opens the naming prompt. The key is
// the surface map's whether or not one was found.
void naming_prompt_open(Game& g);
bool surface_map_nav_cycle(Game& g) {
  if (System_Scene* sc = game_scene(g); sc && surface_map_select_claimed(surface(g), *sc, g.session.connection.link))
    naming_prompt_open(g);
  return true;
}
// The surface map's selected feature (index into its body's features, -1
// none); it ends with every naming prompt.
struct Feature_Pick {
  int64_t body = -1;
  int64_t index = -1;
};
Feature_Pick surface_map_selected_feature(const Game& g) {
  return {g.maps.surface.body, g.maps.surface.selected_feature};
}
void surface_map_clear_feature(Game& g) { surface_map_clear_feature(surface(g)); }

bool map_preview_shown(const Game& g) { return g.life.preview != nullptr; }
bool map_chart_mode(const Game& g) { return g.maps.view.galaxy_mode; }
void map_toggle(Game& g) {
  if (g.map_open) game_map_close(g);
  else game_map_open(g);
}
// The map's selected body, when it is one of the current scene's.
const Scene_Body* map_selected_body(Game& g) {
  const System_Scene* sc = game_scene(g);
  const int64_t i = map_view(g).selected;
  return sc && scene_body_valid(*sc, i) ? &sc->bodies[size_t(i)] : nullptr;
}
void nav_set(Game& g, const System_Scene& sc, int64_t body);
// Nav_Cycle with the map open (no preview): its selected body becomes the
// target. True when it took the key.
bool map_nav_select(Game& g) {
  if (!map_selected_body(g)) return false;
  nav_set(g, *game_scene(g), map_view(g).selected);
  return true;
}
// Jump from the map: a mass jump to the chart's star, or through the
// selected gate; the map closes either way. False when neither applies.
bool map_jump(Game& g) {
  if (!online(g) || !g.map_open) return false;
  const Chart_Selection& star = map_view(g).chart.selected;
  if (map_chart_mode(g) && star.valid) {
    send(g, client_msg_mass_jump(galaxy_star_id(star.star)));
    game_map_close(g);
    return true;
  }
  if (map_preview_shown(g)) return false;
  const Scene_Body* gate = map_selected_body(g);
  if (!gate || gate->kind != Body_Kind::Gate) return false;
  send(g, client_msg_jump(gate->to_system));
  game_map_close(g);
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
bool map_interact(Game& g) {
  if (!g.map_open) return false;
  Map3d_View& v = map_view(g);
  if (!map_chart_mode(g)) {
    if (!map_preview_shown(g)) return false;
    scene_life_retire_preview(g.life);
    v.galaxy_mode = true;
    v.distance = std::max(v.distance, kMapPreviewBackDistance);
    map_recentre(v);
    return true;
  }
  if (online(g) && v.chart.selected.valid) {
    send(g, client_msg_peek(galaxy_star_id(v.chart.selected.star)));
    return true;
  }
  v.galaxy_mode = false;
  v.distance = kMapStartDistance;
  map_recentre(v);
  return true;
}

// Dives and ghost runs: their abort (Dock), the pulse (Fire) and the ghost
// run's own interactions (riding, the transceiver). True when one took the key.
bool run_abort(Game& g) { return game_ghost_abort(g) || game_dive_abort(g); }
void fire_press(Game& g) { game_ghost_fire(g); }
bool ghost_interact_press(Game& g) { return game_ghost_interact(g); }

// The interface's Back sound (when the audio runs and the sound loaded).
void ui_back_sound() { audio_ui_play(Ui_Sound::Back); }

// Escape: the menu shell's pause page. Its text input serves the shell's fields.
void pause_page_open(Game& g) { shell_open_pause(g.shell); }

// ---- the naming prompt

void naming_prompt_open(Game& g) {
  naming_open(g.keys.naming);
  SDL_StartTextInput();
}

void naming_prompt_close(Game& g) {
  surface_map_clear_feature(g);
  SDL_StopTextInput();
}

// Return: the feature selected on the surface map, else the system, is named
// with the text (at least 2 bytes).
void naming_prompt_enter(Game& g) {
  Naming_Entry& n = g.keys.naming;
  const Feature_Pick pick = surface_map_selected_feature(g);
  System_Scene* sc = game_scene(g);
  const bool body_valid = sc && scene_body_valid(*sc, pick.body);
  static const std::vector<Surface_Feature> kNone;
  const std::vector<Surface_Feature>& features =
      pick.index >= 0 && body_valid ? surface_features(*sc, pick.body) : kNone;
  const Naming_Send what = naming_enter(n, pick.index, body_valid, features.size());
  naming_prompt_close(g);
  if (what == Naming_Send::Feature_Name) {
    send(g, client_msg_feature_name(body_frame_code(sc->bodies[size_t(pick.body)]), features[size_t(pick.index)].id,
                                    n.text));
  } else if (what == Naming_Send::Name_System) {
    send(g, client_msg_name_system(n.text));
  }
}

// The prompt takes every key; only these three do something.
void naming_prompt_key(Game& g, int32_t keycode) {
  Naming_Entry& n = g.keys.naming;
  switch (keycode) {
    case SDLK_BACKSPACE: naming_backspace(n); break;
    case SDLK_ESCAPE:
      ui_back_sound();
      naming_escape(n);
      naming_prompt_close(g);
      break;
    case SDLK_RETURN: naming_prompt_enter(g); break;
    default: break;
  }
}

// F10: the pilot names the system they discovered.
void name_system_key(Game& g) {
  const System_Scene* sc = game_scene(g);
  if (g.map_open || !online(g) || !sc || dive_active(g)) return;
  const std::string& by = sc->manifest.discovered_by;
  if (!by.empty() && by == g.session.connection.link.conn.login_name) naming_prompt_open(g);
}

// ---- the commands

void nav_set(Game& g, const System_Scene& sc, int64_t body) {
  g.flight.cruise.target = body;
  toast(g, "NAV SET: " + sc.bodies[size_t(body)].name, kNavColour);
}

bool nav_eligible(Body_Kind k) {
  return k == Body_Kind::Star || k == Body_Kind::Planet || k == Body_Kind::Station || k == Body_Kind::Gate ||
         k == Body_Kind::Facility || k == Body_Kind::Machine_Site;
}

void nav_cycle(Game& g) {
  if (online(g) && surface_map_open(g) && surface_map_nav_cycle(g)) return;
  if (g.map_open && !map_preview_shown(g) && map_nav_select(g)) return;
  const System_Scene* sc = game_scene(g);
  if (!sc || sc->bodies.empty() || dive_active(g) || ghost_riding(g)) return;
  const int64_t n = int64_t(sc->bodies.size());
  const int64_t cur = g.flight.cruise.target;
  const int64_t start = scene_body_valid(*sc, cur) ? cur : -1;
  // Once round the list at most; moons, belt rocks and pads are passed over.
  for (int64_t k = 1; k <= n; ++k) {
    const int64_t i = (start + k) % n;
    if (!nav_eligible(sc->bodies[size_t(i)].kind)) continue;
    if (i != cur) nav_set(g, *sc, i);
    return;
  }
}

void cruise_key(Game& g) {
  if (race_active(g) || dive_active(g) || ghost_riding(g)) return;
  flight_cruise_key(g.flight, game_scene(g), docked(g));
}

void dock_key(Game& g) {
  if (run_abort(g)) return;
  if (!online(g) || !cruise_off(g)) return;
  send(g, docked(g) ? client_msg_undock() : client_msg_dock());
}

// The body of `kind` nearest to the ship, optionally within `range` m.
const Scene_Body* nearest_body(const Game& g, const System_Scene& sc, Body_Kind kind, double range) {
  const Scene_Body* best = nullptr;
  double best_d = 0;
  for (const Scene_Body& b : sc.bodies) {
    if (b.kind != kind) continue;
    const double d = distance_m(g.flight.ship.position, b.position);
    if (d > range) continue;
    if (!best || d < best_d) {
      best = &b;
      best_d = d;
    }
  }
  return best;
}

void jump_key(Game& g) {
  if (map_jump(g)) return;
  const System_Scene* sc = game_scene(g);
  if (!online(g) || !sc || dive_active(g) || ghost_riding(g)) return;
  // Any distance: the server judges whether the gate is near enough.
  if (const Scene_Body* gate = nearest_body(g, *sc, Body_Kind::Gate, INFINITY)) send(g, client_msg_jump(gate->to_system));
}

// Ships: the targeted pilot within range, else the nearest ship in range.
// The keys run before this frame's poses are worked out: the ships are
// where the last frame showed them.
void attack_ship(Game& g) {
  const Key_Command_State& k = g.keys;
  const Remote_Pose* named = nullptr;
  const Remote_Pose* nearest = nullptr;
  double nearest_d = 0;
  for (const Remote_Pose& s : g.session.connection.remote_poses) {
    const double d = distance_m(g.flight.ship.position, s.position);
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
  if (const Remote_Pose* v = named ? named : nearest) send(g, client_msg_attack(v->id));
}

// Machine sites: the targeted site decides alone (with a toast when it cannot
// be hit); else the nearest standing site in range.
void attack_site(Game& g, const System_Scene& sc) {
  const std::string& want = g.keys.target_site;
  const Scene_Body* nearest = nullptr;
  double nearest_d = 0;
  for (const Scene_Body& b : sc.bodies) {
    if (b.kind != Body_Kind::Machine_Site) continue;
    const double d = distance_m(g.flight.ship.position, b.position);
    if (!want.empty() && b.id == want) {
      const char* why = b.site_state == "destroyed"    ? "already rubble - the swarm has not found it yet"
                        : b.site_state == "rebuilding" ? "scaffolding - hit the SWARM to slow the work"
                        : d >= kAttackRange            ? "out of range - close to 20 km"
                                                       : nullptr;
      if (why) toast(g, std::string("TARGET: ") + why, kSiteTargetColour);
      else send(g, client_msg_site_attack(b.id));
      return;
    }
    if (b.site_state == "standing" && d < kAttackRange && (!nearest || d < nearest_d)) {
      nearest = &b;
      nearest_d = d;
    }
  }
  if (nearest) send(g, client_msg_site_attack(nearest->id));
}

// Both halves may send in one press.
void attack_key(Game& g) {
  if (!online(g) || !cruise_off(g) || dive_active(g) || ghost_riding(g)) return;
  if (!g.session.connection.link.system.ships.empty()) attack_ship(g);
  if (const System_Scene* sc = game_scene(g)) attack_site(g, *sc);
}

void race_key(Game& g) {
  if (online(g) && !docked(g) && cruise_off(g) && !dive_active(g) && !ghost_riding(g)) send(g, client_msg_race_join());
}

void interact_key(Game& g) {
  if (map_interact(g)) return;
  if (ghost_interact_press(g)) return;
  const System_Scene* sc = game_scene(g);
  if (dive_active(g) || !online(g) || !sc || ghost_phase(g) != Ghost_Phase::None || docked(g) || !cruise_off(g)) return;
  if (const Scene_Body* f = nearest_body(g, *sc, Body_Kind::Facility, kInteractRange))
    send(g, f->sealed ? client_msg_ghost_join(f->id) : client_msg_dive_join(f->id));
}

// Candidates: the other ships in the link's order, then the machine sites in
// body order; the one after the current target, wrapping round.
void target_cycle(Game& g) {
  if (!online(g)) return;
  Key_Command_State& k = g.keys;
  const System_Scene* sc = game_scene(g);
  std::vector<const Scene_Body*> sites;
  if (sc) {
    for (const Scene_Body& b : sc->bodies)
      if (b.kind == Body_Kind::Machine_Site) sites.push_back(&b);
  }
  const std::vector<Remote_Ship>& ships = g.session.connection.link.system.ships;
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
    toast(g, "TARGET: " + k.target_name, kShipTargetColour);
  } else {
    const Scene_Body& site = *sites[next - ships.size()];
    k.target_name = site.name;
    k.target_site = site.id;
    toast(g, "TARGET: " + k.target_name, kSiteTargetColour);
  }
}

void map_key(Game& g) {
  if (surface_map_open(g)) {
    surface_map_close(surface(g));
    return;
  }
  if (!game_scene(g) || (online(g) && docked(g))) return;
  map_toggle(g);
}

void lights_key(Game& g) {
  if (surface_map_open(g)) {
    surface_map_north_up(surface(g));
    return;
  }
  g.headlights = !g.headlights;
  if (g.headlights) toast(g, "LIGHTS ON", rgba_pack(255, 240, 200));
  else toast(g, "LIGHTS OFF", rgba_pack(200, 200, 210));
}

// "y": the surface map of the map's selected body (system view of the
// current scene only), or closing it.
void surface_map_y(Game& g) {
  const System_Scene* sc = game_scene(g);
  const bool can_open = g.map_open && sc && !map_preview_shown(g) && !map_chart_mode(g);
  if (!surface_map_open(g)) g.maps.surface_camera_set = false;
  surface_map_key(surface(g), sc, can_open, map_view(g).selected, g.flight.ship.position, g.flight.cruise, g.session.connection.link,
                  g.timing.frame_time);
}

void press_command(Game& g, Action a) {
  Flight_Frame& f = g.flight;
  switch (a) {
    case Action::Fire: fire_press(g); break;
    case Action::Assist: f.assist = !f.assist; break;
    case Action::View: g.view.external = !g.view.external; break;
    case Action::Map: map_key(g); break;
    case Action::Nav_Cycle: nav_cycle(g); break;
    case Action::Cruise: cruise_key(g); break;
    case Action::Dock: dock_key(g); break;
    case Action::Jump: jump_key(g); break;
    case Action::Attack: attack_key(g); break;
    case Action::Race: race_key(g); break;
    case Action::Interact: interact_key(g); break;
    case Action::Throttle_Full: f.throttle = 1.0f; break;
    case Action::Throttle_75: f.throttle = 0.75f; break;
    case Action::Throttle_Half: f.throttle = 0.5f; break;
    case Action::Throttle_25: f.throttle = 0.25f; break;
    case Action::Throttle_Zero: f.throttle = 0.0f; break;
    case Action::Target_Cycle: target_cycle(g); break;
    case Action::Gear: gear_toggle(f.land, g.events); break;
    case Action::Orbit_Lines: toast(g, scene_life_toggle_orbit_lines(g.life), kOrbitLinesToastColor); break;
    case Action::Locators:
      g.keys.locators = !g.keys.locators;
      toast(g, g.keys.locators ? "LOCATORS ON - point to name" : "LOCATORS OFF", kSwitchColour);
      break;
    case Action::Sensor:
      sensor_view = (sensor_view + 1) % 3;
      toast(g, std::string("VIEW ") + sensor_view_name(sensor_view), kColorGood);
      break;
    case Action::Lights: lights_key(g); break;
    default: break;  // held actions have no press command
  }
}

// "t": the ship put beside the next body, on its star side, facing it, at rest.
void debug_jump(Game& g) {
  const System_Scene* sc = game_scene(g);
  if (!sc || sc->bodies.empty()) return;
  int64_t& k = g.keys.debug_body;
  k = (k + 1) % int64_t(sc->bodies.size());
  const Scene_Body& b = sc->bodies[size_t(k)];
  const Vec3d fallback{0, 0, 1};
  const Vec3d d =
      b.kind == Body_Kind::Star ? fallback : normalize_or(m_between(b.position, sc->star_position), fallback);
  const double r = std::max(4.0 * double(b.radius), 2500.0);
  const Vec3d off = d * r + Vec3d{0, 0.6 * double(b.radius), 0};
  Ship_State& s = g.flight.ship;
  s.position = scene_place(b.position, off);
  s.remainder = Vec3{};
  s.velocity = Vec3{};
  s.angular_velocity = Vec3{};
  s.orientation = script_aim_orientation(to_f32(normalize_or(m_between(s.position, b.position), Vec3d{0, 0, -1})));
  mass_lock_drop(g.flight.lock);
  g.flight.land.landed = false;
  g.flight.land.anchor.body = -1;
}

void thrusters_key(Game& g, std::span<const std::string_view> names) { thrusters_toggle(g.flight.hull, names); }

constexpr std::string_view kMainThrusters[] = {"main_l"};
constexpr std::string_view kUpThrusters[] = {"up_fl", "up_fr", "up_al", "up_ar"};
constexpr std::string_view kSideThrusters[] = {"rt_f", "rt_a", "lf_f", "lf_a"};

// The fixed keycodes: every press action's default key keeps its command
// after a rebinding, and a few keys have no action at all.
void keycode_command(Game& g, int32_t keycode) {
  if (std::optional<Action> a = action_for_keycode(keycode)) {
    press_command(g, *a);
    return;
  }
  switch (keycode) {
    case SDLK_ESCAPE: pause_page_open(g); break;
    case SDLK_t: debug_jump(g); break;
    case SDLK_u: surface_map_clear_waypoint(surface(g), g.flight.cruise, g.session.connection.link, g.timing.frame_time); break;
    case SDLK_x:
      if (online(g) && g.session.connection.link.told.has_transit) send(g, client_msg_jump_abort());
      break;
    case SDLK_y: surface_map_y(g); break;
    case SDLK_F1: thrusters_key(g, kMainThrusters); break;
    case SDLK_F2: thrusters_key(g, kUpThrusters); break;
    case SDLK_F3: thrusters_key(g, kSideThrusters); break;
    case SDLK_F10: name_system_key(g); break;
    default: break;
  }
}

}  // namespace

void key_command(Game& g, uint32_t scancode, int32_t keycode) {
  if (g.keys.naming.active) {
    naming_prompt_key(g, keycode);
    return;
  }
  if (keycode == SDLK_F9 && g.app && !g.app->architect.empty()) {
    architect_toggle(g);
    return;
  }
  if (architect_keys(g, scancode, keycode)) return;
  const Key_Route r = route_key_down(g.settings, scancode, keycode, false);
  if (r.kind == Key_Route::Kind::Press_Action) press_command(g, r.action);
  else if (r.kind == Key_Route::Kind::Keycode) keycode_command(g, r.keycode);
}

void key_text_input(Game& g, std::string_view text) { naming_type(g.keys.naming, text); }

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
  return k;
}
