// The fitting bay: the docked ship's hull in 3D with a marker on every
// fitting socket, an orbiting camera, and socket picking.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_colour.h"
#include "core/core_math.h"
#include "render/lighting.h"

// The part of the fitting view the bay reads.
struct View {
  struct Slot {
    std::string id, type, mount, part_name;
  };
  std::string model;
  std::vector<Slot> slots;  // the first kStationListMax listed
};

struct Bay_Socket {
  std::string id;     // the slot id
  std::string label;  // the fitted part's name, else the slot type
  std::array<float, 3> position{};  // m, model space
  bool fitted = false;
};

// Owned by the frame loop for the whole run.
struct Bay_State {
  bool open = false;
  float yaw = 0.7f;
  float pitch = 0.35f;     // kept in -1.35..1.35
  float distance = 26.0f;  // m, kept in 9..70
  bool spin = true;
  std::string model;
  std::vector<Bay_Socket> sockets;
  int64_t hover = -1;
  int64_t selected = -1;
};

struct Gpu_Device;
struct Renderer;
struct Render_Frame;
struct Mesh;

// Reads the link's raw fitting view (fields by name, unknown keys ignored).
// False, with `out` empty, for text that is not a JSON object or a field of
// the wrong kind.
bool bay_view_parse(std::string_view text, View& out);

// Rebuilds `model` and `sockets` from the view: each slot whose mount names a
// node of the hull model gets a socket at that node's rest-pose position.
// A model that cannot be had (a bad name, a missing or broken file) leaves no
// sockets. A selection past the new list is dropped; the hover always is.
void bay_build(Bay_State& bay, const View& view, Gpu_Device* device);

// The frame's refresh: with the bay open, the ship docked and `refresh` set,
// a present view is parsed and (when it names a model) built, and `refresh`
// cleared; an absent view leaves it set so the bay builds when it arrives.
void bay_refresh(Bay_State& bay, bool& refresh, bool docked, std::string_view raw_fitting_view, Gpu_Device* device);

// The socket under the canvas point (1280 x 720) for the bay camera with this
// vertical field of view (degrees), or -1.
int64_t bay_pick_socket(const Bay_State& bay, float x, float y, float fov_deg);

// What the orbit and pointer step reads: this frame's motion made with a
// button held, the buttons, the wheel, the pointer on the canvas.
struct Bay_Input {
  float dx = 0, dy = 0;     // window pixels
  bool left_down = false;
  bool left_click = false;  // released this frame
  float drag_distance = 0;  // |dx| + |dy| since the press
  float zoom_steps = 0;     // wheel steps of this frame
  float dt = 0;             // simulation step, s
  float canvas_x = 0, canvas_y = 0;
  float fov_deg = 65.0f;
  // The pointer is over the bay's panel: what lies under it is the panel's,
  // not a socket behind it.
  bool on_panel = false;
};
struct Bay_Pick {
  bool picked = false;
  std::string slot_id;  // the picked socket's slot
  std::string toast;    // "SOCKET: <label>"
};
constexpr float kBayClickTravel = 5.0f;  // pixels; a longer drag only turns
constexpr uint32_t kBayToastColour = rgba_pack(255, 200, 90, 255);

// Each frame while the bay is shown: orbit (drag, else the slow turn), pitch
// and distance limits, wheel zoom, hover, and a short click's pick.
Bay_Pick bay_pointer_step(Bay_State& bay, const Bay_Input& in);

// The bay camera's orientation: Q_y(yaw) Q_x(pitch).
Quat bay_orientation(const Bay_State& bay);
// The eye in metres around the model origin.
Vec3 bay_eye(const Bay_State& bay);

// The bay's own lighting block: cool ambient, a sun over the camera's
// shoulder, no lights.
Scene_Lighting bay_lighting(const Bay_State& bay);

// The meshes the bay draws its markers with (null: not drawn).
struct Bay_Meshes {
  const Mesh* sphere = nullptr;
  const Mesh* cube = nullptr;
};
// The bay view around the origin: the hull in its rest pose, two floor rings,
// a sphere per socket and the drop lines of the selected and hovered ones.
// `eye_mm` is the drawing camera's position.
void bay_draw(const Bay_State& bay, Renderer& renderer, Render_Frame& frame, const Bay_Meshes& meshes, Vec3i eye_mm,
              Gpu_Device* device);

// At shutdown: the record back to its start values, its lists freed.
void bay_free(Bay_State& bay);
