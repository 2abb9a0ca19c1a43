/*
 * Builds each message by appending to one string, so keys come out in the order of the calls. Msg
 * opens the object, its chained methods add one key and value each, and done or checked closes it
 * and gives the text away. Builders that return an optional end in checked, which yields nothing
 * once a number was not finite. json_escape serves the text values and also the coverage messages,
 * which skip Msg and write their long cell lists directly.
 */
#include "net/net_client_msgs.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/core_log.h"

namespace {

// One message as a fixed template: keys in the order they are added, numbers
// with fixed decimals (std::to_chars: printf's digits, but no locale can
// change the decimal point), every text escaped. A number that is not finite would print as "nan" or "inf",
// which is not JSON: such a message is refused as a whole.
class Msg {
 public:
  // Msg("dock").done() gives {"t":"dock"}. The type is written unescaped and kept as a view for
  // the warning, so it must be plain text that outlives the builder. first_ stays false because
  // "t" is already in, so the next key begins with a comma.
  explicit Msg(std::string_view type) : type_(type) {
    s_.reserve(160);
    s_ += "{\"t\":\"";
    s_ += type;
    s_ += '"';
  }
  // An object without the "t" key: the inner object a message carries as text.
  static Msg object() { return Msg(); }
  Msg& text(std::string_view key, std::string_view value) {
    this->key(key);
    s_ += '"';
    s_ += json_escape(value);
    s_ += '"';
    return *this;
  }
  // The value goes in as it stands, so the caller must pass a finished JSON value such as 1 or
  // true; strings belong in text(), which escapes them.
  Msg& raw(std::string_view key, std::string_view json) {
    this->key(key);
    s_ += json;
    return *this;
  }
  Msg& integer(std::string_view key, int64_t v) {
    this->key(key);
    // Room for the longest int64_t, 20 characters with its sign, so to_chars cannot run out of
    // space.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    s_.append(buf, r.ptr);
    return *this;
  }
  Msg& number(std::string_view key, double v, int decimals) {
    this->key(key);
    put(v, decimals);
    return *this;
  }
  // N is taken from the braces at the call: {1, 2, 3} with 2 decimals becomes [1.00,2.00,3.00].
  template <size_t N>
  Msg& numbers(std::string_view key, const double (&v)[N], int decimals) {
    this->key(key);
    s_ += '[';
    for (size_t i = 0; i < N; ++i) {
      if (i) s_ += ',';
      put(v[i], decimals);
    }
    s_ += ']';
    return *this;
  }
  // Moves the text out, so this must be the last call on a builder; checked ends here too.
  std::string done() {
    s_ += '}';
    return std::move(s_);
  }
  std::optional<std::string> checked() {
    if (!finite_) {
      LOG_WARN("ws: message \"{}\" not built: a number in it is not finite", type_);
      return std::nullopt;
    }
    return done();
  }

 private:
  // Nothing follows the brace yet, so first_ starts true and the first key goes in without a
  // comma.
  Msg() : first_(true) { s_ += '{'; }
  void key(std::string_view k) {
    if (!first_) s_ += ',';
    first_ = false;
    s_ += '"';
    s_ += k;
    s_ += "\":";
  }
  void put(double v, int decimals) {
    // The flag is not set back, so one bad number anywhere spoils the message. The number is still
    // appended; checked then withholds the text.
    if (!std::isfinite(v)) finite_ = false;
    // The largest double has 309 digits before the point; with sign, point and 6 decimals that is
    // 317 characters. More decimals would need this size worked out again.
    char buf[400];  // the longest double in fixed form with 6 decimals fits
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    s_.append(buf, r.ptr);
  }

  std::string_view type_;
  std::string s_;
  bool finite_ = true;
  bool first_ = false;  // no key written yet
};

std::string plain(std::string_view type) { return Msg(type).done(); }

// The shape both activities report their end in: the inner object
// {"facility":..,"outcome":..[,count_name:count,"duration_s":..]} carried as a
// JSON string (so the facility id is escaped at both levels), the duration
// with no decimals; without `counted` the last two are left out.
std::string activity_result(std::string_view type, std::string_view facility, std::string_view outcome,
                            bool counted, std::string_view count_name, int64_t count, double duration_s) {
  // The finished inner object is passed on as a text value, so its quotes are escaped on the way:
  // {"facility":"a"} is carried as "{\"facility\":\"a\"}". A quote inside the facility id is
  // therefore escaped twice.
  Msg inner = Msg::object();
  inner.text("facility", facility).text("outcome", outcome);
  if (counted) inner.integer(count_name, count).number("duration_s", duration_s, 0);
  return Msg(type).text("data_json", inner.done()).done();
}
std::string with_to(std::string_view type, std::string_view to) { return Msg(type).text("to", to).done(); }

}  // namespace

std::string json_escape(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
  for (char ch : text) {
    // Bytes from 0x80 up are negative where char is signed and would fall into the control branch;
    // as unsigned they pass through unchanged, which keeps UTF-8 text whole.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20) {
      out += ch;
    } else {
      out += '\\';
      switch (c) {
        case '\b': out += 'b'; break;
        case '\f': out += 'f'; break;
        case '\n': out += 'n'; break;
        case '\r': out += 'r'; break;
        case '\t': out += 't'; break;
        default:
          out += "u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
          break;
      }
    }
  }
  return out;
}

std::string client_msg_hello(std::string_view player_id, std::string_view name, std::string_view mode,
                             std::string_view password) {
  Msg m("hello");
  m.text("player_id", player_id).text("name", name).text("mode", mode);
  if (!password.empty()) m.text("password", password);
  return m.done();
}

std::optional<std::string> client_msg_pos(Vec3d p, Vec3 v, Quat q, std::string_view fr, Vec3d off,
                                          const Pos_Body_Block& body) {
  Msg m("pos");
  // The decimals set what survives on the wire: position to 1 mm, velocity to 0.01 m/s, rotation
  // to five places.
  m.numbers("p", {p.x, p.y, p.z}, 3);
  m.numbers("v", {double(v.x), double(v.y), double(v.z)}, 2);
  m.numbers("q", {double(q.x), double(q.y), double(q.z), double(q.w)}, 5);
  if (!fr.empty()) {
    m.text("fr", fr);
    m.numbers("off", {off.x, off.y, off.z}, 3);
    // The body block depends on the frame: with an empty `fr` it is left out even when `has` is
    // set.
    if (body.has) {
      m.numbers("bo", {body.bo[0], body.bo[1], body.bo[2]}, 3);
      m.numbers("bq", {double(body.bq[0]), double(body.bq[1]), double(body.bq[2]), double(body.bq[3])}, 5);
      m.raw("ld", body.ld ? "true" : "false");
    }
  }
  return m.checked();
}

std::string client_msg_dock() { return plain("dock"); }
std::string client_msg_undock() { return plain("undock"); }
std::string client_msg_market() { return plain("market"); }
std::string client_msg_contracts() { return plain("contracts"); }
std::string client_msg_shipyard() { return plain("shipyard"); }
std::string client_msg_fitting() { return plain("fitting"); }
std::string client_msg_fit_recore() { return plain("fit_recore"); }
std::string client_msg_fit_repair() { return plain("fit_repair"); }
std::string client_msg_refuel() { return plain("refuel"); }
std::string client_msg_jump_abort() { return plain("jump_abort"); }
std::string client_msg_race_join() { return plain("race_join"); }

std::string client_msg_buy(std::string_view commodity) {
  return Msg("buy").text("commodity", commodity).raw("qty", "1").done();
}
std::string client_msg_sell(std::string_view commodity) {
  return Msg("sell").text("commodity", commodity).raw("qty", "1").done();
}

std::string client_msg_contract_accept(std::string_view to) { return with_to("contract_accept", to); }
std::string client_msg_hull_buy(std::string_view to) { return with_to("hull_buy", to); }
std::string client_msg_module_buy(std::string_view to) { return with_to("module_buy", to); }
std::string client_msg_module_sell(std::string_view to) { return with_to("module_sell", to); }
std::string client_msg_jump(std::string_view to) { return with_to("jump", to); }
std::string client_msg_mass_jump(std::string_view to) { return with_to("mass_jump", to); }
std::string client_msg_peek(std::string_view to) { return with_to("peek", to); }
std::string client_msg_dive_join(std::string_view to) { return with_to("dive_join", to); }
std::string client_msg_ghost_join(std::string_view to) { return with_to("ghost_join", to); }
std::string client_msg_site_attack(std::string_view to) { return with_to("site_attack", to); }

std::string client_msg_fit_install(std::string_view slot, std::string_view part) {
  return Msg("fit_install").text("slot", slot).text("part", part).done();
}
std::string client_msg_fit_remove(std::string_view slot) { return Msg("fit_remove").text("slot", slot).done(); }

std::optional<std::string> client_msg_fit_alloc(double drive, double shield, double weapon) {
  return Msg("fit_alloc").numbers("alloc", {drive, shield, weapon}, 2).checked();
}

std::string client_msg_attack(std::string_view victim) { return Msg("attack").text("victim", victim).done(); }

std::string client_msg_name_system(std::string_view name) { return Msg("name_system").text("name", name).done(); }

std::string client_msg_feature_name(std::string_view body, std::string_view feature, std::string_view name) {
  return Msg("feature_name").text("body", body).text("feature", feature).text("name", name).done();
}

std::optional<std::string> client_msg_feature_touch(std::string_view body, std::string_view feature, double lat,
                                                    double lon, double alt) {
  // A step of the sixth decimal is a millionth of a radian, 1 m along the surface of a body of
  // 1000 km radius. Altitude goes to 0.1 m.
  return Msg("feature_touch")
      .text("body", body)
      .text("feature", feature)
      .number("lat", lat, 6)
      .number("lon", lon, 6)
      .number("alt", alt, 1)
      .checked();
}

std::vector<std::string> client_msg_file_coverage(std::string_view system_id, std::string_view frame_code,
                                                  std::span<const uint64_t> cells) {
  std::vector<std::string> out;
  std::string head = "{\"t\":\"file_coverage\",\"body\":\"";
  head += json_escape(system_id);
  head += '|';
  head += json_escape(frame_code);
  head += "\",\"cells\":[";
  // 3200 cells give messages of 1500, 1500 and 200. link_coverage_message counts what was sent by
  // this same chunk size, so each message but the last must hold exactly kCoverageChunkCells.
  for (size_t at = 0; at < cells.size(); at += kCoverageChunkCells) {
    const size_t end = std::min(cells.size(), at + kCoverageChunkCells);
    // Written in place into room for the longest cells (20 digits and a
    // comma each), then cut to what was written.
    std::string s(head.size() + (end - at) * 21 + 2, '\0');
    char* p = std::copy(head.begin(), head.end(), s.data());
    char* const stop = s.data() + s.size();
    for (size_t i = at; i < end; ++i) {
      if (i > at) *p++ = ',';
      p = std::to_chars(p, stop, cells[i]).ptr;
    }
    *p++ = ']';
    *p++ = '}';
    s.resize(size_t(p - s.data()));
    out.push_back(std::move(s));
  }
  return out;
}

namespace {

// prop_place and prop_update share their tail; "%f" is three decimals.
std::optional<std::string> prop_pose(Msg& m, Vec3d p2, Quat q2, float scale) {
  // The caller's builder already holds the type and the texts, and these keys follow them. checked
  // moves the text out, so the caller must not use `m` afterwards.
  return m.numbers("p2", {p2.x, p2.y, p2.z}, 3)
      .numbers("q2", {double(q2.x), double(q2.y), double(q2.z), double(q2.w)}, 3)
      .number("scale", double(scale), 3)
      .checked();
}

}  // namespace

std::optional<std::string> client_msg_prop_place(std::string_view token, std::string_view model, Vec3d p2, Quat q2,
                                                 float scale) {
  Msg m("prop_place");
  m.text("token", token).text("model", model);
  return prop_pose(m, p2, q2, scale);
}

std::string client_msg_prop_delete(std::string_view token, std::string_view to) {
  return Msg("prop_delete").text("token", token).text("to", to).done();
}

std::optional<std::string> client_msg_prop_update(std::string_view token, std::string_view to, Vec3d p2, Quat q2,
                                                  float scale) {
  Msg m("prop_update");
  m.text("token", token).text("to", to);
  return prop_pose(m, p2, q2, scale);
}

std::string client_msg_dive_result(std::string_view facility, std::string_view outcome, int64_t kills,
                                   double duration_s) {
  // A dive that ended in "died" still carries its kills and duration.
  return activity_result("dive_result", facility, outcome, outcome != "aborted", "kills", kills, duration_s);
}

std::string client_msg_ghost_result(std::string_view facility, std::string_view outcome, int64_t hops,
                                    double duration_s) {
  // Unlike in a dive, "died" drops the count as well. An outcome other than these two, even an
  // unlisted one, is sent with hops and duration.
  const bool counted = outcome != "died" && outcome != "aborted";
  return activity_result("ghost_result", facility, outcome, counted, "hops", hops, duration_s);
}
