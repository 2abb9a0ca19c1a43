// The key commands' two entry points on the loop's side: each takes, from
// the game, the records the commands work on.
#include "game/game.h"
#include "game/game_keys.h"

namespace {

// Built afresh on each call, so the token and frame time are current. Designated initialisers must
// follow the order in which Key_Frame declares its members.
Key_Frame key_frame_of(Game& g) {
  return Key_Frame{.keys = g.keys,
                   .architect = g.architect,
                   .settings = g.settings,
                   .architect_token = architect_token(g.app),
                   .session = g.session,
                   .flight = g.session.run.flight,
                   .events = g.session.run.events,
                   .link = g.session.connection.link,
                   .remote_poses = g.session.connection.remote_poses,
                   .scenes = g.session.run.scenes,
                   .scene_views = g.scene_views,
                   .maps = g.maps,
                   .map_open = g.map_open,
                   .shell = g.shell,
                   .view = g.view,
                   .headlights = g.headlights,
                   .frame_time = g.timing.frame_time,
                   .list_keys = &g.list_keys};
}

}  // namespace

// The Key_Frame argument picks the other overload, so this does not recurse. There an open naming
// prompt takes the key before the architect's keys and the bindings.
void key_command(Game& g, uint32_t scancode, int32_t keycode) {
  Key_Frame kf = key_frame_of(g);
  key_command(kf, scancode, keycode);
}

// Typed text goes to the naming entry alone; Backspace, Escape and Return reach it through
// key_command.
void key_text_input(Game& g, std::string_view text) {
  Key_Frame kf = key_frame_of(g);
  key_text_input(kf, text);
}
