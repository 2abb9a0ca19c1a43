// Docked at a station of our game server peer (tools/peers/game_server.py),
// in a real window under Xvfb on the software Vulkan driver: the test acts as
// the pilot's hands (keys and clicks through the X test extension), each step
// once the server's record shows the last one arrived. Click points are the
// element boxes of the in-game layout laid out here from the very messages
// the peer sent so far, never measured by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "flight/flight_cruise.h"
#include "flight/flight_ship.h"
#include "game_server_peer.h"
#include "net/net_link.h"
#include "net/net_server_msgs.h"
#include "platform/fs.h"
#include "render/anim_model.h"
#include "render/overlay_text.h"
#include "test_support.h"
#include "ui/bay.h"
#include "ui/station_window.h"
#include "ui/status_panel.h"
#include "ui/ui_clay.h"
#include "ui/ui_layout.h"
#include "x_screen.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace net_station_test {

using json = nlohmann::json;
using testing_support::Temp_Dir;
using testing_support::Window_Shot;

namespace {

constexpr const char* kScript = "280 quit\n";

using Server = testing_support::Game_Server;

json welcome(bool docked_at_pad) {
  json w = {{"t", "welcome"}, {"system", "sys-relay"}};
  if (docked_at_pad) {
    w["docked"] = true;
    w["dock_place"] = json({{"place_id", "pad-7"}, {"name", "Cinder Pad"}, {"kind", "pad"}, {"house", "Ortega"}}).dump();
  }
  return {{"do", "send"}, {"json", w}, {"manifest", testing_support::source_dir() + "/tests/data/net_station.json"}};
}

json market() {
  return {{"station", "Tellis Highport"}, {"credits", 5000}, {"cargo_used", 2}, {"cargo_cap", 40},
          {"lots",
           {{{"commodity", "refined_ore"}, {"buy", 120}, {"sell", 100}, {"stock", 50}, {"held", 2}},
            {{"commodity", "water"}, {"buy", 20}, {"sell", 15}, {"stock", 300}, {"held", 0}}}}};
}

json contracts() {
  return {{"contracts",
           {{{"facility", "fac-9"}, {"name", "Deep Vault"}, {"system", "sys-relay"}, {"kind", "dive"},
             {"premium", 0.25}, {"active", false}}}}};
}

json fitting() {
  const json options = {{{"id", "pulse_1"}, {"name", "Pulse Lance"}, {"size", 1}, {"mass", 400}, {"power", 3},
                         {"heat", 2}, {"price", 900}},
                        {{"id", "flak_1"}, {"name", "Flak Pod"}, {"size", 1}, {"mass", 300}, {"power", 2},
                         {"heat", 1}, {"price", 700}}};
  return {{"hull_name", "Mule"},
          {"model", "ship_mule"},
          {"slots",
           {{{"id", "core_pw"}, {"type", "power"}, {"size", 2}, {"mount", "mount_engine"}, {"part_id", "pw_1"},
             {"part_name", "Pile Core"}, {"condition", 1.0}, {"options", json::array()}},
            {{"id", "top_w"}, {"type", "weapon"}, {"size", 1}, {"mount", "mount_top"}, {"options", options}},
            {{"id", "nose_u"}, {"type", "utility"}, {"size", 1}, {"mount", "mount_nose"}, {"options", json::array()}}}},
          {"summary", {{"mass", 42000}, {"power_out", 20}, {"power_draw", 9}, {"heat_out", 6}, {"heat_diss", 12},
                       {"cargo_cap", 40}, {"shield", 300}, {"value", 88000}}},
          {"alloc", {{"drive", 0.5}, {"shield", 0.3}, {"weapon", 0.2}}},
          {"max_speed", 320},
          {"accel_fwd", 14.5},
          {"accel_man", 6.0},
          {"credits", 5000}};
}

json station_step(bool pad) {
  json views = {{"market", market()}, {"contracts", contracts()}};
  if (!pad) {
    views["shipyard"] = {{"hulls", {{{"id", "mule"}, {"name", "Mule"}, {"price", 90000}, {"slots", 3}}}},
                         {"modules",
                          {{{"id", "cargo_pod"}, {"name", "Cargo Pod"}, {"price", 1200}, {"cargo_bonus", 10}}}}};
    views["fitting"] = fitting();
    views["loadout"] = {{"hull", "mule"}, {"hull_name", "Mule"}, {"slots", 3}, {"modules", {"pw_1"}},
                        {"cargo_cap", 40}};
  }
  const json place = pad ? json{{"place_id", "pad-7"}, {"name", "Cinder Pad"}, {"kind", "pad"}, {"house", "Ortega"}}
                         : json{{"place_id", "st-0"}, {"name", "Tellis Highport"}, {"kind", "station"},
                                {"house", "Tellis"}};
  json s = {{"do", "station"}, {"place", place}, {"views", views}, {"refuse", {{"refuel", "TANK_FULL"}}}};
  if (!pad) s["unreadable_after"] = 1;
  return s;
}

// The link as the game's stands after everything the peer sent so far.
void replay(const Server& server, Link& link) {
  const std::string text = fs_util::read_file(server.record_path).value_or("");
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const json line = json::parse(text.substr(start, end - start), nullptr, false);
    if (!line.is_object() || line.value("kind", "") != "sent") continue;
    Ws_Server_Msg m;
    if (ws_server_msg_read(line.value("text", ""), m)) link_apply_message(link, m, 0);
  }
}

// The pilot's station window state the steps lead to.
struct Window_State {
  int64_t tab = 0;
  std::string slot;
  bool bay = false;
};

// An element of the in-game layout, laid out from the peer's messages so
// far: its box and its border's colour (when it has a border).
struct Laid_Out {
  Ui_Box box;
  std::optional<Ui_Colour> border;
};

std::optional<Laid_Out> laid_out(const Server& server, const Window_State& w, std::string_view id) {
  Link link;
  replay(server, link);
  clay_ui_init();
  Ui_Mouse mouse;
  ui_mouse_frame_reset(mouse);
  Ui_Pointer_State pointer;
  Ui_Pointer_Input p;
  p.shown = true;
  p.mouse_x = -1;
  p.mouse_y = -1;
  p.drawn_w = 1280;
  p.drawn_h = 720;
  ui_pointer_frame(pointer, p, mouse);
  Cruise_State cruise;
  Ship_State ship;
  Ui_Frame_Input in;
  in.link_up = true;
  in.link = &link;
  in.cruise = &cruise;
  in.ship = &ship;
  in.dock_tab = w.tab;
  in.selected_slot = w.slot;
  in.bay_open = w.bay;
  Ui_Actions act;
  Overlay_Batch batch;
  std::optional<Laid_Out> out;
  for (const Ui_Render_Command& c : ui_ingame_layout(in, act, batch)) {
    if (c.id != ui_id(id) || c.type == Ui_Command_Type::Text) continue;
    if (!out) out = Laid_Out{c.box, std::nullopt};
    if (c.type == Ui_Command_Type::Border) out->border = c.colour;
  }
  clay_ui_destroy();
  link_destroy(link);
  return out;
}

// The centre of an element of the in-game layout, laid out from the peer's
// messages so far.
std::optional<std::pair<int, int>> centre_of(const Server& server, const Window_State& w, std::string_view id) {
  const std::optional<Laid_Out> e = laid_out(server, w, id);
  EXPECT_TRUE(e.has_value()) << "no element " << id;
  if (!e) return std::nullopt;
  return std::pair{int(e->box.x + e->box.width / 2), int(e->box.y + e->box.height / 2)};
}

// The screen shows the element where the layout puts it: its border's
// colour (within a pixel) all round its box, nearly everywhere.
bool on_screen(const Window_Shot& s, const Laid_Out& e) {
  if (!e.border) return false;
  const uint8_t r = uint8_t(e.border->r), g = uint8_t(e.border->g), b = uint8_t(e.border->b);
  const auto near = [&](float x, float y) {
    return testing_support::count_colour(s, int(std::floor(x)) - 1, int(std::floor(y)) - 1, 3, 3, r, g, b, 20) > 0;
  };
  int samples = 0, found = 0;
  const float x0 = e.box.x, y0 = e.box.y, x1 = e.box.x + e.box.width - 1, y1 = e.box.y + e.box.height - 1;
  for (float x = x0 + 2; x < x1 - 1; x += 2) {
    samples += 2;
    found += near(x, y0) + near(x, y1);
  }
  for (float y = y0 + 2; y < y1 - 1; y += 2) {
    samples += 2;
    found += near(x0, y) + near(x1, y);
  }
  return samples > 0 && found * 10 >= samples * 9;
}

// The window shows the element `id` of the layout the test expects now
// (which `w` and the peer's messages so far decide).
std::function<bool(std::string_view)> shows(const Server& server, const Window_State& w, std::string id) {
  return [&server, &w, id](std::string_view) {
    const std::optional<Laid_Out> e = laid_out(server, w, id);
    if (!e) return false;
    const Window_Shot s = testing_support::shoot_game_window();
    return s.ok() && on_screen(s, *e);
  };
}

// The canvas pixel of the socket of `slot` as the bay camera sees it: the
// sockets are built from the peer's fitting view as the game builds them.
// The socket on the bay's turning axis stays put while the bay turns.
std::optional<std::pair<int, int>> socket_pixel(const std::string& slot) {
  View v;
  EXPECT_TRUE(bay_view_parse(fitting().dump(), v));
  Bay_State bay;
  bay_build(bay, v, nullptr);
  std::optional<std::pair<int, int>> out;
  for (size_t i = 0; i < bay.sockets.size(); ++i) {
    if (bay.sockets[i].id != slot) continue;
    const auto& s = bay.sockets[i].position;
    const float pitch = bay.pitch, d = bay.distance, t = std::tan(65.0f * 0.5f * 3.14159265f / 180.0f);
    // Into the camera's frame: the eye at distance d on the pitched axis.
    const Vec3 eye = bay_eye(bay);
    const Vec3 r{s[0] - eye.x, s[1] - eye.y, s[2] - eye.z};
    const float cy = std::cos(bay.yaw), sy = std::sin(bay.yaw);
    const Vec3 a{cy * r.x - sy * r.z, r.y, sy * r.x + cy * r.z};  // yaw undone
    const Vec3 c{a.x, std::cos(pitch) * a.y + std::sin(pitch) * a.z, -std::sin(pitch) * a.y + std::cos(pitch) * a.z};
    (void)d;
    const float x = (c.x / -c.z / (t * 16.0f / 9.0f) + 1.0f) * 0.5f * 1280.0f;
    const float y = (1.0f - c.y / -c.z / t) * 0.5f * 720.0f;
    // Whatever the bay's turn, a click there picks this socket.
    for (float yaw : {0.0f, 0.7f, 2.5f, 4.0f}) {
      bay.yaw = yaw;
      EXPECT_EQ(bay_pick_socket(bay, x, y, 65.0f), int64_t(i)) << "yaw " << yaw << " at " << x << "," << y;
    }
    out = std::pair{int(std::lround(x)), int(std::lround(y))};
  }
  anim_cache_destroy(nullptr);
  EXPECT_TRUE(out.has_value()) << "no socket " << slot;
  return out;
}

std::string shot_path(const std::string& name) { return testing_support::build_dir() + "/" + name; }

using testing_support::Steps;

// The client's station messages (position reports and the hello left out).
std::vector<json> station_messages(const Server& server) {
  std::vector<json> out;
  for (json& m : server.texts()) {
    const std::string t = m.is_object() ? m.value("t", "") : "";
    if (t != "pos" && t != "hello") out.push_back(std::move(m));
  }
  return out;
}

// The server got `n` station messages.
std::function<bool(std::string_view)> got(const Server& server, size_t n) {
  return [&server, n](std::string_view) { return station_messages(server).size() >= n; };
}

// Both hold.
std::function<bool(std::string_view)> both(std::function<bool(std::string_view)> a,
                                           std::function<bool(std::string_view)> b) {
  return [a, b](std::string_view err) { return a(err) && b(err); };
}

void click(std::optional<std::pair<int, int>> p) {
  if (p) testing_support::x_click(p->first, p->second);
}

}  // namespace

// Dock by key, trade, take a contract, fit a module at the shipyard, refit on
// the fitting sheet and in the bay, a refused refuel, and undock: the peer's
// record is the expected list.
TEST(StationGameServer, DockTradeFitBayAndUndock) {
  if (testing_support::ran_under_virtual_display()) return;
  const auto socket = socket_pixel("top_w");
  ASSERT_TRUE(socket.has_value());
  Server server(json{{"record_sent", true}, {"steps", {{{"do", "wait_for"}, {"t", "hello"}}, welcome(false), station_step(false)}}});
  ASSERT_TRUE(server.peer.started());
  Temp_Dir home;
  Window_Shot market_shot, fitting_shot, bay_shot;
  Window_State w;
  const auto entered = [](std::string_view err) { return err.find("script: toast ENTERED sys-relay") != err.npos; };
  Steps s;
  // Each click waits until the window shows the button it aims at where
  // the layout of the messages so far puts it.
  s.list = {
      {"the welcome", entered, [] { testing_support::x_key_tap("g"); }},
      {"docked, views asked, the market shown", both(got(server, 4), shows(server, w, "Buy_refined_ore")), [&] {
         market_shot = testing_support::shoot_game_window();
         click(centre_of(server, w, "Buy_refined_ore"));
       }},
      {"bought", both(got(server, 5), shows(server, w, "Accept_fac-9")),
       [&] { click(centre_of(server, w, "Accept_fac-9")); }},
      {"contract taken", both(got(server, 6), shows(server, w, "TabShipyard")), [&] {
         click(centre_of(server, w, "TabShipyard"));
         w.tab = 1;
       }},
      {"shipyard shown", shows(server, w, "ModB_cargo_pod"), [&] { click(centre_of(server, w, "ModB_cargo_pod")); }},
      {"module fitted", both(got(server, 7), shows(server, w, "TabFitting")), [&] {
         click(centre_of(server, w, "TabFitting"));
         w.tab = 2;
       }},
      {"fitting asked", both(got(server, 8), shows(server, w, "SlotSel_top_w")), [&] {
         click(centre_of(server, w, "SlotSel_top_w"));
         w.slot = "top_w";
       }},
      {"slot selected", shows(server, w, "OptFit_top_w_pulse_1"),
       [&] { click(centre_of(server, w, "OptFit_top_w_pulse_1")); }},
      {"fitted", both(got(server, 9), shows(server, w, "AllocR")), [&] {
         fitting_shot = testing_support::shoot_game_window();
         click(centre_of(server, w, "AllocR"));
       }},
      {"evened", both(got(server, 10), shows(server, w, "BayOpen")), [&] {
         click(centre_of(server, w, "BayOpen"));
         w.bay = true;
       }},
      {"the bay open", shows(server, w, "BayClose"), [&] { click(socket); }},
      {"the socket picked", [](std::string_view err) { return err.find("script: toast SOCKET: Pulse Lance") != err.npos; },
       [&] {
         bay_shot = testing_support::shoot_game_window();
         click(centre_of(server, w, "BayClose"));
         w.bay = false;
       }},
      {"the bay closed", shows(server, w, "BtnRefuel"), [&] { click(centre_of(server, w, "BtnRefuel")); }},
      {"refuel refused", [](std::string_view err) { return err.find("script: toast REFUEL DENIED: tank full") != err.npos; },
       [&] { click(centre_of(server, w, "BtnUndock")); }},
      {"undocked", [](std::string_view err) { return err.find("script: toast UNDOCK OK") != err.npos; }, nullptr},
  };
  const testing_support::Watch_Result r = testing_support::run_online_game(server, home, kScript, std::ref(s));
  EXPECT_EQ(s.at, s.list.size()) << s.stuck() << "\n" << r.err;
  save_shot(market_shot, shot_path("station_market_window.bmp"));
  save_shot(fitting_shot, shot_path("station_fitting_window.bmp"));
  save_shot(bay_shot, shot_path("station_bay_window.bmp"));

  const std::vector<json> want = {
      {{"t", "dock"}},
      {{"t", "market"}},
      {{"t", "contracts"}},
      {{"t", "shipyard"}},
      {{"t", "buy"}, {"commodity", "refined_ore"}, {"qty", 1}},
      {{"t", "contract_accept"}, {"to", "fac-9"}},
      {{"t", "module_buy"}, {"to", "cargo_pod"}},
      {{"t", "fitting"}},
      {{"t", "fit_install"}, {"slot", "top_w"}, {"part", "pulse_1"}},
      {{"t", "fit_alloc"}, {"alloc", {1.0, 1.0, 1.0}}},
      {{"t", "refuel"}},
      {{"t", "undock"}},
  };
  EXPECT_EQ(station_messages(server), want) << r.err;
}

// Welcomed docked at a pad: only market and contracts are asked; undocked
// by key and docked again at the pad, they are asked again.
TEST(StationGameServer, WelcomedDockedAtAPadUndockAndDockAgain) {
  if (testing_support::ran_under_virtual_display()) return;
  Server server(json{{"record_sent", true}, {"steps", {{{"do", "wait_for"}, {"t", "hello"}}, welcome(true), station_step(true)}}});
  ASSERT_TRUE(server.peer.started());
  Temp_Dir home;
  Window_State w;
  Steps s;
  s.list = {
      {"views asked, the market shown", both(got(server, 2), shows(server, w, "Buy_water")),
       [&] { click(centre_of(server, w, "Buy_water")); }},
      {"bought", got(server, 3), [] { testing_support::x_key_tap("g"); }},
      {"undocked", [](std::string_view err) { return err.find("script: toast UNDOCK OK") != err.npos; },
       [] { testing_support::x_key_tap("g"); }},
      {"docked again", got(server, 7), nullptr},
  };
  const testing_support::Watch_Result r = testing_support::run_online_game(server, home, kScript, std::ref(s));
  EXPECT_EQ(s.at, s.list.size()) << s.stuck() << "\n" << r.err;
  const std::vector<json> want = {
      {{"t", "market"}}, {{"t", "contracts"}}, {{"t", "buy"}, {"commodity", "water"}, {"qty", 1}},
      {{"t", "undock"}}, {{"t", "dock"}},      {{"t", "market"}},
      {{"t", "contracts"}},
  };
  EXPECT_EQ(station_messages(server), want) << r.err;
  EXPECT_NE(r.err.find("script: toast DOCKED - Cinder Pad"), std::string::npos) << r.err;
}

// Docked at a pad with nothing of a commodity in the hold: the window's S
// for it is drawn (the server decides what can be sold), the server refuses
// the sale and the pilot reads why; a commodity that is held sells. The
// market the server sends afterwards never shows less than nothing held.
TEST(StationGameServer, SellingWhatTheHoldDoesNotHaveIsRefused) {
  if (testing_support::ran_under_virtual_display()) return;
  Server server(json{{"record_sent", true}, {"steps", {{{"do", "wait_for"}, {"t", "hello"}}, welcome(true), station_step(true)}}});
  ASSERT_TRUE(server.peer.started());
  Temp_Dir home;
  Window_State w;
  const auto toast = [](const std::string& text) {
    return [text](std::string_view err) { return err.find("script: toast " + text + "\n") != err.npos; };
  };
  Steps s;
  s.list = {
      {"views asked, the market shown", both(got(server, 2), shows(server, w, "Sell_water")),
       [&] { click(centre_of(server, w, "Sell_water")); }},
      {"the sale refused", toast("SELL DENIED: not in hold"), [&] { click(centre_of(server, w, "Sell_refined_ore")); }},
      {"the held commodity sold", toast("SELL OK"), nullptr},
  };
  const testing_support::Watch_Result r = testing_support::run_online_game(server, home, kScript, std::ref(s));
  EXPECT_EQ(s.at, s.list.size()) << s.stuck() << "\n" << r.err;
  const std::vector<json> want = {
      {{"t", "market"}},
      {{"t", "contracts"}},
      {{"t", "sell"}, {"commodity", "water"}, {"qty", 1}},
      {{"t", "sell"}, {"commodity", "refined_ore"}, {"qty", 1}},
  };
  EXPECT_EQ(station_messages(server), want) << r.err;
  // Every market view sent: nothing held below zero, the water untouched.
  Link link;
  replay(server, link);
  const json market = json::parse(link.told.market_view.str(), nullptr, false);
  ASSERT_TRUE(market.is_object()) << link.told.market_view.str();
  EXPECT_EQ(market["lots"][0]["held"], 1);
  EXPECT_EQ(market["lots"][1]["held"], 0);
  const std::string text = fs_util::read_file(server.record_path).value_or("");
  int views = 0;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const json line = json::parse(text.substr(start, end - start), nullptr, false);
    if (!line.is_object() || line.value("kind", "") != "sent") continue;
    const json m = json::parse(line.value("text", ""), nullptr, false);
    if (!m.is_object() || m.value("t", "") != "market") continue;
    ++views;
    const json view = json::parse(m.value("data_json", ""), nullptr, false);
    for (const json& lot : view.value("lots", json::array()))
      EXPECT_GE(lot.value("held", 0), 0) << "a market view with less than nothing held: " << view;
  }
  EXPECT_EQ(views, 2) << "the market asked, and again after the one sale made";
  link_destroy(link);
}

// Docked with a tall status panel (the ship and its core, the contract
// taken, the law's every row) and a market of 14 and of 30 lots beside 14
// contracts: every tab is shown where the layout puts it, below the panel,
// and UNDOCK, clicked where it stands, undocks. The shots show each tab.
TEST(StationGameServer, TallPanelAndLongListsOnEveryTab) {
  if (testing_support::ran_under_virtual_display()) return;
  for (int lots : {14, 30}) {
    SCOPED_TRACE(std::to_string(lots) + " lots");
    json step = station_step(false);
    step.erase("unreadable_after");
    json& views = step["views"];
    views["market"]["lots"] = json::array();
    for (int i = 0; i < lots; ++i) {
      views["market"]["lots"].push_back({{"commodity", i == 0 ? std::string("refined_ore") : "ore_" + std::to_string(i)},
                                         {"buy", 120}, {"sell", 100}, {"stock", 50}, {"held", i % 3}});
    }
    views["contracts"]["contracts"] = json::array();
    for (int i = 0; i < 14; ++i) {
      views["contracts"]["contracts"].push_back({{"facility", "fac-" + std::to_string(i)},
                                                 {"name", "Deep Vault " + std::to_string(i)}, {"system", "sys-relay"},
                                                 {"kind", i % 2 ? "ghost" : "dive"}, {"premium", 0.25},
                                                 {"active", i == 0}});
    }
    views["loadout"]["core_frac"] = 0.5;
    views["loadout"]["core_rate_mwh_h"] = 1.5;
    const double now = double(std::time(nullptr));
    const json law = {{"do", "send"},
                      {"json",
                       {{"t", "snapshot"},
                        {"tick", 7},
                        {"law",
                         {{"mode", "open"}, {"effective_sec", 0.45}, {"credits", 12000}, {"security_status", -6.5},
                          {"open_bounty", 4000}, {"criminal_until", now + 900}, {"police_eta_s", 42}}}}}};
    Server server(json{{"record_sent", true},
                       {"steps", {{{"do", "wait_for"}, {"t", "hello"}}, welcome(false), law, step}}});
    ASSERT_TRUE(server.peer.started());
    Temp_Dir home;
    Window_Shot shots[3];
    std::optional<Laid_Out> panel, window;
    Window_State w;
    const auto entered = [](std::string_view err) { return err.find("script: toast ENTERED sys-relay") != err.npos; };
    Steps s;
    s.list = {
        {"the welcome", entered, [] { testing_support::x_key_tap("g"); }},
        {"docked, the market shown", both(got(server, 4), shows(server, w, "Buy_refined_ore")), [&] {
           shots[0] = testing_support::shoot_game_window();
           panel = laid_out(server, w, "Status");
           window = laid_out(server, w, "DockModal");
           click(centre_of(server, w, "TabShipyard"));
           w.tab = 1;
         }},
        {"shipyard shown", shows(server, w, "ModB_cargo_pod"), [&] {
           shots[1] = testing_support::shoot_game_window();
           click(centre_of(server, w, "TabFitting"));
           w.tab = 2;
         }},
        {"fitting shown", both(got(server, 5), shows(server, w, "AllocR")), [&] {
           shots[2] = testing_support::shoot_game_window();
           click(centre_of(server, w, "BtnUndock"));
         }},
        {"undocked", [](std::string_view err) { return err.find("script: toast UNDOCK OK") != err.npos; }, nullptr},
    };
    const testing_support::Watch_Result r = testing_support::run_online_game(server, home, kScript, std::ref(s));
    EXPECT_EQ(s.at, s.list.size()) << s.stuck() << "\n" << r.err;
    const char* tabs[] = {"market", "shipyard", "fitting"};
    for (int i = 0; i < 3; ++i)
      save_shot(shots[i], shot_path("station_tall_" + std::string(tabs[i]) + "_" + std::to_string(lots) + ".bmp"));
    // The panel stood clear of the window in the layout the game drew.
    ASSERT_TRUE(panel && window);
    EXPECT_LE(panel->box.y + panel->box.height, window->box.y);
    const std::vector<json> want = {{{"t", "dock"}},     {{"t", "market"}},  {{"t", "contracts"}},
                                    {{"t", "shipyard"}}, {{"t", "fitting"}}, {{"t", "undock"}}};
    EXPECT_EQ(station_messages(server), want) << r.err;
  }
}

}  // namespace net_station_test
}  // namespace
