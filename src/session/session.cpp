#include "session/session.h"

#include <atomic>
#include <memory>

#include "net/net_ws.h"

uint64_t session_new_id() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

Dive_Origin session_dive_origin(const Session& session) { return {session.connection.id, session.system.id}; }

void session_activity_end(Session_Activity& activity) {
  activity.dive_aside = Dive_Aside{};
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
