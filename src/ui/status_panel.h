// The in-flight interface: the status panel at the top left and the in-game
// layout step that also holds the docked station window.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/dock.h"
#include "ui/station_scroll.h"
#include "ui/ui_layout.h"

struct Cruise_State;
struct Dive;
struct Ghost_Run;
struct Race;
struct Link;
struct Ship_State;
struct System_Scene;
struct Overlay_Batch;
struct Ui_Actions;

// Built by the frame loop each frame just before the in-game layout; the
// interface only reads it.
struct Ui_Frame_Input {
  bool link_up = false;
  const Cruise_State* cruise = nullptr;
  const Dive* dive = nullptr;        // its rows show while it runs
  int level_read_percent = -1;       // a dive's level being read: how far, 0-100; -1: none
  const Ghost_Run* ghost = nullptr;  // its rows show while a phase is on
  const Race* race = nullptr;
  const Link* link = nullptr;
  const Ship_State* ship = nullptr;
  const System_Scene* scene = nullptr;
  bool scene_loaded = false;
  bool assist = false;
  float throttle = 0;    // -1..1, negative is reverse
  float fps = 0;         // frames drawn per second of wall time
  bool fps_measured = true;  // false before the first count: "--" is shown
  float speed = 0;       // m/s
  double agl = -1;       // ground clearance, m; negative when unknown
  int64_t ground_body = -1;
  bool architect = false;
  int64_t dock_tab = 0;  // 0 MARKET, 1 SHIPYARD, 2 FITTING
  std::string selected_slot = {};
  bool bay_open = false;
  Dock_Views station_waiting = {};  // docked: views asked for in this docking that have not come yet
  Station_Scroll station_scroll = {};        // where each of the window's lists stands
  Station_Scroll_Input scroll_input = {};    // this frame's wheel and list keys
  bool map_open = false;  // a full-screen map covers the flight view, panel and all
  std::string interact_key = "ENTER";  // the key the activity prompts name
  std::string list_keys = "UP/DOWN PGUP/PGDN HOME/END";  // the list keys that reach the lists (Key_Hints)
};

// The panel's colour words.
constexpr Ui_Colour kPanelGreen{140, 220, 150, 255};
constexpr Ui_Colour kPanelMuted{140, 152, 172, 255};
constexpr Ui_Colour kPanelAmber{255, 170, 70, 255};
constexpr Ui_Colour kPanelRed{255, 90, 70, 255};
constexpr Ui_Colour kPanelWhite{225, 232, 245, 255};

// A label on the left and its value, in `colour`, at the panel's right edge.
void ui_kv_row(std::string_view label, std::string_view value, Ui_Colour colour);
// The warning shown while the point-defense envelope is live.
void pd_live_banner();
// The status panel "Status": ship, link, law and the current activity.
void ui_status_panel(const Ui_Frame_Input& in);

// The in-game layout's margin round the canvas, also its gap between the
// status panel's row and the centred area.
constexpr uint16_t kIngameRootPadding = 10;
// Docked, the status panel keeps to this height at the top of the canvas:
// its rows flow into columns side by side rather than reach down, and the
// station window stands below it at a fixed place whatever either shows,
// so the window's tabs and buttons stay where the pilot last saw them.
constexpr float kStatusPanelDockedHeight = 225;
// The station window's (or the bay panel's) room, docked: from below the
// panel's room to the canvas's bottom margin.
constexpr float kDockedWindowTop = 2.0f * kIngameRootPadding + kStatusPanelDockedHeight;
constexpr float kDockedWindowBottom = 720.0f - kIngameRootPadding;

// The facility hint's reach: a facility this close (strictly) is offered.
constexpr double kFacilityHintRange = 15000.0;  // m
// The level text of the TERRAIN row ("L%d %s/vtx" or "no ground yet"), or
// empty when the ship is within 1 m of the body's centre. `body` must be a
// valid index of `scene` with terrain and an entry in its terrain map.
std::string terrain_level_text(const System_Scene& scene, int64_t body, const Ship_State& ship, bool software);

// The in-game layout of one frame while the menu is closed: clears `act`
// (tab -1), lays out "Root" with the status panel (unless architect) and,
// linked and docked, the station window in the centred area, and paints it into
// `overlay`. The commands stay valid until the next layout begins.
std::span<const Ui_Render_Command> ui_ingame_layout(const Ui_Frame_Input& in, Ui_Actions& act, Overlay_Batch& overlay);
// The status panel's box in a layout's commands; none when it was not laid out.
std::optional<Ui_Box> ui_status_panel_box(std::span<const Ui_Render_Command> commands);
// The box of the station window, or of the fitting bay's panel, in a
// layout's commands; none when neither was laid out.
std::optional<Ui_Box> ui_window_box(std::span<const Ui_Render_Command> commands);
