#include "ui/map3d.h"

// Filled in with the system view's drawing.
void map3d_draw(Renderer&, Render_Frame&, Overlay_Batch&, const Map3d_View&, const Map3d_Draw_Input&) {}
void map3d_lighting(Scene_Lighting&) {}
