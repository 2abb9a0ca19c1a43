// The system map's 3D view: its camera record, the per-frame input step
// (rotate, slide, raise, key pan, glide to a clicked body, zoom, switch to
// the chart, hover and click picking), the compressed map positions of the
// shown scene's bodies, and the label placer.
//
// Main thread only. The frame loop keeps one Map3d_View for the whole run
// and one Map3d_Positions it refreshes once per frame before anything reads
// body positions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_colour.h"
#include "core/core_math.h"
#include "ui/map_chart.h"
#include "ui/ui_clay.h"
#include "ui/ui_layout.h"
#include "view/map3d_draw.h"
#include "world/galaxy.h"

struct System_Scene;
struct Scene_Gpu;


constexpr float kMapStartYaw = 0.6f;
constexpr float kMapStartPitch = 0.7f;
constexpr float kMapStartDistance = 34.0f;
constexpr float kMapPitchLimit = 1.5f;
constexpr float kMapDistanceMin = 3.0f;
constexpr float kMapDistanceMax = 60000.0f;
constexpr float kMapChartDistance = 150.0f;  // zoomed out past this: the chart
constexpr float kMapClickTravel = 5.0f;      // canvas px; more is a drag
constexpr float kMapFovDeg = 65.0f;
constexpr uint32_t kMapToastColour = rgba_pack(255, 200, 90, 255);

// A label of the system view as it was drawn: its body and its box on the
// canvas (top left, width, height).
struct Map3d_Label_Box {
  int64_t body = -1;
  float x = 0, y = 0, w = 0, h = 0;
};

struct Map3d_View {
  Vec3 target;  // the point the camera orbits, map units
  float yaw = kMapStartYaw;
  float pitch = kMapStartPitch;  // within +-kMapPitchLimit
  float distance = kMapStartDistance;  // within [kMapDistanceMin, kMapDistanceMax]
  int64_t selected = -1;  // body of the shown scene; checked against it at every use
  int64_t hovered = -1;
  bool hovered_label = false;  // the pointer is on the hovered body's label (not its marker)
  Vec3 focus;  // where the target glides to
  bool focusing = false;
  bool galaxy_mode = false;  // the chart is shown instead of the system
  Map_Chart chart;  // the chart's field, cloud, selected star and last click
  // The system view's labels as last drawn: the pointer picks the body of a
  // label it is over. Emptied whenever no system view is drawn.
  std::vector<Map3d_Label_Box> labels;
};

// The map camera of a view: eye = target + q (0, 0, distance), q = yaw about
// +Y then pitch about +X.
Map3d_Camera map3d_camera(const Map3d_View& view);

// The unit ray from the eye through canvas point (cx, cy) of the 1280 x 720
// canvas, for a vertical field of view of `fov_deg`.
Vec3 map3d_ray(const Map3d_Camera& cam, float cx, float cy, float fov_deg = kMapFovDeg);

// A point given relative to the eye, on the canvas of the 65-degree camera.
// False when it is not in front (camera depth not below -0.01).
bool map3d_project(const Map3d_Camera& cam, Vec3 rel, float& x, float& y);

// The canvas box a world text of `bytes` bytes takes when it starts at the
// eye-relative point `rel` with `scale` map units per text unit (6 units a
// byte, 11 a line). False when the point is not in front.
bool map3d_text_box(const Map3d_Camera& cam, Vec3 rel, float scale, size_t bytes, Ui_Box& out);
// Whether a box lies wholly on the 1280 x 720 canvas, and whether it shares
// any point with one of `boxes`.
bool map3d_box_on_canvas(const Ui_Box& b);
bool map3d_box_meets(const Ui_Box& b, std::span<const Ui_Box> boxes);

// Fills `out` for `scene`. A moon sits kMapMoonOffset from the marker of the
// planet nearest to it in true space (the first of equals), in its true
// direction from that planet (on the planet when the two coincide); a moon
// with no planet keeps its own place.
void map3d_positions_update(Map3d_Positions& out, const System_Scene& scene);
// The map position of body `i`; false (and the origin) for an index outside
// the list.
bool map3d_body_pos(const Map3d_Positions& positions, int64_t i, Vec3& out);

// The body whose marker lies nearest the ray through canvas point (cx, cy)
// within 0.06 rad, bodies nearer the eye than 0.5 skipped; -1 when none.
int64_t map3d_pick_body(const Map3d_View& view, const Map3d_Positions& positions, float cx, float cy,
                        float fov_deg = kMapFovDeg);

// What the pointer at canvas point (cx, cy) is over in the system view: the
// body of a label drawn there (`view.labels`), else the body whose marker
// disc covers the point nearest the eye, else map3d_pick_body's nearest
// marker. -1 when none; only bodies of `scene` are picked. `on_label`, when
// given, tells whether a label was what the point is on.
int64_t map3d_pick(const Map3d_View& view, const System_Scene& scene, const Map3d_Positions& positions, float cx,
                   float cy, bool* on_label = nullptr);

// One frame's input for the map.
struct Map3d_Input {
  float dx = 0, dy = 0;  // relative mouse motion summed over the frame
  bool left_down = false, middle_down = false, right_down = false;
  bool left_click = false;  // the left button was released this frame
  float drag_distance = 0;  // |dx| + |dy| since the left button went down (kept by the event step)
  std::span<const Ui_Click> clicks;  // this frame's clicks with their own times, oldest first
  float zoom_steps = 0;     // wheel steps over the frame; forward zooms in
  float dt = 0;             // the clamped simulation step, s
  // Held actions, each on or off.
  bool strafe_left = false, strafe_right = false;
  bool thrust_fwd = false, thrust_back = false;
  bool thrust_up = false, thrust_down = false;
  // The pointer in the pixels of the frame as drawn and that frame's size
  // (Ui_Pointer_Input)...
  float mouse_x = 0, mouse_y = 0;
  int drawn_w = 0, drawn_h = 0;
  // ...or a developer-script click, already on the canvas.
  bool script_click = false;
  float click_x = 0, click_y = 0;
  bool surface_map_shown = false;  // the surface map covers the system view
};

struct Map3d_Input_Result {
  bool map_click = false;  // raised for the chart and the surface map to consume
  // With a map click, the times (s) of the frame's clicks that count as
  // such, oldest first: what the chart's double click compares.
  std::vector<double> click_times;
  float canvas_x = 0, canvas_y = 0;  // the pointer on the 1280 x 720 canvas
  bool chart_opened = false;  // zoomed out into the chart this frame
  int64_t picked = -1;        // the body a click selected, -1 none
  std::string toast;          // "MAP: <name>" to raise in kMapToastColour, empty for none
};

// The map's input step, once per frame after the events, while the map is
// open and `scene` (the shown one) is loaded.
Map3d_Input_Result map_view_input(Map3d_View& view, const System_Scene& scene, const Map3d_Positions& positions,
                                  const Map3d_Input& in);

// ---- labels

constexpr uint32_t kMapLabelHovered = rgba_pack(235, 250, 255, 255);
constexpr uint32_t kMapLabelSelected = rgba_pack(255, 210, 90, 255);
constexpr uint32_t kMapLabelPlain = rgba_pack(190, 205, 225, 255);
constexpr float kMapLabelHeight = 24.863817f;
constexpr float kMapLabelCharW = 9.5f * 1.2431909f;
constexpr size_t kMapLabelsMax = 14;

// The label candidates in view: bodies with a label priority plus the
// selected, hovered and nav target bodies (priority 5), within [1, 220] of
// the eye (plain moons within 30), each anchored 0.7 of its marker size +
// 0.15 above the marker along the camera's up and projected onto the canvas.
// A body hovered through its own label keeps its own priority, so that the
// label stays where the pointer found it instead of trading places with the
// one it was stacked under. Indices outside the scene count as none.
void map3d_label_candidates(const Map3d_View& view, const System_Scene& scene, const Map3d_Positions& positions,
                            int64_t nav_target, std::vector<Map3d_Label>& out);

// The placer: sorts by priority (higher first) then distance (nearer first),
// keeps 14, and places each below any label or `fixed` box (the screen's
// other texts) it overlaps (1 px gap), scanning again after a move; dropped
// when pushed more than 3 heights down or still moving in the 8th scan. A
// label starts on the canvas (moved in from a side edge, or down from the top
// edge) and is dropped when it would end below it. `placed` receives the
// survivors, with `leader` set on every one not where its anchor projects.
// A label moved off its first place also keeps off `discs` (the markers'
// boxes) like that: its letters are not left on a marker's disc.
void map3d_place_labels(std::vector<Map3d_Label>& candidates, std::vector<Map3d_Label>& placed,
                        std::span<const Ui_Box> fixed = {}, std::span<const Ui_Box> discs = {});

// ---- drawing

struct Renderer;
struct Render_Frame;
struct Overlay_Batch;

// What the system view's drawing reads besides the view.
struct Map3d_Draw_Input {
  const System_Scene* scene = nullptr;       // the shown scene: the preview when one is held
  const Scene_Gpu* scene_gpu = nullptr;      // its GPU record (the meshes); none draws no meshes
  const Map3d_Positions* positions = nullptr;  // refreshed this frame for `scene`
  int64_t nav_target = -1;                   // body of the current scene; checked before use
  bool current = true;                       // `scene` is where the ship is (pin and other ships drawn)
  Vec3i ship_position;                       // mm, world frame
  std::span<const Remote_Pose> ships;        // when linked: the other ships at this frame's poses
  std::vector<Map3d_Label_Box>* labels_drawn = nullptr;  // when set, receives the labels drawn
  std::span<const Ui_Box> keep_out;  // the frame's screen texts (captions, card): the map's texts keep off them
};

// The system view: places the labels, then draws (view/map3d_draw.h) orbit
// rings, gate beads, body spheres with their highlights, the placed labels
// with leaders, the ship's pin and the other ships. No two of its texts
// overlap, none meets `keep_out` and all stay on the canvas: the pin's
// "YOU ARE HERE" is left out where it has no room, and the labels keep off
// it. A label moved off its place keeps off the markers and the pin as
// well. The frame's lighting is the caller's (the map lighting block).
void map3d_draw(Renderer& renderer, Render_Frame& frame, Overlay_Batch& overlay, const Map3d_View& view,
                const Map3d_Draw_Input& in);

// The star chart (near) or the galaxy chart (far): refreshes the field or the
// cloud, draws it and the chart labels, and returns the index in the field of
// the star under the cursor (-1 none; always -1 when the cursor is not valid
// or in the far zoom). `system_galactic` is the current system's galactic
// position (ly). The cursor is on the 1280 x 720 canvas. `shown_gpu` is the
// shown scene's GPU record, whose meshes draw the markers. Its texts stay on
// the canvas, off each other and off `keep_out` (the frame's captions): a
// text without room there is left out.
int64_t map3d_galaxy_draw(Map3d_View& view, Renderer& renderer, Render_Frame& frame, Overlay_Batch& overlay,
                          const System_Scene& shown, const Scene_Gpu& shown_gpu, Vec3d system_galactic,
                          float cursor_x, float cursor_y, bool cursor_valid, std::span<const Ui_Box> keep_out = {});
