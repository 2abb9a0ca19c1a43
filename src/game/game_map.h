// The frame loop's side of the maps: the system map (system view, preview,
// charts) and the planet surface map. Their state (Game_Maps) lives in Game
// for the run; these steps route the wheel, run the map's input, take the
// server's peek answers, queue the captions and choose the drawing camera
// and lighting, each on the records it reads. The world pass that draws
// whichever map is up is game_map_pass.h. Main thread only.
//
// Where the loop calls it:
//   event step (2), each wheel event:          game_map_wheel
//   after the pointer step (4):                game_map_input
//   link step (10), every frame while linked:  game_map_peek
//   a scene replaced or dropped (10):          game_map_scene_replaced
//   modal texts (29):                          game_map_texts
//   GPU frame (30):                            game_map_frame_camera, game_map_lighting
#pragma once

#include <cstdint>

#include "game/game_map_state.h"

struct Flight_Events;
struct Held_Sources;
struct Key_Hints;
struct Link;
struct Overlay_Batch;
struct Scene_Set;
struct Scene_Lighting;
struct Settings;
struct Ship_State;
struct System_Scene;
struct Gpu_Device;
struct Ui_Mouse;
struct Ui_Pointer_Input;

// Which world-pass branch the maps take this frame.
enum class Map_Branch { None, Surface, System };

// The map's camera: the view's orientation, the eye in metres near the world
// origin (one map unit drawn as one metre), the main camera's field of view.
Camera map_view_camera(const Map3d_View& view, const Camera& main);

// The branch for a frame. The surface map needs its body in the scene; the
// system map a loaded scene. Pure, for tests.
Map_Branch map_branch(bool map_open, bool scene_loaded, const Surface_Map_View& surface, int64_t body_count);

// The branch of the frame for `scene`, the scene in use (null: none).
Map_Branch game_map_branch(const Game_Maps& m, bool map_open, const System_Scene* scene);

// Step 2: a wheel event goes to the surface map while it is open, else to the
// system map's steps while it or the fitting bay (`bay_shown`) is shown (the
// bay zooms with them at step 3), else nowhere here.
void game_map_wheel(Game_Maps& m, bool map_open, bool bay_shown, float steps);

// Opens the map, or closes it with everything that hangs on it: the preview
// of `life` is queued for destruction and the surface map closed.
void game_map_open(bool& map_open);
void game_map_close(Game_Maps& m, bool& map_open, Scene_Set& scenes);
// The current scene was replaced or dropped: the maps close and forget the
// bodies they named (the selection, the surface map's body and waypoint).
void game_map_scene_replaced(Game_Maps& m, bool& map_open, Scene_Set& scenes);

// Step 4: the map's camera control and picking while it is open with a scene
// (`scene` in use, `preview` the held preview or null). The held keys and
// the mouse are this frame's; `dt` the fixed step. A picked body's toast
// goes to `events`.
void game_map_input(Game_Maps& m, bool map_open, const System_Scene* scene, const System_Scene* preview,
                    const Settings& settings, const Held_Sources& held, const Ui_Mouse& mouse,
                    const Ui_Pointer_Input& pointer, float dt, Flight_Events& events);

// Step 10, while linked: a peek answer on `link` becomes the preview the map
// shows (built for `device`, null without one); the answer is used up.
void game_map_peek(Game_Maps& m, Scene_Set& scenes, Link& link);

// Step 29 (menu closed): the mass-drive screen, then the open map's captions,
// into `overlay`. `link` is null while it is down; `ship` the own ship's
// position.
void game_map_texts(Game_Maps& m, Overlay_Batch& overlay, bool shell_open, bool map_open, const System_Scene* scene,
                    const System_Scene* preview, const Link* link, Vec3i ship, const Key_Hints& keys);

// Step 30: the drawing camera of a frame with a map up (false: the main
// camera `main`). The surface map's view takes this frame's input here,
// before the frame begins, so the frame draws the view it shows.
bool game_map_frame_camera(Game_Maps& m, bool map_open, const System_Scene* scene, const Camera& main,
                           const Settings& settings, const Held_Sources& held, const Ui_Mouse& mouse, float dt,
                           Camera& out);
// Step 30: the map lighting over the frame's block while the system map is up.
void game_map_lighting(const Game_Maps& m, bool map_open, const System_Scene* scene, Scene_Lighting& lighting);
