/*
 * Handles server messages in two steps: ws_server_msg_read turns JSON text into a Ws_Server_Msg,
 * and link_apply_message carries that into the Link. Both find the message type in kMsgTypes,
 * whose row names an optional reader, which turns raw data text into a typed form in `m.data`, and
 * the function that applies it. Reading touches the message alone, so it needs no access to the
 * link. Text that does not read leaves `m.data` without its form, and the apply functions have to
 * allow for that. Results land in the link as lasting state, as marks and cues in `link.raised`,
 * and as toasts.
 */
#include "net/net_server_msgs.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "core/core_json_read.h"
#include "core/core_log.h"
#include "net/dock.h"
#include "net/net_link.h"
#include "core/text_format.h"

namespace {

void read_ship(Json_Reader& f, Ws_Ship_Snap& s) {
  f.text("id", s.id);
  f.text("name", s.name);
  f.vec3("p", s.p);
  f.vec3("v", s.v);
  f.quat("q", s.q);
  f.boolean("docked", s.docked);
  f.text("fr", s.fr);
  f.vec3("off", s.off);
  f.vec3("bo", s.bo);
  f.quat("bq", s.bq);
  f.boolean("ld", s.ld);
  f.text("at", s.at);
}

void read_law(Json_Reader& f, Ws_Law_State& l) {
  f.f64("security_status", l.security_status);
  f.f64("criminal_until", l.criminal_until);
  f.f64("police_eta_s", l.police_eta_s);
  f.i64("open_bounty", l.open_bounty);
  f.i64("credits", l.credits);
  f.text("mode", l.mode);
  f.f64("effective_sec", l.effective_sec);
  f.f64("drive_ly", l.drive_ly);
  f.f64("drive_speed", l.drive_speed);
  f.i64("fuel", l.fuel);
  f.f64("fuel_per_ly", l.fuel_per_ly);
  // Presence is told by the law object's own keys; a key of the same name
  // elsewhere in the message (a pilot's name, say) means nothing.
  l.has_criminal = f.has("criminal_until");
  l.has_police = f.has("police_eta_s");
}

// A system's name as a player reads it: blanks at either end (a name typed
// with a trailing space) are not part of it. Identifiers stay as sent.
void read_system_name(Json_Reader& f, const char* key, std::string& name) {
  f.text(key, name);
  name = std::string(trim_blanks(name));
}

void read_transit(Json_Reader& f, Ws_Transit& t) {
  f.text("to", t.to);
  read_system_name(f, "to_name", t.to_name);
  f.vec3("from_ly", t.from_ly);
  f.vec3("to_ly", t.to_ly);
  f.f64("progress", t.progress);
  f.f64("left_s", t.left_s);
  f.f64("ly", t.ly);
}

// One set of keys serves all message types, so a field that a type does not use simply keeps its
// default. ws_server_msg_read derives its key table from this same function, so a key added here
// needs no second list.
void read_message(Json_Reader& f, Ws_Server_Msg& m) {
  f.text("t", m.t);
  f.text("player_id", m.player_id);
  f.text("system", m.system);
  f.text("manifest_json", m.manifest_json);
  f.u64("tick", m.tick);
  f.vec3("spawn_p", m.spawn_p);
  f.quat("spawn_q", m.spawn_q);
  f.text("spawn_fr", m.spawn_fr);
  f.boolean("spawn_landed", m.spawn_landed);
  f.boolean("docked", m.docked);
  f.text("dock_place", m.dock_place);
  // The return value is how many ships the message listed, which can be more than were stored
  // because of the cap. apply_snapshot counts the difference as ships left out.
  m.ships_listed = f.list("ships", m.ships, read_ship, kSnapshotShipsRead);
  f.object("law", m.law, read_law);
  f.text("action", m.action);
  f.boolean("ok", m.ok);
  f.text("code", m.code);
  f.text("msg", m.msg);
  f.text("kind", m.kind);
  f.text("data_json", m.data_json);
  f.object("transit", m.transit, read_transit);
}

// ---- event payloads

bool coverage_payload_read(std::string_view text, Coverage_Payload& out) {
  return json_read_keys(text, out, [](Json_Reader& f, Coverage_Payload& p) {
    p.bodies_listed = f.list("bodies", p.bodies, [](Json_Reader& b, Link_Coverage_Entry& e) {
      b.text("body", e.body);
      b.elements("cells", e.cells, "a cell or the whole-body mark", [](const nlohmann::json& v, uint64_t& c) {
        // Must come before the signed test, because the JSON library counts unsigned numbers as
        // integers too. The whole-body mark written unsigned, 9223372036854775808, passes here as
        // it is; written with a minus sign it reaches the next test, where a number such as -5 is
        // refused.
        if (v.is_number_unsigned()) {
          c = v.get<uint64_t>();
          return true;
        }
        // The whole-body mark is the signed 64-bit minimum; it may come
        // written signed as well as unsigned.
        if (v.is_number_integer() && v.get<int64_t>() == INT64_MIN) {
          c = kCoverageWholeBody;
          return true;
        }
        return false;
      });
    }, kCoverageBodiesMax);
  });
}

bool ground_payload_read(std::string_view text, Ground_Payload& out) {
  return json_read_keys(text, out, [](Json_Reader& f, Ground_Payload& p) {
    // Names and parked ships have a cap and a listed count each, so cutting one list says nothing
    // about the other and apply_ground can report them separately.
    p.names_listed = f.list("names", p.names, [](Json_Reader& n, Link_Ground_Name& e) {
      n.text("body", e.body);
      n.text("feature", e.feature);
      n.text("name", e.name);
      n.boolean("mine", e.mine);
    }, kGroundNamesMax);
    p.parked_listed = f.list("parked", p.parked, [](Json_Reader& n, Link_Parked& e) {
      n.text("pilot", e.pilot);
      n.text("body", e.body);
      n.vec3("bo", e.bo);
    }, kParkedMax);
  });
}

// Each event's payload keys, by the event (or message type) that carries
// it; sorted by event. An event not here reads no key.
struct Payload_Form {
  std::string_view event;
  // A plain function pointer, to which a lambda without captures converts; that lets the table be
  // constexpr and its order be checked by the static_assert.
  void (*fill)(Json_Reader& f, Event_Payload& p);
};
constexpr Payload_Form kPayloadForms[] = {
    {"announce", [](Json_Reader& f, Event_Payload& p) { f.text("text", p.text); }},
    {"coverage_filed",
     [](Json_Reader& f, Event_Payload& p) { f.text("body", p.body); f.i64("cells", p.cells); f.i64("paid", p.paid); }},
    {"cruise_cap", [](Json_Reader& f, Event_Payload& p) { f.f64("max_c", p.max_c); f.f64("tau_s", p.tau_s); }},
    {"feature_claimed",
     [](Json_Reader& f, Event_Payload& p) {
       f.text("body", p.body);
       f.text("feature", p.feature);
       f.text("kind", p.kind);
       f.boolean("won", p.won);
     }},
    {"machine_reports_filed", [](Json_Reader& f, Event_Payload& p) { f.i64("count", p.count); f.i64("paid", p.paid); }},
    {"probe_event", [](Json_Reader& f, Event_Payload& p) { f.text("what", p.what); f.text("text", p.text); }},
    {"session_closed", [](Json_Reader& f, Event_Payload& p) { f.text("code", p.code); }},
    {"site_destroyed",
     [](Json_Reader& f, Event_Payload& p) { f.text("site", p.site); f.text("kind", p.kind); f.i64("gen", p.gen); }},
    {"site_state",
     [](Json_Reader& f, Event_Payload& p) {
       f.text("site", p.site);
       f.text("kind", p.kind);
       f.text("state", p.state);
       f.i64("gen", p.gen);
     }},
    {"surveys_filed", [](Json_Reader& f, Event_Payload& p) { f.texts("systems", p.systems); f.i64("paid", p.paid); }},
    {"system_renamed", [](Json_Reader& f, Event_Payload& p) { read_system_name(f, "name", p.name); }},
    {"world_clock", [](Json_Reader& f, Event_Payload& p) { f.i64("game_ms", p.game_ms); f.f64("scale", p.scale); }},
};
// event_payload_read searches by halving, which works only on sorted rows. A row put in the wrong
// place would go unfound at run time, so it stops the build instead.
static_assert(std::ranges::is_sorted(kPayloadForms, {}, &Payload_Form::event));

bool event_payload_read(std::string_view event, std::string_view text, Event_Payload& out) {
  // Slot i of the key table belongs to row i of kPayloadForms, and the extra slot n stays empty
  // for events without a row. The static is built on the first call, and the language guards that
  // step if two threads arrive together.
  constexpr size_t n = std::size(kPayloadForms);
  // The keys of every form, found once (the last: the form of no key).
  static const std::array<Json_Keys, n + 1> keys = [] {
    std::array<Json_Keys, n + 1> k;
    for (size_t i = 0; i < n; ++i) k[i] = json_keys_of<Event_Payload>(kPayloadForms[i].fill);
    return k;
  }();
  const Payload_Form* form = std::ranges::lower_bound(kPayloadForms, event, {}, &Payload_Form::event);
  // lower_bound gives the first row not less than the event, which may be a different one:
  // "announced" lands on "coverage_filed". Hence the test for equality as well as for the end.
  if (form == std::end(kPayloadForms) || form->event != event) {
    // An event with no form still goes through json_read_keys, so the caller gets its verdict on
    // the text even though no field is filled.
    return json_read_keys(text, keys[n], out, [](Json_Reader&, Event_Payload&) {});
  }
  // The row's distance from the start of the table picks the matching key set, so both arrays must
  // keep the same order.
  return json_read_keys(text, keys[size_t(form - kPayloadForms)], out, form->fill);
}

// Event kinds whose data text is a payload read into an Event_Payload.
bool payload_kind(std::string_view kind) {
  // "coverage_filed" and "feature_claimed" have payload forms but are absent here, because they
  // arrive as message types of their own through read_typed_event. A kind added to this list also
  // needs a row in kPayloadForms, or its fields stay at their defaults, and a branch in
  // apply_event, or it has no effect.
  static constexpr const char* kPayloadKinds[] = {
      "world_clock", "probe_event",   "announce",     "cruise_cap",           "site_state",
      "site_destroyed", "surveys_filed", "machine_reports_filed", "system_renamed", "session_closed"};
  for (const char* k : kPayloadKinds)
    if (kind == k) return true;
  return false;
}

// `text` read into the form `Form` (set as the message's data when it
// reads); the text is then emptied, unless it is also kept as text.
template <class Form, class Read>
void read_data_as(Ws_Server_Msg& m, std::string& text, Read read, bool keep_text = false) {
  Form form;
  // A failed read leaves `m.data` as it was, yet the text is still dropped below. The apply step
  // then finds no form and cannot fall back on the text, unless `keep_text` was set.
  if (read(text, form)) m.data = std::move(form);
  // Swapping with a temporary gives the heap buffer back, whereas clear() would normally keep its
  // capacity and ws_server_msg_held_bytes would go on counting it.
  if (!keep_text) std::string().swap(text);
}

// `kind` may refer to a string inside `m`, as it does for both callers. That works because only
// `m.data_json` is emptied, never `m.kind` or `m.t`.
void read_event_data(Ws_Server_Msg& m, const std::string& kind) {
  read_data_as<Event_Payload>(m, m.data_json, [&kind](std::string_view text, Event_Payload& p) {
    return event_payload_read(kind, text, p);
  });
}

// The data text of each message type read into the form its type applies
// (kMsgTypes below says which reader goes with which type).

// A "welcome" or "jumped" docked at a place.
void read_arrival(Ws_Server_Msg& m) {
  // Here the place comes in its own `dock_place` text, while a dock verdict carries it in
  // `data_json`. Both end up as a Dock_Place in `m.data`, so link_set_dock_place is fed the same
  // way from either.
  if (m.docked && !m.dock_place.empty()) read_data_as<Dock_Place>(m, m.dock_place, dock_place_read);
}

// A verdict on a dock names the place.
void read_verdict(Ws_Server_Msg& m) {
  // A refused dock, or any other action, leaves `data_json` unread and `m.data` without a place.
  if (m.ok && m.action == "dock") read_data_as<Dock_Place>(m, m.data_json, dock_place_read);
}

void read_event(Ws_Server_Msg& m) {
  // Race events keep their text, because apply_event hands it on unchanged in `race_events`. Kinds
  // that match neither test below keep theirs too: "npc_hit" needs it as the tail of its toast.
  if (m.kind.starts_with("race_")) return;
  if (m.kind == "probes") read_data_as<Link_Probes_View>(m, m.data_json, probes_view_read);
  else if (payload_kind(m.kind)) read_event_data(m, m.kind);
}

// A message type that is itself an event kind ("feature_claimed", ...).
void read_typed_event(Ws_Server_Msg& m) { read_event_data(m, m.t); }

// The whole data text read as `Form`; kept as text too when `Keep`.
template <class Form, bool (*Read)(std::string_view, Form&), bool Keep = false>
void read_whole(Ws_Server_Msg& m) {
  // Form and reader are template arguments, so each use is an ordinary function that fits the
  // `read` pointer of kMsgTypes. Keep is set for "contracts", whose text apply_contracts stores
  // beside the form.
  read_data_as<Form>(m, m.data_json, Read, Keep);
}

// Only the ASCII letters change. Other bytes, including those of multi-byte UTF-8 characters, pass
// through whole, and the result does not depend on the locale.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return out;
}

std::string cat(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size());
  out.append(a).append(b).append(c);
  return out;
}

void cue(Link& link, Link_Cue c) { link.raised.sfx_cues.push_back(uint8_t(c)); }

// ---- message types

void apply_system(Link& link, const Ws_Server_Msg& m, bool welcome, double now) {
  // Only a welcome can place the player, and a position of exactly (0, 0, 0) counts as none given,
  // since that is also what an absent key leaves.
  link.system.has_spawn = welcome && (m.spawn_p.x != 0 || m.spawn_p.y != 0 || m.spawn_p.z != 0);
  link.system.spawn_fr.clear();
  link.system.spawn_landed = false;
  if (link.system.has_spawn) {
    link.system.spawn_p = m.spawn_p;
    link.system.spawn_q = m.spawn_q;
    // Landed means something only relative to a body, so the flag is taken just when a frame code
    // came with it. Otherwise the values reset above stand.
    if (!m.spawn_fr.empty()) {
      link.system.spawn_fr = m.spawn_fr;
      link.system.spawn_landed = m.spawn_landed;
    }
  }
  link.system.discovered = false;
  link.system.system_id = m.system;
  link.system.manifest_json = m.manifest_json;
  // A jump always ends undocked, whatever the message says. The dock place is set in either case:
  // null, when undocked or when the place did not read, replaces the one from the former system.
  link.system.docked = welcome && m.docked;
  link_set_dock_place(link, link.system.docked ? std::get_if<Dock_Place>(&m.data) : nullptr);
  // Ships seen in the former system must go before the first snapshot of this one, or they would
  // linger at positions that mean nothing here until they expired.
  link_ships_clear(link);
  link_toast(link, now, kToastGreen, cat("ENTERED ", m.system));
}

void apply_snapshot(Link& link, const Ws_Server_Msg& m, bool, double now) {
  // Has to come first: the clock sync, the expiry and link_apply_snapshot below all work from the
  // link's tick.
  link.clock.tick = m.tick;
  // The law state is replaced whole, so a snapshot without a law object wipes the last one. An
  // empty mode is what marks it as absent.
  link.told.law = m.law;
  link.told.has_law = !m.law.mode.empty();
  // A destination id is the sign that a transit is under way. Without one the old transit is
  // reset, so its progress cannot outlast the trip.
  if (!m.transit.to.empty()) {
    link.told.transit = m.transit;
    link.told.has_transit = true;
  } else {
    link.told.transit = Ws_Transit{};
    link.told.has_transit = false;
  }
  link_clock_sync(link, now);
  // A tick lasts half a second: tick 100 with an offset of 3.2 gives 53.2. It is worked out after
  // link_clock_sync so that a change of offset made there already counts, and all ships of one
  // snapshot share the same time.
  const double t = double(link.clock.tick) * 0.5 + link.clock.clock_offset;
  // A full list first lets go of the ships this tick has outlived, so
  // newcomers take their places at once.
  if (link.system.ships.size() >= kRemoteShipsMax) link_ships_expire(link);
  // Starts with the ships cut while reading, then adds those the full list refuses. With 250 ships
  // known and 10 new ones arriving, 6 fit under the limit of 256 and 4 are counted.
  size_t left_out = m.ships_listed - m.ships.size();
  for (const Ws_Ship_Snap& s : m.ships)
    if (!link_apply_snapshot(link, s, t)) ++left_out;
  if (left_out > 0 && !link.system.ships_refused) {
    // Said once per system: the player sees fewer ships than are there.
    link.system.ships_refused = true;
    err_line(strprintf("link: more than %zu other ships here; only the first %zu seen are shown", kRemoteShipsMax,
                       kRemoteShipsMax));
    link_toast(link, now, kToastWarning, strprintf("TOO MANY SHIPS HERE - showing %zu", kRemoteShipsMax));
  }
}

std::string login_refusal(const Ws_Server_Msg& m) {
  if (m.code == "ACCOUNT_DISABLED") return "ACCOUNT DISABLED - contact the operator";
  if (m.code == "BAD_CREDENTIALS") return "WRONG USERNAME OR PASSWORD";
  if (m.code == "AUTH_REQUIRED") return "THIS SERVER NEEDS AN ACCOUNT - register on the portal, then enter your password";
  // An unknown code shows the server's message, or the bare code when there is no message, so the
  // player has something to quote.
  return cat("LOGIN FAILED: ", m.msg.empty() ? m.code : m.msg);
}

void apply_verdict(Link& link, const Ws_Server_Msg& m, bool, double now) {
  if (!m.ok) {
    cue(link, Link_Cue::Deny);
    // A refused "hello" is a failed login: its reason goes to `login_error` in place of a toast.
    if (m.action == "hello") {
      link.conn.login_error = login_refusal(m);
      return;
    }
    link_toast(link, now, kToastDenied,
               cat(fit_display_id(m.action), " DENIED: ", m.msg.empty() ? std::string_view(m.code) : m.msg));
    return;
  }
  if (m.action == "undock") {
    link.system.docked = false;
    cue(link, Link_Cue::Undock);
    link_clear_dock_place(link);
  } else if (m.action == "dock") {
    link.system.docked = true;
    cue(link, Link_Cue::Dock);
    // If the place did not read this passes null; the ship still counts as docked, and only the
    // wording of the toast below changes.
    link_set_dock_place(link, std::get_if<Dock_Place>(&m.data));
  } else {
    cue(link, Link_Cue::Ok);
  }
  // Tested after link_set_dock_place has run, so the name is that of the new dock. Without a name
  // the verdict falls through to the general wording: "dock" with no message gives "DOCK OK".
  if (m.action == "dock" && !link.system.dock_name.empty())
    link_toast(link, now, kToastGreen, cat("DOCKED - ", link.system.dock_name));
  else if (m.msg.empty()) link_toast(link, now, kToastGreen, cat(fit_display_id(m.action), " OK"));
  else link_toast(link, now, kToastGreen, cat(fit_display_id(m.action), " - ", m.msg));
}

// A list a message gives the link: copied, or moved out of a message the
// caller is done with (`spent`: it was passed to be moved from, so it is
// not const).
template <class T>
void give(std::vector<T>& to, const std::vector<T>& from, bool spent) {
  // Casting const away is defined behaviour only because the message itself is not const. `spent`
  // is true solely by way of the link_apply_message overload taking an rvalue, and passing true
  // for a const message would break that rule.
  if (spent) to = std::move(const_cast<std::vector<T>&>(from));
  else to.assign(from.begin(), from.end());
}

// Says once that a list was cut: `listed` entries, `kept` of them kept.
void say_list_cut(Link& link, Link_Cut what, const char* list, size_t listed, size_t kept) {
  // `listed` counts entries before the cap and `kept` after it, so equal numbers mean that nothing
  // was lost.
  if (listed <= kept) return;
  link_say_cut(link, what, strprintf("link: the server listed %zu %s; only the first %zu are kept", listed, list, kept));
}

void apply_coverage(Link& link, const Ws_Server_Msg& m, bool spent, double) {
  const Coverage_Payload* p = std::get_if<Coverage_Payload>(&m.data);
  // A payload that did not read leaves the coverage already held in place; it is not taken for an
  // empty list.
  if (!p) return;
  // The count is reported before give(), because a moved-from list would show 0 entries kept. A
  // coverage message replaces the former lists, so they are cleared rather than added to.
  say_list_cut(link, Link_Cut::Coverage_Lists, "coverage lists", p->bodies_listed, p->bodies.size());
  link_coverage_clear(link);
  give(link.told.coverage, p->bodies, spent);
  link.raised.coverage_new = true;
}

void apply_ground(Link& link, const Ws_Server_Msg& m, bool spent, double) {
  const Ground_Payload* p = std::get_if<Ground_Payload>(&m.data);
  if (!p) return;
  // Both lists are measured before either is handed over, since give() may empty them. The old
  // ground data goes only after the payload has proved readable.
  say_list_cut(link, Link_Cut::Ground_Names, "names on the ground", p->names_listed, p->names.size());
  say_list_cut(link, Link_Cut::Parked_Ships, "parked ships", p->parked_listed, p->parked.size());
  link_ground_clear(link);
  give(link.told.ground_names, p->names, spent);
  give(link.told.parked, p->parked, spent);
  // Pilot names are treated after the hand-over, on the link's own copy, so the message is not
  // altered when it was only lent.
  for (Link_Parked& s : link.told.parked) link_keep_name(link, s.pilot, Link_Cut::Pilot_Names, "a pilot's name");
  link.raised.ground_new = true;
}

void apply_props(Link& link, const Ws_Server_Msg& m, bool, double) {
  // Props are cleared before the form is looked for, unlike coverage and ground: a message that
  // did not read leaves no props, not the former ones.
  link_props_clear(link);
  const Link_Props_View* view = std::get_if<Link_Props_View>(&m.data);
  if (!view) return;
  say_list_cut(link, Link_Cut::Props, "props", view->props_listed, view->props.size());
  for (const Link_Props_View_Prop& p : view->props) {
    Link_Prop prop;
    prop.id = text_head(p.id, kServerNameMax);
    prop.model = text_head(p.model, kServerNameMax);
    // A result shorter than its source is how a cut shows. The prop is kept with the shortened
    // name, and the larger of the two original sizes is what gets reported.
    if (prop.id.size() < p.id.size() || prop.model.size() < p.model.size()) {
      link_say_cut(link, Link_Cut::Prop_Names,
                   strprintf("link: a prop's id or model name of %zu bytes is cut to %zu",
                             std::max(p.id.size(), p.model.size()), kServerNameMax));
    }
    // The position is kept twice, in millimetres here and as the received metres in `pos_m` below,
    // so the two must be changed together.
    prop.position = mm_from_m(p.pos_m);
    prop.rotation = {float(p.rot_q[0]), float(p.rot_q[1]), float(p.rot_q[2]), float(p.rot_q[3])};
    prop.scale = float(p.scale);
    prop.parent_planet = p.parent_planet;
    prop.pos_m = p.pos_m;
    link.told.props.push_back(std::move(prop));
  }
}

void apply_loadout(Link& link, const Ws_Server_Msg& m, bool, double) {
  const Link_Loadout_View* read = std::get_if<Link_Loadout_View>(&m.data);
  // Without a readable view the previous loadout stays and `has_loadout` is not raised.
  if (!read) return;
  // The view holds doubles as read and the summary narrows them to float. Of the module list only
  // its length goes over: three modules give a module_count of 3, and their names stay in the
  // message.
  const Link_Loadout_View& v = *read;
  // Every field is given: the summary is replaced whole.
  link.loadout = Link_Loadout{
      .hull = v.hull,
      .hull_name = v.hull_name,
      .cargo_cap = v.cargo_cap,
      .max_speed = float(v.max_speed),
      .dive_hull = float(v.dive_hull),
      .shield = float(v.shield),
      .slots = v.slots,
      .module_count = int64_t(v.modules.size()),
      .hud_lookat_deg = float(v.hud_lookat_deg),
      .hud_inner_deg = float(v.hud_inner_deg),
      .hud_focus_deg = float(v.hud_focus_deg),
      .hud_near_range_au = float(v.hud_near_range_au),
      .hud_moon_range_au = float(v.hud_moon_range_au),
      .hud_planet_range_au = float(v.hud_planet_range_au),
      .hud_install_range_au = float(v.hud_install_range_au),
      .hud_max_labels = v.hud_max_labels,
      .piles = v.piles,
      .power_out = float(v.power_out),
      .power_draw = float(v.power_draw),
      .grav_rating_g = float(v.grav_rating_g),
      .hold_mw_per_t_g = float(v.hold_mw_per_t_g),
      .mass_kg = float(v.mass_kg),
      .core_frac = float(v.core_frac),
      .core_rate_mwh_h = float(v.core_rate_mwh_h),
  };
  link.raised.has_loadout = true;
}

void apply_probes(Link& link, const Ws_Server_Data& data, bool spent) {
  const Link_Probes_View* v = std::get_if<Link_Probes_View>(&data);
  if (!v) return;
  // As with the other lists, the cut is measured while the view still holds its probes, and the
  // old ones are cleared only once there is a new list to put in.
  say_list_cut(link, Link_Cut::Probes, "probes", v->probes_listed, v->probes.size());
  link_probes_clear(link);
  link.told.probes_aboard = v->aboard;
  give(link.told.probes, v->probes, spent);
  link.raised.probes_new = true;
}

// The text is never empty: a payload that did not read and a code not known here both end in the
// general sentence.
std::string session_closed_reason(const Ws_Server_Data& data) {
  if (const Event_Payload* p = std::get_if<Event_Payload>(&data)) {
    if (p->code == "SESSION_SUPERSEDED") return "SIGNED IN FROM ANOTHER COMPUTER - this session ended";
    if (p->code == "SESSION_REVOKED") return "SESSION ENDED BY THE OPERATOR";
    if (p->code == "ACCOUNT_DISABLED") return "ACCOUNT DISABLED";
  }
  return "SESSION CLOSED BY SERVER";
}

// Events whose only effect is a cue and a toast of a fixed text followed by
// the data text.
struct Plain_Event {
  // Matched whole against the event kind. The toast is `before`, the data text and `after` joined,
  // so the spaces belong in these strings: data "X" for "npc_destroyed" gives "TARGET DESTROYED X
  // - bounty collected".
  const char* kind;
  Link_Cue cue;
  const char* before;
  const char* after;
  uint32_t colour;
};
constexpr Plain_Event kPlainEvents[] = {
    {"hull_warning", Link_Cue::Alarm, "HULL WARNING ", "", kToastWarning},
    {"police_inbound", Link_Cue::Alarm, "POLICE INBOUND ", "", kToastWarning},
    {"npc_hit", Link_Cue::Ok, "HIT ", "", kToastHit},
    {"npc_destroyed", Link_Cue::Go, "TARGET DESTROYED ", " - bounty collected", kToastGreen},
    {"dive_reward", Link_Cue::Go, "FACILITY RESTORED ", "", kToastGreen},
    {"dive_death", Link_Cue::Deny, "DIVE LOST ", "", kToastLoss},
    {"ghost_reward", Link_Cue::Go, "CORE DECAPITATED ", "", kToastGreen},
    {"ghost_unsealed", Link_Cue::Go, "FACILITY UNSEALED ", "", kToastGreen},
    {"ghost_death", Link_Cue::Deny, "SHIP LOST TO POINT-DEFENSE ", "", kToastLoss},
};

// Kinds are tried in order: the race prefix, the plain table, the kinds with their own handling,
// and last those with an Event_Payload. Each of the earlier steps returns once it matches, so a
// kind has its effect in one place only.
void apply_event(Link& link, const Ws_Server_Msg& m, bool spent, double now) {
  const std::string& kind = m.kind;
  const std::string& data = m.data_json;
  if (kind.starts_with("race_")) {
    // Each race event is passed on as kind and raw text. The finish alone also gets a toast here.
    link.raised.race_events.push_back({kind, data});
    if (kind == "race_finish") link_toast(link, now, kToastGreen, cat("RACER FINISHED ", data));
    return;
  }
  for (const Plain_Event& e : kPlainEvents) {
    if (kind != e.kind) continue;
    cue(link, e.cue);
    link_toast(link, now, e.colour, cat(e.before, data, e.after));
    return;
  }
  if (kind == "attacked") {
    cue(link, Link_Cue::Alarm);
    link_toast(link, now, kToastAttack, "UNDER ATTACK");
    return;
  }
  // Both kinds leave the player docked and raise the same `respawned` mark; they differ just in
  // the toast and in the cue, which is sounded for the loss alone.
  if (kind == "destroyed" || kind == "respawned") {
    link.system.docked = true;
    link.raised.respawned = true;
    if (kind == "destroyed") {
      cue(link, Link_Cue::Deny);
      link_toast(link, now, kToastLoss, cat("SHIP DESTROYED ", data, " - rebuy charged"));
    } else {
      link_toast(link, now, kToastGreen, "RESPAWNED - docked, fresh hull");
    }
    return;
  }
  if (kind == "discovery") {
    // The flag lasts for this system only, as apply_system resets it on the next arrival.
    link.system.discovered = true;
    cue(link, Link_Cue::Go);
    link_toast(link, now, kToastRegistry, "FIRST DISCOVERY - this system is unrecorded. F10 to name it");
    link_toast(link, now, kToastSurveyHint, "survey aboard - dock in the Core to file it with the registry");
    return;
  }
  // Handled ahead of the general payload step although it is a payload kind. There an unreadable
  // payload is ignored, but a closed session must be recorded even when its code is unknown.
  if (kind == "session_closed") {
    link.conn.session_closed = session_closed_reason(m.data);
    cue(link, Link_Cue::Alarm);
    return;
  }
  if (kind == "probes") {
    apply_probes(link, m.data, spent);
    return;
  }

  // A kind that nothing above recognised is shown by name, so a new server event is visible
  // without being understood. Payload kinds go on to the branches below.
  if (!payload_kind(kind)) {
    link_toast(link, now, kToastAttack, cat("EVENT: ", kind));
    return;
  }
  const Event_Payload* read = std::get_if<Event_Payload>(&m.data);
  // The kind is known but its data did not read, so there are no values to act on and the event is
  // dropped.
  if (!read) return;
  const Event_Payload& p = *read;
  if (kind == "world_clock") {
    // A missing time reads as zero, and neither that nor a negative one may reset the game clock.
    // A scale that is absent or not positive counts as 1.0, and the generation number rises only
    // for a time that was accepted.
    if (p.game_ms > 0) {
      link.clock.game_ms = p.game_ms;
      link.clock.clock_receipt_ms = unix_ms_now();
      link.clock.clock_scale = p.scale > 0 ? p.scale : 1.0;
      link.clock.clock_gen += 1;
    }
  } else if (kind == "probe_event") {
    uint32_t colour = kToastProbe;
    if (p.what == "rejoined") {
      cue(link, Link_Cue::Chime);
      colour = kToastRegistry;
    } else if (p.what == "lost") {
      cue(link, Link_Cue::Deny);
      colour = kToastDenied;
    }
    link_toast(link, now, colour, p.text);
  } else if (kind == "announce") {
    if (!p.text.empty()) {
      // The kept text is limited to kAnnounceTextMax, while the toast is given the full one. An
      // announcement without text changes nothing, so an earlier one stays up until its time has
      // run out.
      link.told.announce_text = text_head(p.text, kAnnounceTextMax);
      link.told.announce_until = now + 20;
      link.raised.has_announce = true;
      link_toast(link, now, kToastAnnounce, cat("ANNOUNCEMENT: ", p.text));
    }
  } else if (kind == "cruise_cap") {
    // Written as "not greater than zero" so that NaN is turned away too. Either value may come
    // alone, in which case the other setting keeps what it had.
    if (!(p.max_c > 0) && !(p.tau_s > 0)) return;
    // The server sends the ceiling in multiples of the speed of light and the link keeps metres
    // per second: 2 becomes 599584916.
    if (p.max_c > 0) link.told.cruise_ceiling = p.max_c * 299792458.0;
    if (p.tau_s > 0) link.told.cruise_tau = p.tau_s;
    link_toast(link, now, kToastCruise,
               strprintf("CRUISE TUNE: ceiling %.0fc, governor %.1fs", p.max_c > 0 ? p.max_c : 66.7,
                         p.tau_s > 0 ? p.tau_s : 8.0));
  } else if (kind == "site_state") {
    // Every state is queued for the rest of the game, including those with no toast below. A list
    // is used so that several sites changing before it is emptied are all kept.
    link.raised.site_states.push_back({p.site, p.state, p.gen});
    if (p.state == "rebuilding") {
      link_toast(link, now, kToastMachine, cat("THE SWARM IS HERE - ", p.kind, " rebuild underway"));
    } else if (p.state == "standing") {
      link_toast(link, now, kToastMachine,
                 cat("MACHINE ", p.kind, strprintf(" STANDS AGAIN (gen %lld)", (long long)p.gen)));
    }
  } else if (kind == "site_destroyed") {
    link.raised.destroyed_site = p.site;
    cue(link, Link_Cue::Go);
    link_toast(link, now, kToastMachine, cat("MACHINE ", p.kind, " DESTROYED - the wave will notice"));
  } else if (kind == "machine_reports_filed") {
    cue(link, Link_Cue::Go);
    link_toast(link, now, kToastMachine,
               strprintf("REGISTRY: %lld machine report%s filed - %lld cr", (long long)p.count,
                         p.count == 1 ? "" : "s", (long long)p.paid));
  } else if (kind == "surveys_filed") {
    const size_t n = p.systems.size();
    cue(link, Link_Cue::Go);
    link_toast(link, now, kToastRegistry,
               strprintf("REGISTRY: %zu survey%s filed - %lld cr", n, n == 1 ? "" : "s", (long long)p.paid));
  } else if (kind == "system_renamed") {
    // The link's copy is the one link_keep_name works on. The toast takes the name from the
    // payload, so it does not depend on what was done to that copy.
    link.raised.system_name = p.name;
    link_keep_name(link, link.raised.system_name, Link_Cut::System_Name, "a system's name");
    link_toast(link, now, kToastGreen, cat("SYSTEM NAMED: ", p.name));
  }
}

void apply_feature_claimed(Link& link, const Ws_Server_Msg& m, bool, double now) {
  const Event_Payload* p = std::get_if<Event_Payload>(&m.data);
  // A claim that was not won is silent: there is neither cue nor toast.
  if (!p || !p->won) return;
  cue(link, Link_Cue::Go);
  link_toast(link, now, kToastRegistry,
             cat("FIRST ON THIS ", upper(p->kind), " - name it from the surface map (" + link.raised.name_key + ")"));
}

void apply_coverage_filed(Link& link, const Ws_Server_Msg& m, bool, double now) {
  const Event_Payload* read = std::get_if<Event_Payload>(&m.data);
  if (!read) return;
  const Event_Payload& p = *read;
  // Zero cells, which is also what a missing key leaves, means that the filing added no ground. It
  // gets a grey note and no cue.
  if (p.cells < 1) {
    link_toast(link, now, kToastGrey, "REGISTRY: that ground was already on file");
    return;
  }
  cue(link, Link_Cue::Go);
  link_toast(link, now, kToastRegistry,
             strprintf("REGISTRY: %lld cells of ground filed - %lld cr", (long long)p.cells, (long long)p.paid));
}

// Welcome and jump share apply_system; the flag is what lets a welcome set a spawn point and a
// docked state and keeps a jump from doing so.
void apply_welcome(Link& link, const Ws_Server_Msg& m, bool, double now) { apply_system(link, m, true, now); }

void apply_jumped(Link& link, const Ws_Server_Msg& m, bool, double now) { apply_system(link, m, false, now); }

void apply_peek(Link& link, const Ws_Server_Msg& m, bool, double) {
  // A look at another system is stored apart from `link.system`, so the system the player is in,
  // its ships and its manifest are untouched.
  link.told.peek_system = m.system;
  link.told.peek_manifest = m.manifest_json;
}

void apply_contracts(Link& link, const Ws_Server_Msg& m, bool, double) {
  // The text is stored even if it did not read as a form. The active contract is updated in that
  // case as well, with null, so the call is made for each message of this type.
  link.told.contracts_view = m.data_json;
  const Link_Contracts_View* v = std::get_if<Link_Contracts_View>(&m.data);
  if (v) say_list_cut(link, Link_Cut::Contracts, "contracts", v->contracts_listed, v->contracts.size());
  link_set_active_contract(link, v);
}

// A view kept as its text.
template <auto View>
void keep_view(Link& link, const Ws_Server_Msg& m, bool, double) {
  // View is a pointer to a member of Link_Told, so one template covers all types that are stored
  // unread: the "market" row fills `market_view` and nothing else. The text is copied and replaces
  // the former view.
  link.told.*View = m.data_json;
}

// What a message type is read into (on the reader thread) and what it does
// to the link. `spent`: the message is the caller's to take from (it was
// passed as one to be moved from), so its lists are moved into the link.
struct Msg_Type {
  std::string_view t;
  void (*read)(Ws_Server_Msg& m);  // null: nothing beyond the message's keys
  void (*apply)(Link& link, const Ws_Server_Msg& m, bool spent, double now);
  bool enters = false;  // a new system's manifest is in the link
};

// Sorted by type. A type not here is read and applied as nothing.
constexpr Msg_Type kMsgTypes[] = {
    {"contracts", read_whole<Link_Contracts_View, contracts_view_read, true>, apply_contracts},
    {"coverage", read_whole<Coverage_Payload, coverage_payload_read>, apply_coverage},
    {"coverage_filed", read_typed_event, apply_coverage_filed},
    {"dive", nullptr, keep_view<&Link_Told::dive_view>},
    {"event", read_event, apply_event},
    {"feature_claimed", read_typed_event, apply_feature_claimed},
    {"fitting", nullptr, keep_view<&Link_Told::fitting_view>},
    {"ghost", nullptr, keep_view<&Link_Told::ghost_view>},
    {"ground", read_whole<Ground_Payload, ground_payload_read>, apply_ground},
    {"jumped", read_arrival, apply_jumped, true},
    {"loadout", read_whole<Link_Loadout_View, loadout_view_read>, apply_loadout},
    {"market", nullptr, keep_view<&Link_Told::market_view>},
    {"peek", nullptr, apply_peek},
    {"props", read_whole<Link_Props_View, props_view_read>, apply_props},
    {"race", nullptr, keep_view<&Link_Told::race_view>},
    {"shipyard", nullptr, keep_view<&Link_Told::shipyard_view>},
    {"snapshot", nullptr, apply_snapshot},
    {"verdict", read_verdict, apply_verdict},
    {"welcome", read_arrival, apply_welcome, true},
};
// msg_type relies on this order just as event_payload_read does on its own table; a misplaced type
// would be dropped as unknown.
static_assert(std::ranges::is_sorted(kMsgTypes, {}, &Msg_Type::t));

const Msg_Type* msg_type(std::string_view t) {
  const Msg_Type* row = std::ranges::lower_bound(kMsgTypes, t, {}, &Msg_Type::t);
  // The end test must come first, since a type sorting after "welcome" yields the end pointer,
  // which may not be read.
  return row != std::end(kMsgTypes) && row->t == t ? row : nullptr;
}

bool apply_message(Link& link, const Ws_Server_Msg& m, bool spent, double now) {
  const Msg_Type* type = msg_type(m.t);
  // An unknown type leaves the link as it is and returns false, like a known one that enters no
  // system. True comes back only for "welcome" and "jumped", so false is not a sign of failure.
  if (!type) return false;
  type->apply(link, m, spent, now);
  return type->enters;
}

// ---- the memory a read message holds: heap texts and list storage

size_t held(const std::string& t) {
  // (A short text lives inside its record.)
  static const size_t in_place = std::string().capacity();
  return t.capacity() > in_place ? t.capacity() + 1 : 0;
}
// Plain numbers own no heap. The overload exists so that the vector template also works for the
// list of cells.
size_t held(uint64_t) { return 0; }
size_t held(const Ws_Ship_Snap& s) { return held(s.id) + held(s.name) + held(s.fr) + held(s.at); }
// Declared ahead of the vector template, which must be able to see it, and defined after it,
// because its `cells` are counted through that same template.
size_t held(const Link_Coverage_Entry& e);
size_t held(const Link_Ground_Name& e) { return held(e.body) + held(e.feature) + held(e.name); }
size_t held(const Link_Parked& e) { return held(e.pilot) + held(e.body); }
size_t held(const Link_Contract& e) { return held(e.facility) + held(e.name) + held(e.system) + held(e.kind); }
size_t held(const Link_Props_View_Prop& e) { return held(e.id) + held(e.model); }
size_t held(const Link_Probe& e) { return held(e.id) + held(e.system) + held(e.next) + held(e.state); }

template <class T>
size_t held(const std::vector<T>& v) {
  // Capacity is what has been allocated, so unused room counts too: room for 8 cells is 64 bytes
  // even if 3 are filled. What the elements themselves hold outside the array is added after that.
  size_t n = v.capacity() * sizeof(T);
  for (const T& e : v) n += held(e);
  return n;
}

size_t held(const Link_Coverage_Entry& e) { return held(e.body) + held(e.cells); }

size_t held(const Ws_Server_Data& data) {
  // There is one overload for each form and no catch-all, so a new form in Ws_Server_Data does not
  // compile until its memory is counted here. A new text or list inside an existing form gives no
  // such warning and has to be added by hand.
  struct Visit {
    size_t operator()(const std::monostate&) const { return 0; }
    size_t operator()(const Coverage_Payload& p) const { return held(p.bodies); }
    size_t operator()(const Ground_Payload& p) const { return held(p.names) + held(p.parked); }
    size_t operator()(const Event_Payload& p) const {
      return held(p.body) + held(p.feature) + held(p.kind) + held(p.what) + held(p.text) + held(p.site) +
             held(p.state) + held(p.name) + held(p.code) + held(p.systems);
    }
    size_t operator()(const Link_Contracts_View& v) const { return held(v.contracts); }
    size_t operator()(const Link_Loadout_View& v) const { return held(v.hull) + held(v.hull_name) + held(v.modules); }
    size_t operator()(const Link_Props_View& v) const { return held(v.props); }
    size_t operator()(const Link_Probes_View& v) const { return held(v.probes); }
    size_t operator()(const Dock_Place& d) const {
      return held(d.place_id) + held(d.name) + held(d.kind) + held(d.house);
    }
  };
  return std::visit(Visit{}, data);
}

}  // namespace

// Counts what hangs off the message, not the size of the message object itself. Each text and list
// field must be named here, so one added to Ws_Server_Msg is missed until it joins this sum.
size_t ws_server_msg_held_bytes(const Ws_Server_Msg& m) {
  return held(m.t) + held(m.player_id) + held(m.system) + held(m.manifest_json) + held(m.spawn_fr) +
         held(m.dock_place) + held(m.ships) + held(m.law.mode) + held(m.action) + held(m.code) + held(m.msg) +
         held(m.kind) + held(m.data_json) + held(m.transit.to) + held(m.transit.to_name) + held(m.data);
}

bool ws_server_msg_read(std::string_view text, Ws_Server_Msg& out) {
  static const Json_Keys keys = json_keys_of<Ws_Server_Msg>(read_message);
  // The reader below is chosen by `t`, which is known only after this pass has succeeded.
  if (!json_read_keys(text, keys, out, read_message)) return false;
  // True means that the outer message was read. It is returned as well for an unknown type and for
  // data text that did not fit its form, which shows only as `m.data` lacking that form.
  if (const Msg_Type* type = msg_type(out.t); type && type->read) type->read(out);
  return true;
}

// The message is only lent, so lists are copied and it can be applied or inspected again.
bool link_apply_message(Link& link, const Ws_Server_Msg& m, double now) { return apply_message(link, m, false, now); }

// Lists may be moved out, so the caller must not count on their contents afterwards. Inside, the
// message travels as a const reference, and `spent` alone records that taking from it is allowed.
bool link_apply_message(Link& link, Ws_Server_Msg&& m, double now) { return apply_message(link, m, true, now); }

bool contracts_view_read(std::string_view text, Link_Contracts_View& out) {
  return json_read_keys(text, out, [](Json_Reader& f, Link_Contracts_View& v) {
    // The count covers the whole list in the text while the vector stops at kContractsMax, and
    // apply_contracts compares the two. The view is also what link_set_active_contract is given,
    // so a contract beyond the cap cannot be found in it.
    v.contracts_listed = f.list("contracts", v.contracts, [](Json_Reader& c, Link_Contract& e) {
      c.text("facility", e.facility);
      c.text("name", e.name);
      c.text("system", e.system);
      c.text("kind", e.kind);
      c.f64("premium", e.premium);
      c.boolean("active", e.active);
    }, kContractsMax);
  });
}

bool loadout_view_read(std::string_view text, Link_Loadout_View& out) {
  return json_read_keys(text, out, [](Json_Reader& f, Link_Loadout_View& v) {
    f.text("hull", v.hull);
    f.text("hull_name", v.hull_name);
    // The names are read in full although apply_loadout uses just their number, so they count
    // towards the message's held bytes.
    f.texts("modules", v.modules);
    f.i64("cargo_cap", v.cargo_cap);
    f.f64("max_speed", v.max_speed);
    f.f64("dive_hull", v.dive_hull);
    f.f64("shield", v.shield);
    f.i64("slots", v.slots);
    f.f64("hud_lookat_deg", v.hud_lookat_deg);
    f.f64("hud_inner_deg", v.hud_inner_deg);
    f.f64("hud_focus_deg", v.hud_focus_deg);
    f.f64("hud_near_range_au", v.hud_near_range_au);
    f.f64("hud_moon_range_au", v.hud_moon_range_au);
    f.f64("hud_planet_range_au", v.hud_planet_range_au);
    f.f64("hud_install_range_au", v.hud_install_range_au);
    f.i64("hud_max_labels", v.hud_max_labels);
    f.i64("piles", v.piles);
    f.f64("power_out", v.power_out);
    f.f64("power_draw", v.power_draw);
    f.f64("grav_rating_g", v.grav_rating_g);
    f.f64("hold_mw_per_t_g", v.hold_mw_per_t_g);
    f.f64("mass_kg", v.mass_kg);
    f.f64("core_frac", v.core_frac);
    f.f64("core_rate_mwh_h", v.core_rate_mwh_h);
  });
}

bool props_view_read(std::string_view text, Link_Props_View& out) {
  return json_read_keys(text, out, [](Json_Reader& f, Link_Props_View& v) {
    v.props_listed = f.list("props", v.props, [](Json_Reader& p, Link_Props_View_Prop& e) {
      p.text("id", e.id);
      p.text("model", e.model);
      // Position, rotation and scale stay in the precision they were read in; apply_props does the
      // conversion to millimetres and floats.
      p.vec3("pos_m", e.pos_m);
      p.quat("rot_q", e.rot_q);
      p.f64("scale", e.scale);
      p.i64("parent_planet", e.parent_planet);
    }, kPropsMax);
  });
}

bool probes_view_read(std::string_view text, Link_Probes_View& out) {
  return json_read_keys(text, out, [](Json_Reader& f, Link_Probes_View& v) {
    // The number aboard is a value of its own, not derived from the list, so it still holds when
    // the list is cut at kProbesMax.
    f.i64("aboard", v.aboard);
    v.probes_listed = f.list("probes", v.probes, [](Json_Reader& p, Link_Probe& e) {
      p.text("id", e.id);
      p.text("system", e.system);
      p.text("next", e.next);
      p.text("state", e.state);
      p.vec3("pos_m", e.pos_m);
      p.f64("eta_s", e.eta_s);
      p.i64("data", e.data);
    }, kProbesMax);
  });
}

std::string fit_display_id(std::string_view action) {
  // The 4 is the length of "fit_", and the view is a copy, so the caller's text is untouched.
  // "fit_shield" becomes "SHIELD" and "undock" becomes "UNDOCK", while "fit_" alone gives an empty
  // string.
  if (action.starts_with("fit_")) action.remove_prefix(4);
  return upper(action);
}
