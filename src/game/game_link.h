// The game's side of online play: the connect of the login page or of a
// scripted start, and the link step of the frame loop, which runs the
// session's link calls (session/session_link.h) with the game's reactions
// between them.
#pragma once

#include <string>
#include <string_view>

#include "session/session_link.h"

struct App;
struct Game;

// The link is up (session_link_up).
bool game_link_up(const Game& g);

// The start-up connect of a scripted start without the menu: the player
// "pilot" when none was given. False after "cannot reach %s" (the caller
// ends with 1).
bool game_link_startup_connect(Game& g, App& app);

// The login page's connect: the settings' pilot and server, the run's mode
// and the typed password. The menu's status text: empty on success; a server
// text that does not split into host and port (an empty or bad port) gives
// kBadAddressStatus as its reason.
std::string game_link_connect(Game& g, std::string_view password);
constexpr const char* kBadAddressStatus = "BAD ADDRESS - use host:port";

// The whole link step with the game's reactions between the calls: the
// maps closed on a new system, the camera with a placed ship, a peek's
// preview on the map, the login page when the session ended.
void game_link_update(Game& g);
