// The flight HUD of one frame (frame step 29): the instruments, the
// navigation target marker with its detour, and the sensor labels, drawn
// after the interface step into the frame's line list and overlay batch.
#pragma once

#include <vector>

#include "ui/ui_layout.h"

struct Camera;
struct Game;
struct Ship_State;

// Once per frame, after the overlay lists were emptied and the interface was
// laid out, and before the GPU frame begins.
void game_hud_draw(Game& g);

// The canvas boxes of the cockpit console's screens in the cockpit view
// (each panel's whole text area, clipped to the canvas; none off it), seen
// from `camera` in the ship `ship`.
std::vector<Ui_Box> cockpit_screen_boxes(const Camera& camera, const Ship_State& ship);
