// The client side of online play: the connection at its head, then all the
// server has told the game, and the toasts every part of the game shows.
#pragma once

#include <string>

#include "net/net_ws.h"

struct Link {
  Ws_Conn ws;               // always first
  std::string login_name;   // player id given to ws_connect
  std::string mode;         // mode given to ws_connect
  // ... the rest of the link's state
};
