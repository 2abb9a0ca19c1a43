// The flight HUD of one frame (frame step 29): the instruments, the
// navigation target marker with its detour, and the sensor labels, drawn
// after the interface step into the frame's line list and overlay batch.
#pragma once

struct Game;

// Once per frame, after the overlay lists were emptied and the interface was
// laid out, and before the GPU frame begins.
void game_hud_draw(Game& g);
