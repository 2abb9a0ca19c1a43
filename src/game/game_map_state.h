// What the frame loop keeps of the maps for the run: the system map's view
// (system view, preview, charts), the planet surface map, and this frame's
// wheel, click and screen texts. The steps that work on it are game_map.h
// and game_map_pass.h.
#pragma once

#include <vector>

#include "render/renderer.h"
#include "ui/hud.h"
#include "ui/map3d.h"
#include "ui/surface_map_view.h"

struct Game_Maps {
  Map3d_View view;
  Map3d_Positions positions;  // of the shown scene, refreshed before the input step
  bool click = false;         // a short left click this frame, for the chart and the surface map
  std::vector<double> click_times;  // with it, the times of the frame's short clicks (s), oldest first
  float cursor_x = 0, cursor_y = 0;  // the pointer on the canvas (a script click's place while it lasts)
  float zoom_steps = 0;       // wheel steps of this frame while the map was open
  Surface_Map_View surface;
  float surface_wheel = 0;    // wheel steps of this frame while the surface map was open
  Camera surface_camera;      // the surface map's last drawing camera: the next wheel picks with it
  bool surface_camera_set = false;
  // This frame's screen texts of the map (captions, card, transit screen) as
  // drawn at the modal-text step: the map's own texts keep off them.
  std::vector<Hud_Text> texts;
  std::vector<Ui_Box> text_boxes;  // theirs, and the info card's backing
  Hud_Taken covered;               // the areas those texts stand on (the card's backing)
};
