/*
 * Works out the ship's attitude and motion and draws them as 3D lines around the eye and as
 * rectangles and text on the canvas. hud_draw_instruments is the entry: boresight and flight path
 * need only the ship, while horizon, pitch ladder, heading tape and readouts also need a valid
 * reference body and an altitude. Text goes through hud_vtext, which wraps it, sends it to the
 * overlay, the record or both, and leaves the last line's y in the canvas for callers that stack
 * lines. Labels dodge places already taken, so the instruments' marks have to be taken before
 * labels are placed.
 */
#include "ui/hud.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "core/core_colour.h"
#include "core/text_format.h"
#include "flight/flight_landing.h"
#include "flight/flight_ship.h"
#include "net/net_link.h"
#include "ui/hud_markers.h"
#include "world/scene_system.h"

namespace {

constexpr double kDegPerRad = 57.29578;
constexpr float kGlyphAdvance = 6;  // px a byte at scale 1
constexpr float kLineHeight = 11;   // px a line at scale 1
constexpr double kPi = 3.14159265358979323846;

constexpr uint32_t kReadout = rgba_pack(150, 195, 225, 225);
constexpr uint32_t kAmber = rgba_pack(255, 200, 90, 255);
constexpr uint32_t kRed = rgba_pack(255, 120, 80, 255);
constexpr uint32_t kGripCyan = rgba_pack(120, 235, 245, 235);
constexpr uint32_t kCardinal = rgba_pack(170, 215, 255, 235);

const char* const kCardinals[4] = {"N", "E", "S", "W"};

// A faded alpha as a byte, truncated; anything not above 0 (NaN too) is 0.
uint8_t alpha_byte(double a) {
  if (!(a > 0)) return 0;
  // Converting a double outside the byte's range is undefined, so both ends are settled before the
  // cast.
  if (a >= 255) return 255;
  return uint8_t(a);
}
uint32_t tape_blue(double alpha) { return rgba_pack(150, 195, 225, alpha_byte(alpha)); }
uint32_t bright(double alpha) { return rgba_pack(225, 240, 255, alpha_byte(alpha)); }

void line(Hud_Canvas& c, Vec3d a, Vec3d b, float alpha) {
  draw_line3d(*c.renderer, to_f32(a), to_f32(b), Vec4{0.59f, 0.76f, 0.88f, alpha});
}

void bar(Hud_Canvas& c, float x0, float y0, float x1, float y1, uint32_t colour) {
  // Callers give two corners; ui_rect wants a corner and a size.
  ui_rect(*c.overlay, x0, y0, x1 - x0, y1 - y0, colour);
}

void circle(Hud_Canvas& c, Vec3d centre, Vec3d s, Vec3d u, double radius, int segments, float alpha) {
  hud_circle(c, centre, s, u, radius, segments, Vec4{0.59f, 0.76f, 0.88f, alpha});
}

double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }
bool positive(double v) { return std::isfinite(v) && v > 0; }

struct Attitude {
  Vec3d nose, right, up;  // the ship's axes in world axes
};

Attitude attitude_of(const Ship_State& ship) {
  const Quatd q = to_f64(ship.orientation);
  // The ship's nose is its local -Z, with +X to the right and +Y up.
  return {rotate(q, Vec3d{0, 0, -1}), rotate(q, Vec3d{1, 0, 0}), rotate(q, Vec3d{0, 1, 0})};
}

void draw_boresight(Hud_Canvas& c, const Attitude& a) {
  constexpr double kIn = 0.07680393, kOut = 0.1326581;  // 1.1 and 1.9 degrees seen from 4 m
  // Marks are placed 4 m from the eye along a direction, so they show where something points, not
  // a place in the world.
  const Vec3d centre = 4.0 * a.nose;
  // Each axis gives two arms with a gap between them, which leaves the aiming point itself clear.
  for (Vec3d axis : {a.right, a.up}) {
    line(c, centre - kOut * axis, centre - kIn * axis, 0.85f);
    line(c, centre + kIn * axis, centre + kOut * axis, 0.85f);
  }
}

void draw_flight_path(Hud_Canvas& c, Vec3d v) {
  const double speed = length(v);
  // Below 0.5 m/s the direction is mostly noise, and at zero the division below would fail.
  if (!std::isfinite(speed) || !(speed >= 0.5)) return;
  const Vec3d d = v / speed;
  // Near vertical, world up no longer spans the plane; world x keeps the marker upright.
  const Vec3d ref = std::fabs(d.y) >= 0.95 ? Vec3d{1, 0, 0} : Vec3d{0, 1, 0};
  const Vec3d s = normalize(cross(ref, d));
  // d and s are perpendicular unit vectors, so u needs no normalizing.
  const Vec3d u = cross(d, s);
  constexpr double kRadius = 0.045380507;  // 0.65 degrees at 4 m
  constexpr double kTick = 0.076797076;
  constexpr double kDiag = 0.032088555;    // the circle's 45-degree points

  const Vec3d pro = 4.0 * d;
  circle(c, pro, s, u, kRadius, 16, 0.85f);
  // 90 degrees is along u, so one tick points up and the other two down to either side.
  for (double deg : {90.0, 210.0, 330.0}) {
    const double t = deg / kDegPerRad;
    const Vec3d dir = std::cos(t) * s + std::sin(t) * u;
    line(c, pro + kRadius * dir, pro + kTick * dir, 0.85f);
  }

  const Vec3d retro = -4.0 * d;
  circle(c, retro, s, u, kRadius, 16, 0.5f);
  // The two diagonals end on the circle: s + u is 1.414 long, and 0.032088555 times that is
  // kRadius.
  line(c, retro - kDiag * (s + u), retro + kDiag * (s + u), 0.5f);
  line(c, retro - kDiag * (s - u), retro + kDiag * (s - u), 0.5f);
}

// The local frame of the reference body at the ship.
struct Local_Frame {
  Vec3d up, north, east;
};

// `up` must be a unit vector: the projection below relies on it.
Local_Frame local_frame(const Scene_Body& body, Vec3d up) {
  const Vec3d axis = rotate(to_f64(body.tilt), Vec3d{0, 1, 0});
  Vec3d north{0, 0, 0};
  // Over a pole the spin axis says nothing about north: world x, then world z.
  for (Vec3d a : {axis, Vec3d{1, 0, 0}, Vec3d{0, 0, 1}}) {
    // Taking away the part along `up` leaves the axis's horizontal part, which points north when
    // the axis is the spin axis.
    const Vec3d h = a - up * dot(up, a);
    const double len = length(h);
    // World x and world z cannot both be vertical, so one of the three axes passes for any finite
    // unit `up`.
    if (len >= 1e-4) {
      north = h / len;
      break;
    }
  }
  // The order of the product matters: with up +Y and north -Z it gives east as +X; swapped, it
  // would mirror the compass.
  return {up, north, normalize(cross(north, up))};
}

void draw_horizon(Hud_Canvas& c, const Local_Frame& f, const Camera& camera) {
  // Angles run from north towards east, as headings do, so 90 degrees is east.
  auto ring_dir = [&](double t) { return std::cos(t) * f.north + std::sin(t) * f.east; };
  for (int k = 0; k < 72; ++k)
    line(c, 4.0 * ring_dir(k * 2 * kPi / 72), 4.0 * ring_dir((k + 1) * 2 * kPi / 72), 0.5f);

  // The conjugate of a unit quaternion is its inverse, so this takes world directions into camera
  // axes.
  const Quatd to_camera = conjugate(to_f64(camera.orientation));
  const double tan_half = std::tan(double(camera.fov_deg) / kDegPerRad * 0.5);
  for (int k = 0; k < 12; ++k) {
    // Marks stand every 30 degrees and every third is a cardinal, so k / 3 picks its letter.
    const bool cardinal = k % 3 == 0;
    const Vec3d d = ring_dir(k * 30.0 / kDegPerRad);
    const double a = cardinal ? 0.027925268 : 0.013962634;  // 1.6 or 0.8 degrees high
    line(c, 4.0 * d, 4.0 * (d * std::cos(a) + f.up * std::sin(a)), cardinal ? 0.85f : 0.5f);
    if (!cardinal) continue;
    const Vec3d p = rotate(to_camera, d * 0.99897057 + f.up * 0.04536299);  // 2.6 degrees up
    // The camera looks along -Z. A point beside or behind it would divide by nearly zero or appear
    // mirrored on the canvas.
    if (!(p.z < -1e-4)) continue;
    const double nx = (p.x / -p.z) / (tan_half * 1.7777778);
    // Dividing by the negative p.z turns the sign, so a point above the centre gets a negative ny,
    // as a canvas y that grows downwards needs.
    const double ny = (p.y / p.z) / tan_half;
    if (!(std::fabs(nx) <= 0.98 && std::fabs(ny) <= 0.92)) continue;
    hud_text(c, float(640 + 640 * nx - 6), float(360 + 360 * ny - 10), kCardinal, "%s", kCardinals[k / 3]);
  }
}

void draw_pitch_ladder(Hud_Canvas& c, double pitch) {
  for (int m = -90; m <= 90; m += 5) {
    // Five pixels a degree: at pitch 10 the +20 mark has dy = 50 and is drawn at y = 310, above
    // the centre.
    const double dy = (m - pitch) * 5.0;
    // A thousandth of a pixel of slack: the float attitude must not drop the
    // (fully faded) edge marks at whole-degree pitches.
    if (!(std::fabs(dy) <= 150.001)) continue;
    const float y = float(360 - dy);
    // Full strength up to 120 px from the centre, half at 135 and nothing at 150, so marks do not
    // pop in at the edge.
    const double fade = std::clamp((150 - std::fabs(dy)) / 30, 0.0, 1.0);
    const uint32_t colour = tape_blue((m > 0 ? 217 : 128) * fade);
    if (m == 0) {
      // The horizon bar stands out from the marks; its label does not.
      bar(c, 512, y - 1, 556, y + 1, bright(245 * fade));
    } else if (m % 10 == 0 && m > 0) {
      bar(c, 526, y - 1, 556, y + 1, colour);
    } else if (m % 10 == 0) {
      // Marks below the horizon are split in two, so nose-down reads differently from the solid
      // nose-up bars.
      bar(c, 526, y - 1, 538, y + 1, colour);
      bar(c, 544, y - 1, 556, y + 1, colour);
    } else {
      bar(c, 542, y - 1, 556, y + 1, colour);
    }
    if (m % 10 != 0) continue;
    char label[8];
    const int n = m == 0 ? std::snprintf(label, sizeof label, "0") : std::snprintf(label, sizeof label, "%+d", m);
    // Right-aligned to end at x = 520 with 12 px a character: "-10" starts at 484.
    hud_text(c, float(520 - 12 * n), y - 8, colour, "%s", label);
  }
  // The fixed pointer at y = 360; the ladder moves past it.
  bar(c, 560, 357, 568, 363, bright(245));
}

void draw_heading_tape(Hud_Canvas& c, double heading) {
  bar(c, 490, 132, 790, 133, tape_blue(128));
  for (int t = 0; t < 360; t += 10) {
    // Wraps the difference into -180..180 so that the tape runs on through north. At heading 350
    // the mark for 10 gives 200 after the wrap, then 20 degrees, drawn 50 px right of the centre.
    const double dx = (std::fmod(std::fmod(t - heading + 540, 360) + 360, 360) - 180) * 2.5;
    // 150 px at 2.5 px a degree shows 60 degrees to either side.
    if (!(std::fabs(dx) <= 150)) continue;
    const float x = float(640 + dx);
    const double fade = std::clamp((150 - std::fabs(dx)) / 30, 0.0, 1.0);
    const bool major = t % 30 == 0;
    bar(c, x - 1, major ? 118 : 124, x + 1, 132, tape_blue((major ? 217 : 128) * fade));
    if (!major) continue;
    if (t % 90 == 0)
      hud_text(c, x - 6, 96, bright(245 * fade), "%s", kCardinals[t / 90]);
    else
      hud_text(c, x - 12, 96, tape_blue(217 * fade), "%02d", t / 10);
  }
  bar(c, 639, 134, 641, 144, bright(245));
  hud_text(c, 622, 146, bright(245), "%03d", hud_heading_whole(heading));
}

// The grip line; false when the gravity is too weak to show one.
bool draw_grip(Hud_Canvas& c, const Hud_Instruments& in, const Scene_Body& body) {
  const double g = length(to_f64(body_gravity(*in.scene, in.reference, *in.ship))) / kStandardGravity;
  // Written as a negation so that a NaN gravity also hides the line.
  if (!(g >= 0.005)) return false;
  const Hud_Loadout& lo = in.loadout;
  // Without usable mass, hold and power figures the line falls back to the gravity alone.
  const bool rated = positive(lo.mass_kg) && positive(lo.hold_mw_per_t_g) && positive(lo.power_out);
  const bool cruising = in.cruise == Cruise_Phase::Cruising;
  const char* label = cruising ? "CRUISE HOLD" : "HOLD";
  // Dividing by 1000 turns kilograms into tonnes: 0.5 g, 2 MW per tonne and g, and 10000 kg need
  // 10 MW.
  double need = g * lo.hold_mw_per_t_g * lo.mass_kg / 1000.0;
  // In cruise the need grows with the speed fraction, held to 0..1 and taken as 0 when not finite;
  // cruise is tested before landed.
  if (cruising) need *= std::clamp(finite_or_zero(in.speed_fraction), 0.0, 1.0);
  else if (in.landed) need = 0;
  const double available = lo.power_out - finite_or_zero(lo.power_draw);
  const double rating = finite_or_zero(lo.grav_rating_g);
  const char* name = body.name.c_str();
  constexpr float x = 1010, y = 410;
  // The first match wins: landed, then past the rating, then short of power, so a ship that fails
  // both of the last two gets the red text. A rating of 0 skips the rating test.
  if (in.landed)
    hud_text(c, x, y, kReadout, "GRIP %s  %.2f g  GROUND", name, g);
  else if (rated && rating > 0 && rating < g)
    hud_text(c, x, y, kRed, "GRIP %s  %.2f g  %s %.0f MW  PAST RATING %.2f", name, g, label, need, rating);
  else if (rated && need > available)
    hud_text(c, x, y, kAmber, "GRIP %s  %.2f g  %s %.0f MW  SHIELDS DIM", name, g, label, need);
  else if (rated)
    hud_text(c, x, y, kGripCyan, "GRIP %s  %.2f g  %s %.0f MW", name, g, label, need);
  else
    hud_text(c, x, y, kGripCyan, "GRIP %s  %.2f g", name, g);
  // True also tells the caller that last_line_y now belongs to this line.
  return true;
}

void draw_readouts(Hud_Canvas& canvas, const Hud_Instruments& in, const Scene_Body& body, double heading,
                   double pitch, double roll, double vs, double gs) {
  constexpr float x = 1010;
  // The column starts at its fixed x; a line too long for the 270 px left of
  // the canvas (a long body name, the hold figures) goes on below it, and
  // the lines after it follow the last line drawn.
  Hud_Canvas c = canvas;
  // Set on the copy, so the caller's canvas keeps its own wrapping.
  c.wrap_right = kHudCanvasWidth;
  hud_text(c, x, 300, kReadout, "HDG %03d", hud_heading_whole(heading));
  hud_text(c, x, 322, in.altitude < 2000 ? kAmber : kReadout, "ALT %s", distance_text(in.altitude).c_str());
  hud_text(c, x, 344, in.altitude < 3000 && vs < -30 ? kRed : kReadout, "VS  %+.0f m/s", vs);
  hud_text(c, x, 366, kReadout, "GS  %.0f m/s", gs);
  hud_text(c, x, 388, kReadout, "PIT %+.0f  ROL %+.0f", pitch, roll);
  float last = 388;
  // The grip line may have wrapped, so the next one hangs from its last row. Without a grip line
  // the hull line moves up to 388 + 22 = 410, the place the grip line would have had.
  if (draw_grip(c, in, body)) last = c.last_line_y;
  if (in.heating > 5) {
    last += 22;
    // Grey up to 300 K, amber up to 900 K, red beyond.
    const uint32_t colour = in.heating <= 300 ? kReadout : in.heating <= 900 ? kAmber : kRed;
    hud_text(c, x, last, colour, "HULL +%.0f K", in.heating);
    last = c.last_line_y;
  }
  const std::string warning = landing_warning(*in.scene, in.reference);
  if (!warning.empty()) hud_text(c, x, last + 30, kAmber, "%s", warning.c_str());
}

}  // namespace

bool hud_nav_shown(const Hud_Visibility& v) {
  return v.scene_loaded && !v.map_open && !v.shell_open && !v.dive && !v.bay_open && !v.ghost_inside;
}

bool hud_shown(const Hud_Visibility& v) { return hud_nav_shown(v) && !v.docked; }

bool hud_lines_shown(const Hud_Visibility& v) {
  // Works on a copy with the scene taken as loaded, so the other conditions of hud_shown still
  // apply.
  Hud_Visibility with_scene = v;
  with_scene.scene_loaded = true;
  return hud_shown(with_scene);
}

Hud_Loadout hud_loadout_of(const Link& link) {
  // Values are matched by position, so their order must follow the members of Hud_Loadout.
  return {link.loadout.power_out, link.loadout.power_draw, link.loadout.grav_rating_g, link.loadout.hold_mw_per_t_g,
          link.loadout.mass_kg};
}

// s and u should be perpendicular unit vectors, or the circle becomes an ellipse. The last segment
// ends at a full turn, which closes the ring.
void hud_circle(Hud_Canvas& canvas, Vec3d centre, Vec3d s, Vec3d u, double radius, int segments, const Vec4& colour) {
  auto at = [&](int k) {
    const double t = double(k) * 2 * ::kPi / segments;
    return centre + radius * (std::cos(t) * s + std::sin(t) * u);
  };
  for (int k = 0; k < segments; ++k) draw_line3d(*canvas.renderer, to_f32(at(k)), to_f32(at(k + 1)), colour);
}

namespace {

// Declared apart from its body to carry the format attribute; the 0 says the arguments come as a
// va_list, so only the format string is checked.
void hud_vtext(Hud_Canvas& canvas, float x, float y, float scale, uint32_t colour, const char* format,
               va_list args) __attribute__((format(printf, 6, 0)));
void hud_vtext(Hud_Canvas& canvas, float x, float y, float scale, uint32_t colour, const char* format,
               va_list args) {
  std::string text;
  vstrprintf_into(text, format, args);
  auto put = [&](std::string line, float at_y) {
    // Drawn before the record takes the string by move. The text goes in as an argument to "%s",
    // so a percent sign in it is not read as a format.
    if (canvas.overlay) text_printf(*canvas.overlay, x, at_y, scale, colour, "%s", line.c_str());
    if (canvas.record) canvas.record->push_back(Hud_Text{std::move(line), x, at_y, scale, colour});
    canvas.last_line_y = at_y;
  };
  const float advance = kGlyphAdvance * scale;
  // A wrap_right of zero, below zero or NaN means no wrapping.
  if (!(canvas.wrap_right > 0) || x + advance * float(text.size()) <= canvas.wrap_right) {
    put(std::move(text), y);
    return;
  }
  // At least one glyph of room, so text that starts at or past the edge still gets one byte a
  // line. With 270 px and 12 px a byte a line holds 22.
  const float room = std::max(canvas.wrap_right - x, advance);
  float at_y = y;
  for (std::string& line : hud_wrap_lines(text, size_t(room / advance))) {
    put(std::move(line), at_y);
    at_y += kLineHeight * scale;
  }
}

}  // namespace

bool hud_box_overlaps(float x, float y, float width, float height, const Ui_Box& b) {
  // Boxes that only touch at an edge do not overlap.
  return x < b.x + b.width && b.x < x + width && y < b.y + b.height && b.y < y + height;
}

Ui_Box hud_text_box(const Hud_Text& t) {
  // Width counts bytes, the same measure the wrapping uses.
  return {t.x, t.y, kGlyphAdvance * t.scale * float(t.text.size()), kLineHeight * t.scale};
}

// Breaks at double spaces first, then between words, then inside a word. With 12 bytes a line,
// "HOLD 10 MW  PAST" needs 16 and becomes "HOLD 10 MW" and "PAST".
std::vector<std::string> hud_wrap_lines(std::string_view text, size_t max_bytes) {
  // A limit of 0 would cut nothing off a long word and loop forever.
  max_bytes = std::max<size_t>(max_bytes, 1);
  std::vector<std::string> lines;
  std::string line;
  // Appends `piece` after `gap` when it fits the line, else starts a new one.
  auto add = [&](std::string_view piece, std::string_view gap) {
    if (line.empty()) {
      line = piece;
    } else if (line.size() + gap.size() + piece.size() <= max_bytes) {
      line.append(gap).append(piece);
    } else {
      lines.push_back(std::move(line));
      line = piece;
    }
  };
  // Breaks one word that is longer than a line.
  auto add_word = [&](std::string_view word, std::string_view gap) {
    // At 4 bytes a line "ABCDEFGHIJ" gives the lines "ABCD" and "EFGH", and "IJ" stays open for
    // the next word.
    while (word.size() > max_bytes) {
      if (!line.empty()) lines.push_back(std::move(line));
      lines.emplace_back(word.substr(0, max_bytes));
      // A moved-from string has no set content, so it is emptied before it is used again.
      line.clear();
      word.remove_prefix(max_bytes);
    }
    if (!word.empty()) add(word, gap);
  };
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("  ", at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view group = text.substr(at, end - at);
    if (group.size() <= max_bytes) {
      add(group, "  ");
    } else {
      // Too long for a line of its own: its words, one space apart.
      std::string_view gap = "  ";
      size_t w = 0;
      while (w <= group.size()) {
        size_t e = group.find(' ', w);
        if (e == std::string_view::npos) e = group.size();
        if (e > w) {
          add_word(group.substr(w, e - w), gap);
          // Only the group's first word keeps the double space towards the text before it.
          gap = " ";
        }
        w = e + 1;
      }
    }
    // Skips the whole run of spaces, so three or more still count as one break.
    at = end;
    while (at < text.size() && text[at] == ' ') ++at;
  }
  // Empty text gives one empty line, so callers always get something to place.
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

std::array<float, 2> hud_label_fit(float x, float y, float width, float height, const std::optional<Ui_Box>& keep_out) {
  constexpr float kGap = 8;
  // The left and top margins are applied last, so a label too large for the canvas keeps its
  // beginning in view.
  x = std::max(kHudLabelMargin, std::min(x, kHudCanvasWidth - kHudLabelMargin - width));
  y = std::max(kHudLabelMargin, std::min(y, kHudCanvasHeight - kHudLabelMargin - height));
  if (keep_out && hud_box_overlaps(x, y, width, height, *keep_out)) {
    // Moves the label to the right of the box, 8 px clear, if it fits there, else below it: a box
    // ending at x = 400 puts it at 408.
    const float right = keep_out->x + keep_out->width + kGap;
    if (right + width <= kHudCanvasWidth - kHudLabelMargin)
      x = right;
    else
      y = keep_out->y + keep_out->height + kGap;
  }
  return {x, y};
}

void hud_label(Hud_Canvas& canvas, float x, float y, uint32_t colour, const char* format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  vstrprintf_into(text, format, args);
  va_end(args);
  // Measured as one unwrapped line; the drawing below turns wrapping off to match.
  const float width = kGlyphAdvance * kHudTextScale * float(text.size()), height = kLineHeight * kHudTextScale;
  std::array<float, 2> at = hud_label_fit(x, y, width, height, canvas.keep_out);
  if (canvas.taken) {
    if (canvas.overlay) hud_taken_scan(*canvas.taken, *canvas.overlay);
    const Hud_Line_Box line = hud_line_box(0, 0, kHudTextScale, text.size());
    const std::optional<float> free =
        hud_free_y(*canvas.taken, std::span(&line, 1), at[0], at[1], Hud_Steps{height, 8, 8, true});
    // With no free place near its point (a window over it, texts all
    // round) the label is left out rather than drawn over them or under
    // the window.
    if (!free) return;
    at[1] = *free;
  }
  Hud_Canvas plain = canvas;  // a label is one line
  plain.wrap_right = 0;
  hud_text(plain, at[0], at[1], colour, "%s", text.c_str());
  // Only the copy was written to, so the y is handed back for callers that stack lines.
  canvas.last_line_y = plain.last_line_y;
}

void hud_text(Hud_Canvas& canvas, float x, float y, uint32_t colour, const char* format, ...) {
  va_list args;
  va_start(args, format);
  hud_vtext(canvas, x, y, kHudTextScale, colour, format, args);
  va_end(args);
}

void hud_text_scaled(Hud_Canvas& canvas, float x, float y, float scale, uint32_t colour, const char* format, ...) {
  va_list args;
  va_start(args, format);
  hud_vtext(canvas, x, y, scale, colour, format, args);
  va_end(args);
}

int hud_heading_whole(double heading_deg) {
  // Converting NaN or infinity to int is undefined, so these read as 0.
  if (!std::isfinite(heading_deg)) return 0;
  double h = std::fmod(heading_deg, 360.0);
  if (h < 0) h += 360;
  // The remainder comes after the rounding: 359.7 rounds to 360 and shows as 000, not 360.
  return int(h + 0.5) % 360;
}

void hud_draw_instruments(Hud_Canvas& canvas, const Hud_Instruments& in) {
  if (!canvas.renderer || !canvas.overlay || !in.ship || !in.scene || !hud_shown(in.visibility)) return;
  const Attitude att = attitude_of(*in.ship);
  draw_boresight(canvas, att);
  const Vec3d v = to_f64(in.ship->velocity);
  draw_flight_path(canvas, v);
  // The texts placed after them (labels, toasts) keep off the boresight's
  // arms and the flight-path markers.
  hud_take_mark(canvas, in.camera, att.nose, 0.1326581);
  const double speed = length(v);
  // The same 0.5 m/s limit as draw_flight_path, so places are taken only for markers that were
  // drawn.
  if (std::isfinite(speed) && speed >= 0.5) {
    // The sizes repeat draw_flight_path's tick end and circle radius; change them together.
    hud_take_mark(canvas, in.camera, v / speed, 0.076797076);
    hud_take_mark(canvas, in.camera, -v / speed, 0.045380507);
  }

  // The rest needs ground under the ship: a terrain body and its altitude.
  if (!(in.altitude >= 0) || !scene_body_valid(*in.scene, in.reference)) return;
  const Scene_Body& body = in.scene->bodies[size_t(in.reference)];
  // Points from the body's centre to the ship, so its direction is the local up.
  const Vec3d off = m_between(body.position, in.ship->position);
  const double dist = length(off);
  // At the very centre there is no up, and the division would give NaN.
  if (!(dist > 0)) return;
  const Local_Frame f = local_frame(body, off / dist);

  // East over north gives 0 for north and 90 for east; atan2 returns -180..180, so the western
  // half is moved up by a full turn.
  double heading = std::atan2(dot(att.nose, f.east), dot(att.nose, f.north)) * kDegPerRad;
  if (heading < 0) heading += 360;
  // The dot product is the sine of the pitch; the clamp keeps rounding from making asin return
  // NaN.
  const double pitch = std::asin(std::clamp(dot(f.up, att.nose), -1.0, 1.0)) * kDegPerRad;
  // Positive with the right side down, 0 when level and 180 in size when upside down.
  const double roll = std::atan2(-dot(f.up, att.right), dot(f.up, att.up)) * kDegPerRad;
  const double vs = dot(f.up, v);
  // What is left of the velocity once its vertical part is taken away.
  const double gs = length(v - f.up * vs);

  draw_horizon(canvas, f, in.camera);
  draw_pitch_ladder(canvas, pitch);
  draw_heading_tape(canvas, heading);
  draw_readouts(canvas, in, body, heading, pitch, roll, vs, gs);
}
