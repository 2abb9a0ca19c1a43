/*
 * Feeds SDL's events, the pointer and the game state to the menu shell and the in-game interface,
 * and paints the result. Events first add up in g.mouse or reach the open shell; the pointer step
 * then turns them into flight motion and the layout's pointer. The layout draws either the menu
 * page or the in-flight interface, and leaves behind the window box that later pointer tests read.
 * Menu requests gather in g.shell_req for the loop to carry out, except resume, which closes the
 * shell at once.
 */
#include "game/game_shell.h"

#include <SDL.h>
#include <SDL_vulkan.h>

#include <cmath>

#include "core/app_globals.h"
#include "core/settings.h"
#include "flight/flight_ship.h"
#include "game/activity/game_dive.h"
#include "game/app.h"
#include "session/session_dive.h"
#include "session/session_dock.h"
#include "game/dev_script.h"
#include "game/game_event_time.h"
#include "game/game_keys.h"
#include "game/game_link.h"
#include "game/game.h"
#include "session/session_ghost.h"
#include "net/net_link.h"
#include "render/overlay_text.h"
#include "audio/audio.h"
#include "ui/status_panel.h"
#include "ui/ui_layout.h"

namespace {

void play_ui_cue(Ui_Cue cue) { audio_ui_play(static_cast<Ui_Sound>(cue)); }
// play_ui_cue casts by number, so the two enums must agree on these values; a reordering of one
// stops the build instead of playing the wrong sound.
static_assert(int(Ui_Cue::Hover) == int(Ui_Sound::Hover) && int(Ui_Cue::Click) == int(Ui_Sound::Click) &&
              int(Ui_Cue::Back) == int(Ui_Sound::Back));

}  // namespace

void game_shell_startup(Game& g, const App& app) {
  ui_cue_sink = play_ui_cue;
  // State and requests start afresh together, so no earlier LAUNCH or QUIT is left to be carried
  // out.
  g.shell = Shell_State{};
  g.shell_req = Shell_Requests{};
  g.shell.open = app.script.empty() || app.shell;
  g.shell.page = kShellLogin;
  shell_text_input(g.shell, g.shell.open);
  if (g.shell.open) audio_startup_sting(g.audio);
}

// Mouse events return false even while the menu is open, so the caller can still pass them on;
// keys and text are taken only by an open shell. Motion and wheel are added up, not set, because
// one frame may bring several events.
bool game_shell_event(Game& g, const SDL_Event& e) {
  Ui_Mouse& m = g.mouse;
  switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const bool down = e.type == SDL_MOUSEBUTTONDOWN;
      // The script's own events are timed by its schedule, the others by
      // the window system where it tells (each consumes the record that
      // came before it).
      const bool scripted = e.button.which == kScriptMouseId;
      // Read for presses and the other buttons too, although only a left release uses `at`: a
      // record left unconsumed could be matched to a later event.
      const double at =
          scripted ? 0.0 : double(event_clock_button(g.event_clock, e, g.timing.frame_start_tick)) / 1000.0;
      if (e.button.button == SDL_BUTTON_LEFT) {
        if (down) {
          m.left_down = true;
          m.drag_distance = 0;
        } else {
          ui_mouse_release(m, e.button.x, e.button.y,
                           scripted ? script_release_time(g.script, g.timing.frame_time) : at);
        }
      } else if (e.button.button == SDL_BUTTON_MIDDLE) {
        m.middle_down = down;
      } else if (e.button.button == SDL_BUTTON_RIGHT) {
        m.right_down = down;
      }
      return false;
    }
    case SDL_MOUSEWHEEL: m.wheel += float(e.wheel.y); return false;
    case SDL_MOUSEMOTION: {
      const float dx = float(e.motion.xrel), dy = float(e.motion.yrel);
      m.dx += dx;
      m.dy += dy;
      // Measures the path, not the displacement: 3 pixels right and 3 back count as 6, so a drag
      // that returns to its start is still told from a still click. A left press starts it at 0
      // again.
      if (m.left_down) m.drag_distance += std::abs(dx) + std::abs(dy);
      if (m.left_down || m.middle_down || m.right_down) {
        m.held_dx += dx;
        m.held_dy += dy;
      }
      return false;
    }
    case SDL_KEYDOWN:
      if (!g.shell.open) return false;
      // A repeat does nothing in the menu but is still reported as taken, so a held key does not
      // leak through to the game.
      if (!e.key.repeat) {
        shell_key(g.shell, g.settings, e.key.keysym.sym, static_cast<uint32_t>(e.key.keysym.scancode), g.shell_req);
      }
      return true;
    case SDL_TEXTINPUT:
      if (!g.shell.open) return false;
      shell_text(g.shell, g.settings, e.text.text);
      return true;
    case SDL_SYSWMEVENT: event_clock_native(g.event_clock, e, g.timing.frame_start_tick); return true;
    default: return false;
  }
}

bool game_pointer_shown(const Game& g) {
  // The link record is there even while the link is down, so its docked flag counts only together
  // with game_link_up.
  return g.shell.open || g.map_open || (game_link_up(g) && g.session.connection.link.system.docked);
}

Ui_Pointer_Input game_pointer_input(const Game& g) {
  Ui_Pointer_Input in;
  in.shown = game_pointer_shown(g);
  int mx = 0, my = 0;
  SDL_GetMouseState(&mx, &my);
  // On a slow frame a release and the next move come in one batch of events:
  // the click belongs where the button went up.
  if (g.mouse.left_click) {
    mx = g.mouse.release_x;
    my = g.mouse.release_y;
  }
  // SDL gives the mouse in window units, which on a high-density display differ from drawable
  // pixels, and the drawn frame has a size of its own. The conversion therefore needs all three
  // sizes; without a window the first two keep their defaults.
  Ui_Window_Sizes sizes;
  if (g.app && g.app->window) {
    SDL_GetWindowSize(g.app->window, &sizes.window_w, &sizes.window_h);
    SDL_Vulkan_GetDrawableSize(g.app->window, &sizes.drawable_w, &sizes.drawable_h);
  }
  sizes.drawn_w = g.drawn_w;
  sizes.drawn_h = g.drawn_h;
  const Ui_Drawn_Point p = ui_drawn_point(float(mx), float(my), sizes);
  in.mouse_x = p.x;
  in.mouse_y = p.y;
  in.drawn_w = p.w;
  in.drawn_h = p.h;
  in.script_click = g.script.loaded && g.script.click_frames > 0;
  in.click_x = g.script.click_pos[0];
  in.click_y = g.script.click_pos[1];
  return in;
}

void game_pointer_canvas(const Game& g, float& x, float& y) {
  const Ui_Pointer_Input p = game_pointer_input(g);
  // A script's click is already given on the canvas; converting it as well would move it.
  if (p.script_click) {
    x = p.click_x;
    y = p.click_y;
  } else {
    ui_canvas_point(p.mouse_x, p.mouse_y, p.drawn_w, p.drawn_h, x, y);
  }
}

bool game_pointer_on_window(const Game& g) {
  // No box, as after a menu frame, means the pointer is on no window. The box is half open: with x
  // 100 and width 50 it takes 100 but not 150.
  const std::optional<Ui_Box>& b = g.window_box;
  if (!b) return false;
  float x = 0, y = 0;
  game_pointer_canvas(g, x, y);
  return x >= b->x && x < b->x + b->width && y >= b->y && y < b->y + b->height;
}

void game_pointer_step(Game& g) {
  const Ui_Pointer_Input in = game_pointer_input(g);
  const Ui_Pointer_Result r = ui_pointer_frame(g.pointer, in, g.mouse);
  // SDL is called only when the pointer logic asks for a switch, not on every frame.
  if (r.apply_relative) SDL_SetRelativeMouseMode(r.relative_on ? SDL_TRUE : SDL_FALSE);
  g.mouse_dx = r.motion_dx;
  g.mouse_dy = r.motion_dy;
}

// Several members point into Game or the current scene rather than copy, so the record serves the
// layout it is made for and must not outlive a change of scene.
Ui_Frame_Input game_ui_frame_input(Game& g) {
  Ui_Frame_Input in;
  in.link_up = game_link_up(g);
  in.cruise = &g.session.run.flight.cruise;
  in.dive = &g.session.activity.dive;
  in.level_read_percent = game_dive_reading_percent(g);
  in.ghost = &g.session.activity.ghost;
  in.race = &g.session.activity.race.race;
  in.link = &g.session.connection.link;
  in.ship = &g.session.run.flight.ship;
  in.scene = session_scene(g.session.run.scenes);
  in.scene_loaded = in.scene != nullptr;
  in.assist = g.session.run.flight.assist;
  in.throttle = g.session.run.flight.throttle;
  in.fps = g.timing.fps;
  in.fps_measured = g.timing.fps_measured;
  in.speed = length(g.session.run.flight.ship.velocity);
  in.agl = g.ground_clearance;
  in.ground_body = g.session.run.flight.lock.reference;
  in.architect = g.architect.architect_on;
  in.dock_tab = g.dock_tab;
  in.selected_slot = g.selected_slot;
  in.bay_open = g.bay.open;
  in.station_waiting = dock_views_waiting(g.session.connection);
  in.station_scroll = g.station_lists.scroll;
  in.scroll_input = {g.mouse.wheel, g.list_keys};
  in.map_open = g.map_open;
  const Key_Hints keys = key_hints_of(g.settings);
  in.interact_key = keys.interact;
  in.list_keys = keys.list_keys;
  return in;
}

void game_interface_layout(Game& g) {
  // Both boxes are dropped before any return, so a frame without the in-flight layout leaves none
  // and game_pointer_on_window answers false instead of testing an old place.
  g.status_box.reset();
  g.window_box.reset();
  if (!clay_ready) return;
  if (!g.shell.open) {
    const std::span<const Ui_Render_Command> commands = ui_ingame_layout(game_ui_frame_input(g), g.ui_actions, g.overlay);
    g.status_box = ui_status_panel_box(commands);
    g.window_box = ui_window_box(commands);
    return;
  }
  ui_begin_layout();
  Shell_Env env;
  env.caps_lock = (SDL_GetModState() & KMOD_CAPS) != 0;
  env.software_profile = software_profile;
  env.version = kProgramVersion;
  const Shell_Requests r = shell_layout(g.shell, g.settings, env);
  // Merged with |= because shell_key may already have recorded a request in the event step; plain
  // assignment would lose a LAUNCH asked for by key when the page itself reports none.
  g.shell_req.launch |= r.launch;
  g.shell_req.exit_to_login |= r.exit_to_login;
  g.shell_req.quit |= r.quit;
  if (r.resume) shell_close(g.shell);
  // The page is drawn over everything else of the frame: the map or the
  // world pass's labels drawn after it never cover it.
  overlay_front_begin(g.overlay);
  clay_ui_render(ui_end_layout(), g.overlay);
  overlay_front_end(g.overlay);
}

void game_apply_settings(Game& g) {
  // From the first frame on, the window follows the setting: a `--windowed`
  // start opens windowed and then turns fullscreen when the setting says so.
  if (!software_profile && g.settings.fullscreen != g.fullscreen_applied) {
    if (g.app && g.app->window) {
      SDL_SetWindowFullscreen(g.app->window, g.settings.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    }
    // Remembering the applied value limits the window switch to real changes of the setting. It is
    // recorded even when there is no window, so the switch is not tried again later. The volumes
    // below are set on every call.
    g.fullscreen_applied = g.settings.fullscreen;
  }
  audio_set_volumes(g.audio, g.settings.vol_ui, g.settings.vol_sfx);
}
