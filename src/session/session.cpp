#include "session/session.h"

#include <memory>

#include "net/net_ws.h"

void session_activity_end(Session_Activity& activity) {
  dive_free(activity.dive);
  ghost_free(activity.ghost);
  activity.ghost_requests = Ghost_Requests{};
  race_frame_end(activity.race);
}

void session_connection_end(Session_Connection& connection) {
  // As link_destroy: the socket's reader joined first, then every owned
  // record goes with the old group (the link cannot be assigned).
  ws_teardown(connection.link.conn.ws);
  std::destroy_at(&connection);
  std::construct_at(&connection);
}

void session_system_enter(Session_System& system) { system = Session_System{}; }

bool session_link_up(const Session_Connection& connection) { return connection.link.conn.ws.active; }
