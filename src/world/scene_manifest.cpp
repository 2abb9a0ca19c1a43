/*
 * Turns the bytes of a system document into Manifest records and refuses what breaks its bounds.
 * The work goes in stages: size, syntax and list lengths first, then the copy into records, then
 * the range of each number that check_values names. The stages share one error string, where empty
 * means no failure so far and the first value out of range ends the range checks. manifest_parse
 * hands that string to its caller, while manifest_read logs it and also insists on schema 1,
 * between the copy and the ranges.
 */
#include "world/scene_manifest.h"

#include <cmath>
#include <limits>
#include <utility>
#include <nlohmann/json.hpp>

#include "core/core_json_read.h"
#include "core/core_log.h"
#include "core/text_format.h"

using json = nlohmann::json;

namespace {

using Reader = Json_Reader;
constexpr auto type_word = json_type_word;

void read_anchor(Reader& r, Man_Anchor& a) {
  r.boolean("set", a.set);
  r.i64("planet", a.planet);
  r.boolean("track", a.track);
  r.f64("nu_off", a.nu_off);
  r.f64("y_off", a.y_off);
}

void read_moon(Reader& r, Man_Moon& m) {
  r.text("name", m.name);
  r.f64("orbit_m", m.orbit_m);
  r.f64("phase_rad", m.phase_rad);
  r.f64("period_s", m.period_s);
  r.f64("radius_m", m.radius_m);
  r.vec3("color", m.color);
  r.u64("terrain_seed", m.terrain_seed);
}

// The document's "type" lands in kind, and moons are read through read_moon into the planet's own
// list. A number added here has no range until check_values gets a line for it.
void read_planet(Reader& r, Man_Planet& p) {
  r.text("name", p.name);
  r.text("type", p.kind);
  r.f64("orbit_m", p.orbit_m);
  r.f64("phase_rad", p.phase_rad);
  r.f64("ecc", p.ecc);
  r.f64("incl_rad", p.incl_rad);
  r.f64("argp_rad", p.argp_rad);
  r.f64("node_rad", p.node_rad);
  r.f64("period_s", p.period_s);
  r.f64("rot_hours", p.rot_hours);
  r.boolean("tidal_lock", p.tidal_lock);
  r.f64("radius_m", p.radius_m);
  r.vec3("color", p.color);
  r.boolean("rings", p.rings);
  r.list("moons", p.moons, read_moon);
  r.u64("terrain_seed", p.terrain_seed);
  r.f64("atmo_density", p.atmo_density);
  r.vec3("atmo_tint", p.atmo_tint);
  r.f64("sea_m", p.sea_m);
  r.f64("tilt_rad", p.tilt_rad);
  r.f64("tilt_lon_rad", p.tilt_lon_rad);
}

// Copies by key name without judging ranges; a problem the reader meets goes into the error string
// it was built with, and read_document looks there afterwards.
void read_manifest(Reader& r, Manifest& m) {
  r.vec3("galactic", m.galactic);
  r.text("discovered_by", m.discovered_by);
  r.text("discovered_at", m.discovered_at);
  r.text("galactic_id", m.galactic_id);
  r.boolean("uncharted", m.uncharted);
  r.i64("schema", m.schema);
  r.text("system_id", m.system_id);
  r.text("name", m.name);
  r.u64("seed", m.seed);
  r.f64("base_security", m.base_security);
  r.object("star", m.star, [](Reader& s, Man_Star& st) {
    s.text("class", st.class_);
    s.f64("radius_m", st.radius_m);
    s.vec3("color", st.color);
    s.f64("temp_k", st.temp_k);
  });
  r.list("planets", m.planets, read_planet);
  r.list("belts", m.belts, [](Reader& b, Man_Belt& belt) {
    b.f64("orbit_m", belt.orbit_m);
    b.f64("width_m", belt.width_m);
    b.u64("seed", belt.seed);
    b.i64("count", belt.count);
  });
  r.list("stations", m.stations, [](Reader& s, Man_Station& st) {
    s.text("id", st.id);
    s.text("name", st.name);
    s.vec3("pos_m", st.pos_m);
    s.object("anchor", st.anchor, read_anchor);
    s.f64("orbit_m", st.orbit_m);
    s.f64("phase_rad", st.phase_rad);
    s.f64("period_s", st.period_s);
  });
  r.list("facilities", m.facilities, [](Reader& f, Man_Facility& fa) {
    f.text("id", fa.id);
    f.text("name", fa.name);
    f.text("kind", fa.kind);
    f.vec3("pos_m", fa.pos_m);
    f.object("anchor", fa.anchor, read_anchor);
    f.boolean("compromised", fa.compromised);
    f.boolean("sealed", fa.sealed);
    f.u64("seed", fa.seed);
    f.text("pad", fa.pad);
  });
  r.list("machine_sites", m.machine_sites, [](Reader& s, Man_MachineSite& ms) {
    s.text("id", ms.id);
    s.text("kind", ms.kind);
    s.i64("tier", ms.tier);
    s.vec3("pos_m", ms.pos_m);
    s.text("state", ms.state);
    s.i64("gen", ms.gen);
  });
  r.list("pads", m.pads, [](Reader& p, Man_Pad& pad) {
    p.text("id", pad.id);
    p.text("name", pad.name);
    p.i64("planet", pad.planet);
    p.i64("moon", pad.moon);
    p.f64("lat_rad", pad.lat_rad);
    p.f64("lon_rad", pad.lon_rad);
    p.f64("radius_m", pad.radius_m);
    p.text("house", pad.house);
  });
  r.list("gates", m.gates, [](Reader& g, Man_Gate& gate) {
    g.text("to_system", gate.to_system);
    g.text("to_name", gate.to_name);
    g.vec3("pos_m", gate.pos_m);
  });
}

// The entries a document lists of each kind, counted before any record is
// filled, so that an oversized list costs no more than its parse. Only
// arrays count; a key of another type is the reader's to refuse.
bool lists_within_bound(const json& doc, std::string& error) {
  auto count = [](const json& obj, const char* key) -> int64_t {
    auto it = obj.find(key);
    return it != obj.end() && it->is_array() ? int64_t(it->size()) : 0;
  };
  // Moons are summed over the planets, so the bound holds for the document as a whole: planets
  // with 5, 7 and 0 moons count as 12.
  int64_t moons = 0;
  auto planets = doc.find("planets");
  if (planets != doc.end() && planets->is_array())
    for (const json& p : *planets)
      if (p.is_object()) moons += count(p, "moons");
  const std::pair<const char*, int64_t> lists[] = {
      {"planets", count(doc, "planets")},
      {"moons", moons},
      {"belts", count(doc, "belts")},
      {"stations", count(doc, "stations")},
      {"facilities", count(doc, "facilities")},
      {"machine_sites", count(doc, "machine_sites")},
      {"pads", count(doc, "pads")},
      {"gates", count(doc, "gates")},
  };
  for (const auto& [name, n] : lists) {
    if (n <= kManifestListMax) continue;
    error = fmt::format("{} {} (at most {})", n, name, kManifestListMax);
    return false;
  }
  return true;
}

// The farthest a scene reaches from its star: a planet's orbit at most twice
// its semi-major axis, a moon's orbit and an anchor's lift on top, and the
// places beside a body (spawn points, the testing key's) a few radii more,
// all well inside the world's signed 64-bit millimetres.
static_assert((4 * kManifestMaxDistance_m + 10 * kManifestMaxRadius_m) * 1000 <
                  0.5 * double(std::numeric_limits<int64_t>::max()),
              "a scene within the bounds stays inside the world");

// What a value stands for, and so the range it must be in.
enum class Value_Rule { Distance, Radius, Angle, Eccentricity, Period, Rotation, Air, Colour };

bool value_fits(Value_Rule rule, double v) {
  // Must come first: either infinity would otherwise satisfy the Period rule, and negative
  // infinity the Air rule.
  if (!std::isfinite(v)) return false;
  switch (rule) {
    case Value_Rule::Distance: return std::fabs(v) <= kManifestMaxDistance_m;
    case Value_Rule::Radius: return std::fabs(v) <= kManifestMaxRadius_m;
    case Value_Rule::Angle: return std::fabs(v) <= kManifestMaxAngle_rad;
    case Value_Rule::Eccentricity: return std::fabs(v) < 1;  // the orbit solver needs a closed orbit
    case Value_Rule::Period: return v <= 0 || v >= kManifestMinPeriod_s;  // 0 or less: it stands still
    // Negative spin is measured by its size, unlike a period: -0.5 h counts as 1800 s, while a
    // period of -1800 s passes as standing still.
    case Value_Rule::Rotation: return v == 0 || std::fabs(v) * 3600 >= kManifestMinPeriod_s;  // hours
    case Value_Rule::Air: return v <= kManifestMaxAtmoDensity;  // 0 or less: airless
    case Value_Rule::Colour: return std::fabs(v) <= kManifestMaxColour;
  }
  return false;
}

// Says in words what value_fits tests, so the two must change together.
std::string rule_text(Value_Rule rule) {
  switch (rule) {
    case Value_Rule::Distance: return fmt::format("at most {:g} m either way", kManifestMaxDistance_m);
    case Value_Rule::Radius: return fmt::format("at most {:g} m either way", kManifestMaxRadius_m);
    case Value_Rule::Angle: return fmt::format("at most {:g} rad either way", kManifestMaxAngle_rad);
    case Value_Rule::Eccentricity: return "above -1 and below 1";
    case Value_Rule::Period: return fmt::format("0 or less, or at least {:g} s", kManifestMinPeriod_s);
    // The limit is kept in seconds and the value in hours, so it is divided to match the number
    // printed beside it: a limit of 1800 s would read 0.5 h.
    case Value_Rule::Rotation: return fmt::format("0, or at least {:g} h either way", kManifestMinPeriod_s / 3600);
    case Value_Rule::Air: return fmt::format("at most {:g}", kManifestMaxAtmoDensity);
    case Value_Rule::Colour: return fmt::format("at most {:g} either way", kManifestMaxColour);
  }
  return {};
}

// Where a record sits in the document ("planets[2].moons[0]."), made only
// for an error.
struct Place {
  // Not owned: points at the enclosing record's Place, which must outlive this one. check_values
  // keeps both on the stack, the outer in the wider scope.
  const Place* outer = nullptr;
  const char* key = nullptr;
  int64_t index = -1;  // -1: an object, not an element of a list
  // Recurses outward first, so the text reads from the document's top down. The top has neither
  // outer nor key and gives an empty string, so the star's place reads "star." with nothing before
  // it.
  std::string text() const {
    std::string s = outer ? outer->text() : std::string();
    if (!key) return s;
    return s + (index >= 0 ? fmt::format("{}[{}].", key, index) : fmt::format("{}.", key));
  }
};

// Keeps the first value outside its rule, as "<place><key> <value> out of
// range (<rule>)".
class Value_Check {
 public:
  // Holds the caller's string by reference; the loops in check_values watch that same string to
  // know when to stop.
  explicit Value_Check(std::string& error) : error_(error) {}
  void number(const Place& at, const char* key, double v, Value_Rule rule) {
    // Once an error stands, later calls return here, so the first bad value is kept. The place
    // text is built only past this point, which spares the formatting when values fit.
    if (!error_.empty() || value_fits(rule, v)) return;
    error_ = fmt::format("{}{} {} out of range ({})", at.text(), key, v, rule_text(rule));
  }
  void vec3(const Place& at, const char* key, Vec3d v, Value_Rule rule) {
    // Each component is held to the rule by itself, not the vector's length, and the error gives
    // the vector's key with the one component's value.
    for (double c : {v.x, v.y, v.z}) number(at, key, c, rule);
  }
  void vec3(const Place& at, const char* key, Vec3 v, Value_Rule rule) { vec3(at, key, to_f64(v), rule); }
  void anchor(const Place& at, const Man_Anchor& a) {
    const Place in{&at, "anchor"};
    number(in, "nu_off", a.nu_off, Value_Rule::Angle);
    number(in, "y_off", a.y_off, Value_Rule::Distance);
  }

 private:
  std::string& error_;
};

// Goes through the records in a fixed order, and each loop also ends once error is set, so no list
// is walked on for nothing. The error must be empty on entry, or nothing is checked: both callers
// have just had a successful read_document, which leaves it so.
void check_values(const Manifest& m, std::string& error) {
  using R = Value_Rule;
  Value_Check c(error);
  const Place top;
  const Place star{&top, "star"};
  c.number(star, "radius_m", m.star.radius_m, R::Radius);
  c.vec3(star, "color", m.star.color, R::Colour);
  for (size_t i = 0; i < m.planets.size() && error.empty(); ++i) {
    const Man_Planet& p = m.planets[i];
    const Place at{&top, "planets", int64_t(i)};
    c.number(at, "orbit_m", p.orbit_m, R::Distance);
    c.number(at, "phase_rad", p.phase_rad, R::Angle);
    c.number(at, "ecc", p.ecc, R::Eccentricity);
    c.number(at, "incl_rad", p.incl_rad, R::Angle);
    c.number(at, "argp_rad", p.argp_rad, R::Angle);
    c.number(at, "node_rad", p.node_rad, R::Angle);
    c.number(at, "period_s", p.period_s, R::Period);
    c.number(at, "rot_hours", p.rot_hours, R::Rotation);
    c.number(at, "radius_m", p.radius_m, R::Radius);
    c.vec3(at, "color", p.color, R::Colour);
    c.number(at, "atmo_density", p.atmo_density, R::Air);
    c.vec3(at, "atmo_tint", p.atmo_tint, R::Colour);
    c.number(at, "sea_m", p.sea_m, R::Radius);
    c.number(at, "tilt_rad", p.tilt_rad, R::Angle);
    c.number(at, "tilt_lon_rad", p.tilt_lon_rad, R::Angle);
    for (size_t k = 0; k < p.moons.size() && error.empty(); ++k) {
      const Man_Moon& mo = p.moons[k];
      const Place in{&at, "moons", int64_t(k)};
      c.number(in, "orbit_m", mo.orbit_m, R::Distance);
      c.number(in, "phase_rad", mo.phase_rad, R::Angle);
      c.number(in, "period_s", mo.period_s, R::Period);
      c.number(in, "radius_m", mo.radius_m, R::Radius);
      c.vec3(in, "color", mo.color, R::Colour);
    }
  }
  for (size_t i = 0; i < m.belts.size() && error.empty(); ++i) {
    const Place at{&top, "belts", int64_t(i)};
    c.number(at, "orbit_m", m.belts[i].orbit_m, R::Distance);
    c.number(at, "width_m", m.belts[i].width_m, R::Distance);
  }
  for (size_t i = 0; i < m.stations.size() && error.empty(); ++i) {
    const Man_Station& st = m.stations[i];
    const Place at{&top, "stations", int64_t(i)};
    c.vec3(at, "pos_m", st.pos_m, R::Distance);
    c.anchor(at, st.anchor);
    c.number(at, "orbit_m", st.orbit_m, R::Distance);
    c.number(at, "phase_rad", st.phase_rad, R::Angle);
    c.number(at, "period_s", st.period_s, R::Period);
  }
  for (size_t i = 0; i < m.facilities.size() && error.empty(); ++i) {
    const Place at{&top, "facilities", int64_t(i)};
    c.vec3(at, "pos_m", m.facilities[i].pos_m, R::Distance);
    c.anchor(at, m.facilities[i].anchor);
  }
  for (size_t i = 0; i < m.machine_sites.size() && error.empty(); ++i)
    c.vec3(Place{&top, "machine_sites", int64_t(i)}, "pos_m", m.machine_sites[i].pos_m, R::Distance);
  for (size_t i = 0; i < m.pads.size() && error.empty(); ++i) {
    const Place at{&top, "pads", int64_t(i)};
    c.number(at, "lat_rad", m.pads[i].lat_rad, R::Angle);
    c.number(at, "lon_rad", m.pads[i].lon_rad, R::Angle);
    c.number(at, "radius_m", m.pads[i].radius_m, R::Radius);
  }
  for (size_t i = 0; i < m.gates.size() && error.empty(); ++i)
    c.vec3(Place{&top, "gates", int64_t(i)}, "pos_m", m.gates[i].pos_m, R::Distance);
}

// The kind of failure picks the head of the line manifest_read logs; manifest_parse treats both
// kinds alike as false.
enum class Parse_Result { Ok, Malformed, Out_Of_Bounds };

// The document read into its records: a document over its size or list
// bounds, malformed, or with a value of the wrong type fails here; the
// values' ranges are checked apart (check_values).
Parse_Result read_document(std::string_view bytes, Manifest& out, std::string& error) {
  // Cleared first so that a Manifest used before keeps nothing of its old lists. On failure it may
  // be left partly filled, so its content counts only when the result is Ok.
  out = Manifest{};
  error.clear();
  // Refused before parsing, so that an oversized document costs no parse. It is reported as
  // Malformed although it is a bound.
  if (bytes.size() > kManifestMaxBytes) {
    error = fmt::format("document larger than {} bytes", kManifestMaxBytes);
    return Parse_Result::Malformed;
  }
  // The last argument turns exceptions off: a syntax error yields a discarded value instead of a
  // throw.
  json doc = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (doc.is_discarded()) {
    // The discarded value carries no reason, so the bytes are handed over again to get one.
    error = json_syntax_error(bytes);
    return Parse_Result::Malformed;
  }
  if (!doc.is_object()) {
    error = std::string("want an object, got ") + type_word(doc);
    return Parse_Result::Malformed;
  }
  if (!lists_within_bound(doc, error)) return Parse_Result::Out_Of_Bounds;
  Reader r(doc, "", error, Json_Nulls::Refused);
  read_manifest(r, out);
  return error.empty() ? Parse_Result::Ok : Parse_Result::Malformed;
}

// Read and range check in one go, with no look at the schema. Ranges are checked only on a fully
// read document, so a type error is reported ahead of any range error.
Parse_Result parse_document(std::string_view bytes, Manifest& out, std::string& error) {
  const Parse_Result read = read_document(bytes, out, error);
  if (read != Parse_Result::Ok) return read;
  check_values(out, error);
  return error.empty() ? Parse_Result::Ok : Parse_Result::Out_Of_Bounds;
}

// One failure line, naming the file when there is one.
void manifest_fail(const char* head, std::string_view source, const std::string& error) {
  // The source is quoted and followed by a colon; with an empty source the error follows the head
  // directly.
  err_line(head + (source.empty() ? error : quoted_text(source) + ": " + error));
}

}  // namespace

Vec3d manifest_galactic(const Manifest& m) {
  // A position of exactly zero counts as not given and is replaced; a single non-zero component is
  // enough for the document's own to be used.
  if (m.galactic.x == 0 && m.galactic.y == 0 && m.galactic.z == 0) return {26000, 0, 0};
  return m.galactic;
}

// Accepts any schema number; the caller gets the reason for a failure in error.
bool manifest_parse(std::string_view bytes, Manifest& out, std::string& error) {
  return parse_document(bytes, out, error) == Parse_Result::Ok;
}

// Calls read_document and check_values itself, not parse_document, because the schema test has to
// sit between them. The reason goes to the log and the caller gets only the bool.
bool manifest_read(std::string_view bytes, Manifest& out, std::string_view source) {
  std::string error;
  switch (read_document(bytes, out, error)) {
    case Parse_Result::Malformed:
      manifest_fail("ERROR: manifest parse: ", source, error);
      return false;
    case Parse_Result::Out_Of_Bounds:
      manifest_fail("ERROR: manifest: ", source, error);
      return false;
    case Parse_Result::Ok:
      break;
  }
  // The schema comes before the values' ranges: a document of another schema
  // may give its values other meanings, and the schema line says why it is
  // refused.
  if (out.schema != 1) {
    err_line(fmt::format("ERROR: manifest schema {} (want 1)", out.schema));
    return false;
  }
  check_values(out, error);
  if (!error.empty()) {
    manifest_fail("ERROR: manifest: ", source, error);
    return false;
  }
  return true;
}
