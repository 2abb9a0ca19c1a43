/*
 * Writes the texts below the map and on the transit screen, and runs the map's frame-end step.
 * map_captions_draw picks one of four caption builders from the view's mode, its camera distance
 * and whether a preview is held; each builds Fit_Line records of y, colour and text for
 * fit_lines_up. The two functions at the end change the view: a double click on the chart sends a
 * peek, map_view_preview_opened leaves chart mode for the answer, and map_preview_update retires
 * the preview once the chart is back.
 */
#include "ui/map_screens.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/core_colour.h"
#include "core/text_format.h"
#include "flight/flight_landing.h"
#include "net/net_client_msgs.h"
#include "net/net_link.h"
#include "ui/map3d.h"
#include "ui/map_card.h"
#include "ui/text_fit.h"
#include "world/galaxy.h"
#include "session/session_scenes.h"
#include "world/scene_system.h"

namespace {

constexpr float kCaptionX = 12;
constexpr float kLineUncharted = 592;
constexpr float kLineTitle = 616;
constexpr float kLineInfo = 640;
constexpr float kLineHelp = 664;
// Below the help line, not over it.
constexpr float kLineSurface = 688;

constexpr uint32_t kAmber = rgba_pack(255, 200, 90, 255);
// In the selection line the colour carries the verdict: this one for a star beyond the drive,
// kCanJump when range and fuel suffice, kWarning when only fuel is short, kAmber when there is no
// verdict.
constexpr uint32_t kOutOfRange = rgba_pack(235, 120, 90, 255);
constexpr uint32_t kCanJump = rgba_pack(150, 230, 150, 255);
constexpr uint32_t kWarning = rgba_pack(235, 160, 80, 255);
constexpr uint32_t kInfoColour = rgba_pack(170, 185, 210, 235);
constexpr uint32_t kHelpColour = rgba_pack(140, 152, 172, 200);
constexpr uint32_t kGalaxyTitle = rgba_pack(190, 200, 255, 255);
constexpr uint32_t kPreviewTitle = rgba_pack(170, 220, 255, 255);

constexpr float kTransitX = 340;
constexpr int64_t kTransitCells = 34;

// The drive figures of the link's law state, when there is a drive at all.
const Ws_Law_State* drive_law(const Link* link) {
  // Written as !(x > 0) so that a NaN reach counts as no drive, as zero and negative ones do. The
  // pointer returned leads into the link and must not outlive it.
  if (!link || !link->told.has_law || !(link->told.law.drive_ly > 0)) return nullptr;
  return &link->told.law;
}

// The star chart's selection line and its colour.
Fit_Line selection_line(const Chart_Selection& sel, const Ws_Law_State* law, const Key_Hints& keys) {
  if (!sel.valid) return {kLineTitle, kAmber, "STAR CHART  nothing selected - click a star"};
  const char* label = sel.label.c_str();
  const double d = sel.distance;
  std::string text;
  uint32_t colour = kAmber;
  if (!law) {
    text = strprintf("%s - %.1f ly away", label, d);
  } else if (law->drive_ly < d) {
    // The test is strict, so a star exactly at the drive's reach still counts as in range.
    text = strprintf("%s - %.1f ly - OUT OF RANGE (drive reaches %.0f)", label, d, law->drive_ly);
    colour = kOutOfRange;
  } else {
    // Server numbers: a fuel rate that is not a number needs nothing rather
    // than an undefined conversion.
    const long long needed = i64_trunc_sat(std::ceil(d * law->fuel_per_ly));
    const long long fuel = law->fuel;
    // The need is rounded up, so part of a unit costs a whole one: 10.2 ly at 3 fuel per ly is
    // 30.6, hence 31, and a hold of 30 falls short while 31 is enough.
    if (fuel >= needed) {
      // The floor of 0.001 keeps a zero, negative or NaN speed from spoiling the division: 10 ly
      // at speed 0 reads 10000s.
      const double seconds = d / std::fmax(law->drive_speed, 0.001);
      text = strprintf("%s - %.1f ly - %lld fuel, %.0fs  [%s to jump]", label, d, needed, seconds, keys.jump.c_str());
      colour = kCanJump;
    } else {
      text = strprintf("%s - %.1f ly - NEEDS %lld FUEL (hold has %lld)", label, d, needed, fuel);
      colour = kWarning;
    }
  }
  return {kLineTitle, colour, "STAR CHART  " + text};
}

void star_chart_captions(Hud_Canvas& c, const Map_Captions_Input& in) {
  const Map3d_View& view = *in.view;
  const Ws_Law_State* law = drive_law(in.link);
  const std::string across = ly_text(map_chart_across(view.distance));
  const Vec3d centre = map_chart_centre(in.current->galactic, view.target);
  const std::string drive =
      law ? strprintf("drive %.0f ly  fuel %lld", law->drive_ly, (long long)law->fuel) : std::string("no drive");
  const Fit_Line lines[] = {
      selection_line(view.chart.selected, law, in.keys),
      {kLineInfo, kInfoColour,
       strprintf("each dot is a star system  -  %s across  -  at %.0f,%.0f,%.0f ly  -  home %s", across.c_str(),
                 centre.x, centre.y, centre.z, in.current->manifest.name.c_str())},
      {kLineHelp, kHelpColour,
       strprintf("drag rotate  MMB slide  LMB+RMB raise  wheel zoom  click a star  %s jump  %s system view  %s close  "
                 "-  %s",
                 in.keys.jump.c_str(), in.keys.interact.c_str(), in.keys.map.c_str(), drive.c_str())},
  };
  fit_lines_up(c, kCaptionX, lines);
}

void galaxy_chart_captions(Hud_Canvas& c, const Map_Captions_Input& in) {
  const std::string across = ly_text(map_chart_across(in.view->distance));
  // Galactic positions are measured from the core, so the length of home's position is already its
  // distance from there.
  const std::string home = ly_text(length(in.current->galactic));
  const Fit_Line lines[] = {
      {kLineTitle, kGalaxyTitle, "GALAXY CHART  -  each point is a REGION where stars are thick, not a system"},
      {kLineInfo, kInfoColour,
       strprintf("%s across  -  home is %s from the galactic core  -  zoom in for the star chart", across.c_str(),
                 home.c_str())},
      {kLineHelp, kHelpColour,
       strprintf("drag rotate  MMB slide  LMB+RMB raise  wheel zoom  %s system view  %s close",
                 in.keys.interact.c_str(), in.keys.map.c_str())},
  };
  fit_lines_up(c, kCaptionX, lines);
}

// Returns a suffix that brings its own leading blanks, or an empty string, so callers append it
// without a test. Both check the body index before they call.
const char* landable_mark(const System_Scene& scene, int64_t body) {
  return landing_verdict(scene, body).allowed ? "  [LANDABLE]" : "";
}

void preview_captions(Hud_Canvas& c, const Map_Captions_Input& in) {
  const System_Scene& scene = *in.preview;
  const int64_t selected = in.view->selected;
  // The selection is tested against this scene before it indexes bodies. Without a valid one the
  // card is left out, whereas current_captions draws its card either way.
  const bool has_body = scene_body_valid(scene, selected);
  if (has_body) map_info_card(c, scene, selected, in.ship_position, false);
  const bool uncharted = scene.manifest.uncharted;
  std::vector<Fit_Line> lines;
  if (uncharted)
    lines.push_back({kLineUncharted, kWarning, "UNCHARTED  -  no survey on file - only the star is known"});
  lines.push_back(
      {kLineTitle, kPreviewTitle, strprintf("PREVIEW  %s  -  you are not here", scene.manifest.name.c_str())});
  std::string what;
  if (uncharted)
    what = "somebody has to go there first";
  else if (has_body)
    what = strprintf("%s%s", scene.bodies[size_t(selected)].name.c_str(), landable_mark(scene, selected));
  else
    what = "click a body to inspect";
  lines.push_back({kLineInfo, kAmber, "MAP  " + what});
  lines.push_back({kLineHelp, kHelpColour,
                   strprintf("drag rotate  wheel zoom  click inspect  %s back to chart  %s close",
                             in.keys.interact.c_str(), in.keys.map.c_str())});
  fit_lines_up(c, kCaptionX, lines);
}

void current_captions(Hud_Canvas& c, const Map_Captions_Input& in) {
  const System_Scene& scene = *in.current;
  // An index that does not fit this scene becomes -1 here, so the tests below need only ask for >=
  // 0. The card is called with that -1 too.
  const int64_t selected = scene_body_valid(scene, in.view->selected) ? in.view->selected : -1;
  map_info_card(c, scene, selected, in.ship_position, true);
  std::string what = "nothing selected - click a body";
  if (selected >= 0) {
    const std::string away = distance_text(body_altitude(scene, selected, in.ship_position));
    what = strprintf("%s%s - %s away", scene.bodies[size_t(selected)].name.c_str(), landable_mark(scene, selected),
                     away.c_str());
  }
  std::vector<Fit_Line> lines;
  lines.push_back({kLineInfo, kAmber, "MAP  " + what});
  lines.push_back({kLineHelp, kHelpColour,
                   strprintf("drag rotate  MMB slide  LMB+RMB raise  %s pan  wheel zoom  click select+focus  %s nav  "
                             "%s jump gate  %s close",
                             in.keys.move.c_str(), in.keys.nav.c_str(), in.keys.jump.c_str(), in.keys.map.c_str())});
  // The surface hint needs a planet or moon as well as the key flag; its Y is fixed text, not a
  // key name taken from in.keys like those above.
  if (selected >= 0 && in.keys.surface) {
    const Scene_Body& body = scene.bodies[size_t(selected)];
    if (body.kind == Body_Kind::Planet || body.kind == Body_Kind::Moon)
      lines.push_back({kLineSurface, kAmber, "Y  surface map of " + body.name});
  }
  fit_lines_up(c, kCaptionX, lines);
}

}  // namespace

void map_captions_draw(Hud_Canvas& canvas, const Map_Captions_Input& in) {
  // The builders dereference view and current without tests of their own, so this check has to
  // stay ahead of them.
  if (!in.view || !in.current) return;
  if (in.view->galaxy_mode) {
    if (map_chart_far(in.view->distance))
      galaxy_chart_captions(canvas, in);
    else
      star_chart_captions(canvas, in);
  } else if (in.preview) {
    preview_captions(canvas, in);
  } else {
    current_captions(canvas, in);
  }
}

void transit_screen_draw(Hud_Canvas& canvas, const Link* link, std::string_view current_name, const Key_Hints& keys) {
  if (!link || !link->told.has_transit) return;
  const Ws_Transit& t = link->told.transit;
  const double progress = t.progress > 0 ? std::min(t.progress, 1.0) : 0.0;  // NaN as 0
  // Cut, not rounded, so the bar is full only at the very end: 0.5 fills 17 of the 34 cells, 0.99
  // gives 33.66 and fills 33.
  const int64_t cells = i64_trunc_sat(progress * double(kTransitCells));
  std::string bar(size_t(kTransitCells), '-');
  std::fill_n(bar.begin(), size_t(std::clamp<int64_t>(cells, 0, kTransitCells)), '#');
  const std::string home(current_name);
  hud_text_scaled(canvas, kTransitX, 250, 3, rgba_pack(120, 200, 255, 255), "MASS DRIVE");
  std::vector<Fit_Line> lines = {
      {288, rgba_pack(225, 240, 255, 245), "falling toward " + t.to_name},
      {316, rgba_pack(150, 210, 255, 235), "[" + bar + "]"},
      {340, rgba_pack(170, 190, 215, 230),
       strprintf("%.1f of %.1f ly  -  %.0fs remaining", progress * t.ly, t.ly, t.left_s)},
  };
  if (keys.abort)
    lines.push_back({368, rgba_pack(235, 160, 120, 220),
                     strprintf("X cuts the screen - you drop back at %s, and the fuel is spent", home.c_str())});
  fit_lines_down(canvas, kTransitX, lines);
}

void map_preview_update(Map3d_View& view, Scene_Set& scenes, Link* link, bool& map_click,
                        std::span<const double> click_times) {
  // Each click time is passed to the chart in order, so two clicks of one frame can pair up. The
  // send uses link unchecked: it relies on map_chart_double_click answering false when told there
  // is no link.
  if (map_click && view.galaxy_mode && view.chart.selected.valid)
    for (const double at : click_times)
      if (map_chart_double_click(view.chart, at, link != nullptr))
        ws_send_text(link->conn.ws, client_msg_peek(galaxy_star_id(view.chart.selected.star)));
  // A preview does not survive chart mode, so map_view_preview_opened has to turn galaxy_mode off
  // when one arrives, or it would be dropped here.
  if (scenes.preview && view.galaxy_mode) scene_set_retire_preview(scenes);
  map_click = false;
}

void map_view_preview_opened(Map3d_View& view) {
  view.galaxy_mode = false;
  view.distance = kMapStartDistance;
  view.target = {};
  // A glide still running would carry the view off the centre at once.
  view.focusing = false;
  // -1 means no body. An index kept from the scene shown before would pick an unrelated body in
  // the new one.
  view.selected = -1;
  view.hovered = -1;
  view.labels.clear();  // they named the bodies of the scene shown before
  // Back on the chart later, both are built afresh for where it is then.
  map_chart_invalidate(view.chart, true, true);
}
