#include "world/scene_manifest.h"

#include <limits>
#include <utility>
#include <nlohmann/json.hpp>

#include "core/core_log.h"
#include "core/text_format.h"

using json = nlohmann::json;

namespace {

// Collects the reader's own description of malformed text (the DOM parse
// with exceptions off only says that it failed).
struct Error_Sax : nlohmann::json_sax<json> {
  std::string message;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    message = ex.what();
    return false;
  }
};

const char* type_word(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::object: return "object";
    case json::value_t::array: return "array";
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "bool";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer";
    case json::value_t::number_float: return "number";
    default: return "value";
  }
}

// Walks one JSON object and fills fields by key. The first type mismatch
// stops the whole read; `path` names where it happened.
class Reader {
 public:
  Reader(const json& obj, std::string path, std::string& error) : obj_(obj), path_(std::move(path)), error_(error) {}

  bool ok() const { return error_.empty(); }

  void text(const char* key, std::string& out) {
    const json* v = find(key);
    if (!v) return;
    if (!v->is_string()) return fail(key, "a string", *v);
    out = v->get_ref<const std::string&>();
  }
  void boolean(const char* key, bool& out) {
    const json* v = find(key);
    if (!v) return;
    if (!v->is_boolean()) return fail(key, "a bool", *v);
    out = v->get<bool>();
  }
  void f64(const char* key, double& out) {
    const json* v = find(key);
    if (!v) return;
    if (!v->is_number()) return fail(key, "a number", *v);
    out = v->get<double>();
  }
  void i64(const char* key, int64_t& out) {
    const json* v = find(key);
    if (!v) return;
    if (v->is_number_unsigned()) {
      uint64_t u = v->get<uint64_t>();
      if (u > uint64_t(std::numeric_limits<int64_t>::max())) return fail(key, "a signed 64-bit integer", *v);
      out = int64_t(u);
    } else if (v->is_number_integer()) {
      out = v->get<int64_t>();
    } else {
      return fail(key, "an integer", *v);
    }
  }
  void u64(const char* key, uint64_t& out) {
    const json* v = find(key);
    if (!v) return;
    // Seeds use the whole unsigned range; a value read through a double
    // would lose its low bits, so only exact integers are taken.
    if (!v->is_number_unsigned()) return fail(key, "an unsigned 64-bit integer", *v);
    out = v->get<uint64_t>();
  }
  void vec3(const char* key, Vec3d& out) {
    double t[3];
    if (triple(key, t)) out = {t[0], t[1], t[2]};
  }
  void vec3(const char* key, Vec3& out) {
    double t[3];
    if (triple(key, t)) out = {float(t[0]), float(t[1]), float(t[2])};
  }
  template <class T, class Fill>
  void list(const char* key, std::vector<T>& out, Fill fill) {
    const json* v = find(key);
    if (!v) return;
    if (!v->is_array()) return fail(key, "an array", *v);
    out.clear();
    out.reserve(v->size());
    for (size_t i = 0; i < v->size() && ok(); ++i) {
      const json& e = (*v)[i];
      std::string where = path_ + key + "[" + std::to_string(i) + "]";
      if (e.is_null()) {
        out.emplace_back();
        continue;
      }
      if (!e.is_object()) {
        error_ = where + ": want an object, got " + type_word(e);
        return;
      }
      out.emplace_back();
      Reader r(e, where + ".", error_);
      fill(r, out.back());
    }
  }
  template <class T, class Fill>
  void object(const char* key, T& out, Fill fill) {
    const json* v = find(key);
    if (!v) return;
    if (!v->is_object()) return fail(key, "an object", *v);
    Reader r(*v, path_ + key + ".", error_);
    fill(r, out);
  }

 private:
  const json* find(const char* key) {
    if (!ok()) return nullptr;
    auto it = obj_.find(key);
    if (it == obj_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  bool triple(const char* key, double t[3]) {
    const json* v = find(key);
    if (!v) return false;
    if (!v->is_array() || v->size() != 3) {
      fail(key, "an array of 3 numbers", *v);
      return false;
    }
    for (int i = 0; i < 3; ++i) {
      if (!(*v)[i].is_number()) {
        fail(key, "an array of 3 numbers", *v);
        return false;
      }
      t[i] = (*v)[i].get<double>();
    }
    return true;
  }
  void fail(const char* key, const char* want, const json& got) {
    error_ = path_ + key + ": want " + want + ", got " + type_word(got);
  }

  const json& obj_;
  std::string path_;
  std::string& error_;
};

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
    Error_Sax sax;
    json::sax_parse(bytes.begin(), bytes.end(), &sax, nlohmann::detail::input_format_t::json, true);
    error = sax.message.empty() ? std::string("malformed JSON") : sax.message;
    return Parse_Result::Malformed;
  }
  if (!doc.is_object()) {
    error = std::string("want an object, got ") + type_word(doc);
    return Parse_Result::Malformed;
  }
  if (!lists_within_bound(doc, error)) return Parse_Result::Too_Many;
  Reader r(doc, "", error);
  read_manifest(r, out);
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
