/*
 * Hands out record ids and resets the session's groups when they end. The activity and system are
 * reset by freeing or assigning, while the connection is destroyed and rebuilt in place after its
 * socket is down. A rebuilt connection or system draws a new id, so a dive origin noted before no
 * longer matches.
 */
#include "session/session.h"

#include <array>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "net/net_ws.h"

uint64_t session_new_id() {
  static std::atomic<uint64_t> last{0};
  // The first id is 1, and the atomic increment keeps ids distinct across threads.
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

void session_connection_end_told(Session_Connection& connection) {
  Link_Raised& raised = connection.link.raised;
  // Taken out first, because ending the connection destroys the link that holds them; they go into
  // the rebuilt link below.
  std::vector<Toast> toasts = std::move(raised.toasts);
  const uint64_t toasts_raised = raised.toasts_raised;
  const std::array<Toast_Log_Entry, kToastLogEntries> toast_log = raised.toast_log;
  const int64_t toast_log_index = raised.toast_log_index;
  std::vector<uint8_t> cues = std::move(raised.sfx_cues);
  session_connection_end(connection);
  Link_Raised& kept = connection.link.raised;
  kept.toasts = std::move(toasts);
  kept.toasts_raised = toasts_raised;
  kept.toast_log = toast_log;
  kept.toast_log_index = toast_log_index;
  kept.sfx_cues = std::move(cues);
}

void session_system_enter(Session_System& system) { system = Session_System{}; }

bool session_link_up(const Session_Connection& connection) { return connection.link.conn.ws.active; }
