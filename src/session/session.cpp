#include "session/session.h"

void session_activity_end(Session_Activity& activity) {
  dive_free(activity.dive);
  ghost_free(activity.ghost);
  activity.ghost_requests = Ghost_Requests{};
  race_frame_end(activity.race);
}
