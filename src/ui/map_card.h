// The map's info card: label/value rows describing the selected body of the
// system map, drawn at the right of the 1280 x 720 canvas, and the small
// formatters the maps share (light-year distances, atmosphere strength,
// body density by material).
//
// Texts go through hud_text at scale 2, so tests can record every line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/core_math.h"
#include "ui/hud.h"

struct System_Scene;

constexpr float kMapCardLabelX = 880;
constexpr float kMapCardValueX = 1030;
constexpr float kMapCardTop = 84;           // the heading's line
constexpr float kMapCardHeadingStep = 26;
constexpr float kMapCardRowStep = 22;
// Rows a heading and a value may take on the canvas before they are cut.
constexpr size_t kMapCardHeadingRows = 2;
constexpr size_t kMapCardValueRows = 3;

// The heading line at `y`, then moves `y` down by 26 px. A heading too long
// for the canvas goes on over a second row 22 px lower (and moves `y` so).
void map_card_heading(Hud_Canvas& canvas, float& y, const std::string& text);
// The label at x 880 and the value at x 1030 on line `y`, then moves `y`
// down by 22 px. Both are drawn as plain text, never as a format. A value
// wider than its column (20 bytes) wraps onto further rows 22 px apart,
// and `y` moves below the last.
void map_card_row(Hud_Canvas& canvas, float& y, const std::string& label, const std::string& value);

// The card of body `body_index` of `scene`. `with_ship` is set for the
// current system: only then is the ship-relative DISTANCE row added (the
// altitude of `ship` above the body). Nothing for an index outside the body
// list, a kind without a card, or a planet or moon whose manifest entry is
// missing. The card stands on a backing (map_card_backing_box), which is
// added to the canvas's taken areas when it keeps them.
void map_info_card(Hud_Canvas& canvas, const System_Scene& scene, int64_t body_index, Vec3i ship, bool with_ship);

// The backing of a card whose last line ends at y `bottom`: from a padding
// left of and above the first line to the canvas's right edge and a padding
// below the last line.
Ui_Box map_card_backing_box(float bottom);

// "%.0f kly" from 10000 ly, "%.1f kly" from 1000, "%.0f ly" from 10, else
// "%.1f ly"; NaN reads as 0.
std::string ly_text(double ly);

// "NONE" at or below 0 (and for NaN), else "THIN (%.2f)" below 0.6,
// "MODERATE (%.2f)" below 1.2, "DENSE (%.2f)".
std::string atmosphere_label(double density);

// kg/m3 by material text: "gas" 1300, "ice" 2500, anything else 5500.
double material_density(std::string_view material);
