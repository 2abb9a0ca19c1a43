#include "ui/station_tabs.h"

#include <algorithm>

#include "core/core_json_read.h"
#include "core/text_format.h"
#include "net/net_link.h"
#include "ui/station_window.h"
#include "ui/status_panel.h"

bool shipyard_view_read(std::string_view text, Shipyard_View& out) {
  return json_read_record(text, out, [](Json_Reader& f, Shipyard_View& v) {
    f.list("hulls", v.hulls, [](Json_Reader& h, Shipyard_Hull& e) {
      h.text("id", e.id);
      h.text("name", e.name);
      h.i64("price", e.price);
      h.i64("cargo_cap", e.cargo_cap);
      h.f64("max_speed", e.max_speed);
      h.f64("dive_hull", e.dive_hull);
      h.i64("slots", e.slots);
    });
    f.list("modules", v.modules, [](Json_Reader& m, Shipyard_Module& e) {
      m.text("id", e.id);
      m.text("name", e.name);
      m.i64("price", e.price);
      m.i64("cargo_bonus", e.cargo_bonus);
      m.f64("speed_mult", e.speed_mult);
      m.f64("dive_bonus", e.dive_bonus);
    });
    f.object("current", v.current, [](Json_Reader& c, Link_Loadout_View& e) {
      c.text("hull", e.hull);
      c.text("hull_name", e.hull_name);
      c.texts("modules", e.modules);
      c.i64("cargo_cap", e.cargo_cap);
      c.f64("max_speed", e.max_speed);
      c.f64("dive_hull", e.dive_hull);
      c.i64("slots", e.slots);
    });
  });
}

bool fitting_view_read(std::string_view text, Fitting_View& out) {
  return json_read_record(text, out, [](Json_Reader& f, Fitting_View& v) {
    f.text("hull_name", v.hull_name);
    f.text("model", v.model);
    f.list("slots", v.slots, [](Json_Reader& s, Fitting_Slot& e) {
      s.text("id", e.id);
      s.text("type", e.type);
      s.i64("size", e.size);
      s.text("part_id", e.part_id);
      s.text("part_name", e.part_name);
      s.f64("condition", e.condition);
      s.list("options", e.options, [](Json_Reader& o, Fitting_Option& p) {
        o.text("id", p.id);
        o.text("name", p.name);
        o.i64("size", p.size);
        o.f64("mass", p.mass);
        o.f64("power", p.power);
        o.f64("heat", p.heat);
        o.i64("price", p.price);
      });
    });
    f.object("summary", v.summary, [](Json_Reader& s, Fitting_Summary& e) {
      s.f64("mass", e.mass);
      s.f64("power_out", e.power_out);
      s.f64("power_draw", e.power_draw);
      s.f64("heat_out", e.heat_out);
      s.f64("heat_diss", e.heat_diss);
      s.i64("cargo_cap", e.cargo_cap);
      s.f64("shield", e.shield);
      s.i64("value", e.value);
      s.i64("piles", e.piles);
      s.f64("core_mwh", e.core_mwh);
      s.f64("core_burn", e.core_burn);
    });
    f.object("alloc", v.alloc, [](Json_Reader& a, Fitting_Alloc& e) {
      a.f64("drive", e.drive);
      a.f64("shield", e.shield);
      a.f64("weapon", e.weapon);
    });
    f.f64("max_speed", v.max_speed);
    f.f64("accel_fwd", v.accel_fwd);
    f.f64("accel_man", v.accel_man);
    f.texts("problems", v.problems);
    f.i64("credits", v.credits);
    f.f64("grav_rating_g", v.grav_rating_g);
    f.i64("recore_cost", v.recore_cost);
  });
}

bool fitting_core_kind(std::string_view type) {
  return type == "power" || type == "drive" || type == "cruise" || type == "life" || type == "thruster" ||
         type == "avionics";
}

double fitting_core_percent(const Fitting_Summary& s) {
  return s.core_mwh > 0 ? (1.0 - s.core_burn / s.core_mwh) * 100.0 : 100.0;
}

namespace {

uint64_t view_reads = 0;

// The last text of one view that was read, by its stamp, and its record.
template <class View>
struct View_Memo {
  uint64_t stamp = 0;  // no text has stamp 0
  bool ok = false;
  View view;
};

template <class View>
const View* memo_view(View_Memo<View>& memo, const Link_View_Text& text, bool (*read)(std::string_view, View&)) {
  if (text.empty()) return nullptr;
  if (memo.stamp != text.stamp()) {
    memo.view = View{};
    memo.ok = read(text.str(), memo.view);
    memo.stamp = text.stamp();
    ++view_reads;
  }
  return memo.ok ? &memo.view : nullptr;
}

View_Memo<Market_View> market_memo;
View_Memo<Link_Contracts_View> contracts_memo;
View_Memo<Shipyard_View> shipyard_memo;
View_Memo<Fitting_View> fitting_memo;

}  // namespace

const Market_View* station_market_view(const Link& link) {
  return memo_view(market_memo, link.told.market_view, market_view_read);
}
const Link_Contracts_View* station_contracts_view(const Link& link) {
  return memo_view(contracts_memo, link.told.contracts_view, contracts_view_read);
}
const Shipyard_View* station_shipyard_view(const Link& link) {
  return memo_view(shipyard_memo, link.told.shipyard_view, shipyard_view_read);
}
const Fitting_View* station_fitting_view(const Link& link) {
  return memo_view(fitting_memo, link.told.fitting_view, fitting_view_read);
}
uint64_t station_view_reads() { return view_reads; }

namespace {

// The room a line has in the window's tab bodies.
constexpr float kBodyWidth = kStationWindowWidth - 2 * kStationWindowPadding;
constexpr float kBayWidth = 470;
constexpr uint16_t kBayPadding = 12;

long long ll(int64_t v) { return (long long)v; }

void open_box(Ui_Id id, Ui_Sizing_Axis width, uint16_t gap, Ui_Direction dir) {
  ui_open_element(id);
  Ui_Element_Decl d;
  d.layout.sizing = {width, ui_fit()};
  d.layout.child_gap = gap;
  d.layout.direction = dir;
  ui_configure_element(d);
}

// The slot the panels show: the last of the view with the selected id. No
// selection (an empty id) selects nothing, even a slot sent without an id.
const Fitting_Slot* selected_slot(const Ui_Frame_Input& in, const Fitting_View& v) {
  if (in.selected_slot.empty()) return nullptr;
  const Fitting_Slot* found = nullptr;
  for (const Fitting_Slot& s : v.slots) {
    if (s.id == in.selected_slot) found = &s;
  }
  return found;
}

// A fitted option's text is green, else muted when it costs
// more than the player has, else white.
Ui_Colour option_colour(const Fitting_Slot& s, const Fitting_Option& o, int64_t credits) {
  if (o.id == s.part_id) return kStationGreen;
  return credits < o.price ? kStationMuted : kStationWhite;
}

// The selected slot's options, a row each: the fitted one says so, any
// other has a FIT button. The bay's rows are shorter and named apart.
void option_rows(const Fitting_Slot& sel, int64_t credits, bool bay, Ui_Actions& act) {
  for (size_t i = 0; i < std::min(sel.options.size(), kStationRowsMax); ++i) {
    const Fitting_Option& o = sel.options[i];
    const std::string pair = sel.id + "_" + o.id;
    station_open_row(ui_id((bay ? "BayOpt_" : "Opt_") + pair), 5);
    const std::string name = station_upper(o.name);
    // + 0.0 keeps a part that neither draws nor makes power from showing -0.
    station_text(bay ? strprintf("%-18s %5.0fkg %6lldcr", name.c_str(), o.mass, ll(o.price))
                     : strprintf("%-18s %5.0fkg %+3.0fMW %+3.0fh %6lldcr", name.c_str(), o.mass, -o.power + 0.0,
                                 o.heat, ll(o.price)),
                 option_colour(sel, o, credits), 12);
    station_spacer();
    if (o.id == sel.part_id) {
      station_text("FITTED", kStationGreen, 12);
    } else if (station_button((bay ? "BayFit_" : "OptFit_") + pair, "FIT", true)) {
      act.slot = sel.id;
      act.part = o.id;
    }
    ui_close_element();
  }
}

std::string module_effect(const Shipyard_Module& m) {
  if (m.cargo_bonus >= 1) return strprintf("+%lld cargo", ll(m.cargo_bonus));
  if (m.dive_bonus > 0) return strprintf("+%.0f dive hull", m.dive_bonus);
  if (m.speed_mult > 1) return strprintf("+%.0f%% speed", (m.speed_mult - 1.0) * 100.0);
  return {};
}

void shipyard_lists(const Shipyard_View& v, Ui_Actions& act) {
  const Link_Loadout_View& cur = v.current;
  station_text(strprintf("FLYING: %s - %lld cargo, %.0f m/s, %.0f dive hull, %lld/%lld slots",
                         station_upper(cur.hull_name).c_str(), ll(cur.cargo_cap), cur.max_speed, cur.dive_hull,
                         ll(int64_t(cur.modules.size())), ll(cur.slots)),
               kStationGreen, 14);
  station_text("HULLS - hold must be empty to swap", kStationAmber, 13);
  for (size_t i = 0; i < std::min(v.hulls.size(), kStationRowsMax); ++i) {
    const Shipyard_Hull& h = v.hulls[i];
    const bool flying = h.id == cur.hull;
    station_open_row(station_row_id("Hull:", h.id), 6);
    station_text(strprintf("%-8s %6lldcr  cargo %-3lld  %3.0fm/s  hull %3.0f  %lld slots", station_upper(h.name).c_str(),
                           ll(h.price), ll(h.cargo_cap), h.max_speed, h.dive_hull, ll(h.slots)),
                 flying ? kStationGreen : kStationWhite, 13);
    station_spacer();
    if (flying) {
      station_text("FLYING", kStationGreen, 13);
    } else if (station_button("Hull_" + h.id, "BUY", true)) {
      act.hull = h.id;
    }
    ui_close_element();
  }
  station_text("MODULES - fit to free slots, sell at 70%", kStationAmber, 13);
  for (size_t i = 0; i < std::min(v.modules.size(), kStationRowsMax); ++i) {
    const Shipyard_Module& m = v.modules[i];
    const int64_t owned = std::count(cur.modules.begin(), cur.modules.end(), m.id);
    station_open_row(station_row_id("Module:", m.id), 6);
    station_text(strprintf("%-11s %6lldcr  %s  x%lld", station_upper(m.name).c_str(), ll(m.price),
                           module_effect(m).c_str(), ll(owned)),
                 owned > 0 ? kStationGreen : kStationWhite, 13);
    station_spacer();
    if (station_button("ModB_" + m.id, "FIT", true)) act.module_buy = m.id;
    if (owned > 0 && station_button("ModS_" + m.id, "STRIP", true)) act.module_sell = m.id;
    ui_close_element();
  }
}

void fitting_sheet(const Ui_Frame_Input& in, Ui_Actions& act, const Fitting_View& v) {
  const Fitting_Summary& s = v.summary;
  station_group_text(strprintf("%s - %.0f kg  %.1f m/s2 fwd  %.1f rcs  %.0f m/s ceiling",
                               station_upper(v.hull_name).c_str(), s.mass, v.accel_fwd, v.accel_man, v.max_speed),
                     kStationGreen, 14, kBodyWidth);
  const bool within = s.power_draw <= s.power_out && s.heat_out <= s.heat_diss;
  station_group_text(
      strprintf("POWER %.0f/%.0f MW   HEAT %.0f/%.0f   CARGO %lld   SHIELD %.0f   VALUE %lld cr   CREDITS %lld cr",
                s.power_draw, s.power_out, s.heat_out, s.heat_diss, ll(s.cargo_cap), s.shield, ll(s.value),
                ll(v.credits)),
      within ? kStationMuted : kStationRed, 13, kBodyWidth);
  if (s.piles > 0) {
    const double core = fitting_core_percent(s);
    const std::string suffix = v.recore_cost >= 1 ? strprintf("   RECORE %lld cr", ll(v.recore_cost)) : std::string();
    station_group_text(strprintf("PILES %lld   GRIPS RATED %.2f g   CORE %.0f%%%s", ll(s.piles), v.grav_rating_g, core,
                                 suffix.c_str()),
                       core < 10 ? kStationRed : kStationMuted, 13, kBodyWidth);
    if (v.recore_cost > 0 && station_button("Recore", strprintf("RECORE - %lld cr", ll(v.recore_cost)), true)) {
      act.recore = true;
    }
  }
  for (size_t i = 0; i < std::min(v.problems.size(), kStationRowsMax); ++i) {
    station_text(strprintf("! %s", v.problems[i].c_str()), kStationRed, 13);
  }

  const Fitting_Alloc& a = v.alloc;
  const double total = std::max(a.drive + a.shield + a.weapon, 0.001);
  station_open_row(ui_id("AllocRow"), 6);
  station_text(strprintf("POWER  DRIVE %2.0f%%  SHIELD %2.0f%%  WEAPON %2.0f%%", a.drive / total * 100.0,
                         a.shield / total * 100.0, a.weapon / total * 100.0),
               kStationAmber, 13);
  station_spacer();
  if (station_button("AllocD", "+DRIVE", true)) act.alloc = {a.drive + 1, a.shield, a.weapon};
  if (station_button("AllocS", "+SHIELD", true)) act.alloc = {a.drive, a.shield + 1, a.weapon};
  if (station_button("AllocW", "+WEAPON", true)) act.alloc = {a.drive, a.shield, a.weapon + 1};
  if (station_button("AllocR", "EVEN", true)) act.alloc = {1, 1, 1};
  if (station_button("BayOpen", in.bay_open ? "CLOSE BAY" : "3D BAY", true, in.bay_open,
                     in.bay_open ? Ui_Cue::Back : Ui_Cue::Click)) {
    act.bay = true;
  }
  ui_close_element();

  ui_open_element(ui_id("FitCols"));
  Ui_Element_Decl cols;
  cols.layout.sizing = {ui_grow(), ui_fit()};
  cols.layout.child_gap = 14;
  ui_configure_element(cols);
  open_box(ui_id("FitSlotCols"), ui_percent(0.56f), 10, Ui_Direction::Left_To_Right);
  fitting_slot_list(in, act, v, "FitCore", "CORE", true);
  fitting_slot_list(in, act, v, "FitMods", "MODULES", false);
  ui_close_element();

  open_box(ui_id("FitOptions"), ui_grow(), 1, Ui_Direction::Top_To_Bottom);
  if (const Fitting_Slot* sel = selected_slot(in, v)) {
    station_text(strprintf("FITS %s SLOT (size %lld)", station_upper(sel->type).c_str(), ll(sel->size)), kStationAmber,
                 13);
    if (!sel->part_name.empty() &&
        station_button("SlotRm_" + sel->id,
                       strprintf("STRIP %s (refund 70%%)", station_upper(sel->part_name).c_str()), true)) {
      act.strip = sel->id;
    }
    option_rows(*sel, v.credits, false, act);
  } else {
    station_text("PICK A SLOT", kStationAmber, 13);
    station_text("choose a socket to see what fits it", kStationMuted, 12);
  }
  ui_close_element();
  ui_close_element();
}

void bay_sheet(const Ui_Frame_Input& in, Ui_Actions& act, const Fitting_View& v) {
  const Fitting_Summary& s = v.summary;
  station_text(strprintf("FITTING BAY - %s", station_upper(v.hull_name).c_str()), kStationGreen, 18);
  station_group_text(strprintf("%.0f kg  %.1f m/s2  %.0f m/s  PWR %.0f/%.0f  HEAT %.0f/%.0f  GRIPS %.2f g", s.mass,
                               v.accel_fwd, v.max_speed, s.power_draw, s.power_out, s.heat_out, s.heat_diss,
                               v.grav_rating_g),
                     kStationMuted, 13, kBayWidth - 2 * kBayPadding);
  station_text("drag to turn the ship - click a socket - wheel zooms", kStationMuted, 12);
  if (const Fitting_Slot* sel = selected_slot(in, v)) {
    const std::string part = sel->part_name.empty() ? std::string("empty") : station_upper(sel->part_name);
    station_text(strprintf("%s SLOT (size %lld) - %s", station_upper(sel->type).c_str(), ll(sel->size), part.c_str()),
                 kStationAmber, 13);
    if (!sel->part_name.empty() && station_button("BayRm_" + sel->id, "STRIP (refund 70%)", true)) {
      act.strip = sel->id;
    }
    option_rows(*sel, v.credits, true, act);
  } else {
    station_text("PICK A SOCKET ON THE HULL", kStationAmber, 13);
  }
  if (station_button("BayClose", "CLOSE BAY", true, false, Ui_Cue::Back)) act.bay = true;
}

}  // namespace

void fitting_slot_list(const Ui_Frame_Input& in, Ui_Actions& act, const Fitting_View& view, std::string_view id,
                       std::string_view title, bool core) {
  open_box(ui_id(id), ui_percent(core ? 0.4f : 0.6f), 1, Ui_Direction::Top_To_Bottom);
  station_text(title, kStationAmber, 13);
  size_t shown = 0;
  for (const Fitting_Slot& s : view.slots) {
    if (fitting_core_kind(s.type) != core) continue;
    if (shown++ == kStationRowsMax) break;
    const bool selected = !in.selected_slot.empty() && s.id == in.selected_slot;
    const bool empty = s.part_name.empty();
    station_open_row(ui_id("Slot_" + s.id), 4);
    station_text(strprintf("%-9s s%lld %s", station_upper(s.type).c_str(), ll(s.size),
                           empty ? "- empty -" : s.part_name.c_str()),
                 empty ? kStationMuted : (selected ? kStationAmber : kStationWhite), 12);
    station_spacer();
    if (!empty && s.condition < 0.999) {
      station_text(strprintf("%.0f%%", s.condition * 100.0), s.condition < 0.4 ? kStationRed : kStationMuted, 12);
    }
    if (station_button("SlotSel_" + s.id, selected ? ">" : "-", true)) act.slot = s.id;
    ui_close_element();
  }
  ui_close_element();
}

void shipyard_body(const Ui_Frame_Input& in, Ui_Actions& act) {
  if (!in.link || in.link->told.shipyard_view.empty()) {
    station_text("SHIPYARD OFFLINE", kStationMuted, 14);
    return;
  }
  if (const Shipyard_View* v = station_shipyard_view(*in.link)) shipyard_lists(*v, act);
}

void fitting_body(const Ui_Frame_Input& in, Ui_Actions& act) {
  if (!in.link || in.link->told.fitting_view.empty()) {
    station_text("FITTING OFFLINE - dock to refit", kStationMuted, 14);
    return;
  }
  const Fitting_View* v = station_fitting_view(*in.link);
  if (!v) {
    station_text("FITTING SHEET UNREADABLE", kStationRed, 14);
    return;
  }
  fitting_sheet(in, act, *v);
}

void bay_side_panel(const Ui_Frame_Input& in, Ui_Actions& act) {
  station_open_panel(ui_id("BayPanel"), kBayWidth, kBayPadding, 3);
  if (const Fitting_View* v = in.link ? station_fitting_view(*in.link) : nullptr) {
    bay_sheet(in, act, *v);
  } else {
    station_text("FITTING BAY - no sheet", kStationMuted, 14);
    if (station_button("BayClose0", "CLOSE BAY", true, false, Ui_Cue::Back)) act.bay = true;
  }
  ui_close_element();
}
