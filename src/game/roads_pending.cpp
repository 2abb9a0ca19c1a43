// Roads of the entry point that this build does not carry yet. Each reports
// it plainly and fails, so no caller mistakes a missing road for success.
#include "game/app.h"
#include "core/core_log.h"

int bot_run(App&) {
  LOG_ERROR("bot: the headless bot is not in this build yet");
  return 1;
}
