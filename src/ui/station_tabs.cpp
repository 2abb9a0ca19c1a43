/*
 * Reads the station's JSON views and lays out the shipyard tab, the fitting tab and the bay's side
 * panel from them. A view is parsed once per text stamp and kept in a file-wide memo, from which
 * the bodies take a pointer each frame. The layout code then passes a shrinking height, room, from
 * line to line, so texts and buttons are measured before the lists are fitted to what is left.
 * Clicks change nothing here: they are written into Ui_Actions as requests. The measured widths
 * and heights must match what is laid out, or rows would run past their place.
 */
#include "ui/station_tabs.h"

#include <algorithm>
#include <optional>

#include "core/core_json_read.h"
#include "core/text_format.h"
#include "net/net_link.h"
#include "ui/station_window.h"
#include "ui/status_panel.h"
#include "ui/ui_widgets.h"

// Fills the record key by key. The counts kept in hulls_listed and modules_listed are later held
// against the sizes of the vectors, which tells the lists how many entries were not read.
bool shipyard_view_read(std::string_view text, Shipyard_View& out) {
  return json_read_keys(text, out, [](Json_Reader& f, Shipyard_View& v) {
    v.hulls_listed = f.list("hulls", v.hulls, [](Json_Reader& h, Shipyard_Hull& e) {
      h.text("id", e.id);
      h.text("name", e.name);
      h.i64("price", e.price);
      h.i64("cargo_cap", e.cargo_cap);
      h.f64("max_speed", e.max_speed);
      h.f64("dive_hull", e.dive_hull);
      h.i64("slots", e.slots);
    }, kStationListMax);
    v.modules_listed = f.list("modules", v.modules, [](Json_Reader& m, Shipyard_Module& e) {
      m.text("id", e.id);
      m.text("name", e.name);
      m.i64("price", e.price);
      m.i64("cargo_bonus", e.cargo_bonus);
      m.f64("speed_mult", e.speed_mult);
      m.f64("dive_bonus", e.dive_bonus);
    }, kStationListMax);
    // The whole view is passed as the target, not just its current member, because the count of
    // fitted modules is stored beside current and not inside it.
    f.object("current", v, [](Json_Reader& c, Shipyard_View& y) {
      Link_Loadout_View& e = y.current;
      c.text("hull", e.hull);
      c.text("hull_name", e.hull_name);
      y.current_modules_listed = c.texts("modules", e.modules, kStationListMax);
      c.i64("cargo_cap", e.cargo_cap);
      c.f64("max_speed", e.max_speed);
      c.f64("dive_hull", e.dive_hull);
      c.i64("slots", e.slots);
    });
  });
}

bool fitting_view_read(std::string_view text, Fitting_View& out) {
  return json_read_keys(text, out, [](Json_Reader& f, Fitting_View& v) {
    f.text("hull_name", v.hull_name);
    f.text("model", v.model);
    v.slots_listed = f.list("slots", v.slots, [](Json_Reader& s, Fitting_Slot& e) {
      s.text("id", e.id);
      s.text("type", e.type);
      s.i64("size", e.size);
      s.text("part_id", e.part_id);
      s.text("part_name", e.part_name);
      s.f64("condition", e.condition);
      // Options are nested in their slot and have a limit of their own, so each slot keeps its own
      // count for the unread line in option_rows.
      e.options_listed = s.list("options", e.options, [](Json_Reader& o, Fitting_Option& p) {
        o.text("id", p.id);
        o.text("name", p.name);
        o.i64("size", p.size);
        o.f64("mass", p.mass);
        o.f64("power", p.power);
        o.f64("heat", p.heat);
        o.i64("price", p.price);
      }, kSlotOptionsMax);
    }, kStationListMax);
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
    v.problems_listed = f.texts("problems", v.problems, kStationListMax);
    f.i64("credits", v.credits);
    f.f64("grav_rating_g", v.grav_rating_g);
    f.i64("recore_cost", v.recore_cost);
  });
}

// Decides which of the two slot columns takes a slot. A type not named here, an unknown or empty
// one included, goes to the MODULES column, so no slot is lost from view.
bool fitting_core_kind(std::string_view type) {
  return type == "power" || type == "drive" || type == "cruise" || type == "life" || type == "thruster" ||
         type == "avionics";
}

double fitting_core_percent(const Fitting_Summary& s) {
  // With a capacity of 200 and a burn of 150 this gives 25. A capacity of 0 gives 100 and avoids
  // the division.
  return s.core_mwh > 0 ? (1.0 - s.core_burn / s.core_mwh) * 100.0 : 100.0;
}

namespace {

// Counts the parses of all four memos together, failed ones too; a frame that finds its text
// unchanged does not raise it.
uint64_t view_reads = 0;

// The last text of one view that was read, by its stamp, and its record.
template <class View>
struct View_Memo {
  uint64_t stamp = 0;  // no text has stamp 0
  // Remembers a failed read, so that a text that cannot be read is not parsed again every frame.
  bool ok = false;
  View view;
};

// Returns the record of the given text, parsing only when its stamp differs from the one
// remembered. Null means either that there is no text or that it could not be read; callers that
// need to tell these apart test the text for emptiness first.
template <class View>
const View* memo_view(View_Memo<View>& memo, const Link_View_Text& text, bool (*read)(std::string_view, View&)) {
  if (text.empty()) return nullptr;
  if (memo.stamp != text.stamp()) {
    // The record is cleared before reading, so entries or fields missing from the new text cannot
    // keep values from the old one.
    memo.view = View{};
    memo.ok = read(text.str(), memo.view);
    // Stored whether or not the read succeeded; ok carries the outcome for later calls with the
    // same stamp.
    memo.stamp = text.stamp();
    ++view_reads;
  }
  return memo.ok ? &memo.view : nullptr;
}

// One memo per view, shared by every caller and not kept per link. A pointer handed out points
// into the memo, so its contents are replaced when a text with another stamp is read; take it anew
// each frame.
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

constexpr float kBodyWidth = kStationBodyWidth;
constexpr float kBayWidth = 470;
constexpr uint16_t kBayPadding = 12;
constexpr uint16_t kBayGap = 3;
// 470 less 12 on either side leaves 446 for the texts of the bay panel.
constexpr float kBayInner = kBayWidth - 2 * kBayPadding;
// The fitting tab's columns: the slot columns take 56% of the row and
// share it 40 : 60 (percents of the room less the gaps), the options the
// rest.
constexpr uint16_t kFitColsGap = 14;
constexpr uint16_t kFitSlotColsGap = 10;
// Texts are wrapped to these widths before the layout runs, so the 0.56 here must stay equal to
// the percentage given to FitSlotCols in fitting_sheet.
constexpr float kFitSlotColsWidth = 0.56f * (kBodyWidth - kFitColsGap);
constexpr float kFitOptionsWidth = kBodyWidth - kFitColsGap - kFitSlotColsWidth;
constexpr uint16_t kFitColumnGap = 1;
constexpr uint16_t kSlotRowGap = 4;
constexpr uint16_t kOptionRowGap = 5;
constexpr uint16_t kShipyardRowGap = 6;

// The %lld format needs exactly long long, while int64_t is plain long on some platforms.
long long ll(int64_t v) { return (long long)v; }

float line_height(uint16_t size) { return ui_measure_text("0", {{}, size}).height; }
float text_width(std::string_view text, uint16_t size) { return ui_measure_text(text, {{}, size}).width; }


// Opens an element as tall as its contents and leaves it open; the caller adds the children and
// must call ui_close_element.
void open_box(Ui_Id id, Ui_Sizing_Axis width, uint16_t gap, Ui_Direction dir) {
  ui_open_element(id);
  Ui_Element_Decl d;
  d.layout.sizing = {width, ui_fit()};
  d.layout.child_gap = gap;
  d.layout.direction = dir;
  ui_configure_element(d);
}

// A list's rows and lines in an element of their own, under the pointer
// as one, `gap` apart as the window's children are, `height` tall (the
// rows of `fit` in `room`: station_list_box_height); only for a list with
// entries, so an empty list adds no gap to the window.
bool open_list_box(Ui_Id id, size_t listed, uint16_t gap, const Station_Fit& fit, float room) {
  // On false nothing has been opened, so callers close the element only on true. They must also
  // count no height for the box in that case.
  if (listed == 0) return false;
  ui_open_element(id);
  Ui_Element_Decl d;
  d.layout.sizing = {ui_grow(), ui_fixed(station_list_box_height(fit, room, float(gap)))};
  d.layout.child_gap = gap;
  d.layout.direction = Ui_Direction::Top_To_Bottom;
  ui_configure_element(d);
  return true;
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
  // Tested before the price, so the fitted part stays green even when the player could not afford
  // it again.
  if (o.id == s.part_id) return kStationGreen;
  return credits < o.price ? kStationMuted : kStationWhite;
}

// The selected slot's options, a row each, as many as fit `room` from
// where the list stands: the fitted one says so, any other has a FIT
// button. The bay's rows are shorter and named apart, and its list stands
// on its own.
void option_rows(const Ui_Frame_Input& in, const Fitting_Slot& sel, int64_t credits, bool bay, float width, float room,
                 Ui_Actions& act) {
  // Button and label are measured first because the width left for a row's text depends on which
  // of the two stands beside it.
  const Ui_Dimensions fit = ui_button_size("FIT", true);
  const float fitted = text_width("FITTED", 12);
  // The larger number is taken so that a reported count below the rows actually read cannot hide
  // any of them.
  const size_t listed = std::max(sel.options_listed, sel.options.size());
  const Station_List list = bay ? Station_List::Bay_Options : Station_List::Options;
  if (bay) room = station_list_room(room, kBayGap);  // its own box (below)
  // Filled by the height callback below. station_rows_fitting asks the height of every row it
  // shows, so the texts of the shown rows are ready when they are drawn; other entries may stay
  // empty.
  std::vector<Station_Text> texts(sel.options.size());
  const Station_Fit shown = station_rows_fitting(
      sel.options.size(), listed, room, bay ? kBayGap : kFitColumnGap,
      [&](size_t i) {
        // The sign of power is turned for display: a stored 5 appears as -5MW and a stored -12 as
        // +12MW. The bay's shorter row leaves power and heat out.
        const Fitting_Option& o = sel.options[i];
        const bool is_fitted = o.id == sel.part_id;
        const std::string name = station_upper(o.name);
        // + 0.0 keeps a part that neither draws nor makes power from showing -0.
        texts[i] = station_fit_text(
            bay ? strprintf("%-18s %5.0fkg %6lldcr", name.c_str(), o.mass, ll(o.price))
                : strprintf("%-18s %5.0fkg %+3.0fMW %+3.0fh %6lldcr", name.c_str(), o.mass, -o.power + 0.0, o.heat,
                            ll(o.price)),
            12, station_text_room(width, kOptionRowGap, is_fitted ? fitted : fit.width, 1));
        // A row is as tall as the larger of its wrapped text and its button; the fitted row has no
        // button to count.
        return std::max(texts[i].height, is_fitted ? 0.0f : fit.height);
      },
      in.station_scroll.at(list));
  // (Judged over the panel or the column, not the list's own box.)
  station_list_scroll(in, list, shown, act);
  // In the bay CLOSE BAY follows the list: a scrolling list keeps its whole
  // room, so the button stays put as it scrolls.
  const bool boxed = bay && open_list_box(ui_id("BayOptions"), listed, kBayGap, shown, room);
  station_above_line(shown.first);
  for (size_t i = shown.first; i < shown.first + shown.shown; ++i) {
    const Fitting_Option& o = sel.options[i];
    // The same option may be offered by several slots, so ids join slot and option. The prefix
    // differs between tab and bay, which keeps the two sets of rows apart.
    const std::string pair = sel.id + "_" + o.id;
    station_open_row(ui_id((bay ? "BayOpt_" : "Opt_") + pair), kOptionRowGap);
    station_text(texts[i].text, option_colour(sel, o, credits), 12);
    station_spacer();
    if (o.id == sel.part_id) {
      station_text("FITTED", kStationGreen, 12);
    } else if (station_button((bay ? "BayFit_" : "OptFit_") + pair, "FIT", true)) {
      // Slot and part are filled together here, whereas the select button in fitting_slot_list
      // fills the slot alone.
      act.slot = sel.id;
      act.part = o.id;
    }
    ui_close_element();
  }
  station_more_line(shown, sel.options.size(), listed);
  if (boxed) ui_close_element();
}

// Names one effect only, the first that applies in the order cargo, dive hull, speed. A multiplier
// of 1.15 gives "+15% speed"; a module with none of the three gives an empty text.
std::string module_effect(const Shipyard_Module& m) {
  if (m.cargo_bonus >= 1) return strprintf("+%lld cargo", ll(m.cargo_bonus));
  if (m.dive_bonus > 0) return strprintf("+%.0f dive hull", m.dive_bonus);
  if (m.speed_mult > 1) return strprintf("+%.0f%% speed", (m.speed_mult - 1.0) * 100.0);
  return {};
}

// A shipyard row's text and the height of its row.
struct Yard_Row {
  Station_Text text;
  float height = 0;
};

// Wraps the hull's line to the room left by what ends its row: the word FLYING for the current
// hull, the BUY button for any other.
Yard_Row hull_row(const Shipyard_Hull& h, const Link_Loadout_View& cur) {
  const bool flying = h.id == cur.hull;
  const Ui_Dimensions buy = ui_button_size("BUY", true);
  Yard_Row r;
  r.text = station_fit_text(strprintf("%-8s %6lldcr  cargo %-3lld  %3.0fm/s  hull %3.0f  %lld slots",
                                      station_upper(h.name).c_str(), ll(h.price), ll(h.cargo_cap), h.max_speed,
                                      h.dive_hull, ll(h.slots)),
                            13, station_text_room(kBodyWidth, kShipyardRowGap, flying ? text_width("FLYING", 13) : buy.width, 1));
  r.height = std::max(r.text.height, flying ? 0.0f : buy.height);
  return r;
}

// An owned module's row also has a STRIP button, so its text gets less width than that of a module
// the ship does not carry.
Yard_Row module_row(const Shipyard_Module& m, int64_t owned) {
  const Ui_Dimensions fit = ui_button_size("FIT", true), strip = ui_button_size("STRIP", true);
  Yard_Row r;
  r.text = station_fit_text(strprintf("%-11s %6lldcr  %s  x%lld", station_upper(m.name).c_str(), ll(m.price),
                                      module_effect(m).c_str(), ll(owned)),
                            13,
                            owned > 0 ? station_text_room(kBodyWidth, kShipyardRowGap, fit.width + strip.width, 2)
                                      : station_text_room(kBodyWidth, kShipyardRowGap, fit.width, 1));
  r.height = std::max(r.text.height, fit.height);
  return r;
}

// Lays out the two shipyard lists in one height. The modules are fitted first to learn what they
// need, the hulls then get their share and are drawn, and the modules are fitted again to what the
// hulls really took. The order matters because the second fit decides which module rows are shown.
void shipyard_lists(const Ui_Frame_Input& in, const Shipyard_View& v, Ui_Actions& act, float room) {
  const Link_Loadout_View& cur = v.current;
  const Station_Text flying = station_fit_text(
      strprintf("FLYING: %s - %lld cargo, %.0f m/s, %.0f dive hull, %lld/%lld slots", station_upper(cur.hull_name).c_str(),
                ll(cur.cargo_cap), cur.max_speed, cur.dive_hull,
                ll(int64_t(std::max(v.current_modules_listed, cur.modules.size()))), ll(cur.slots)),
      14, kBodyWidth);
  station_text(flying.text, kStationGreen, 14);
  station_text("HULLS - hold must be empty to swap", kStationAmber, 13);
  // Every line is a child of the window, a gap below the last. The two
  // lists share what the lines above them leave: each has half of it, and
  // what one does not need the other may take.
  const float gap = kStationWindowGap;
  // Takes off the flying line, which may wrap and so is measured, and the two headings of size 13,
  // with a gap for each of the three.
  room -= 3 * gap + flying.height + 2 * line_height(13);
  // The same id may stand several times in the fitted list, once for each copy carried; three
  // entries show as x3.
  const auto owned_of = [&cur](const Shipyard_Module& m) {
    return int64_t(std::count(cur.modules.begin(), cur.modules.end(), m.id));
  };
  const size_t hulls_listed = std::max(v.hulls_listed, v.hulls.size());
  const size_t modules_listed = std::max(v.modules_listed, v.modules.size());
  // Both fits of the modules ask for row heights, so each row is built at its first request and
  // kept. The hulls are fitted once and need no such check.
  std::vector<std::optional<Yard_Row>> modules(v.modules.size());
  const auto module_height = [&](size_t i) {
    if (!modules[i]) modules[i] = module_row(v.modules[i], owned_of(v.modules[i]));
    return modules[i]->height;
  };
  const size_t modules_at = in.station_scroll.at(Station_List::Modules);
  // A trial fit in the whole room; only its used height matters, as the claim of the modules
  // against the hulls.
  const Station_Fit modules_need =
      station_rows_fitting(v.modules.size(), modules_listed, room, gap, module_height, modules_at);
  std::vector<Yard_Row> hulls(v.hulls.size());
  // With a room of 600 and modules needing 200, the hulls may use 400; with modules needing 500
  // they still get their half, 300. Both are figures before the cut to a whole pixel.
  const float hulls_room = station_list_room(std::max(room / 2, room - modules_need.used), gap);
  const Station_Fit hulls_fit = station_rows_fitting(
      v.hulls.size(), hulls_listed, hulls_room, gap,
      [&](size_t i) {
        hulls[i] = hull_row(v.hulls[i], cur);
        return hulls[i].height;
      },
      in.station_scroll.at(Station_List::Hulls));
  // (A scrolling list keeps all its room: MODULES stays put as it scrolls.)
  const float hulls_taken = hulls_listed > 0 ? station_list_box_height(hulls_fit, hulls_room, gap) + gap : 0.0f;
  if (open_list_box(ui_id("YardHulls"), hulls_listed, kStationWindowGap, hulls_fit, hulls_room)) {
    station_list_scroll(in, Station_List::Hulls, hulls_fit, act);
    station_above_line(hulls_fit.first);
    for (size_t i = hulls_fit.first; i < hulls_fit.first + hulls_fit.shown; ++i) {
      const Shipyard_Hull& h = v.hulls[i];
      const bool flying_it = h.id == cur.hull;
      station_open_row(station_row_id("Hull:", h.id), kShipyardRowGap);
      station_text(hulls[i].text.text, flying_it ? kStationGreen : kStationWhite, 13);
      station_spacer();
      if (flying_it) {
        station_text("FLYING", kStationGreen, 13);
      } else if (station_button("Hull_" + h.id, "BUY", true)) {
        act.hull = h.id;
      }
      ui_close_element();
    }
    station_more_line(hulls_fit, v.hulls.size(), hulls_listed);
    ui_close_element();
  }
  station_text("MODULES - fit to free slots, sell at 70%", kStationAmber, 13);
  // Whatever the hulls did not use passes to the modules: if the hulls take 150 of 600, the
  // modules are fitted in 450 before the pixel cut.
  const float modules_room = station_list_room(room - hulls_taken, gap);
  const Station_Fit modules_fit =
      station_rows_fitting(v.modules.size(), modules_listed, modules_room, gap, module_height, modules_at);
  if (open_list_box(ui_id("YardModules"), modules_listed, kStationWindowGap, modules_fit, modules_room)) {
    station_list_scroll(in, Station_List::Modules, modules_fit, act);
    station_above_line(modules_fit.first);
    for (size_t i = modules_fit.first; i < modules_fit.first + modules_fit.shown; ++i) {
      const Shipyard_Module& m = v.modules[i];
      const int64_t owned = owned_of(m);
      station_open_row(station_row_id("Module:", m.id), kShipyardRowGap);
      // The second fit asked for the height of each row it shows, so the optional holds a value
      // here.
      station_text(modules[i]->text.text, owned > 0 ? kStationGreen : kStationWhite, 13);
      station_spacer();
      if (station_button("ModB_" + m.id, "FIT", true)) act.module_buy = m.id;
      if (owned > 0 && station_button("ModS_" + m.id, "STRIP", true)) act.module_sell = m.id;
      ui_close_element();
    }
    station_more_line(modules_fit, v.modules.size(), modules_listed);
    ui_close_element();
  }
}

// The options column of the fitting tab, cut to `room`.
void fit_options(const Ui_Frame_Input& in, Ui_Actions& act, const Fitting_View& v, float room) {
  open_box(ui_id("FitOptions"), ui_grow(), kFitColumnGap, Ui_Direction::Top_To_Bottom);
  if (const Fitting_Slot* sel = selected_slot(in, v)) {
    const Station_Text caption = station_fit_text(
        strprintf("FITS %s SLOT (size %lld)", station_upper(sel->type).c_str(), ll(sel->size)), 13, kFitOptionsWidth);
    station_text(caption.text, kStationAmber, 13);
    room -= caption.height;
    if (!sel->part_name.empty()) {
      // The width of a button with an empty label is its padding alone; taking it off lets a long
      // part name wrap inside the button without widening the column.
      const float pad = ui_button_size("", true).width;
      const Station_Text label = station_fit_text(
          strprintf("STRIP %s (refund 70%%)", station_upper(sel->part_name).c_str()), 13, kFitOptionsWidth - pad);
      if (station_button("SlotRm_" + sel->id, label.text, true)) act.strip = sel->id;
      room -= kFitColumnGap + ui_button_size(label.text, true).height;
    }
    option_rows(in, *sel, v.credits, false, kFitOptionsWidth, room, act);
  } else {
    station_text("PICK A SLOT", kStationAmber, 13);
    station_text("choose a socket to see what fits it", kStationMuted, 12);
  }
  ui_close_element();
}

// Works from top to bottom with a falling room. The summary lines are drawn as they are measured,
// but the power row is measured before the problems and drawn after them, since the problems'
// share depends on its height.
void fitting_sheet(const Ui_Frame_Input& in, Ui_Actions& act, const Fitting_View& v, float room) {
  const Fitting_Summary& s = v.summary;
  const float gap = kStationWindowGap;
  // station_group_text both draws the line and gives the height it took, so each call must stand
  // where its line belongs.
  room -= gap + station_group_text(strprintf("%s - %.0f kg  %.1f m/s2 fwd  %.1f rcs  %.0f m/s ceiling",
                                             station_upper(v.hull_name).c_str(), s.mass, v.accel_fwd, v.accel_man,
                                             v.max_speed),
                                   kStationGreen, 14, kBodyWidth);
  // Power and heat must both be within their limits, equality allowed; exceeding either turns the
  // whole line red.
  const bool within = s.power_draw <= s.power_out && s.heat_out <= s.heat_diss;
  room -= gap + station_group_text(
                    strprintf("POWER %.0f/%.0f MW   HEAT %.0f/%.0f   CARGO %lld   SHIELD %.0f   VALUE %lld cr   CREDITS "
                              "%lld cr",
                              s.power_draw, s.power_out, s.heat_out, s.heat_diss, ll(s.cargo_cap), s.shield,
                              ll(s.value), ll(v.credits)),
                    within ? kStationMuted : kStationRed, 13, kBodyWidth);
  // A ship without piles gets neither this line nor the recore button, and nothing is taken off
  // room for them.
  if (s.piles > 0) {
    const double core = fitting_core_percent(s);
    const std::string suffix = v.recore_cost >= 1 ? strprintf("   RECORE %lld cr", ll(v.recore_cost)) : std::string();
    room -= gap + station_group_text(strprintf("PILES %lld   GRIPS RATED %.2f g   CORE %.0f%%%s", ll(s.piles),
                                               v.grav_rating_g, core, suffix.c_str()),
                                     core < 10 ? kStationRed : kStationMuted, 13, kBodyWidth);
    if (v.recore_cost > 0) {
      const std::string label = strprintf("RECORE - %lld cr", ll(v.recore_cost));
      if (station_button("Recore", label, true)) act.recore = true;
      // Taken off only when the button is drawn, so that a cost of 0 leaves the height to the
      // lists below.
      room -= gap + ui_button_size(label, true).height;
    }
  }

  const Fitting_Alloc& a = v.alloc;
  // The three values are weights, shown as parts of their sum: 1, 1 and 2 give 25, 25 and 50
  // percent. The floor of 0.001 makes three zeros show as 0% instead of dividing by zero.
  const double total = std::max(a.drive + a.shield + a.weapon, 0.001);
  const char* bay_label = in.bay_open ? "CLOSE BAY" : "3D BAY";
  float buttons = 0, buttons_h = 0;
  // The five widths are summed and the tallest button noted, with the bay label that is really
  // shown, since its two wordings differ in width.
  for (const char* label : {"+DRIVE", "+SHIELD", "+WEAPON", "EVEN", bay_label}) {
    buttons += ui_button_size(label, true).width;
    buttons_h = std::max(buttons_h, ui_button_size(label, true).height);
  }
  const Station_Text shares =
      station_fit_text(strprintf("POWER  DRIVE %2.0f%%  SHIELD %2.0f%%  WEAPON %2.0f%%", a.drive / total * 100.0,
                                 a.shield / total * 100.0, a.weapon / total * 100.0),
                       13, station_text_room(kBodyWidth, 6, buttons, 5));
  const float alloc_h = std::max(shares.height, buttons_h);
  // The problems may take a quarter of what is left; the slots and options
  // below them the rest.
  const float after_alloc = room - gap - alloc_h - gap;
  const size_t problems_listed = std::max(v.problems_listed, v.problems.size());
  std::vector<Station_Text> problems(v.problems.size());
  // With 400 left the problems may take 100 before the cut to a whole pixel; more of them scroll
  // inside that box.
  const float problems_room = station_list_room(after_alloc / 4, gap);
  const Station_Fit problems_fit = station_rows_fitting(
      v.problems.size(), problems_listed, problems_room, gap,
      [&](size_t i) {
        problems[i] = station_fit_text(strprintf("! %s", v.problems[i].c_str()), 13, kBodyWidth);
        return problems[i].height;
      },
      in.station_scroll.at(Station_List::Problems));
  const float problems_taken =
      problems_listed > 0 ? station_list_box_height(problems_fit, problems_room, gap) + gap : 0.0f;
  if (open_list_box(ui_id("FitProblems"), problems_listed, kStationWindowGap, problems_fit, problems_room)) {
    station_list_scroll(in, Station_List::Problems, problems_fit, act);
    station_above_line(problems_fit.first);
    for (size_t i = problems_fit.first; i < problems_fit.first + problems_fit.shown; ++i)
      station_text(problems[i].text, kStationRed, 13);
    station_more_line(problems_fit, v.problems.size(), problems_listed);
    ui_close_element();
  }
  // A short or empty list of problems gives its unused share to the columns. Both slot columns and
  // the options get this same height, as they stand side by side.
  const float columns_room = after_alloc - problems_taken;

  station_open_row(ui_id("AllocRow"), 6);
  station_text(shares.text, kStationAmber, 13);
  station_spacer();
  // A click asks for a full set of weights with one raised by 1, not for a percentage. From 1, 1,
  // 1 the drive button asks for 2, 1, 1, which shows as 50, 25 and 25 percent.
  if (station_button("AllocD", "+DRIVE", true)) act.alloc = {a.drive + 1, a.shield, a.weapon};
  if (station_button("AllocS", "+SHIELD", true)) act.alloc = {a.drive, a.shield + 1, a.weapon};
  if (station_button("AllocW", "+WEAPON", true)) act.alloc = {a.drive, a.shield, a.weapon + 1};
  if (station_button("AllocR", "EVEN", true)) act.alloc = {1, 1, 1};
  // Opening and closing set the same flag; only the label, the cue and the highlight follow the
  // present state.
  if (station_button("BayOpen", bay_label, true, in.bay_open, in.bay_open ? Ui_Cue::Back : Ui_Cue::Click)) {
    act.bay = true;
  }
  ui_close_element();

  ui_open_element(ui_id("FitCols"));
  Ui_Element_Decl cols;
  cols.layout.sizing = {ui_grow(), ui_fit()};
  cols.layout.child_gap = kFitColsGap;
  ui_configure_element(cols);
  open_box(ui_id("FitSlotCols"), ui_percent(0.56f), kFitSlotColsGap, Ui_Direction::Left_To_Right);
  fitting_slot_list(in, act, v, "FitCore", "CORE", true, columns_room);
  fitting_slot_list(in, act, v, "FitMods", "MODULES", false, columns_room);
  ui_close_element();
  // Must come after FitSlotCols is closed, so that the options become the second column and not a
  // third slot column.
  fit_options(in, act, v, columns_room);
  ui_close_element();
}

// Over the bay's panel the wheel scrolls the options (off it, it zooms),
// and so do the list keys that reach the lists.
std::string bay_scroll_hint(std::string_view list_keys) {
  std::string hint = "options scroll: wheel over this panel";
  if (!list_keys.empty()) hint += ", " + std::string(list_keys);
  return hint;
}

// Fills the open bay panel with the ship's figures, two lines of hints, the selected slot with its
// options, and the closing button. Everything but the options is measured first or as it is drawn,
// and the option list gets what is left.
void bay_sheet(const Ui_Frame_Input& in, Ui_Actions& act, const Fitting_View& v) {
  const Fitting_Summary& s = v.summary;
  // The panel keeps below the status panel's room: its option rows are cut
  // to what is left of that height.
  float room = kDockedWindowBottom - kDockedWindowTop - 2 * kBayPadding;
  const Station_Text title = station_fit_text(strprintf("FITTING BAY - %s", station_upper(v.hull_name).c_str()), 18, kBayInner);
  station_text(title.text, kStationGreen, 18);
  room -= title.height;
  room -= kBayGap + station_group_text(strprintf("%.0f kg  %.1f m/s2  %.0f m/s  PWR %.0f/%.0f  HEAT %.0f/%.0f  GRIPS %.2f g",
                                                 s.mass, v.accel_fwd, v.max_speed, s.power_draw, s.power_out,
                                                 s.heat_out, s.heat_diss, v.grav_rating_g),
                                       kStationMuted, 13, kBayInner);
  station_text("drag to turn the ship - click a socket - wheel zooms", kStationMuted, 12);
  room -= kBayGap + line_height(12);
  const Station_Text scroll = station_fit_text(bay_scroll_hint(in.list_keys), 12, kBayInner);
  station_text(scroll.text, kStationMuted, 12);
  room -= kBayGap + scroll.height;
  const Ui_Dimensions close = ui_button_size("CLOSE BAY", true);
  // The button is drawn last but its height is reserved now, so the option rows cannot push it out
  // of the panel.
  room -= kBayGap + close.height;
  if (const Fitting_Slot* sel = selected_slot(in, v)) {
    const std::string part = sel->part_name.empty() ? std::string("empty") : station_upper(sel->part_name);
    const Station_Text heading = station_fit_text(
        strprintf("%s SLOT (size %lld) - %s", station_upper(sel->type).c_str(), ll(sel->size), part.c_str()), 13,
        kBayInner);
    station_text(heading.text, kStationAmber, 13);
    room -= kBayGap + heading.height;
    // Only a filled slot can be stripped; an empty one keeps this height for its options.
    if (!sel->part_name.empty()) {
      if (station_button("BayRm_" + sel->id, "STRIP (refund 70%)", true)) act.strip = sel->id;
      room -= kBayGap + ui_button_size("STRIP (refund 70%)", true).height;
    }
    option_rows(in, *sel, v.credits, true, kBayInner, room, act);
  } else {
    station_text("PICK A SOCKET ON THE HULL", kStationAmber, 13);
  }
  if (station_button("BayClose", "CLOSE BAY", true, false, Ui_Cue::Back)) act.bay = true;
}

}  // namespace

// Draws one of the two slot columns, each a filtered view of the same slots with its own scroll
// place. Wrapped texts and heights are worked out in the fitting step, and the loop below draws
// only the rows that fit.
void fitting_slot_list(const Ui_Frame_Input& in, Ui_Actions& act, const Fitting_View& view, std::string_view id,
                       std::string_view title, bool core, float room) {
  // The 40 and 60 percent must match those given to open_box on the next line, because the rows
  // are wrapped to this width before the layout knows it.
  const float width = (kFitSlotColsWidth - kFitSlotColsGap) * (core ? 0.4f : 0.6f);
  open_box(ui_id(id), ui_percent(core ? 0.4f : 0.6f), kFitColumnGap, Ui_Direction::Top_To_Bottom);
  station_text(title, kStationAmber, 13);
  // The slots of this column's kind, in order. Slots past those read are
  // of either kind: the MODULES column, which takes any other type, counts
  // them.
  std::vector<const Fitting_Slot*> mine;
  // Holds pointers into the view's slots, so the view must not be reread while the column is
  // drawn. From here on rows are numbered within this column, and so is its scroll place.
  for (const Fitting_Slot& s : view.slots)
    if (fitting_core_kind(s.type) == core) mine.push_back(&s);
  // Taking the larger count first keeps the unsigned subtraction from wrapping. With 70 listed and
  // 64 read, 6 are unread.
  const size_t unread = std::max(view.slots_listed, view.slots.size()) - view.slots.size();
  const size_t listed = mine.size() + (core ? 0 : unread);
  const Ui_Dimensions button = ui_button_size("-", true);
  const Station_List list = core ? Station_List::Core_Slots : Station_List::Module_Slots;
  std::vector<Station_Text> texts(mine.size());
  const Station_Fit fit = station_rows_fitting(
      mine.size(), listed, room - line_height(13), kFitColumnGap,
      [&](size_t i) {
        const Fitting_Slot& s = *mine[i];
        const bool empty = s.part_name.empty();
        // The drawing loop repeats this test, and the two must agree: a worn part has its
        // percentage beside the button, so its text is given less width here.
        const bool worn = !empty && s.condition < 0.999;
        const std::string condition = worn ? strprintf("%.0f%%", s.condition * 100.0) : std::string();
        texts[i] = station_fit_text(
            strprintf("%-9s s%lld %s", station_upper(s.type).c_str(), ll(s.size), empty ? "- empty -" : s.part_name.c_str()),
            12, station_text_room(width, kSlotRowGap, button.width + text_width(condition, 12), worn ? 2 : 1));
        return std::max(texts[i].height, button.height);
      },
      in.station_scroll.at(list));
  station_list_scroll(in, list, fit, act);
  station_above_line(fit.first);
  for (size_t i = fit.first; i < fit.first + fit.shown; ++i) {
    const Fitting_Slot& s = *mine[i];
    // The check for an empty selection keeps a slot sent without an id from being marked when
    // nothing is selected.
    const bool selected = !in.selected_slot.empty() && s.id == in.selected_slot;
    const bool empty = s.part_name.empty();
    station_open_row(ui_id("Slot_" + s.id), kSlotRowGap);
    // An empty slot stays muted even when selected; the > on its button then shows the selection.
    station_text(texts[i].text, empty ? kStationMuted : (selected ? kStationAmber : kStationWhite), 12);
    station_spacer();
    if (!empty && s.condition < 0.999) {
      // A condition of 0.35 shows as 35% in red, one of 0.8 as 80% muted.
      station_text(strprintf("%.0f%%", s.condition * 100.0), s.condition < 0.4 ? kStationRed : kStationMuted, 12);
    }
    if (station_button("SlotSel_" + s.id, selected ? ">" : "-", true)) act.slot = s.id;
    ui_close_element();
  }
  station_more_line(fit, mine.size(), listed);
  ui_close_element();
}

void shipyard_body(const Ui_Frame_Input& in, Ui_Actions& act, float room) {
  // A missing link and an empty text are handled alike: the line says whether an answer is awaited
  // or the shipyard is offline.
  if (!in.link || in.link->told.shipyard_view.empty()) {
    station_text(in.station_waiting.shipyard ? kStationWaiting : "SHIPYARD OFFLINE", kStationMuted, 14);
    return;
  }
  // The text is present by now, so a null view means that it could not be read.
  if (const Shipyard_View* v = station_shipyard_view(*in.link)) shipyard_lists(in, *v, act, room);
}

// Tells three states apart: no sheet yet, a sheet that cannot be read, and one to show. The
// emptiness test has to come first, because station_fitting_view gives null for the first two
// alike.
void fitting_body(const Ui_Frame_Input& in, Ui_Actions& act, float room) {
  if (!in.link || in.link->told.fitting_view.empty()) {
    station_text(in.station_waiting.fitting ? kStationWaiting : "FITTING OFFLINE - dock to refit", kStationMuted, 14);
    return;
  }
  const Fitting_View* v = station_fitting_view(*in.link);
  if (!v) {
    station_text("FITTING SHEET UNREADABLE", kStationRed, 14);
    return;
  }
  fitting_sheet(in, act, *v, room);
}

// Shows the bay's controls in a panel of its own, from the same memo as the fitting tab, so having
// both on screen parses a sheet only once. The panel opened here is closed at the end on both
// paths.
void bay_side_panel(const Ui_Frame_Input& in, Ui_Actions& act) {
  station_open_panel(ui_id("BayPanel"), kBayWidth, kBayPadding, kBayGap);
  // A null link is tested before it is followed, and ends in the same branch as a missing or
  // unreadable sheet.
  if (const Fitting_View* v = in.link ? station_fitting_view(*in.link) : nullptr) {
    bay_sheet(in, act, *v);
  } else {
    station_text(in.station_waiting.fitting ? "FITTING BAY - waiting for the station" : "FITTING BAY - no sheet",
                 kStationMuted, 14);
    // The closing button is offered without a sheet too, so the player can leave the bay while the
    // station has not answered.
    if (station_button("BayClose0", "CLOSE BAY", true, false, Ui_Cue::Back)) act.bay = true;
  }
  ui_close_element();
}
