#include "ui/station_window.h"

#include <algorithm>
#include <cmath>

#include "core/core_json_read.h"
#include "core/text_format.h"
#include "flight/flight_ship.h"
#include "net/dock.h"
#include "net/net_link.h"
#include "net/net_server_msgs.h"
#include "ui/station_tabs.h"
#include "ui/status_panel.h"
#include "ui/ui_widgets.h"
#include "world/scene_system.h"

void ui_actions_clear(Ui_Actions& a) { a = Ui_Actions{}; }

bool market_view_read(std::string_view text, Market_View& out) {
  return json_read_keys(text, out, [](Json_Reader& f, Market_View& v) {
    f.text("station", v.station);
    f.i64("credits", v.credits);
    f.i64("cargo_used", v.cargo_used);
    f.i64("cargo_cap", v.cargo_cap);
    v.lots_listed = f.list("lots", v.lots, [](Json_Reader& l, Market_Lot_View& e) {
      l.text("commodity", e.commodity);
      l.i64("buy", e.buy);
      l.i64("sell", e.sell);
      l.i64("stock", e.stock);
      l.i64("held", e.held);
    }, kStationListMax);
  });
}

// ---- shared pieces

void station_text(std::string_view text, Ui_Colour colour, uint16_t size) { ui_text(text, {colour, size}); }

float station_group_text(std::string_view text, Ui_Colour colour, uint16_t size, float width) {
  // The interface font is monospaced: a byte's advance gives the bytes a
  // line holds.
  const float advance = ui_measure_text("0", {colour, size}).width;
  const size_t fit = advance > 0 ? size_t(std::floor(width / advance + 1e-3f)) : text.size();
  std::string out;
  size_t line = 0;          // bytes of the line being filled
  std::string_view blanks;  // the run of blanks before the next group
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find("  ", at), text.size());
    const std::string_view group = text.substr(at, end - at);
    if (line > 0 && line + blanks.size() + group.size() > fit) {
      out += '\n';  // in place of the blanks
      line = 0;
    } else {
      out += blanks;
      line += blanks.size();
    }
    out += group;
    line += group.size();
    at = std::min(text.find_first_not_of(' ', end), text.size());
    blanks = text.substr(end, at - end);
  }
  out += blanks;
  // A group wider than a line breaks at its blanks, or inside a word.
  const Station_Text lines = station_fit_text(out, size, width);
  station_text(lines.text, colour, size);
  return lines.height;
}

float station_text_room(float row_width, uint16_t gap, float beside, size_t count) {
  return row_width - beside - float(gap) * float(count + 1);
}

Station_Text station_fit_text(std::string_view text, uint16_t size, float width) {
  size_t lines = 1;
  Station_Text t;
  t.text = ui_break_text(text, size, width, lines);
  t.height = float(lines) * ui_measure_text("0", {{}, size}).height;
  return t;
}

void station_above_line(size_t above) {
  if (above > 0) station_text(strprintf("%zu above", above), kStationMuted, kStationLineSize);
}

void station_more_line(const Station_Fit& fit, size_t count, size_t listed) {
  const size_t shown_to = std::min(fit.first + fit.shown, count);
  const std::string text = station_more_text(count - shown_to, std::max(listed, count) - count);
  if (!text.empty()) station_text(text, kStationMuted, kStationLineSize);
}

void station_list_scroll(const Ui_Frame_Input& in, Station_List list, const Station_Fit& fit, Ui_Actions& act) {
  if (!ui_hovered()) return;
  const int64_t to = station_scroll_target(in.scroll_input, fit);
  if (to < 0 || size_t(to) == in.station_scroll.at(list)) return;
  act.scroll_list = int64_t(list);
  act.scroll_first = size_t(to);
}

void station_open_row(Ui_Id id, uint16_t gap) {
  ui_open_element(id);
  Ui_Element_Decl d;
  d.layout.sizing = {ui_grow(), ui_fit()};
  d.layout.child_gap = gap;
  d.layout.align_y = Ui_Align_Y::Center;
  ui_configure_element(d);
}

void station_open_panel(Ui_Id id, float width, uint16_t padding, uint16_t gap, Ui_Sizing_Axis height) {
  ui_open_element(id);
  Ui_Element_Decl d;
  d.layout.sizing = {ui_fixed(width), height};
  d.layout.padding = {padding, padding, padding, padding};
  d.layout.child_gap = gap;
  d.layout.direction = Ui_Direction::Top_To_Bottom;
  d.background = kStationPanel;
  d.border = {kStationBorder, {2, 2, 2, 2}};
  ui_configure_element(d);
}

void station_spacer() {
  ui_open_element();
  Ui_Element_Decl d;
  d.layout.sizing = {ui_grow(), ui_fit()};
  ui_configure_element(d);
  ui_close_element();
}

bool station_button(std::string_view id, std::string_view label, bool small, bool selected, Ui_Cue sound) {
  // A button of width 0 grows, and growing siblings share a row's free space
  // with its spacer; a holder that fits its content keeps it label-wide.
  ui_open_element();
  const bool clicked = ui_button(id, label, selected, small, 0, false, Ui_Style::Panel, sound);
  ui_close_element();
  return clicked;
}

std::string station_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return out;
}

Ui_Id station_row_id(std::string_view prefix, std::string_view server_text) {
  std::string name(prefix);
  name.append(server_text);
  return ui_id(name);
}

void contracts_caption() { station_text("CONTRACTS - cleanse for a premium", kStationAmber, 13); }

namespace {

struct Dock_Title {
  std::string name = "STATION";
  bool pad = false;
};

// The station's name: the dock place's when the link has one, else the
// nearest station body of the loaded scene.
Dock_Title dock_title(const Ui_Frame_Input& in) {
  Dock_Title t;
  if (in.scene_loaded && in.scene && in.ship) {
    float best = 1e30f;
    const Scene_Body* nearest = nullptr;
    for (const Scene_Body& b : in.scene->bodies) {
      if (b.kind != Body_Kind::Station) continue;
      const Vec3i d = b.position - in.ship->position;
      const Vec3 m{float(d.x) / 1000.0f, float(d.y) / 1000.0f, float(d.z) / 1000.0f};
      const float dist = length(m);
      if (dist < best) {
        best = dist;
        nearest = &b;
      }
    }
    if (nearest) t.name = nearest->name;
  }
  if (in.link && !in.link->system.dock_name.empty()) {
    t.name = in.link->system.dock_name;
    t.pad = dock_at_pad(*in.link);
  }
  return t;
}

void open_column(const char* id, Ui_Sizing_Axis width, uint16_t gap) {
  ui_open_element(ui_id(id));
  Ui_Element_Decl d;
  d.layout.sizing = {width, ui_fit()};
  d.layout.child_gap = gap;
  d.layout.direction = Ui_Direction::Top_To_Bottom;
  ui_configure_element(d);
}

// The commodity id as players read it: underscores as spaces, upper case.
std::string commodity_display(std::string_view id) {
  std::string s = station_upper(id);
  for (char& c : s) {
    if (c == '_') c = ' ';
  }
  return s;
}

// The market body's two columns and the gaps of their rows.
constexpr float kMarketColumnWidth = 420;
constexpr uint16_t kMarketColumnsGap = 18;
constexpr float kContractsColumnWidth = kStationBodyWidth - kMarketColumnWidth - kMarketColumnsGap;
constexpr uint16_t kListGap = 6;


void market_column(const Ui_Frame_Input& in, Ui_Actions& act, float room) {
  open_column("DockColMarket", ui_fixed(kMarketColumnWidth), kListGap);
  if (const Market_View* view = in.link ? station_market_view(*in.link) : nullptr) {
    const Market_View& v = *view;
    const Station_Text caption = station_fit_text(
        strprintf("MARKET - buy/sell, stock, held - HOLD %lld/%lld", (long long)v.cargo_used, (long long)v.cargo_cap), 13,
        kMarketColumnWidth);
    station_text(caption.text, kStationAmber, 13);
    const Ui_Dimensions b = ui_button_size("B", true), sell = ui_button_size("S", true);
    const float width = station_text_room(kMarketColumnWidth, kListGap, b.width + sell.width, 2);
    std::vector<Station_Text> texts(v.lots.size());
    const Station_Fit fit = station_rows_fitting(
        v.lots.size(), v.lots_listed, room - caption.height, kListGap,
        [&](size_t i) {
          const Market_Lot_View& lot = v.lots[i];
          texts[i] = station_fit_text(strprintf("%s  %lld/%lld  x%lld  h%lld", commodity_display(lot.commodity).c_str(),
                                                (long long)lot.buy, (long long)lot.sell, (long long)lot.stock,
                                                (long long)lot.held),
                                      13, width);
          return std::max({texts[i].height, b.height, sell.height});
        },
        in.station_scroll.at(Station_List::Lots));
    station_list_scroll(in, Station_List::Lots, fit, act);
    station_above_line(fit.first);
    for (size_t i = fit.first; i < fit.first + fit.shown; ++i) {
      const Market_Lot_View& lot = v.lots[i];
      station_open_row(station_row_id("Lot:", lot.commodity), kListGap);
      station_text(texts[i].text, kStationWhite, 13);
      station_spacer();
      if (station_button("Buy_" + lot.commodity, "B", true)) act.buy = lot.commodity;
      if (station_button("Sell_" + lot.commodity, "S", true)) act.sell = lot.commodity;
      ui_close_element();
    }
    station_more_line(fit, v.lots.size(), v.lots_listed);
  } else if (in.station_waiting.market) {
    station_text(kStationWaiting, kStationMuted, 14);
  }
  ui_close_element();
}

void contracts_column(const Ui_Frame_Input& in, Ui_Actions& act, float room) {
  open_column("DockColContracts", ui_grow(), kListGap);
  const Link_Contracts_View* view = in.link ? station_contracts_view(*in.link) : nullptr;
  if (view && !view->contracts.empty()) {
    const Link_Contracts_View& v = *view;
    contracts_caption();
    const float caption = ui_measure_text("0", {{}, 13}).height;
    const Ui_Dimensions accept = ui_button_size("ACCEPT", true);
    const float active = ui_measure_text("ACTIVE", {{}, 13}).width;
    const size_t listed = std::max(v.contracts_listed, v.contracts.size());
    std::vector<Station_Text> texts(v.contracts.size());
    const Station_Fit fit = station_rows_fitting(
        v.contracts.size(), listed, room - caption, kListGap,
        [&](size_t i) {
          const Link_Contract& c = v.contracts[i];
          texts[i] = station_fit_text(
              strprintf("%s  %s (%s)  +%.0f%%", c.kind == "ghost" ? "GHOST" : "DIVE", c.name.c_str(), c.system.c_str(),
                        c.premium * 100.0),
              13, station_text_room(kContractsColumnWidth, kListGap, c.active ? active : accept.width, 1));
          return std::max(texts[i].height, c.active ? 0.0f : accept.height);
        },
        in.station_scroll.at(Station_List::Contracts));
    station_list_scroll(in, Station_List::Contracts, fit, act);
    station_above_line(fit.first);
    for (size_t i = fit.first; i < fit.first + fit.shown; ++i) {
      const Link_Contract& c = v.contracts[i];
      station_open_row(station_row_id("Contract:", c.facility), kListGap);
      station_text(texts[i].text, c.active ? kStationGreen : kStationWhite, 13);
      station_spacer();
      if (c.active) {
        station_text("ACTIVE", kStationGreen, 13);
      } else if (station_button("Accept_" + c.facility, "ACCEPT", true)) {
        act.contract = c.facility;
      }
      ui_close_element();
    }
    station_more_line(fit, v.contracts.size(), listed);
  }
  ui_close_element();
}

// An element without id as tall as asked: a grow height takes the free
// height of a column, so what follows it sits at the column's bottom.
void vertical_spacer(Ui_Sizing_Axis height) {
  ui_open_element();
  Ui_Element_Decl d;
  d.layout.sizing = {ui_fit(), height};
  ui_configure_element(d);
  ui_close_element();
}

void market_body(const Ui_Frame_Input& in, Ui_Actions& act, float room) {
  ui_open_element(ui_id("DockColumns"));
  Ui_Element_Decl d;
  d.layout.sizing = {ui_grow(), ui_fit()};
  d.layout.child_gap = kMarketColumnsGap;
  ui_configure_element(d);
  // (The columns are one child of the window: one gap above them.)
  market_column(in, act, room - kStationWindowGap);
  contracts_column(in, act, room - kStationWindowGap);
  ui_close_element();
}

}  // namespace

void dock_modal(const Ui_Frame_Input& in, Ui_Actions& act) {
  if (in.bay_open) {
    // The bay's panel stands at the right edge, below the status panel's
    // room: the hull it fits, at the centre of the view, stays in sight and
    // its sockets under the pointer whatever the panel lists.
    vertical_spacer(ui_fixed(kStatusPanelDockedHeight));
    station_open_row(ui_id("BayRow"), 0);
    station_spacer();
    bay_side_panel(in, act);
    ui_close_element();
    return;
  }
  const Dock_Title title = dock_title(in);

  // The window stands below the status panel's room, always at the same
  // place and as tall as the rest of the canvas: its lists show the rows
  // that fit and scroll through the rest, so no view and no row of the
  // panel moves its header or its action row, and a click aimed at a tab or an action lands on it
  // whichever view the last frame showed.
  vertical_spacer(ui_fixed(kStatusPanelDockedHeight));
  station_open_panel(ui_id("DockModal"), kStationWindowWidth, kStationWindowPadding, kStationWindowGap, ui_grow());

  ui_open_element(ui_id("DockHeader"));
  Ui_Element_Decl header;
  header.layout.sizing = {ui_grow(), ui_fit()};
  header.layout.child_gap = kHeaderGap;
  header.layout.align_y = Ui_Align_Y::Center;
  ui_configure_element(header);
  const std::string house = in.link ? in.link->system.dock_house : std::string();
  const std::string heading = title.pad ? strprintf("ON THE PAD - %s (%s)", title.name.c_str(), house.c_str())
                                        : strprintf("DOCKED - %s", title.name.c_str());
  float tabs = 0, tab_h = 0;
  for (const char* label : {"MARKET", "SHIPYARD", "FITTING"}) {
    const Ui_Dimensions d = ui_button_size(label, true);
    tabs += d.width + kHeaderGap;
    tab_h = std::max(tab_h, d.height);
    if (title.pad) break;
  }
  // The title, a spacer, then the tabs, each a gap apart.
  const Station_Text heading_text = station_fit_text(heading, 20, kStationBodyWidth - tabs - kHeaderGap);
  station_text(heading_text.text, kStationGreen, 20);
  station_spacer();
  if (station_button("TabMarket", "MARKET", true, in.dock_tab == 0 || title.pad)) act.tab = 0;
  if (!title.pad) {
    if (station_button("TabShipyard", "SHIPYARD", true, in.dock_tab == 1)) act.tab = 1;
    if (station_button("TabFitting", "FITTING", true, in.dock_tab == 2)) act.tab = 2;
  }
  ui_close_element();

  // The body's room: the window's inside less the header, the action row
  // and the gaps above the spacer and the action row. Each child the body
  // adds to the window takes a gap of it as well.
  const float room = kDockedWindowBottom - kDockedWindowTop - 2.0f * kStationWindowPadding -
                     std::max(heading_text.height, tab_h) - ui_button_size("UNDOCK", false).height -
                     2.0f * kStationWindowGap;
  if (title.pad || (in.dock_tab != 1 && in.dock_tab != 2)) {
    market_body(in, act, room);
  } else if (in.dock_tab == 1) {
    shipyard_body(in, act, room);
  } else {
    fitting_body(in, act, room);
  }

  vertical_spacer(ui_grow());
  ui_open_element(ui_id("DockActions"));
  Ui_Element_Decl actions;
  actions.layout.sizing = {ui_grow(), ui_fit()};
  actions.layout.child_gap = 8;
  ui_configure_element(actions);
  if (station_button("BtnRepair", "REPAIR", false)) act.repair = true;
  if (station_button("BtnRefuel", "REFUEL", false)) act.refuel = true;
  if (station_button("BtnUndock", "UNDOCK", false, true)) act.undock = true;
  ui_close_element();

  ui_close_element();
}
