// The station window's and the fitting bay's lists scroll: each shows the
// rows that fit its room from the row it stands at, says how many rows lie
// above ("3 above") and below ("+12 more"), and moves by rows under the
// mouse wheel and the list keys while the pointer is over it. Where each
// list stands is the game's record (Station_Lists); the window only reads
// it and asks, through its actions, for a new place.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The lists that scroll, each on its own.
enum class Station_List : uint8_t {
  Lots,          // the market
  Contracts,
  Hulls,         // the shipyard's
  Modules,
  Problems,      // the fitting sheet's
  Core_Slots,    // the fitting tab's CORE column
  Module_Slots,  // its MODULES column
  Options,       // the selected slot's options in the fitting tab
  Bay_Options,   // the same in the bay's panel
};
constexpr size_t kStationListCount = 9;

// Where each list stands: the index of its first row shown. A list shorter
// than that shows its end instead, and the place is kept for a longer view
// of the same list.
struct Station_Scroll {
  std::array<size_t, kStationListCount> first{};
  size_t at(Station_List list) const { return first[size_t(list)]; }
};

// The list keys of this frame (each press counted; Home and End: the last
// pressed).
struct Station_List_Keys {
  int64_t rows = 0;   // Up -1, Down +1
  int64_t pages = 0;  // Page Up -1, Page Down +1
  int ends = 0;       // Home -1, End +1, 0 none
};

// What moves the list under the pointer this frame.
struct Station_Scroll_Input {
  float wheel = 0;  // wheel steps; positive turns toward the first row
  Station_List_Keys keys;
};

// Rows a wheel step moves a list by.
constexpr int64_t kWheelRows = 3;

// The game's record of the lists, kept for the whole run.
struct Station_Lists {
  Station_Scroll scroll;
  bool docked = false;       // docked when last followed
  std::string options_slot;  // the slot whose options the option lists stand in
};
// Each frame before the window: a new docking starts every list at its top,
// and another selected slot starts the option lists at theirs (its options
// are another list). A new view of a list (the server's answer to a trade)
// keeps its place.
void station_lists_follow(Station_Lists& lists, bool docked, std::string_view selected_slot);
// The place the window asked for a list this frame (`list` -1: none).
void station_lists_apply(Station_Lists& lists, int64_t list, size_t first);

// The size of the lines above and below a list's rows ("3 above",
// "+12 more"), and their height.
constexpr uint16_t kStationLineSize = 13;
float station_more_height();

// The line under a list's rows: `more` rows read and not shown yet ("+12
// more"), and `unread` entries of the server's list past what was read,
// which no scrolling shows ("+12 more (44 not read)", at the end "+44 not
// read"). Empty when there are neither.
std::string station_more_text(size_t more, size_t unread);

// Rows of one list laid down a room in order from the row `first` (held to
// the last place that still shows the list's end), each taking `gap` and
// its height(i) (something stands above the first), while they fit. A line
// above them counts the rows before the first, and when the list (`listed`
// long, `count` of it read) goes on past them, the last rows give way to a
// line counting the rest. `used`: the height taken, both lines included.
// height(i) is asked at most once for a row, and only for rows near the
// shown ones and near the end.
struct Station_Fit {
  size_t first = 0;       // the first row shown
  size_t shown = 0;       // rows shown from it
  size_t last_first = 0;  // the first row of the place that shows the end
  float used = 0;
};
template <class Height>
Station_Fit station_rows_fitting(size_t count, size_t listed, float room, float gap, Height height,
                                 size_t first = 0) {
  listed = std::max(listed, count);
  std::vector<float> taken(count, -1.0f);
  const auto row = [&](size_t i) {
    if (taken[i] < 0) taken[i] = gap + std::max(height(i), 0.0f);
    return taken[i];
  };
  const float line = gap + station_more_height();
  Station_Fit f;
  // The last place: the fewest rows before the end that fit with the lines
  // above and below them.
  const float tail = listed > count ? line : 0.0f;
  f.last_first = count > 0 ? count - 1 : 0;
  float sum = 0;
  for (size_t i = count; i-- > 0;) {
    sum += row(i);
    if (sum + tail > room) break;
    if (sum + tail + (i > 0 ? line : 0.0f) <= room) f.last_first = i;
  }
  f.first = std::min(first, f.last_first);
  f.used = f.first > 0 ? line : 0.0f;
  for (size_t i = f.first; i < count; ++i) {
    const float h = row(i);
    if (f.used + h > room) break;
    f.used += h;
    ++f.shown;
  }
  if (f.first + f.shown >= listed) return f;
  while (f.shown > 0 && f.used + line > room) f.used -= row(f.first + --f.shown);
  f.used += line;
  return f;
}

// A list in a box of its own keeps, while it scrolls, the box's whole room,
// so that what follows it stands at one place whichever rows it shows. The
// room its rows fit in (each row, and the box itself, a `gap` below the
// last): `room` cut to a whole pixel, so that what is laid out after the
// box in the rest of the room never sums past it.
inline float station_list_room(float room, float gap) { return std::floor(room - gap) + gap; }
// The height of the box of rows fitted in `list_room` (station_list_room):
// all of it while the list scrolls, else what its rows take.
inline float station_list_box_height(const Station_Fit& fit, float list_room, float gap) {
  return fit.last_first > 0 ? std::round(list_room - gap) : fit.used - gap;
}

// Where the list the pointer is over goes under this frame's wheel and
// keys: a page is the rows it shows; Home and End go to the first and the
// last place. -1 when nothing moves it.
int64_t station_scroll_target(const Station_Scroll_Input& in, const Station_Fit& fit);
