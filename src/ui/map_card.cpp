/*
 * Draws the info card of one map body: a heading, label and value rows, and a backing behind them.
 * map_info_card starts a Card at the top, card_rows picks the rows by the body's kind, and each
 * heading or row moves the shared y down by the height it took. The y left at the end sizes the
 * backing, so the rows have to be laid out first. A bad index or a kind without a card leaves the
 * canvas untouched. The functions at the end turn light years, air density and material names into
 * text or numbers.
 */
#include "ui/map_card.h"

#include <cmath>
#include <vector>

#include "core/core_colour.h"
#include "core/text_format.h"
#include "flight/flight_landing.h"
#include "flight/flight_ship.h"
#include "terrain/terrain_params.h"
#include "ui/text_fit.h"
#include "world/scene_system.h"

namespace {

constexpr uint32_t kHeadingColour = rgba_pack(255, 200, 90, 255);
constexpr uint32_t kLabelColour = rgba_pack(140, 152, 172, 220);
constexpr uint32_t kValueColour = rgba_pack(225, 240, 255, 245);

constexpr double kFourThirdsPiG = 2.795598582674437e-10;  // (4/3) pi G, m3/(kg s2)
// Metres, as the manifest's radii and orbits are, so the ratios on the cards need no conversion: a
// star of 6.957e8 m reads "1.00 x Sol".
constexpr double kSolRadius = 6.957e8;
constexpr double kEarthRadius = 6371000;
constexpr double kCardAu = 1.495978707e11;
constexpr double kRadToDeg = 180.0 / kPi;

// Manifest numbers come from outside: a NaN (or one made of infinities) is
// shown and tested as 0, so no row reads "nan".
double n0(double v) { return std::isnan(v) ? 0.0 : v; }

const char* const kUnsurveyed = "UNSURVEYED";

// The card stands on a backing in the status panel's colours, all but
// opaque: the map behind it (a star's bright disc, orbit lines) shows
// through neither its rows nor the gaps between them. It reaches the
// canvas's right edge, where the longest rows end.
constexpr uint32_t kBackingColour = rgba_pack(16, 22, 34, 240);
constexpr uint32_t kBackingBorder = rgba_pack(70, 88, 118, 255);
constexpr float kBackingPadding = 8;

// The card being written: `y` is the top of the next row. The canvas is held by reference and must
// outlive the card.
struct Card {
  Hud_Canvas& canvas;
  float y = kMapCardTop;
  void heading(const std::string& text) { map_card_heading(canvas, y, text); }
  void row(const char* label, const std::string& value) { map_card_row(canvas, y, label, value); }
};

void distance_row(Card& card, const System_Scene& scene, int64_t body_index, Vec3i ship, bool with_ship) {
  // Without a ship the position is not read at all, so a caller passing with_ship false may give
  // any value for it.
  if (with_ship) card.row("DISTANCE", distance_text(body_altitude(scene, body_index, ship)));
}

void star_card(Card& card, const System_Scene& scene, const Scene_Body& body) {
  const Man_Star& star = scene.manifest.star;
  card.heading(strprintf("STAR  %s", body.name.c_str()));
  card.row("CLASS", star.class_);
  card.row("TEMP", strprintf("%.0f K", n0(star.temp_k)));
  // n0 goes round the quotient, not just the input, so a NaN born in the division is caught too.
  card.row("RADIUS", strprintf("%.2f x Sol", n0(star.radius_m / kSolRadius)));
  card.row("LANDABLE", "NO - it is a star");
}

void planet_card(Card& card, const System_Scene& scene, const Scene_Body& body, const Man_Planet& p) {
  // A NaN radius becomes 0 here once, and the radius, gravity and relief below all work from that
  // value.
  const double R = n0(p.radius_m);
  card.heading(body.name);
  // Any kind other than "gas" and "ice" reads as rocky, the same fallback material_density uses,
  // so the type and the gravity agree.
  card.row("TYPE", p.kind == "gas" ? "GAS GIANT" : p.kind == "ice" ? "ICE" : "ROCKY");
  card.row("RADIUS", strprintf("%.0f km  (%.2f x Earth)", R / 1000, R / kEarthRadius));
  // Surface gravity of a uniform sphere, density x (4/3) pi G x R, in units of standard gravity. A
  // rocky planet of 6371000 m: 5500 x 2.7956e-10 x 6371000 is about 9.80 m/s2, shown as "1.00 g".
  const double g = n0(material_density(p.kind) * kFourThirdsPiG * R / kStandardGravity);
  card.row("GRAVITY", strprintf("%.2f g%s", g, grips_rating_text().c_str()));
  card.row("ORBIT", strprintf("%.2f AU", n0(p.orbit_m / kCardAu)));
  // A zero, negative or NaN period fails the test and the row is left out.
  if (p.period_s > 0) card.row("YEAR", strprintf("%.1f days", n0(p.period_s / 86400)));
  const double rot = n0(p.rot_hours);
  // Tidal lock wins over any rotation given. Without it, a rotation of 0 (or NaN, made 0 above)
  // gives no DAY row, and a negative one shows its size marked retrograde.
  if (p.tidal_lock)
    card.row("DAY", "TIDALLY LOCKED - one face to the star");
  else if (rot != 0)
    card.row("DAY", strprintf("%.1f h%s", std::fabs(rot), rot < 0 ? "  (retrograde)" : ""));
  card.row("AXIAL TILT", strprintf("%.1f deg", n0(p.tilt_rad * kRadToDeg)));
  const Man_Star& star = scene.manifest.star;
  // Keeps a zero divisor and a negative root out of the formula; a NaN fails these tests as well,
  // and the row is dropped.
  if (star.temp_k > 0 && star.radius_m > 0 && p.orbit_m > 0) {
    // A star of 5772 K and 6.957e8 m seen from 1.495978707e11 m: the root is 0.04822, giving 278.3
    // K, and the last factor brings it to 254.6, shown as "255 K / -19 C".
    const double t = n0(star.temp_k * std::sqrt(star.radius_m / (2 * p.orbit_m)) * 0.9146912192286945);
    card.row("TEMP", strprintf("%.0f K / %.0f C  (equilibrium)", t, t - 273.15));
  }
  card.row("ATMOSPHERE", atmosphere_label(p.atmo_density));
  card.row("TERRAIN", p.kind == "gas" ? std::string("none - no surface")
                                      : strprintf("relief to +/- %.1f km", n0(terrain_relief(p.kind, R) / 1000)));
  card.row("MOONS", strprintf("%lld", static_cast<long long>(p.moons.size())));
  card.row("LANDABLE", landing_verdict_planet(p, landing_hull_rating, landing_grips_rating).text);
  card.row("MINERALS", kUnsurveyed);
  card.row("BIOLOGICALS", kUnsurveyed);
}

void moon_card(Card& card, const System_Scene& scene, int64_t body_index, const Scene_Body& body,
               const Man_Planet& planet, const Man_Moon& moon) {
  const double r = n0(moon.radius_m);
  card.heading(strprintf("MOON  %s", body.name.c_str()));
  card.row("PARENT", planet.name);
  card.row("RADIUS", strprintf("%.0f km", r / 1000));
  card.row("GRAVITY", strprintf("%.2f g  (est.)%s", n0(r * kGravIce / kStandardGravity), grips_rating_text().c_str()));
  card.row("ORBIT", strprintf("%.0f km from %s", n0(moon.orbit_m / 1000), planet.name.c_str()));
  if (moon.period_s > 0) card.row("PERIOD", strprintf("%.1f h", n0(moon.period_s / 3600)));
  card.row("DAY", "TIDALLY LOCKED - one face to its planet");
  card.row("ATMOSPHERE", "NONE");
  // A terrain seed of 0 marks a moon without a surface; any other takes its relief as rock of the
  // moon's radius.
  card.row("TERRAIN", moon.terrain_seed != 0 ? strprintf("relief to +/- %.1f km", n0(terrain_relief("rock", r) / 1000))
                                             : std::string("no surface data"));
  card.row("LANDABLE", landing_verdict(scene, body_index).text);
  card.row("MINERALS", kUnsurveyed);
  card.row("BIOLOGICALS", kUnsurveyed);
}

void pad_card(Card& card, const System_Scene& scene, const Scene_Body& body) {
  const Manifest& m = scene.manifest;
  card.heading(strprintf("PAD  %s", body.name.c_str()));
  // With an index outside the manifest's pads, the card keeps just its heading and LANDABLE row
  // here.
  if (body.index >= 0 && body.index < int64_t(m.pads.size())) {
    const Man_Pad& pad = m.pads[size_t(body.index)];
    if (pad.planet >= 0 && pad.planet < int64_t(m.planets.size())) card.row("ON", m.planets[size_t(pad.planet)].name);
    const double lat = n0(pad.lat_rad), lon = n0(pad.lon_rad);
    // The sign goes into the letter and the size into the number: -0.5 rad becomes 28.65 degrees
    // with "S". Exactly 0 counts as N, and as E for the longitude.
    const std::string lat_text = lat_lon_text(n0(std::fabs(lat) * kRadToDeg), lat >= 0 ? "N" : "S");
    const std::string lon_text = lat_lon_text(n0(std::fabs(lon) * kRadToDeg), lon >= 0 ? "E" : "W");
    card.row("POSITION", strprintf("%s  %s", lat_text.c_str(), lon_text.c_str()));
    card.row("APRON", strprintf("%.0f m", n0(pad.radius_m)));
    card.row("BUILT BY", pad.house == "accord"     ? "the Accord - registered, serviced"
                         : pad.house == "frontier" ? "frontier terms"
                                                   : "corporate leftover");
  }
  card.row("LANDABLE", "YES - set down inside the apron");
}

}  // namespace

void map_card_heading(Hud_Canvas& canvas, float& y, const std::string& text) {
  // A long name goes on over a second row rather than off the canvas.
  const std::vector<std::string> rows = text_fit_rows(text, text_fit_bytes(kMapCardLabelX), kMapCardHeadingRows);
  for (size_t i = 0; i < rows.size(); ++i) {
    // Steps between the heading's own rows; the larger move to the first card row comes once,
    // after the loop.
    if (i > 0) y += kMapCardRowStep;
    hud_text(canvas, kMapCardLabelX, y, kHeadingColour, "%s", rows[i].c_str());
  }
  y += kMapCardHeadingStep;
}

void map_card_row(Hud_Canvas& canvas, float& y, const std::string& label, const std::string& value) {
  // The label is drawn once, beside the value's first row; y moves with the value's rows, so a
  // wrapped value pushes the next label down.
  hud_text(canvas, kMapCardLabelX, y, kLabelColour, "%s", label.c_str());
  // The value column holds 20 bytes: a longer value takes the rows below.
  for (const std::string& row : text_fit_rows(value, text_fit_bytes(kMapCardValueX), kMapCardValueRows)) {
    hud_text(canvas, kMapCardValueX, y, kValueColour, "%s", row.c_str());
    y += kMapCardRowStep;
  }
}

namespace {

// The card's rows, each kind's own; false for an index or a kind without a card.
bool card_rows(Card& card, const System_Scene& scene, int64_t body_index, Vec3i ship, bool with_ship) {
  // Must come before the index is used on the bodies. Each false return in this function happens
  // before anything is drawn, so a refused body leaves no half card.
  if (!scene_body_valid(scene, body_index)) return false;
  const Scene_Body& body = scene.bodies[size_t(body_index)];
  switch (body.kind) {
    case Body_Kind::Star:
      star_card(card, scene, body);
      return true;  // no DISTANCE row for the star
    case Body_Kind::Planet: {
      const Man_Planet* p = scene_body_planet(scene, body);
      if (!p) return false;
      planet_card(card, scene, body, *p);
      break;
    }
    case Body_Kind::Moon: {
      const Man_Planet* p = scene_body_planet(scene, body);
      // The moon number is checked against its planet's own list, since it indexes that list on
      // the next line.
      if (!p || body.moon < 0 || body.moon >= int64_t(p->moons.size())) return false;
      moon_card(card, scene, body_index, body, *p, p->moons[size_t(body.moon)]);
      break;
    }
    case Body_Kind::Belt_Rock:
      card.heading("BELT ROCK");
      break;
    case Body_Kind::Station:
      card.heading(strprintf("STATION  %s", body.name.c_str()));
      card.row("SERVICES", "dock, market, fitting");
      break;
    case Body_Kind::Gate:
      card.heading(strprintf("GATE  %s", body.name.c_str()));
      card.row("TRANSIT TO", body.to_system);
      break;
    case Body_Kind::Facility:
      card.heading(strprintf("FACILITY  %s", body.name.c_str()));
      card.row("STATE", body.sealed ? "SEALED - ghost it" : "DIVABLE");
      break;
    case Body_Kind::Machine_Site:
      card.heading(strprintf("MACHINE %s  %s", body.site_kind.c_str(), body.name.c_str()));
      card.row("STATE", body.site_state);
      card.row("BUILT BY", "the Changed - never once used");
      break;
    case Body_Kind::Pad:
      pad_card(card, scene, body);
      break;
    default:
      return false;  // a kind without a card
  }
  distance_row(card, scene, body_index, ship, with_ship);
  return true;
}

}  // namespace

// The box around a card whose rows end at `bottom`, padded by 8 on the left, top and bottom and
// running to the canvas's right edge. Rows taking 100 units give a height of 116.
Ui_Box map_card_backing_box(float bottom) {
  const float x = kMapCardLabelX - kBackingPadding, y = kMapCardTop - kBackingPadding;
  return {x, y, kHudCanvasWidth - x, bottom + kBackingPadding - y};
}

void map_info_card(Hud_Canvas& canvas, const System_Scene& scene, int64_t body_index, Vec3i ship, bool with_ship) {
  Card card{canvas};
  if (!card_rows(card, scene, body_index, ship, with_ship)) return;
  // The last row's text ends where a next row would begin.
  const Ui_Box b = map_card_backing_box(card.y);
  // Recorded before the overlay test, so a canvas without an overlay still learns which area the
  // card takes.
  if (canvas.taken) hud_taken_add(*canvas.taken, b);
  if (!canvas.overlay) return;
  // (The overlay draws its quads before its texts, so the backing goes
  // under the rows already drawn.)
  Overlay_Batch& o = *canvas.overlay;
  ui_rect(o, b.x, b.y, b.width, b.height, kBackingColour);
  // The four border strips lie inside the box, so the card covers no more than the area recorded
  // as taken.
  ui_rect(o, b.x, b.y, b.width, 1, kBackingBorder);
  ui_rect(o, b.x, b.y + b.height - 1, b.width, 1, kBackingBorder);
  ui_rect(o, b.x, b.y, 1, b.height, kBackingBorder);
  ui_rect(o, b.x + b.width - 1, b.y, 1, b.height, kBackingBorder);
}

// Distance text with fewer decimals as the number grows: 5.25 keeps one decimal, 42 reads "42 ly",
// 1234 "1.2 kly" and 12345 "12 kly". The step is chosen before rounding, so 999.7 still reads
// "1000 ly". NaN counts as 0.
std::string ly_text(double ly) {
  ly = n0(ly);
  if (ly >= 10000) return strprintf("%.0f kly", ly / 1000);
  if (ly >= 1000) return strprintf("%.1f kly", ly / 1000);
  if (ly >= 10) return strprintf("%.0f ly", ly);
  return strprintf("%.1f ly", ly);
}

std::string atmosphere_label(double density) {
  // Written as a negated test so that NaN lands here along with zero and negative densities.
  if (!(density > 0)) return "NONE";
  // The upper bounds are exclusive and tested before rounding: 0.6 is already MODERATE, while
  // 0.596 reads "THIN (0.60)".
  if (density < 0.6) return strprintf("THIN (%.2f)", density);
  if (density < 1.2) return strprintf("MODERATE (%.2f)", density);
  return strprintf("DENSE (%.2f)", density);
}

// Mean density in kg/m3, the unit the gravity formula on the planet card needs. A name it does not
// know gets the rock value.
double material_density(std::string_view material) {
  if (material == "gas") return 1300;
  if (material == "ice") return 2500;
  return 5500;
}
