/*
 * Gathers the held-key sources, posts link toasts and tells when the menu background shows.
 */
#include "game/game.h"

#include <SDL.h>

Held_Sources game_held_sources(Game& g) {
  Held_Sources h;
  int n = 0;
  h.keyboard = SDL_GetKeyboardState(&n);
  h.keyboard_len = n;
  h.joy_held = g.joy_held.held;
  // Points into `g.script`, so the result must not outlive it.
  h.script_held = g.script.loaded ? g.script.held : nullptr;
  return h;
}

void game_toast(Game& g, std::string_view text, uint32_t colour) { link_toast(g.session.connection.link, g.timing.frame_time, colour, text); }

bool game_menu_background(const Game& g) { return g.shell.open && !g.shell.in_game; }
