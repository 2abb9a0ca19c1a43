#include "ui/map3d.h"

// Filled in with the chart's drawing.
int64_t map3d_galaxy_draw(Map3d_View&, Renderer&, Render_Frame&, Overlay_Batch&, const System_Scene&, Vec3d, float,
                          float, bool) {
  return -1;
}
