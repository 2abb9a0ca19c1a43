#include "flight/flight_pads.h"

Ship_Def ship_def_mule() {
  static const Vec3 pads[4] = {{-3.2f, 0, -3.8f}, {3.2f, 0, -3.8f}, {-3.2f, 0, 3.8f}, {3.2f, 0, 3.8f}};
  struct Grip {
    const char* name;
    Vec3 dir;
    float force;
    bool boosted;
  };
  static const Grip grips[6] = {
      {"grip y+", {0, 1, 0}, 240000, false},   {"grip y-", {0, -1, 0}, 240000, false},
      {"grip fwd", {0, 0, -1}, 150000, true},  {"grip aft", {0, 0, 1}, 150000, false},
      {"grip left", {-1, 0, 0}, 150000, false}, {"grip right", {1, 0, 0}, 150000, false},
  };
  Ship_Def def;
  def.name = "mule";
  def.mass = 14000.0f;
  def.size = {4, 3, 10};
  def.thrusters.reserve(24);
  for (const Vec3& p : pads)
    for (const Grip& g : grips) def.thrusters.push_back({g.name, p, g.dir, g.force, 1.0f, g.boosted, 0.0f});
  return def;
}

bool ship_hull_select(Ship_Def& def, bool& is_mule, bool has_loadout, std::string_view loadout_hull) {
  bool want_mule = has_loadout && loadout_hull == "mule";
  if (want_mule == is_mule) return false;
  ship_def_destroy(def);
  def = want_mule ? ship_def_mule() : ship_def_default();
  is_mule = want_mule;
  return true;
}
