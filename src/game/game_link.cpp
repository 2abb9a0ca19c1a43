#include "game/game_link.h"

#include "core/core_log.h"
#include "game/app.h"
#include "game/game.h"
#include "game/game_camera.h"
#include "game/game_keys.h"
#include "game/game_map.h"
#include "net/net_link.h"
#include "net/net_ws.h"

bool game_link_up(const Game& g) { return session_link_up(g.session.connection); }

bool game_link_startup_connect(Game& g, App& app) {
  if (app.player.empty()) app.player = "pilot";
  if (ws_connect(g.session.connection.link, app.server, app.player, app.player, app.mode, app.password)) return true;
  LOG_FATAL("cannot reach {}", app.server);
  return false;
}

std::string game_link_connect(Game& g, std::string_view password) {
  const std::string_view pilot = settings_player(g.settings);
  const std::string_view server = settings_server(g.settings);
  const std::string_view mode = g.app ? std::string_view(g.app->mode) : std::string_view();
  if (ws_connect(g.session.connection.link, server, pilot, pilot, mode, password)) return {};
  std::string_view status = g.session.connection.link.conn.ws.status;
  // An address the connect could not take apart leaves no status of its own
  // (only the log line): the page says what is wrong with it.
  if (status.empty() && !ws_split_address(server)) status = kBadAddressStatus;
  return connect_status_text(server, status);
}

void game_link_update(Game& g) {
  Session& s = g.session;
  const Session_Tick tick{g.timing.frame_time, g.timing.sim_step};
  const std::string nav_key = key_hints_of(g.settings).nav;
  Link_Step_Out out = session_link_update(s.system, s.connection, g.session.run.flight, g.session.run.scenes, nav_key, tick);
  if (out.new_system) {
    // The maps looked at the old system: they close with it, built or not.
    game_map_scene_replaced(g.maps, g.map_open, g.session.run.scenes);
    if (session_link_new_system(s.system, s.connection, g.session.run.flight, g.session.run.scenes, tick.now)) out.ship_placed = true;
  }
  // The camera goes with a placed ship. (Nothing from the placement to here
  // reads the camera or moves the ship.)
  if (out.ship_placed) game_camera_on_ship(g.camera, g.session.run.flight.ship);
  // A peek answer becomes the preview the map shows; each answer is used once.
  if (game_link_up(g)) game_map_peek(g.maps, g.session.run.scenes, g.session.connection.link);
  const Link_Finish finish = session_link_finish(s.connection, g.session.run.scenes);
  if (finish.login) shell_open_login(g.shell, *finish.login);
  if (finish.status) shell_set_status(g.shell, *finish.status);
  // Offline with no system: the demo, as an offline start flies in.
  if (!game_link_up(g) && session_link_offline_scene(g.session.run.scenes, g.session.run.flight))
    game_camera_on_ship(g.camera, g.session.run.flight.ship);
}
