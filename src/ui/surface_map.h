// The planet surface map screen: a chart of one planet or moon seen from
// straight above, with a latitude/longitude grid, pads, features the survey
// has covered, other ships, and a waypoint the pilot sets with a click.
// Main thread only; the view lives in the frame loop for the whole run.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/core_math.h"
#include "render/renderer.h"
#include "terrain/surface_coverage.h"
#include "ui/hud.h"
#include "ui/key_hints.h"
#include "ui/surface_map_view.h"

struct Cruise_State;
struct Link;
struct Overlay_Batch;
struct System_Scene;
struct Scene_Gpu;

// Opens the chart of body `body` with the ship at `ship`: 2.6 radii out,
// north up, centred on the ship's ground point when the ship is more than
// 1 m and less than 3 radii from the body's centre, else on (0, 0). False
// (view unchanged) for an index outside the scene or a body that is not a
// planet or moon.
bool surface_map_open(Surface_Map_View& view, const System_Scene& scene, int64_t body, Vec3i ship);
// Closes the screen; the view (and its waypoint) stays for the next opening.
void surface_map_close(Surface_Map_View& view);
// H while the screen is open.
void surface_map_north_up(Surface_Map_View& view);

// "y": closes the open screen; otherwise, when `can_open` (the system map
// is up with a scene, no preview and no chart), opens it on the map's
// selected body, which becomes the nav target, or raises the refusal toast.
void surface_map_key(Surface_Map_View& view, const System_Scene* scene, bool can_open, int64_t selected_body,
                     Vec3i ship, Cruise_State& cruise, Link& toasts, double now);

// "u": clears a set waypoint (here and in the cruise record) with its toast.
// False, and nothing changes, when there is none.
bool surface_map_clear_waypoint(Surface_Map_View& view, Cruise_State& cruise, Link& toasts, double now);

// Nav_Cycle while the screen is open online: the first entry of the link's
// ground list for this body that the pilot claimed and nobody named yet,
// whose feature exists, becomes the selected feature. True when one was
// selected (the caller opens the naming prompt); nothing changes while a
// feature is already selected.
bool surface_map_select_claimed(Surface_Map_View& view, System_Scene& scene, const Link& link);
// The naming prompt closed: no feature selected.
inline void surface_map_clear_feature(Surface_Map_View& view) { view.selected_feature = -1; }

// A new waypoint from the chart becomes the nav target and the cruise
// drive's surface destination, with its toast (naming the Cruise key).
void surface_map_waypoint_handover(const Surface_Map_View& view, const System_Scene& scene, Cruise_State& cruise,
                                   Link& toasts, double now, const Key_Hints& keys = {});

// One frame's input while the screen is open.
struct Surface_Map_Input {
  float wheel = 0;          // wheel steps summed over the frame (positive zooms in)
  bool left_down = false;   // the left button is held
  float dx = 0, dy = 0;     // this frame's mouse motion, pixels
  float rotate = 0;         // -1 while Roll_Left is held, +1 for Roll_Right, summed
  double dt = 0;            // the frame's simulation step, s
  float cursor_x = 0, cursor_y = 0;  // on the 1280 x 720 canvas
};

// A short press: the map click raised with less than 6 px of travel.
inline bool surface_map_click(bool map_click, float drag_distance) { return map_click && drag_distance < 6.0f; }

// Applies wheel zoom (picked with last frame's `render_camera`), drag pan,
// rotation and the limits to the view of a valid body, then returns this
// frame's camera over it.
Camera surface_map_update(Surface_Map_View& view, const System_Scene& scene, const Camera& render_camera,
                          const Surface_Map_Input& in, float fov_deg);

// The view's camera: straight down on its centre, turned by its heading.
// The chart shows its picture mirrored left to right, so that east (growing
// longitude) lies to the right with north up and a drag carries the ground
// along with the pointer; the heading turns the top of the chart from north
// toward east.
Camera surface_map_camera(const Surface_Map_View& view, const System_Scene& scene, float fov_deg);

// The ground under a canvas point of the (mirrored) chart: the ray through it
// against the sphere of the body's radius, in front of the camera. Latitude
// and longitude in the body's turning frame; false (and 0, 0) on a miss.
bool surface_pick(const Surface_Map_View& view, const System_Scene& scene, const Camera& camera, float cursor_x,
                  float cursor_y, double& lat, double& lon);

// The grid step table's step (radians) for a wanted step (radians): the
// largest table entry not above it, else the smallest entry.
double surface_grid_step(double wanted_rad);
// The same table's next larger step; the largest stays.
double surface_grid_step_coarser(double step_rad);
// The most lines a family of the grid draws. The chart is about 850 px
// across the span of its meridians, so a family this large would lie under
// 2 px apart: that happens only to the meridians within a degree or two of
// a pole, where the lines at the table's step would fill the ground and
// their count grows without bound toward the pole. 24 segments each keep
// both families well inside the renderer's line list.
constexpr int64_t kSurfaceGridFamilyMax = 512;
// The step a line family uses: `step_rad` made coarser until the family
// from floor((centre - half) / step) step to centre + half holds at most
// kSurfaceGridFamilyMax lines.
double surface_grid_family_step(double step_rad, double centre, double half);
// Number of lines of such a family.
int64_t surface_grid_line_count(double step_rad, double centre, double half);

// Whether a feature at (lat, lon) lies in the covered ground of `cells`: its
// level-10 cell or any ancestor of it is in the set.
bool surface_feature_covered(const Tile_Key_Set& cells, double lat, double lon);

// The naming prompt while it is open over the chart, with what the pilot has
// typed so far.
struct Surface_Naming {
  bool open = false;
  std::string_view text;
};

// The chart over the frame's scene drawing: hover, grid, waypoint, ship,
// pads, features, parked ships and the canvas texts. Lines go to the
// renderer's list, texts to the canvas. `link` is null offline; the texts
// name the keys of `keys`. While `naming` is open the prompt is drawn too,
// titled by what it names (the selected feature's kind, else the system),
// clear of that feature's label, and the other labels keep off it. True when
// `click` set a new waypoint (its place is in the view).
bool surface_map_chart(Surface_Map_View& view, Hud_Canvas& canvas, System_Scene& scene, const Camera& camera,
                       Vec3i ship, float cursor_x, float cursor_y, bool click, const Link* link,
                       const Key_Hints& keys = {}, const Surface_Naming& naming = {});

// The whole screen for one frame: the scene from the map's camera (planets
// as spheres while the view is farther out than a radius), shown mirrored
// (the frame's mirror_x), then the chart.
bool surface_map_draw(Surface_Map_View& view, Renderer& renderer, Render_Frame& frame, Overlay_Batch& overlay,
                      System_Scene& scene, Scene_Gpu& scene_gpu, const Camera& camera, Vec3i ship, double time,
                      float cursor_x, float cursor_y, bool click, const Link* link, const Key_Hints& keys = {},
                      const Surface_Naming& naming = {});
