#include "world/scene_manifest.h"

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

enum class Parse_Result { Ok, Malformed, Too_Many };

Parse_Result parse_document(std::string_view bytes, Manifest& out, std::string& error) {
  out = Manifest{};
  error.clear();
  if (bytes.size() > kManifestMaxBytes) {
    error = fmt::format("document larger than {} bytes", kManifestMaxBytes);
    return Parse_Result::Malformed;
  }
  json doc = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (doc.is_discarded()) {
    error = json_syntax_error(bytes);
    return Parse_Result::Malformed;
  }
  if (!doc.is_object()) {
    error = std::string("want an object, got ") + type_word(doc);
    return Parse_Result::Malformed;
  }
  if (!lists_within_bound(doc, error)) return Parse_Result::Too_Many;
  Reader r(doc, "", error);
  read_manifest(r, out);
  // A system's name as a player reads it: blanks at either end (a name typed
  // with a trailing space) are not part of it. The identifiers a gate or the
  // server goes by (system_id, to_system) stay as written.
  out.name = std::string(trim_blanks(out.name));
  for (Man_Gate& gate : out.gates) gate.to_name = std::string(trim_blanks(gate.to_name));
  return error.empty() ? Parse_Result::Ok : Parse_Result::Malformed;
}

}  // namespace

Vec3d manifest_galactic(const Manifest& m) {
  if (m.galactic.x == 0 && m.galactic.y == 0 && m.galactic.z == 0) return {26000, 0, 0};
  return m.galactic;
}

bool manifest_parse(std::string_view bytes, Manifest& out, std::string& error) {
  return parse_document(bytes, out, error) == Parse_Result::Ok;
}

bool manifest_read(std::string_view bytes, Manifest& out, std::string_view source) {
  std::string error;
  switch (parse_document(bytes, out, error)) {
    case Parse_Result::Malformed:
      err_line("ERROR: manifest parse: " + (source.empty() ? error : quoted_text(source) + ": " + error));
      return false;
    case Parse_Result::Too_Many:
      err_line("ERROR: manifest: " + (source.empty() ? error : quoted_text(source) + ": " + error));
      return false;
    case Parse_Result::Ok:
      break;
  }
  if (out.schema != 1) {
    err_line(fmt::format("ERROR: manifest schema {} (want 1)", out.schema));
    return false;
  }
  return true;
}
