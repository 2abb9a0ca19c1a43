#include "game/game_loop.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "core/app_globals.h"
#include "core/core_colour.h"
#include "core/core_log.h"
#include "core/input_bindings.h"
#include "game/activity/game_station.h"
#include "session/session_dock.h"
#include "game/game.h"
#include "game/game_keys.h"
#include "game/game_link.h"
#include "game/game_bay.h"
#include "game/activity/game_dive.h"
#include "game/activity/game_ghost.h"
#include "game/activity/game_race.h"
#include "game/game_input.h"
#include "game/game_draw.h"
#include "game/game_map.h"
#include "game/game_map_pass.h"
#include "game/game_models.h"
#include "game/game_hud.h"
#include "game/game_shell.h"
#include "gpu/gpu.h"
#include "render/renderer.h"
#include "render/anim_model.h"
#include "view/kvl_mesh.h"
#include "render/model.h"
#include "render/model_loader.h"
#include "world/scene_system.h"
#include "world/scene_frames.h"
#include "world/scene_orbit.h"
#include "core/text_format.h"

namespace {

// Step 2: the frame's SDL events. The menu shell, while open, takes every
// key and typed text; the mouse's buttons, wheel and motion are summed for
// the pointer step. A wheel turned over the station window (or the bay's
// panel) is the window's: it scrolls the list there and zooms or scales
// nothing behind it.
void event_step(Game& g) {
  ui_mouse_frame_reset(g.mouse);
  g.list_keys = Station_List_Keys{};
  g.architect.wheel_steps = 0;
  events_pump();
  SDL_Event e;
  while (events_next(e)) {
    if (game_shell_event(g, e)) continue;
    if (e.type == SDL_MOUSEWHEEL && game_pointer_on_window(g)) continue;
    architect_event(g.architect, g.session.connection.link, g.session.run.flight.ship, architect_token(g.app), g.map_open, g.shell.open, e);
    switch (e.type) {
      case SDL_QUIT: g.app->running = false; break;
      case SDL_KEYDOWN:
        if (!e.key.repeat) key_command(g, static_cast<uint32_t>(e.key.keysym.scancode), e.key.keysym.sym);
        break;
      case SDL_TEXTINPUT: key_text_input(g, e.text.text); break;
      case SDL_MOUSEWHEEL: game_map_wheel(g.maps, g.map_open, game_bay_shown(g), float(e.wheel.y)); break;
      case SDL_JOYDEVICEADDED: joystick_added(g.joystick, e.jdevice.which); break;
      case SDL_JOYDEVICEREMOVED: joystick_removed(g.joystick, g.joy_held, e.jdevice.which); break;
      case SDL_JOYBUTTONDOWN:
      case SDL_JOYBUTTONUP: {
        // While the shell is open a button only ends a running capture.
        Key_Capture cap{g.shell.capturing, g.shell.capture_action};
        joystick_button(g.settings, g.joy_held, e.jbutton.button, e.type == SDL_JOYBUTTONDOWN, g.shell.open, &cap);
        g.shell.capturing = cap.active;
        break;
      }
      default: break;
    }
  }
}

// The developer script's aim step: the ship turned to face a body.
void script_aim(Game& g) {
  if (!g.script.aim_pending) return;
  g.script.aim_pending = false;
  System_Scene* sc = session_scene(g.session.run.scenes);
  if (!sc) return;
  int64_t found = -1;
  if (g.script.aim_target == "nav") {
    if (scene_body_valid(*sc, g.session.run.flight.cruise.target)) found = g.session.run.flight.cruise.target;
  } else {
    double best = 0;
    for (size_t i = 0; i < sc->bodies.size(); ++i) {
      const Scene_Body& b = sc->bodies[i];
      if (b.kind != Body_Kind::Facility) continue;
      double d = length(m_between(g.session.run.flight.ship.position, b.position));
      if (found < 0 || d < best) {
        found = static_cast<int64_t>(i);
        best = d;
      }
    }
  }
  if (found < 0) return;
  Vec3d d = m_between(g.session.run.flight.ship.position, sc->bodies[static_cast<size_t>(found)].position);
  g.session.run.flight.ship.orientation = script_aim_orientation(to_f32(normalize_or(d, Vec3d{0, 0, -1})));
  g.session.run.flight.ship.angular_velocity = Vec3{};
}

// A scripted run has nobody watching the screen: the script's log shows
// every toast the pilot would have read, the link's own among them.
void echo_new_toasts(Game& g) {
  const std::span<const Toast> fresh = link_new_toasts(g.session.connection.link, g.toasts_echoed);
  if (!g.script.loaded) return;
  for (const Toast& t : fresh) err_line("script: toast " + t.text);
}

// Everything the frame raised goes to the toast list and the audio.
void flush_events(Game& g) {
  for (const Flight_Toast& t : g.session.run.events.toasts) game_toast(g, t.text, t.colour);
  audio_play_sounds(g.audio, g.session.run.events.sounds);
  g.session.run.events.clear();
  echo_new_toasts(g);
}

// The world pass of a frame: in the menu before launch only its background
// (the sky and the two star fields); else the star system with its orbit
// lines and the link's probes and props, the demo scene, or (online before a system
// arrived) only the sky; then the cockpit console, the own ship from outside
// and the other ships and the race.
void world_pass(Game& g, Render_Frame& frame, const Camera& cam) {
  Renderer& renderer = g.app->renderer;
  if (game_menu_background(g)) {
    if (g.stars_near && g.stars_far) menu_stars_draw(*g.stars_near, *g.stars_far, renderer, frame, cam);
    return;
  }
  // The fitting bay replaces the whole world: no cockpit, own ship or other ships.
  if (game_bay_world_pass(g, frame, cam)) return;
  // A map replaces the star system (the other ships are hidden with it), and
  // so does a running dive: its interior, machines and shots.
  const bool replaced = game_map_world_pass(g, frame, cam) || game_dive_world_pass(g, frame, frame.lighting, cam) ||
                        game_ghost_world_pass(g, frame, frame.lighting, cam);
  if (!replaced) {
    scene_views_draw(g.scene_views, g.session.run.scenes, renderer, frame, cam, g.session.run.clock.game_time);
    game_ghost_world_objects(g, frame, cam);
    game_probes_draw(game_link_up(g) ? &g.session.connection.link : nullptr, session_scene(g.session.run.scenes), scene_views_live(g.scene_views, g.session.run.scenes), renderer, frame, cam);
    game_props_draw(game_link_up(g) ? &g.session.connection.link : nullptr, session_scene(g.session.run.scenes) != nullptr, g.app->device, g.timing.frame_time,
                    renderer, frame, cam);
    architect_draw(g.architect, g.session.connection.link, g.session.run.flight.ship, game_link_up(g) && g.session.connection.step.link_ok, g.app->device,
                   scene_views_live(g.scene_views, g.session.run.scenes), g.session.run.scenes.demo_created ? &g.scene_views.demo : nullptr, renderer, frame, cam);
  }
  game_cockpit_draw(g, renderer, frame);
  // Neither the own ship from outside nor the other ships inside a facility.
  if (game_dive_active(g) || game_ghost_phase(g) == Ghost_Phase::Riding) return;
  Ship_Meshes meshes;
  const bool have_meshes = game_ship_meshes(g, meshes);
  game_own_ship_draw(g.session.run.flight, g.map_open, g.view.external, g.timing.sim_step, g.pads, have_meshes ? &meshes : nullptr,
                     renderer, frame, cam);
  game_activity_draw(g, renderer, frame, cam);
}

// Steps 30 to 33: command buffer, swapchain texture, lighting and camera,
// the world and the overlay, submission and pacing. A frame the GPU cannot
// take returns its command buffer empty and does not wait.
void draw_frame(Game& g, const Loop_Clock& clock) {
  App& app = *g.app;
  Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(app.device);
  if (!cmd) {
    renderer_drop_frame(app.renderer);
    timing_frame_skip(g.timing);
    return;
  }
  Gpu_Texture* target = nullptr;
  uint32_t w = 0, h = 0;
  const bool acquired = gpu_wait_and_acquire_swapchain_texture(cmd, app.window, &target, &w, &h) && target;
  if (acquired) {
    // What is on the screen from now on: the pointer maps through it.
    g.drawn_w = int(std::min<uint32_t>(w, 1u << 30));
    g.drawn_h = int(std::min<uint32_t>(h, 1u << 30));
  }
  const bool drawn = acquired && game_draw_world(g, cmd, target, w, h);
  gpu_submit_command_buffer(cmd);
  if (drawn) {
    timing_pace(g.timing, clock);
  } else {
    renderer_drop_frame(app.renderer);
    timing_frame_skip(g.timing);
  }
}

// Step 27: what the menu recorded this frame (its keys at step 2, its
// buttons at step 25), carried out here in a fixed order: LAUNCH while the
// menu is open, EXIT TO LOGIN, QUIT. Each request is used up whether or not
// it was carried out.
void shell_requests_step(Game& g) {
  Shell_Requests& req = g.shell_req;
  if (g.shell.open && req.launch) game_launch(g);
  req.launch = false;
  if (req.exit_to_login) game_exit_to_login(g);
  req.exit_to_login = false;
  if (req.quit && g.app) g.app->running = false;
  req.quit = false;
}

}  // namespace

void game_launch(Game& g) {
  Shell_State& sh = g.shell;
  if (settings_player(g.settings).empty()) {
    shell_set_status(sh, "ENTER A PILOT NAME");
    return;
  }
  if (!settings_server(g.settings).empty()) {
    const std::string status =
        game_link_connect(g, std::string_view(sh.password, size_t(sh.password_len)));
    if (!status.empty()) {
      shell_set_status(sh, status);
      return;
    }
  }
  // A flight starts afresh: the page's last error and the last session's
  // combat target are over.
  shell_set_status(sh, "");
  key_target_clear(g.keys);
  shell_close(sh);
  sh.in_game = true;
  audio_startup_fade(g.audio, g.timing.frame_time);
  settings_save(g.settings);
}

void game_end_activities(Game& g) {
  session_activity_end(g.session.activity);
}

void game_world_step(Game& g) {
  const World_Step_Out out =
      world_state_update(g.session.run, g.session.system, g.session.connection, g.session.activity,
                         Session_Tick{g.timing.frame_time, g.timing.sim_step});
  // The camera goes with a ship the server's spawn placed; a new hull starts
  // its pads afresh. (Nothing after the placement in the step reads either.)
  if (out.ship_placed) game_camera_on_ship(g.camera, g.session.run.flight.ship);
  if (out.hull_changed) pad_effects_reset(g.pads);
}

void game_exit_to_login(Game& g) {
  // (Offline the link has nothing to end; the other ships go either way.)
  if (game_link_up(g)) {
    session_connection_end(g.session.connection);
  } else {
    g.session.connection.remote_poses.clear();
  }
  game_end_activities(g);
  g.session.run.flight.cruise = Cruise_State{};
  game_map_close(g.maps, g.map_open, g.session.run.scenes);
  g.view.external = false;
  g.session.system.dock_body = -1;
  key_target_clear(g.keys);
  g.shell.page = kShellLogin;
  g.shell.in_game = false;
  g.shell.open = true;
}

bool game_draw_world(Game& g, Gpu_Command_Buffer* cmd, Gpu_Texture* target, uint32_t w, uint32_t h) {
  App& app = *g.app;
  // Scenes built since the frame's steps get their records before the
  // lighting is read.
  scene_views_catch_up(g.scene_views, g.session.run.scenes, app.device);
  const bool menu_sky = game_menu_background(g);
  System_Scene* sc = menu_sky ? nullptr : session_scene(g.session.run.scenes);
  Scene_Lighting lighting = sc                                    ? g.scene_views.scene_gpu.lighting
                            : g.session.run.scenes.demo_created && !menu_sky ? g.scene_views.demo.lighting
                                                               : Scene_Lighting{};
  // The drawing camera: a map's while one is up, else the flight camera;
  // the fitting bay's over either, with its own lighting and no headlights.
  Camera cam = g.camera;
  if (!menu_sky) {
    game_map_frame_camera(g.maps, g.map_open, sc, g.camera, g.settings, game_held_sources(g), g.mouse,
                          g.timing.sim_step, cam);
  }
  const bool bay = !menu_sky && game_bay_shown(g);
  if (bay) {
    game_bay_camera(g.bay, bay, g.camera, cam);
    game_bay_lighting(g.bay, bay, lighting);
  }
  if (sc) frame_lighting_setup(lighting, g.session.run.flight.ship, cam.position, g.ground_clearance, g.headlights && !bay);
  if (!menu_sky && !bay) game_map_lighting(g.maps, g.map_open, sc, lighting);
  Render_Frame frame{};
  if (!renderer_begin_frame(app.renderer, frame, cmd, target, w, h, cam, lighting, Vec4{0.02f, 0.03f, 0.06f, 1.0f},
                            &g.overlay)) {
    return false;
  }
  world_pass(g, frame, cam);
  renderer_draw_world(app.renderer, frame);
  renderer_draw_overlay(app.renderer, frame);
  gpu_end_render_pass(frame.pass);
  frame = Render_Frame{};
  return true;
}

void cruise_cue_update(Cruise_Phase phase, Cruise_Phase& cue_state, Flight_Events& events) {
  if (phase == cue_state) return;
  if (phase == Cruise_Phase::Cruising) events.sound(Sfx::Go, 0.7f);
  else if (cue_state == Cruise_Phase::Cruising && phase == Cruise_Phase::Off) events.sound(Sfx::Dock, 0.5f);
  cue_state = phase;
}

void game_window_opened(Game& g, const App& app) { g.fullscreen_applied = !app.windowed; }

bool game_startup(Game& g, App& app) {
  g.app = &app;
  if (software_profile) app.windowed = true;
  g.settings = settings_defaults();
  settings_load(g.settings);

  uint32_t flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_VULKAN;
  if (g.settings.fullscreen && !app.windowed) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  if (!g.settings.fullscreen) app.windowed = true;
  app.window = SDL_CreateWindow("qiv-talvor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 720, flags);
  if (!app.window) {
    LOG_FATAL("CreateWindow: {}", SDL_GetError());
    return false;
  }
  game_window_opened(g, app);
  if (!gpu_claim_window(app.device, app.window)) {
    LOG_FATAL("ClaimWindowForGPUDevice: {}", gpu_last_error());
    return false;
  }
  if (!renderer_init(app.renderer, app.device, gpu_get_swapchain_texture_format(app.device, app.window))) return false;
  clay_ui_init();
  audio_init(g.audio, g.settings.vol_ui, g.settings.vol_sfx);
  return game_create_records(g, app);
}

bool game_create_records(Game& g, App& app) {
  g.app = &app;
  if (!app.player.empty()) settings_set_text(g.settings.player, g.settings.player_len, app.player);
  if (!app.server.empty()) settings_set_text(g.settings.server, g.settings.server_len, app.server);

  // The menu opens on the login page; a scripted start without --shell starts
  // in flight, and connects now when it names a server.
  game_shell_startup(g, app);
  if (!g.shell.open && !app.server.empty() && !game_link_startup_connect(g, app)) return false;

  flight_frame_create(g.session.run.flight);
  pad_effects_reset(g.pads);

  // The start-up scene: the manifest's system, else the demo; online, none
  // until the server sends its system.
  if (!scene_set_startup(g.session.run.scenes, app.device != nullptr, game_link_up(g), app.manifest)) return false;
  scene_views_catch_up(g.scene_views, g.session.run.scenes, app.device);
  // Orbiting and anchored bodies are put where they are now before the spawn
  // point is taken: a station's declared position is only a starting value,
  // and the first frame's update would otherwise carry it away from the ship
  // (a station declared at the origin would leave the ship inside the star).
  g.session.run.clock.game_time = link_game_seconds(g.session.connection.link);
  scene_set_update(g.session.run.scenes, g.session.run.clock.game_time);
  Vec3i spawn;
  if (g.session.run.scenes.scene_live) spawn = default_spawn_point(*g.session.run.scenes.scene);
  else if (g.session.run.scenes.demo_created) spawn = kDemoOrigin + kDemoShipOffset;
  g.session.run.flight.ship.position = spawn;
  g.session.run.flight.ship.orientation = Quat{};
  g.camera.position = spawn;
  g.camera.orientation = g.session.run.flight.ship.orientation;
  g.camera.fov_deg = kMainFovDeg;
  g.camera.near = kMainNear;

  // The menu background's star fields and nebula.
  g.stars_near = std::make_unique<Shell_Stars>();
  g.stars_far = std::make_unique<Shell_Stars>();
  menu_stars_init(*g.stars_near, *g.stars_far);
  nebula_puffs_init(g.nebula);

  SDL_SetRelativeMouseMode(SDL_TRUE);
  // A click is timed by when it happened, not by the frame that reads it.
  event_clock_enable();
  app.running = true;
  g.timing.prev_frame_start_tick = SDL_GetTicks64();
  return true;
}

void game_frame_update(Game& g) {
  App& app = *g.app;
  // Frame head: previews dropped last frame are destroyed first.
  scene_views_frame_head(g.scene_views, g.session.run.scenes, app.device);
  // 1. Developer script.
  if (!app.script.empty() && !g.script.loaded) {
    if (!script_load(g.script, app.script, g.timing.frame_time)) app.script.clear();
  }
  if (g.script.loaded) {
    if (!script_tick(g.script, g.timing.frame_time)) app.running = false;
    script_apply_turn(g.script, g.session.run.flight.ship.orientation, g.session.run.flight.ship.angular_velocity);
    script_aim(g);
  }
  // 2. Events.
  event_step(g);
  // 3. The fitting bay: sockets once the fitting view is there, orbit, pick.
  game_bay_step(g);
  // 4. The map's camera, hover and click while it is open with a scene.
  game_map_input(g.maps, g.map_open, session_scene(g.session.run.scenes), g.session.run.scenes.preview.get(), g.settings, game_held_sources(g), g.mouse,
                 game_pointer_input(g), g.timing.sim_step, g.session.run.events);
  // 5. The pointer: shown or steering, its place on the canvas, hover sound.
  game_pointer_step(g);

  // 6. The station a docked ship is held to.
  dock_body_choose(g.session.system, g.session.connection, session_scene(g.session.run.scenes), g.session.run.flight.ship);
  // 7.-9. The world state: the game clock and the scene, the server's
  // spawn, the dock hold, the mass lock, a landed ship on its body, props,
  // the cruise limits, the hull and machine sites.
  game_world_step(g);

  // The held keys and the map's state for the pilot's command are taken
  // here, before the link's step; the menu's after the architect's.
  const Held_Sources held = game_held_sources(g);
  const bool map_open = g.map_open;
  Flight_Context cx;
  cx.dt = g.timing.sim_step;
  cx.game_time = g.session.run.clock.game_time;
  cx.events = &g.session.run.events;
  // 10. The link; a new manifest rebuilds the scene, a closed session ends it.
  game_link_update(g);
  // A system or preview built in the link step gets its record (and its
  // terrain workers) now.
  scene_views_catch_up(g.scene_views, g.session.run.scenes, app.device);
  // The props' large models read beside the frames go up a share a frame.
  model_loader_step(app.device, kModelUploadStepBytes);
  // 11. Architect prop editing.
  if (g.session.connection.step.link_ok) {
    architect_step(g.architect, g.session.connection.link, g.session.run.flight.ship, architect_token(g.app), g.map_open, g.mouse.middle_down);
  }
  const bool shell_open = g.shell.open;
  cx.docked = g.session.connection.link.system.docked;
  cx.link_up = game_link_up(g);
  cx.scene = session_scene(g.session.run.scenes);
  // 12. Gates; the first docked frame's views and survey filing, and the
  // views of the tab the station window shows. Then the loadout and a
  // respawn.
  dock_link_step(g.session.connection, g.session.activity, session_scene(g.session.run.scenes), g.session.run.flight.ship, g.session.run.flight.cruise.phase,
                 g.timing.frame_time);
  station_views_ask(g);
  if (session_link_after_dock(g.session.run, g.session.system, g.session.connection, g.session.run.flight, g.session.run.scenes,
                              g.timing.frame_time)) {
    game_camera_on_ship(g.camera, g.session.run.flight.ship);
  }
  // 13. A dive offer starts a run, a ghost offer a ghost run, a race offer
  // joins a race (its events and the state exchange). Then the link's cues
  // and the police alarm, once, and the race's sounds.
  game_dive_start(g);
  session_ghost_start(g.session.activity.ghost, g.session.activity.ghost_requests, g.session.connection.link, g.session.connection.step.link_ok,
                      session_scene(g.session.run.scenes), g.session.run.flight.ship, g.session.run.events, g.timing.frame_time);
  Flight_Frame& f = g.session.run.flight;
  session_race_start(g.session.activity.race, g.session.connection.link, {&f.hull, &f.ship, &f.cruise}, settings_server(g.settings),
                     g.session.connection.step.link_ok, g.timing.frame_time);
  session_link_cues(g.session.run, g.session.connection, g.session.run.events);
  game_race_cues(g.session.activity.race, g.audio, g.camera.position, g.session.connection.step.link_ok);
  // The other ships' poses of this frame, then the ones to collide with.
  world_remote_poses(g.session.connection, g.session.run.scenes, g.timing.frame_time);
  cx.ships = session_link_colliders(g.session.connection, g.session.run.scenes);

  // 14./15. Flight input and the fixed steps; a running dive's result goes
  // to the server, a race with its world flies through it.
  cx.dive = &g.session.activity.dive;
  cx.ghost = &g.session.activity.ghost;
  cx.ghost_requests = &g.session.activity.ghost_requests;
  cx.now = g.timing.frame_time;
  cx.race = &g.session.activity.race;
  cx.cruise_key = action_key_name(g.settings, Action::Cruise);
  Pilot_Command cmd;
  pilot_command_fill(cmd, g.mouse_stick, g.settings, held, &g.joystick, g.mouse_dx, g.mouse_dy, g.timing.sim_step,
                     shell_open, map_open, g.pointer.hidden && g.mouse.left_down);
  flight_input_update(g.session.run.flight, cmd, cx);
  flight_step_loop(g.session.run.flight, cmd, cx);
  if (session_dive_after_steps(g.session.connection.link, cx.dive_out)) g.view.external = false;
  session_ghost_after_steps(g.session.connection.link, cx.ghost_out);

  // 16. Auto landing gear.
  bool cond = cx.link_up && auto_gear_wanted(cx.docked, cx.scene, g.session.run.flight.ship);
  auto_gear_update(g.session.run.flight.land, cond, g.settings.auto_gear, g.shell.open, g.session.run.events);

  // 17. Camera.
  if (!game_ghost_camera(g.session.activity.ghost, g.camera))
    camera_follow_ship(g.camera, g.view, g.session.run.flight.ship.position, g.session.run.flight.ship.orientation, g.timing.sim_step);
  if (game_menu_background(g)) camera_menu_tilt(g.camera);

  // 18. The menu background moves while it is shown.
  if (game_menu_background(g)) {
    if (g.stars_near && g.stars_far) {
      shell_stars_update(*g.stars_near, g.timing.sim_step);
      shell_stars_update(*g.stars_far, g.timing.sim_step);
    }
    nebula_puffs_update(g.nebula, g.timing.sim_step);
  }

  // 19. Audio: the start-up sound's fade, the listener and the engine hum.
  audio_fade_step(g.audio, g.timing.frame_time);
  audio_listener_hum(g.audio, g.camera.orientation,
                     hum_thrust_level(g.session.run.flight.hull.thrusters, g.session.connection.link.system.docked,
                                      g.session.run.flight.cruise.phase == Cruise_Phase::Cruising),
                     g.session.run.flight.lock.air_factor);

  // 20. Cruise cues (played here only; the audio step does not repeat them).
  cruise_cue_update(g.session.run.flight.cruise.phase, g.cruise_cue, g.session.run.events);

  // 21. The overlay lists are emptied for this frame's texts.
  overlay_clear(g.overlay);

  // 22. The nebula's discs under the menu's interface.
  if (game_menu_background(g)) nebula_puffs_draw(g.nebula, g.overlay);

  // 23. Ground clearance.
  g.ground_clearance = flight_ground_clearance(g.session.run.flight, cx.scene);

  // 24. The frame's station actions cleared (no tab chosen), the lists'
  // places for a new docking or slot; fps.
  ui_actions_clear(g.ui_actions);
  station_lists_step(g);
  timing_fps_update(g.timing);

  // 25. The interface: the menu's page or the in-flight panels, painted.
  game_interface_layout(g);
  // 26. Fullscreen (unless the software profile keeps the game windowed) and
  // the volumes.
  game_apply_settings(g);
  // 27. LAUNCH, EXIT TO LOGIN, QUIT.
  shell_requests_step(g);
  // 28. The station window's choices.
  {
    const Ui_Actions acts = g.ui_actions;
    docked_actions(g, acts);
  }
  // The frame's toasts are on the link's list before the HUD reads them.
  flush_events(g);
  // 29. The flight view's screen texts: the architect prompts, the mass-drive
  // screen and the map's captions, the HUD instruments and markers, queued
  // before the GPU frame begins.
  architect_prompts(g.architect, g.shell.open, g.overlay);
  game_map_texts(g.maps, g.overlay, g.shell.open, g.map_open, session_scene(g.session.run.scenes), g.session.run.scenes.preview.get(),
                 game_link_up(g) ? &g.session.connection.link : nullptr, g.session.run.flight.ship.position, key_hints_of(g.settings));
  game_hud_draw(g);
  game_ghost_duel_text(g);
}

void game_frame(Game& g, const Loop_Clock& clock) {
  timing_frame_head(g.timing, clock.ticks_ms());
  game_frame_update(g);
  draw_frame(g, clock);
}

void game_shutdown(Game& g) {
  App& app = *g.app;
  if (g.script.loaded) {
    const Ship_State& s = g.session.run.flight.ship;
    err_line(strprintf("script: final pose p=(%lld, %lld, %lld) mm q=(%.6f, %.6f, %.6f, %.6f) v=(%.3f, %.3f, %.3f)",
                       static_cast<long long>(s.position.x), static_cast<long long>(s.position.y),
                       static_cast<long long>(s.position.z), s.orientation.x, s.orientation.y, s.orientation.z,
                       s.orientation.w, s.velocity.x, s.velocity.y, s.velocity.z));
  }
  text_free(g.overlay);
  g.session.system.pending = Pending_Spawn{};
  joystick_close(g.joystick, g.joy_held);
  script_free(g.script);
  game_end_activities(g);
  game_dive_reads_end(g);
  flight_frame_destroy(g.session.run.flight);
  scene_views_shutdown(g.scene_views, g.session.run.scenes, app.device);
  scene_set_shutdown(g.session.run.scenes);
  link_destroy(g.session.connection.link);
  bay_free(g.bay);
  audio_destroy(g.audio);
  clay_ui_destroy();
  ui_cue_sink = nullptr;
  model_loader_stop(app.device);
  anim_cache_destroy(app.device);
  model_cache_destroy(app.device);
  kvl_cache_destroy(app.device);
  renderer_destroy(app.renderer);
  if (app.window) {
    if (app.device) {
      gpu_wait_for_idle(app.device);
      gpu_release_window(app.device, app.window);
    }
    SDL_DestroyWindow(app.window);
    app.window = nullptr;
  }
}

int run_windowed(App& app) {
  Game g;
  if (!game_startup(g, app)) {
    game_shutdown(g);
    return 1;
  }
  Loop_Clock clock = loop_clock_sdl();
  while (app.running) game_frame(g, clock);
  game_shutdown(g);
  return 0;
}
