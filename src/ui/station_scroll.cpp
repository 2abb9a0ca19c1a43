/*
 * Resets list places on docking and on a change of slot, turns wheel and key input into a target
 * row, and stores the row the window asks for.
 */
#include "ui/station_scroll.h"

#include <cmath>

#include "ui/ui_clay.h"

void station_lists_follow(Station_Lists& lists, bool docked, std::string_view selected_slot) {
  // Only the step from undocked to docked resets all the lists; staying docked does not.
  if (docked && !lists.docked) lists.scroll = Station_Scroll{};
  lists.docked = docked;
  if (selected_slot != lists.options_slot) {
    lists.scroll.first[size_t(Station_List::Options)] = 0;
    lists.scroll.first[size_t(Station_List::Bay_Options)] = 0;
    lists.options_slot = selected_slot;
  }
}

void station_lists_apply(Station_Lists& lists, int64_t list, size_t first) {
  if (list >= 0 && size_t(list) < kStationListCount) lists.scroll.first[size_t(list)] = first;
}

std::string station_more_text(size_t more, size_t unread) {
  if (unread == 0) return more > 0 ? "+" + std::to_string(more) + " more" : std::string();
  if (more == 0) return "+" + std::to_string(unread) + " not read";
  return "+" + std::to_string(more) + " more (" + std::to_string(unread) + " not read)";
}

float station_more_height() { return ui_measure_text("0", {{}, kStationLineSize}).height; }

int64_t station_scroll_target(const Station_Scroll_Input& in, const Station_Fit& fit) {
  const Station_List_Keys& k = in.keys;
  // (Wheel steps are whole notches summed; a NaN from a device moves nothing.)
  const double wheel = std::isfinite(in.wheel) ? double(in.wheel) : 0.0;
  if (wheel == 0 && k.rows == 0 && k.pages == 0 && k.ends == 0) return -1;
  const double last = double(fit.last_first);
  double to = double(fit.first);
  if (k.ends < 0) to = 0;
  if (k.ends > 0) to = last;
  const double page = double(std::max<size_t>(fit.shown, 1));
  // Home and End set the base and the other moves add to it. From row 10 with 5 rows shown, one
  // wheel step of -1 gives 13 and Page Down gives 15.
  to += -wheel * double(kWheelRows) + double(k.rows) + double(k.pages) * page;
  // Clamping before the cast keeps even a huge sum of steps inside the list.
  return int64_t(std::clamp(std::round(to), 0.0, last));
}
