// The model draws of the world pass: the player's own ship from outside, the
// link's probes and props, and the one place that turns a model name into
// draws.
#pragma once

#include <string_view>

#include "core/core_math.h"
#include "view/ship_draw.h"

struct Game;
struct Gpu_Device;
struct Renderer;
struct Render_Frame;
struct Camera;
struct Link_Prop;
struct Link_Probe;
struct Flight_Frame;
struct Link;
struct Pad_Effects;
struct Scene_Gpu;
struct System_Scene;

// The primitive meshes of the scene in use: the loaded star system's, else
// the demo's; false when neither is there.
bool game_ship_meshes(Game& g, Ship_Meshes& out);

// The flight's own ship in the external view (nothing in the cockpit or on a
// map), stepping the pads' effects by `sim_step`; `meshes` are the scene's,
// none before a scene provides them.
void game_own_ship_draw(const Flight_Frame& flight, bool map_open, bool external_view, float sim_step,
                        Pad_Effects& pads, const Ship_Meshes* meshes, Renderer& renderer, Render_Frame& frame,
                        const Camera& camera);

// A named model at `model` (camera-relative), every mesh with its own
// material times `tint`: the animated model playing its "idle" clip at
// `run_seconds` when it has a clip, else the static model. False when the
// name gives no model; nothing is drawn then.
bool world_model_draw(Gpu_Device* device, Renderer& renderer, Render_Frame& frame, std::string_view name,
                      const Mat4& model, const Vec4& tint, double run_seconds);

// A prop's model matrix: its rotation and uniform scale at its position
// relative to the camera.
Mat4 prop_model_matrix(const Link_Prop& prop, Vec3i camera);

// The link's props with their models (`link` only while it is up, with a
// loaded star system), the animated ones at `run_seconds`. A prop whose
// model file is large is drawn once the loader has it (model_loader.h).
void game_props_draw(const Link* link, bool scene_loaded, Gpu_Device* device, double run_seconds, Renderer& renderer,
                     Render_Frame& frame, const Camera& camera);

// Probes are drawn out to this distance from the camera (inclusive).
constexpr double kProbeDrawRangeM = 2e8;

// Where a probe stands relative to the camera (metres, star position plus
// its offset); false for a probe of another system, one not "deployed", or
// one farther than kProbeDrawRangeM.
bool probe_offset(const Link_Probe& probe, std::string_view system, Vec3i star, Vec3i camera, Vec3d& offset);

// The link's deployed probes of the current system (`link` only while it is
// up, with a loaded star system and its meshes): a grey box, and above it a
// glowing marker that keeps a visible size from afar.
void game_probes_draw(const Link* link, const System_Scene* scene, const Scene_Gpu* gpu, Renderer& renderer,
                      Render_Frame& frame, const Camera& camera);
