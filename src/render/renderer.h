// The forward renderer: nine pipelines, the sun shadow map, the HDR scene
// target with its tone map, and the per-frame lists of lit mesh draws, 3D
// lines, sky, grid, text and interface quads.
//
// Depth is reversed (cleared to 0, nearer is larger, compare
// greater-or-equal, infinite far plane) everywhere but the shadow map, which
// uses ordinary depth. Everything handed to the GPU is camera-relative f32
// metres: positions are subtracted from the camera in integer millimetres
// first, so the view matrix holds the camera's rotation only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/core_box_tree.h"
#include "core/core_camera.h"
#include "core/core_math.h"
#include "core/core_vertex.h"
#include "gpu/gpu.h"
#include "render/lighting.h"
#include "render/mesh.h"
#include "render/overlay_text.h"

// The global view mode: 0 lit, 1 sensor scan (false colour, no shadows or
// sky), 2 sensor wire (as 1, terrain-style draws as lines).
using Sensor_View = int64_t;
constexpr Sensor_View kSensorViewLit = 0;
constexpr Sensor_View kSensorViewScan = 1;
constexpr Sensor_View kSensorViewWire = 2;
extern Sensor_View sensor_view;
// "LIT", "SENSOR SCAN", "SENSOR WIRE"; "LIT" for any other value.
const char* sensor_view_name(Sensor_View view);

struct Line_Vertex {
  float pos[3];  // camera-relative metres
  float colour[4];
};
static_assert(sizeof(Line_Vertex) == 28, "Line_Vertex is 28 bytes");

// One point star as the sky shader reads it.
struct Sky_Uniform_Point {
  float direction[3];
  float brightness;
  float colour[3];
  float pad;
};
static_assert(sizeof(Sky_Uniform_Point) == 32);

constexpr int kSkyUniformPoints = 256;

// Fragment uniform 0 of sky_space.frag.
struct Sky_Uniforms {
  float right[3];
  float aspect_tan;  // aspect x tan(fov / 2)
  float up[3];
  float tan_half_fov;
  float forward[3];
  float has_texture;
  float sun_toward[3];
  float sun_angular_radius;
  uint32_t point_count;
  uint32_t pad0[3];
  float atmo_center[3];
  float atmo_radius;
  float atmo_color[3];
  float atmo_density;
  Sky_Uniform_Point points[kSkyUniformPoints];
};
static_assert(sizeof(Sky_Uniforms) == 8304);
static_assert(offsetof(Sky_Uniforms, aspect_tan) == 12);
static_assert(offsetof(Sky_Uniforms, up) == 16);
static_assert(offsetof(Sky_Uniforms, tan_half_fov) == 28);
static_assert(offsetof(Sky_Uniforms, forward) == 32);
static_assert(offsetof(Sky_Uniforms, has_texture) == 44);
static_assert(offsetof(Sky_Uniforms, sun_toward) == 48);
static_assert(offsetof(Sky_Uniforms, sun_angular_radius) == 60);
static_assert(offsetof(Sky_Uniforms, point_count) == 64);
static_assert(offsetof(Sky_Uniforms, atmo_center) == 80);
static_assert(offsetof(Sky_Uniforms, atmo_color) == 96);
static_assert(offsetof(Sky_Uniforms, atmo_density) == 108);
static_assert(offsetof(Sky_Uniforms, points) == 112);

// One queued lit draw. The mesh is held by value: its owner may release it
// before the frame is drawn (the gpu layer defers the actual release).
struct Mesh_Draw {
  Mesh mesh;
  Mat4 model;  // camera-relative; column 3 = position in metres
  Vec4 tint;
  float metallic = 0;
  float roughness = 0;
  float emissive_strength = 0;
  Vec3 emissive;
  Gpu_Texture* texture = nullptr;  // null: the white texture
  bool shadow_caster = false;
  Vec3 sun_dir;  // the frame lighting's sun_dir when the draw was queued
  bool wire = false;
  uint32_t index_limit = 0;
  Vec4 surface;
  float surface_scale = 0;
  // The indices drawn: [index_first, index_first + index_count) of the mesh,
  // or all of them when index_count is 0.
  uint32_t index_first = 0;
  uint32_t index_count = 0;
};

// Fragment uniform 0 of mesh.frag: the draw's material and the frame's lighting.
struct Mesh_Fragment_Block {
  float camera_pos[4];
  float ambient[4];
  float sun_dir[4];
  float sun_colour_intensity[4];
  float tint[3];
  float metallic;
  float roughness;
  float light_count;
  float emissive_strength;
  float shadow_flag;
  float emissive[3];
  float emissive_flag;
  float shadow_view_proj[16];
  Scene_Light lights[kMaxSceneLights];
  Eclipser eclipsers[kMaxEclipsers];
  float eclipser_count;
  float sun_angular_radius;
  float pad0[2];
  float atmo_center_radius[4];
  float atmo_color[3];
  float atmo_density;
  float terrain_center_radius[4];
  float sensor_mode;
  float terrain_flag;
  float contour_step;  // 200 m
  float pad1;
  float sea_level;
  float relief;
  float ice_flag;
  float air;
  float surface[4];
  float translation[3];
  float surface_scale;
};
static_assert(sizeof(Mesh_Fragment_Block) == 1200);
static_assert(offsetof(Mesh_Fragment_Block, ambient) == 16);
static_assert(offsetof(Mesh_Fragment_Block, sun_dir) == 32);
static_assert(offsetof(Mesh_Fragment_Block, sun_colour_intensity) == 48);
static_assert(offsetof(Mesh_Fragment_Block, tint) == 64);
static_assert(offsetof(Mesh_Fragment_Block, metallic) == 76);
static_assert(offsetof(Mesh_Fragment_Block, roughness) == 80);
static_assert(offsetof(Mesh_Fragment_Block, light_count) == 84);
static_assert(offsetof(Mesh_Fragment_Block, emissive_strength) == 88);
static_assert(offsetof(Mesh_Fragment_Block, shadow_flag) == 92);
static_assert(offsetof(Mesh_Fragment_Block, emissive) == 96);
static_assert(offsetof(Mesh_Fragment_Block, emissive_flag) == 108);
static_assert(offsetof(Mesh_Fragment_Block, shadow_view_proj) == 112);
static_assert(offsetof(Mesh_Fragment_Block, lights) == 176);
static_assert(offsetof(Mesh_Fragment_Block, eclipsers) == 944);
static_assert(offsetof(Mesh_Fragment_Block, eclipser_count) == 1072);
static_assert(offsetof(Mesh_Fragment_Block, sun_angular_radius) == 1076);
static_assert(offsetof(Mesh_Fragment_Block, atmo_center_radius) == 1088);
static_assert(offsetof(Mesh_Fragment_Block, atmo_color) == 1104);
static_assert(offsetof(Mesh_Fragment_Block, atmo_density) == 1116);
static_assert(offsetof(Mesh_Fragment_Block, terrain_center_radius) == 1120);
static_assert(offsetof(Mesh_Fragment_Block, sensor_mode) == 1136);
static_assert(offsetof(Mesh_Fragment_Block, terrain_flag) == 1140);
static_assert(offsetof(Mesh_Fragment_Block, contour_step) == 1144);
static_assert(offsetof(Mesh_Fragment_Block, sea_level) == 1152);
static_assert(offsetof(Mesh_Fragment_Block, relief) == 1156);
static_assert(offsetof(Mesh_Fragment_Block, ice_flag) == 1160);
static_assert(offsetof(Mesh_Fragment_Block, air) == 1164);
static_assert(offsetof(Mesh_Fragment_Block, surface) == 1168);
static_assert(offsetof(Mesh_Fragment_Block, translation) == 1184);
static_assert(offsetof(Mesh_Fragment_Block, surface_scale) == 1196);

// Vertex uniform 0 of mesh.vert.
struct Mesh_Vertex_Block {
  Mat4 clip_from_model;
  Mat4 model;
};
static_assert(sizeof(Mesh_Vertex_Block) == 128);

// One instance of an instanced lit draw.
struct Mesh_Instance {
  Mat4 model;  // camera-relative; column 3 = position in metres
  Vec4 tint;   // rgb; alpha unused, as for single draws
  float emissive_strength = 0;  // glows in the tinted colour
};

// One instance as mesh_instanced.vert reads it.
struct Mesh_Instance_Block {
  Mat4 clip_from_model;
  Mat4 model;
  float tint_emission[4];  // tint rgb, emission strength
};
static_assert(sizeof(Mesh_Instance_Block) == 144);

// Instances per uniform push (the shader's array length) and per frame: room
// for a 9000-point cloud and 8130 star markers, and some to spare; further
// instances in a frame are dropped.
constexpr uint32_t kMeshInstancesPerPush = kGpuMaxUniformBlockSize / sizeof(Mesh_Instance_Block);
static_assert(kMeshInstancesPerPush == 113);
constexpr uint32_t kMeshInstanceCapacity = 18432;

// One queued instanced draw: instances [first, first + count) of the frame's list.
struct Mesh_Instanced_Draw {
  Mesh mesh;
  uint32_t first = 0;
  uint32_t count = 0;
  float metallic = 0;
  float roughness = 0;
  Gpu_Texture* texture = nullptr;  // null: the white texture
  Vec3 sun_dir;
};

constexpr uint32_t kShadowMapSize = 2048;
constexpr uint32_t kTextVertexCapacity = 98304;
constexpr uint32_t kUiVertexCapacity = 98304;
constexpr uint32_t kLineVertexCapacity = 32768;
constexpr float kDefaultShadowRange = 1000.0f;

struct Renderer {
  Gpu_Device* device = nullptr;  // not owned
  Gpu_Texture_Format swapchain_format = Gpu_Texture_Format::INVALID;
  Gpu_Texture_Format depth_format = Gpu_Texture_Format::INVALID;
  Gpu_Texture* depth_texture = nullptr;
  uint32_t depth_width = 0, depth_height = 0;
  Gpu_Pipeline* mesh_pipeline = nullptr;
  Gpu_Pipeline* wire_pipeline = nullptr;  // null when the device cannot draw lines as fill
  Gpu_Pipeline* shadow_pipeline = nullptr;
  Gpu_Texture* shadow_map = nullptr;
  Gpu_Sampler* shadow_sampler = nullptr;
  std::vector<Mesh_Draw> draws;
  Gpu_Pipeline* instanced_pipeline = nullptr;
  std::vector<Mesh_Instanced_Draw> instanced_draws;
  std::vector<Mesh_Instance_Block> instances;  // reserved to kMeshInstanceCapacity at set-up
  Gpu_Pipeline* sky_pipeline = nullptr;
  Gpu_Pipeline* grid_pipeline = nullptr;
  Gpu_Buffer* grid_vertex_buffer = nullptr;
  Gpu_Pipeline* text_pipeline = nullptr;
  Gpu_Pipeline* tonemap_pipeline = nullptr;
  Gpu_Texture* scene_color_texture = nullptr;
  Gpu_Sampler* scene_sampler = nullptr;
  Gpu_Texture_Format scene_color_format = Gpu_Texture_Format::INVALID;
  uint32_t scene_color_width = 0, scene_color_height = 0;
  Gpu_Texture* white_texture = nullptr;
  Gpu_Sampler* default_sampler = nullptr;
  Gpu_Buffer* text_vertex_buffer = nullptr;
  std::vector<World_Text_Item> world_text_items;
  int32_t world_text_first = 0;
  // The overlay's draws in order (overlay_draw_order) within what was
  // uploaded; World_Text ranges index world_text_items.
  std::vector<Overlay_Draw> overlay_draws;
  std::vector<Overlay_Draw> overlay_order;  // the batch's own order, kept for its storage
  Gpu_Transfer_Buffer* text_transfer_buffer = nullptr;
  uint32_t text_vertex_count = 0;
  Gpu_Pipeline* ui_pipeline = nullptr;
  Gpu_Buffer* ui_vertex_buffer = nullptr;
  Gpu_Transfer_Buffer* ui_transfer_buffer = nullptr;
  uint32_t ui_vertex_count = 0;
  Gpu_Pipeline* line_pipeline = nullptr;
  Gpu_Buffer* line_vertex_buffer = nullptr;
  Gpu_Transfer_Buffer* line_transfer_buffer = nullptr;
  std::vector<Line_Vertex> lines;
  uint32_t line_vertex_count = 0;
};

// One frame's command buffer, targets, matrices and requests. The caller
// zeroes it (= Render_Frame{}) before renderer_begin_frame and after submitting.
struct Render_Frame {
  Gpu_Command_Buffer* cmd = nullptr;
  Gpu_Texture* target = nullptr;
  Gpu_Render_Pass* pass = nullptr;
  uint32_t width = 0, height = 0;  // the target's
  Canvas_Region region;              // where the world and the canvas are drawn in it
  Mat4 view_proj;
  Scene_Lighting lighting;
  Overlay_Batch* overlay = nullptr;
  Vec4 clear;
  Mat4 shadow_view_proj;
  float shadow_range = 0;
  bool sky_enabled = false;
  Sky_Uniforms sky{};
  Gpu_Texture* sky_texture = nullptr;
  bool grid_enabled = false;
  Vec3 grid_offset;
  float grid_value = 0;
  // The world picture reaches the target mirrored left to right (the overlay
  // is not): a chart that must show a body's longitudes growing to the right.
  bool mirror_x = false;
};

// ---- set-up (once per run)

// Fills a zeroed Renderer for targets of `swapchain_format`. False (after
// its own "ERROR: " line where one applies) when a required object could not
// be made; what was made stays in the record for renderer_destroy.
bool renderer_init(Renderer& renderer, Gpu_Device* device, Gpu_Texture_Format swapchain_format);
// Releases every object that exists, the font atlas, and the lists. Safe on a
// partly built record; leaves it zeroed.
void renderer_destroy(Renderer& renderer);

// ---- per frame

// Makes sure the size-dependent targets exist, builds the camera and shadow
// matrices (the camera's for the frame's canvas region, whose aspect is
// 16:9 at any target size), copies the lighting and opens an empty draw
// list. False only
// when a render target cannot be created (the caller submits the bare
// command buffer and skips the frame).
bool renderer_begin_frame(Renderer& renderer, Render_Frame& frame, Gpu_Command_Buffer* cmd, Gpu_Texture* target,
                          uint32_t width, uint32_t height, const Camera& camera, const Scene_Lighting& lighting,
                          Vec4 clear, Overlay_Batch* overlay);

// A frame that will not be drawn (no command buffer, no target, or a failed
// begin): the lines queued for it are dropped, so that they do not reach the
// next drawn frame.
void renderer_drop_frame(Renderer& renderer);

// Records lines upload, shadow pass, scene pass (sky, meshes, grid, lines),
// overlay upload, and the tone-map pass into the target, which stays open in
// frame.pass. Outside the frame's region the target is black.
void renderer_draw_world(Renderer& renderer, Render_Frame& frame);

// The overlay draws in the open target pass, in overlay_draw_order's order:
// interface quads, then (font ready) every world-text item and the screen
// text, then each open window or page on its own the same way. Does not end
// the pass.
void renderer_draw_overlay(Renderer& renderer, Render_Frame& frame);

// Fills the frame's sky block and enables the sky draw. sun_toward is the
// unit direction from the camera to the sun; at most 256 points are kept.
void renderer_set_sky(Render_Frame& frame, const Camera& camera, Vec3 sun_toward, float sun_angular_radius,
                      Gpu_Texture* sky_texture, const Sky_Point* points, int64_t point_count);

// Queues one lit mesh draw (model, tint, emissive and surface are copied).
void draw_mesh_lit(Renderer& renderer, Render_Frame& frame, const Mesh& mesh, const Mat4& model, const Vec4& tint,
                   float metallic, float roughness, float emissive_strength, Gpu_Texture* texture,
                   const Vec3& emissive, bool wire, uint32_t index_limit, const Vec4& surface, float surface_scale);

// Narrows the lit draw queued last to the indices [first, first + count) of
// its mesh (a stretch of a mesh that holds several objects).
void draw_mesh_lit_narrow(Renderer& renderer, uint32_t first, uint32_t count);

// Queues `count` instances of one mesh, drawn with the same shading as
// draw_mesh_lit (each instance's tint and emission strength, no emissive
// colour) and no shadow of their own. The instances are copied; those past
// the frame's kMeshInstanceCapacity are dropped.
void draw_mesh_lit_instanced(Renderer& renderer, Render_Frame& frame, const Mesh& mesh, const Mesh_Instance* instances,
                             int64_t count, float metallic, float roughness, Gpu_Texture* texture);

// Appends a camera-relative line; dropped when the list would pass 32,768 vertices.
void draw_line3d(Renderer& renderer, Vec3 a, Vec3 b, const Vec4& colour);

// Whether some point of `box` (camera-relative metres) may lie in front of
// the camera and within the four sides of the view of `view_proj`; false
// only when the whole box is outside one of them.
bool view_may_see(const Mat4& view_proj, const Box3& box);

// The share (0 to 1) of the view of `view_proj` that `box` (camera-relative
// metres) may cover: the screen rectangle round its projection, taken over
// the part of it in front of the camera. A bound, never less than the truth;
// a box with a NaN or infinite corner counts as the whole view.
float view_screen_share(const Mat4& view_proj, const Box3& box);

// ---- the arithmetic behind the frame (exposed for tests)

// Infinite reversed-depth perspective: depth 1 at -near, 0 at infinity.
Mat4 camera_projection(float fov_deg, float near, uint32_t width, uint32_t height);
// Rotation only: the transpose of the camera's rotation matrix.
Mat4 camera_view(Quat orientation);
// What a frame drawn with `camera` on a width x height region projects
// camera-relative metres with: its projection times its view.
Mat4 camera_view_proj(const Camera& camera, uint32_t width, uint32_t height);
// The lighting's shadow range, or the 1000 m default when it is not above 0.
inline float shadow_range_of(const Scene_Lighting& lighting) {
  return lighting.shadow_range > 0 ? lighting.shadow_range : kDefaultShadowRange;
}
// Shadow-clip-from-camera-relative matrix of a sun direction, snapped to
// whole shadow texels in the frame of lighting.origin; identity for a
// (near) zero sun direction.
Mat4 shadow_matrix(const Scene_Lighting& lighting, Vec3i camera_position, float range);
// Whether a draw with these values goes into the shadow map.
bool mesh_draw_casts_shadow(const Mat4& model, float emissive_strength, bool wire, const Vec4& surface,
                            float shadow_range);
// The fragment block of one draw against the frame's lighting copy;
// uses_wire tells whether the draw is made with the wire pipeline.
void mesh_fragment_block_pack(const Render_Frame& frame, const Mesh_Draw& draw, bool uses_wire,
                              Mesh_Fragment_Block& out);
// The screen matrix of the overlay: canvas (0, 0)-(1280, 720), y down, to clip space.
Mat4 overlay_screen_matrix();
