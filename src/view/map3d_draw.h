// The system map's 3D drawing: orbit rings, gate beads, body spheres with
// their highlights, labels with leaders, the ship's pin and the other ships,
// placed relative to the map camera's eye in map units (which the renderer
// takes as metres). Also the map's scale, its bodies' map positions and
// looks, which the map's input and labels (ui/map3d.h) share.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/core_math.h"

struct Man_Planet;
struct Overlay_Batch;
struct Remote_Pose;
struct Renderer;
struct Render_Frame;
struct Scene_Body;
struct Scene_Lighting;
struct System_Scene;
struct Scene_Gpu;

// Map scale: 9 units x log10(1 + 40 d / 1 AU).
constexpr double kMapAuM = 1.4959786e11;
// A moon is drawn this far from its planet's marker, whatever its orbit.
constexpr float kMapMoonOffset = 1.1f;

// The map camera: its rotation, eye (map units) and axes.
struct Map3d_Camera {
  Quat q;
  Vec3 eye, right, up, forward;
};

// A position in metres from the star to map units; under 1 m (or not a
// number) the origin.
Vec3 map3d_units(Vec3d metres);

// Every body's map position, worked out once per frame. The arrays are
// reused from frame to frame.
struct Map3d_Positions {
  std::vector<Vec3> pos;              // per body
  std::vector<int64_t> moon_planet;   // per body: a moon's nearest planet body, else -1
  struct Planet_Key {
    double x;
    int64_t body;
    Vec3d m;
  };
  std::vector<Planet_Key> planets;    // scratch: planets ordered by x
};

// A body's marker: sphere scale (map units), colour, and label priority (0:
// no label of its own).
struct Map3d_Body_Look {
  float size = 0;
  Vec3 colour;
  int64_t priority = 0;
};
Map3d_Body_Look map3d_body_look(const Scene_Body& body);

// The point of a planet's orbit at true anomaly `v` (rad), in map units.
Vec3 map3d_orbit_point(const Man_Planet& planet, double v);

// The system map keeps one rule for its beads and labels: gate beads are small
// cubes, a label stands 0.7 of its marker's size + 0.15 above it along the
// camera's up (map3d_label_candidates), and every label the placer moved gets
// a leader (map3d_place_labels). The other rule (bead spheres, labels up and
// right, leaders only past 0.6 of a label's height) was switched to and back
// more than once; the map's label picking and tests stand on this one, so it
// is not switched again.
// Bead k (0..13) of the dotted line pointing away from the star from a gate at
// map position `gate`; all at the gate itself when it sits on the star.
constexpr int kMapGateBeads = 14;
Vec3 map3d_gate_bead(Vec3 gate, int k);

// A body's label as placed on the canvas.
struct Map3d_Label {
  Vec3 anchor;  // map units, above the marker
  std::string_view name;  // the body's own name: valid while the scene lives
  uint32_t colour = 0;  // rgba_pack
  float x = 0, y = 0;   // canvas px, top left, as placed
  float x0 = 0, y0 = 0; // where the anchor projects
  float w = 0, h = 0;
  float dist = 0;       // eye to anchor
  int64_t priority = 0;
  int64_t body = -1;
  bool leader = false;  // moved from where the anchor projects: draw a line from the body
};

// Canvas pixels a map unit spans across the view at camera depth 1 (65-degree
// field, 720 rows); at depth z it spans this / z.
constexpr float kMapPxPerUnitAtOne = 720.0f / (2.0f * 0.6370703f);
// A label's text unit in canvas pixels (about 1.2432): the unit is 0.0022 map
// units per unit of camera depth.
constexpr float kMapTextUnitPx = 0.0022f * kMapPxPerUnitAtOne;

// The text beside the pin on the system map and the charts.
constexpr std::string_view kMapPinText = "YOU ARE HERE";

// The ship's pin, relative to the eye: the ship's map position, the head's
// centre and radius, and the point and scale (map units per text unit) of its
// "YOU ARE HERE", beside the head.
struct Map3d_Pin {
  Vec3 at, head, text;
  float size = 0;        // the eye distance the pin is sized by
  float head_radius = 0;
  float text_scale = 0;
};
Map3d_Pin map3d_pin(const Map3d_Camera& cam, Vec3 ship_rel);

// What one drawing of the system view reads.
struct Map3d_System_Draw {
  const System_Scene* scene = nullptr;         // the shown scene
  const Scene_Gpu* scene_gpu = nullptr;        // its GPU record (the meshes); none draws no meshes
  const Map3d_Positions* positions = nullptr;  // refreshed this frame for `scene`
  Map3d_Camera camera;
  int64_t selected = -1, hovered = -1;  // bodies of `scene`; checked before use
  int64_t nav_target = -1;              // body of the current scene; checked before use
  bool current = true;                  // `scene` is where the ship is (pin and other ships drawn)
  Vec3i ship_position;                  // mm, world frame
  std::span<const Remote_Pose> ships;   // the other ships at this frame's poses
  std::span<const Map3d_Label> labels;  // the labels placed for this frame
  bool pin_text = true;                 // the pin's "YOU ARE HERE" has room on the canvas
};

// The system view. Nothing without a scene, positions or bodies. The
// frame's lighting is the caller's (the map lighting block).
void map3d_system_draw(Renderer& renderer, Render_Frame& frame, Overlay_Batch& overlay, const Map3d_System_Draw& in);

// The map lighting written into the frame's lighting before the map is drawn.
void map3d_lighting(Scene_Lighting& lighting);
