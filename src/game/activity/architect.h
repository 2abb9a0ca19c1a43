// Architect mode: with the architect token a builder edits the server's
// props from the cockpit through a beam along the ship's nose - arm a model
// and place it, carry a prop with the ship, turn, scale and delete it. Every
// change goes to the server with the token; the link's prop list (the
// server's last props view) is what the mode works on, and it changes only
// when the server sends its next view. The token is never shown or logged.
//
// Where the loop calls it:
//   event step (step 2):         key_command -> architect_toggle / architect_keys,
//                                architect_event (mouse buttons and wheel)
//   link step (step 11):         architect_step, when the link is ok
//   screen texts (step 29):      architect_prompts
//   world pass:                  architect_draw
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_math.h"

union SDL_Event;
struct App;
struct Link;
struct Link_Prop;
struct Ship_State;
struct Flight_Events;
struct Overlay_Batch;
struct Renderer;
struct Render_Frame;
struct Camera;
struct Mesh;
struct Model_Mesh;
struct Gpu_Device;
struct Scene_Gpu;
struct Demo_Scene;

// The models the beam can arm, by `place_model`.
constexpr std::array<std::string_view, 8> kArchitectModels = {
    "crystal", "console_body", "console_radar", "console_buttons", "anim_test", "ship_sparrow", "ship_mule",
    "station_anchorage"};

constexpr float kArchitectScaleMin = 0.1f;
constexpr float kArchitectScaleMax = 500.0f;
constexpr float kArchitectReachMin = 25.0f;
constexpr float kArchitectReachMax = 100000.0f;
constexpr double kArchitectDeleteRange = 1000.0;  // m, Backspace with nothing under the beam

// Kept by the frame loop for the whole run.
struct Architect_State {
  bool architect_on = false;
  bool place_pending = false;    // a model is armed
  int place_model = 0;           // into kArchitectModels
  float place_scale = 1.0f;
  float place_reach = 400.0f;    // m
  float place_yaw = 0, place_pitch = 0;  // radians
  int64_t hover_prop = -1;       // index into the link's props, -1 none
  float hover_along = 400.0f;    // m along the nose; the reach when none
  std::string drag_prop_id;      // held with the middle button, empty none
  Vec3 hold_offset;              // the held prop from the ship, ship axes, m
  std::string delete_prop_id;    // awaiting confirmation, empty none
  // Its model, for the prompt. A copy: the server's next props view replaces
  // the list it came from while the prompt is up.
  std::string delete_model;
  float wheel_steps = 0;         // this frame's wheel, summed
};

// The prop under the beam: the nearest along the nose closer than `reach`.
struct Architect_Hover {
  int64_t index = -1;
  float along = 0;  // m; `reach` when none
};
// `forward`: the ship's nose (unit). No allocation; props at the ends of the
// 64-bit range and non-finite scales are harmless.
Architect_Hover architect_highlight(std::span<const Link_Prop> props, Vec3i ship, Vec3d forward, float reach);

// The run's architect token, empty without one. The mode's messages carry
// it; it is never shown or logged.
std::string_view architect_token(const App* app);

// The steps below work on the link's prop list and send on its socket; the
// beam leaves from `ship`'s nose.

// F9 with the token: the mode on or off, with its toast.
void architect_toggle(Architect_State& a, Flight_Events& events);
// A key-down while the mode is on; true when the mode took it.
bool architect_keys(Architect_State& a, Link& link, const Ship_State& ship, std::string_view token, uint32_t scancode,
                    int32_t keycode);
// Mouse buttons and wheel of the event step (other events are ignored).
void architect_event(Architect_State& a, Link& link, const Ship_State& ship, std::string_view token, bool map_open,
                     bool shell_open, const SDL_Event& e);
// Button and wheel handling behind architect_event (SDL button numbers).
void architect_button(Architect_State& a, Link& link, const Ship_State& ship, std::string_view token, bool map_open,
                      bool shell_open, uint8_t button, bool down);
void architect_wheel(Architect_State& a, bool map_open, float steps);
// The frame's highlight, the held prop carried with the ship while the
// middle button is down, and the wheel.
void architect_step(Architect_State& a, Link& link, const Ship_State& ship, std::string_view token, bool map_open,
                    bool middle_down);

// The confirmation prompt's first line: "DELETE %s?" with the model name,
// bytes outside 32..126 shown as "-".
std::string architect_delete_prompt(std::string_view model);
// Step 29: the confirmation prompt while one is pending (menu closed).
void architect_prompts(const Architect_State& a, bool shell_open, Overlay_Batch& overlay);

// The beam, its end and the spheres round the hovered prop (of `props`),
// relative to `camera`, with the given unit cube and 12 x 8 sphere. The end
// is the armed model (`armed`: its meshes, null when it did not load) while
// one is armed, else a sphere.
void architect_draw_with(const Architect_State& a, std::span<const Link_Prop> props, const Ship_State& ship,
                         Renderer& renderer, Render_Frame& frame, const Camera& camera, const Mesh& cube,
                         const Mesh& sphere, const std::vector<Model_Mesh>* armed = nullptr);
// The world pass's call: the meshes of the scene in use (`live`, else the
// demo's, null when there is none) and the armed model from the model cache
// of `device`; nothing unless `online` (the link up and its session on) and
// the mode on.
void architect_draw(const Architect_State& a, const Link& link, const Ship_State& ship, bool online,
                    Gpu_Device* device, const Scene_Gpu* live, const Demo_Scene* demo, Renderer& renderer,
                    Render_Frame& frame, const Camera& camera);
