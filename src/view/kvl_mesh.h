// Interior meshes of KVL levels and the lighting of a level.
//
// Every room (a solid kind-0 volume) becomes at most two meshes: its walls,
// seen from inside with the doorways cut out and wrapped in an outer skin
// where no other room backs them, and its windows. The meshes of a level are
// built once per level name, kept in a module cache for the rest of the run,
// and released by kvl_cache_destroy. Building the vertex and index lists is
// plain CPU work (kvl_mesh_build_lists) kept apart from the upload.
//
// The level lighting is a pure function of the level, its camera-relative
// origin and the time since the dive began; it fills the frame's
// Scene_Lighting in the form the renderer takes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_box_tree.h"
#include "core/core_math.h"
#include "gpu/gpu_handles.h"
#include "render/lighting.h"
#include "render/mesh.h"
#include "world/kvl.h"
#include "world/kvl_query.h"

struct Dive_Box;
struct Renderer;
struct Render_Frame;

// One room of a merged part: its volume (its number in the level) and where
// its indices end in the part's (they begin where the room before it ends
// them).
struct Kvl_Part_Room {
  uint32_t volume = 0;
  uint32_t index_end = 0;
};

// One drawn part of a level: the walls or the windows of one room, or, in a
// level of many rooms, of the rooms of one stretch of it (see kvl_mesh_plan).
struct Kvl_Mesh {
  Mesh mesh;  // vertices in level metres
  float colour[4] = {0, 0, 0, 0};
  bool window = false;
  Gpu_Texture* texture = nullptr;  // the set's palette, for merged walls that carry their colours; else none
  uint32_t vertex_count = 0;
  Box3 bounds;                       // of its vertices (level metres)
  std::vector<Kvl_Part_Room> rooms;  // a merged part's, in index order; empty for one room's part
  uint32_t volume = UINT32_MAX;      // one room's part: the room's volume in the level, when known
};

// One cached level: its parts in volume order, each room's walls before its
// windows; merged parts in the order of their stretches.
struct Kvl_Mesh_Set {
  std::string name;
  std::vector<Kvl_Mesh> parts;
  Gpu_Texture* palette = nullptr;  // owned
  Box_Tree tree;                   // merged parts by their bounds (level metres); empty when not merged
};

// A part before upload.
struct Kvl_Mesh_Lists {
  std::vector<Mesh_Vertex> vertices;
  std::vector<uint32_t> indices;
  float colour[4] = {0, 0, 0, 0};
  bool window = false;
  std::vector<Kvl_Part_Room> rooms;  // a merged part's; empty for one room's part
  uint32_t volume = UINT32_MAX;      // one room's part: the room's volume, when known
};

// Materials of the two part kinds.
constexpr float kKvlWindowColour[4] = {0.35f, 0.55f, 0.65f, 1.0f};
constexpr float kKvlDarkWallColour[4] = {0.5f, 0.5f, 0.55f, 1.0f};
constexpr float kKvlSkinOffset = 0.35f;  // metres outside the wall

// ---- quad emitters (each appends 4 vertices and 6 indices, or nothing)

// The rectangle (ua, va)-(ub, vb) of a box face in its face coordinates,
// facing into the room. Nothing when thinner than 1 mm either way.
void emit_face_rect(std::vector<Mesh_Vertex>& vertices, std::vector<uint32_t>& indices, const Kvl_Face_Frame& frame,
                    float ua, float va, float ub, float vb);
// The quad through the four corners of a deformed volume's face, facing in.
void emit_deformed_face(std::vector<Mesh_Vertex>& vertices, std::vector<uint32_t>& indices, const Kvl_Volume& volume,
                        Kvl_Face face);
// The face grown by 0.35 m on every side and moved 0.35 m out, facing out.
void emit_skin_rect(std::vector<Mesh_Vertex>& vertices, std::vector<uint32_t>& indices, const Kvl_Face_Frame& frame);

// ---- building and the cache

// The parts of a level, on the CPU: each room's walls, then its windows, in
// volume order.
std::vector<Kvl_Mesh_Lists> kvl_mesh_build_lists(const Kvl& level);

// A level of more parts than this is drawn from merged parts: its rooms'
// parts are grouped by where they lie (groups of at most kKvlMergeVertices
// vertices, or one room's part alone when larger) and, within a group, by
// kind: walls in a colour of their own, walls in the default grey, windows.
// A level of thousands of rooms is then drawn with a few hundred meshes.
constexpr size_t kKvlMergeAbove = 512;
constexpr size_t kKvlMergeVertices = 8192;
// Merged walls in their own colours are drawn white through a palette
// texture of this many texels a row, one texel per colour; each vertex's
// texture coordinates are the centre of its room's texel.
constexpr int kKvlPaletteWidth = 256;

// A room's walls or windows in a merged part: the room's volume (its number
// in the level), which of its wall faces have an outer skin (bit f for face
// f, as the backing test of the whole level decided), and the palette texel
// its walls are coloured by.
struct Kvl_Merged_Room {
  uint32_t volume = 0;
  uint32_t texel = 0;
  uint8_t skins = 0;
  bool window = false;
};

// A merged part before it is built: its rooms are rooms[first, first +
// count) of its Kvl_Prepared, and it will hold this many vertices and indices.
struct Kvl_Part_Plan {
  uint32_t first = 0, count = 0;
  uint32_t vertices = 0, indices = 0;
};

// A level's parts on the CPU, ready to upload: built (their lists filled),
// or, merged parts, planned (`plans` and `rooms` filled, the lists empty
// until kvl_mesh_build_parts builds them from the level).
struct Kvl_Prepared {
  std::vector<Kvl_Mesh_Lists> parts;
  std::vector<bool> through_palette;  // per part: drawn white through the palette
  std::vector<Box3> bounds;           // per part, when merged: of its vertices
  std::vector<uint8_t> palette;       // kKvlPaletteWidth x palette_height RGBA texels
  int palette_height = 0;             // a power of two; 0 when no part needs it
  bool merged = false;
  std::vector<Kvl_Part_Plan> plans;   // per part while planned; empty once every part is built
  std::vector<Kvl_Merged_Room> rooms;
};
// The parts of `level`: one a room's walls or windows, merged when more than
// kKvlMergeAbove, and then only planned: what a part holds is a few bytes a
// room until it is built. A room whose walls and windows repeat an earlier
// room's bit for bit (a copy piled on it) adds none. Pure CPU work, which a
// caller may do on another thread; `rooms_done`, when given, counts the
// rooms gone through.
Kvl_Prepared kvl_mesh_plan(const Kvl& level, std::atomic<uint32_t>* rooms_done = nullptr);
// Builds the planned parts first .. end - 1 of `prepared` from `level`, the
// level they were planned on (rooms it does not have are left out).
void kvl_mesh_build_parts(const Kvl& level, Kvl_Prepared& prepared, size_t first, size_t end);
// The parts of `level`, every one built.
Kvl_Prepared kvl_mesh_prepare(const Kvl& level);
// The vertex and index bytes part k holds once built.
uint64_t kvl_prepared_part_bytes(const Kvl_Prepared& prepared, size_t k);

// Uploads `prepared` (every part built) on `device` as the set of `name`,
// appended to the cache.
Kvl_Mesh_Set& kvl_render_add(Gpu_Device* device, std::string_view name, Kvl_Prepared prepared);

// The same in steps, so that no frame copies a large level whole: the set
// joins the cache with the step that uploads its last part.
struct Kvl_Upload {
  std::unique_ptr<Kvl_Mesh_Set> set;  // null once in the cache (or never begun)
  Kvl_Prepared prepared;
  size_t next = 0;  // the first part not yet uploaded
  std::vector<Kvl_Mesh_Lists> scratch;  // a step's planned parts, built
};
Kvl_Upload kvl_upload_begin(std::string_view name, Kvl_Prepared prepared);
// Uploads the next parts (at least one) while their vertex and index bytes
// stay within `max_bytes`, building the planned ones from `level` (the
// level they were planned on) just before and freeing them after; true once
// the set is in the cache.
bool kvl_upload_step(Gpu_Device* device, Kvl_Upload& up, const Kvl& level, uint64_t max_bytes);
// The same for parts that are all built.
bool kvl_upload_step(Gpu_Device* device, Kvl_Upload& up, uint64_t max_bytes);
// An upload given up before its last step: what went up is released and
// nothing joins the cache.
void kvl_upload_cancel(Gpu_Device* device, Kvl_Upload& up);
// The bytes a step of a large level's upload takes, where frames go on
// meanwhile.
constexpr uint64_t kKvlUploadStepBytes = uint64_t(8) << 20;
// The cached set of `name`, or null.
Kvl_Mesh_Set* kvl_render_find(std::string_view name);
// The cached set of `name`, or a new one built from `level`, uploaded on
// `device` and appended to the cache (also when it has no parts). The
// reference stays valid until kvl_cache_destroy.
Kvl_Mesh_Set& kvl_render_get(Gpu_Device* device, std::string_view name, const Kvl& level);

// Number of cached sets.
size_t kvl_cache_size();

// Releases every part's buffers and empties the cache.
void kvl_cache_destroy(Gpu_Device* device);

// ---- drawing

// Camera-relative metres of a level anchored at `anchor` (millimetres).
Vec3 kvl_level_offset(Vec3i anchor, Vec3i camera);

// The shared primitive meshes the loose volumes are drawn with.
struct Kvl_Shape_Meshes {
  Mesh cube;
  Mesh small_sphere;
  Mesh cylinder;
};

// A frame draws of a merged level the parts in view nearest the camera,
// at most this many of them and of their vertices (the nearest part always),
// so that a frame's work does not grow with the level. Likewise the most
// loose volumes drawn of a level read from a file with more of them.
constexpr size_t kKvlDrawnPartsMax = 256;
constexpr size_t kKvlDrawnVerticesMax = 262144;
constexpr size_t kKvlDrawnShapesMax = 256;
// And whatever its rooms and shapes, a frame's level costs the GPU no more
// than this many screens of surface each for rooms and for shapes, by
// view_screen_share of their bounds: a room round the camera shows its inner
// walls once, one seen from outside its skins and far walls, so twice; a
// shape once. When those queued ask for more (rooms piled on one another,
// each covering the view), the nearest the camera are drawn, at most
// kKvlDrawnPartsMax draws of them, less the rooms that a closed room round
// the camera (walls and windows all round, no opening) holds inside them. A
// level of no more than 8 parts and 16 shapes (every shipped one) always
// fits.
constexpr float kKvlDrawnScreens = 16.0f;

// Queues the parts of `set` at `offset` (camera-relative metres of the level
// origin): all of them, or of merged parts those in view nearest the camera
// within the limits above; past kKvlDrawnScreens, their rooms nearest the
// camera. `level` is the one the set was built from (its merged parts' rooms
// are found in it).
void kvl_draw_parts(Renderer& renderer, Render_Frame& frame, const Kvl_Mesh_Set& set, const Kvl& level, Vec3 offset);
// Queues every volume that is not a room as a plain shape: kind 0 the cube,
// kind 1 the sphere, kinds 2 and 3 the cylinder along the volume's local z
// (where it collides); other kinds are not drawn. A level read from a file
// with more than kKvlDrawnShapesMax of them, or whose shapes would cover the
// view more than kKvlDrawnScreens times, draws those in view nearest the
// camera.
void kvl_draw_shapes(Renderer& renderer, Render_Frame& frame, const Kvl& level, const Kvl_Shape_Meshes& meshes,
                     Vec3 offset);

// ---- lighting

// Brightness factor of an animated light `t` seconds into the dive:
// mode 0 steady, 1 pulse, 2 flicker, 3 blink; rate and depth are used only
// when above 0 (else the mode's default); any other mode is steady.
float kvl_light_factor(uint8_t mode, float rate, float depth, float t);

// Range of a light without its own: 0.65 x the size-vector length of the
// first room containing `position`, clamped to [90, 720] m; 90 m when none.
float kvl_light_fallback_range(const Kvl& level, Vec3 position);

// Replaces the ambient, sun and lights of `lighting` with those of a KVL
// level: the camera light, then the lights of kinds 11 and 12 in entity order
// up to 16 in all; every kind-13 tint adds to the ambient. `offset` is the
// camera-relative level origin in metres, `t` the seconds since the dive
// began. The block's other fields are left as they are.
void kvl_level_lighting(Scene_Lighting& lighting, const Kvl& level, Vec3 offset, float t);

// The colours of a generated interior's lighting.
struct Level_Light_Palette {
  Vec3 ambient;
  Vec3 sun_colour;
  float sun_intensity;
  float camera_range;  // metres
  Vec3 camera_colour;
  float camera_intensity;
  Vec3 box_colour;
  float box_intensity;
};

// The dive's warm interior and the ghost run's cold one.
constexpr Level_Light_Palette kDiveLevelLights{{0.045f, 0.042f, 0.05f}, {0.25f, 0.24f, 0.3f}, 0.35f, 120.0f,
                                               {1.0f, 0.97f, 0.9f},    1.2f,                  {0.9f, 0.55f, 0.35f},
                                               0.8f};
constexpr Level_Light_Palette kGhostLevelLights{{0.04f, 0.045f, 0.055f}, {0.22f, 0.26f, 0.3f}, 0.3f, 110.0f,
                                                {0.8f, 0.95f, 1.0f},     1.1f,                 {0.4f, 0.7f, 0.85f},
                                                0.7f};

// The same for a generated level of `count` boxes: the camera light, then
// (when there are boxes) a light at the centre of box 0 and, with three or
// more boxes, at boxes 2, 4, ... up to 16 in all; each box light reaches 1.2
// box diagonals.
void generated_level_lighting(Scene_Lighting& lighting, const Dive_Box* boxes, size_t count, Vec3 offset,
                              const Level_Light_Palette& palette = kDiveLevelLights);
