#include "ui/map_screens.h"

// Filled in with the map screens.
void map_captions_draw(Overlay_Batch&, const Map_Captions_Input&) {}
void transit_screen_draw(Overlay_Batch&, const Link*, std::string_view) {}
void map_preview_update(Map3d_View&, Scene_Life&, Link*, bool& map_click, double) { map_click = false; }
void map_view_preview_opened(Map3d_View&) {}
