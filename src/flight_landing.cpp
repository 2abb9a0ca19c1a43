/*
 * Moves the landing gear by key or by a per-frame decision, and sets the state of a ship that
 * spawns landed. Both gear paths write the same gear_down, and the automatic one acts only when
 * its decision changes, so a manual toggle holds until then.
 */
#include "flight_landing.h"

#include "core_color.h"
#include "text_format.h"

double landing_hull_rating = 1.0;
double landing_grips_rating = 0.0;

std::string grips_rating_text() {
  if (!(landing_grips_rating > 0)) return {};
  return strprintf("  (grips rated %.2f)", landing_grips_rating);
}

void gear_toggle(Landing_State& land, Flight_Events& events) {
  land.gear_down = !land.gear_down;
  events.sound(kSfxDock, 0.4f);
  if (land.gear_down)
    events.toast("GEAR DOWN", kColorGood);
  else
    events.toast("GEAR UP", rgba_pack(200, 200, 210));
}

void auto_gear_update(Landing_State& land, bool wanted, bool setting_on, bool shell_open, Flight_Events& events) {
  if (setting_on && wanted != land.auto_gear_prev) {
    land.gear_down = wanted;
    if (!shell_open) {
      events.sound(kSfxDock, 0.3f);
      events.toast(wanted ? "GEAR DOWN - station approach" : "GEAR UP", kColorGood);
    }
  }
  // Stored even with the setting off, so switching it on later does not replay an old change.
  land.auto_gear_prev = wanted;
}

void landing_spawn_landed(Landing_State& land, const Landed_Anchor& anchor, float& throttle) {
  land.anchor = anchor;
  land.landed = true;
  land.gear_down = true;
  throttle = 0;
}
