// The map's screen texts and its frame-end step: the caption and help lines
// of every map view, the mass-drive transit screen, the chart's double-click
// peek, and the preview of a peeked system built, replaced or dropped.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "core/core_math.h"
#include "ui/hud.h"
#include "ui/key_hints.h"

struct Link;
struct System_Scene;
struct Scene_Set;
struct Map3d_View;

// What the captions read. `link` is null when the game is not linked.
struct Map_Captions_Input {
  const Map3d_View* view = nullptr;
  const System_Scene* current = nullptr;  // the scene the ship is in
  const System_Scene* preview = nullptr;  // the held preview, or null
  const Link* link = nullptr;
  Vec3i ship_position;  // mm
  Key_Hints keys;       // the keys the help lines name
};

// The caption and help lines (and the info card) of the open map's view, on
// the 1280 x 720 canvas. Every text goes through hud_text, so the canvas can
// record them (the frame loop keeps their boxes, which the map's world texts
// keep off).
void map_captions_draw(Hud_Canvas& canvas, const Map_Captions_Input& in);

// The mass-drive screen while a linked game reports a transit; nothing
// otherwise. `current_name` is the current system's name; the abort line
// shows only while the X key reaches its command.
void transit_screen_draw(Hud_Canvas& canvas, const Link* link, std::string_view current_name,
                         const Key_Hints& keys = {});

// The map's frame end, after the system view or the chart was drawn: the
// chart's double click (sends one peek while linked), the preview dropped in
// chart mode, and the map click cleared. `click_times` are the times (s) of
// the frame's clicks, oldest first, as their events tell: each is a click on
// the selected star, so two of one frame can make the double click. `link`
// is null when the game is not linked. (Peek answers become the preview in
// the link step, every frame.)
void map_preview_update(Map3d_View& view, Scene_Set& scenes, Link* link, bool& map_click,
                        std::span<const double> click_times);

// A peek answer became the preview: the system view of it, at distance 34,
// centred, nothing selected or hovered.
void map_view_preview_opened(Map3d_View& view);
