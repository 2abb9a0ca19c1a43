// The frame loop's side of the maps: the system map (system view, preview,
// charts) and the planet surface map. Their state lives in Game for the run;
// these steps route the wheel, run the map's input, take the server's peek
// answers, queue the captions, choose the drawing camera and lighting, and
// draw whichever map is up. Main thread only.
//
// Where the loop calls it:
//   event step (2), each wheel event:          game_map_wheel
//   after the pointer step (4):                game_map_input
//   link step (10), every frame while linked:  game_map_peek
//   a scene replaced or dropped (10):          game_map_scene_replaced
//   modal texts (29), shell closed:            game_map_texts
//   GPU frame (30):                            game_map_frame_camera, game_map_lighting
//   world pass (31):                           game_map_world_pass
#pragma once

#include <cstdint>
#include <vector>

#include "render/renderer.h"
#include "ui/hud.h"
#include "ui/map3d.h"
#include "ui/surface_map_view.h"

struct Game;
struct Scene_Lighting;

struct Game_Maps {
  Map3d_View view;
  Map3d_Positions positions;  // of the shown scene, refreshed before the input step
  bool click = false;         // a short left click this frame, for the chart and the surface map
  float cursor_x = 0, cursor_y = 0;  // the pointer on the canvas (a script click's place while it lasts)
  float zoom_steps = 0;       // wheel steps of this frame while the map was open
  Surface_Map_View surface;
  float surface_wheel = 0;    // wheel steps of this frame while the surface map was open
  Camera surface_camera;      // the surface map's last drawing camera: the next wheel picks with it
  bool surface_camera_set = false;
  // This frame's screen texts of the map (captions, card, transit screen) as
  // drawn at the modal-text step: the map's own texts keep off them.
  std::vector<Hud_Text> texts;
  std::vector<Ui_Box> text_boxes;
};

// Which world-pass branch the maps take this frame.
enum class Map_Branch { None, Surface, System };

// The map's camera: the view's orientation, the eye in metres near the world
// origin (one map unit drawn as one metre), the main camera's field of view.
Camera map_view_camera(const Map3d_View& view, const Camera& main);

// The branch for a frame. The surface map needs its body in the scene; the
// system map a loaded scene. Pure, for tests.
Map_Branch map_branch(bool map_open, bool scene_loaded, const Surface_Map_View& surface, int64_t body_count);

// Step 2: a wheel event goes to the surface map while it is open, else to the
// system map's steps while it or the fitting bay is shown (the bay zooms
// with them at step 3), else nowhere here.
void game_map_wheel(Game& g, float steps);

// Opens the map, or closes it with everything that hangs on it: the preview
// is queued for destruction and the surface map closed.
void game_map_open(Game& g);
void game_map_close(Game& g);
// The current scene was replaced or dropped: the maps close and forget the
// bodies they named (the selection, the surface map's body and waypoint).
void game_map_scene_replaced(Game& g);

// Step 4: the map's camera control and picking while it is open with a scene.
void game_map_input(Game& g);

// Step 10, while linked: a peek answer becomes the preview the map shows.
void game_map_peek(Game& g);

// Step 29 (shell closed): the mass-drive screen, then the open map's captions.
void game_map_texts(Game& g);

// Step 30: the drawing camera of a frame with a map up (false: the main
// camera). The surface map's view takes this frame's input here, before the
// frame begins, so the frame draws the view it shows.
bool game_map_frame_camera(Game& g, Camera& out);
// Step 30: the map lighting over the frame's block while the system map is up.
void game_map_lighting(Game& g, Scene_Lighting& lighting);
// Step 31: the map's branch of the world pass; false when no map is up (the
// flight world is drawn instead).
bool game_map_world_pass(Game& g, Render_Frame& frame, const Camera& camera);
