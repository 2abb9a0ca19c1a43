// Every message the game sends to the server, as fixed text templates: the
// key order and the number formats are part of the protocol.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_math.h"

// The text escaped for a JSON string value.
std::string json_escape(std::string_view text);

// The body-fixed part of a position report (planets and moons only).
struct Pos_Body_Block {
  bool has = false;
  double bo[3] = {0, 0, 0};       // body-fixed position, m
  float bq[4] = {0, 0, 0, 1};     // body-fixed rotation (x, y, z, w)
  bool ld = false;                // landed
};

// "hello", with the password key only when the password is not empty.
std::string client_msg_hello(std::string_view player_id, std::string_view name, std::string_view mode,
                             std::string_view password);

// "pos" in its three forms: no frame (empty `fr`); frame and offset; frame,
// offset and body block (`body.has`). `p` in metres. nullopt (with one
// Warning naming the type) when a number is not finite.
std::optional<std::string> client_msg_pos(Vec3d p, Vec3 v, Quat q, std::string_view fr, Vec3d off,
                                          const Pos_Body_Block& body);

// The messages without fields: {"t":"<t>"}.
std::string client_msg_dock();
std::string client_msg_undock();
std::string client_msg_market();
std::string client_msg_contracts();
std::string client_msg_shipyard();
std::string client_msg_fitting();
std::string client_msg_fit_recore();
std::string client_msg_fit_repair();
std::string client_msg_refuel();
std::string client_msg_jump_abort();
std::string client_msg_race_join();

// Trade: one unit of a commodity.
std::string client_msg_buy(std::string_view commodity);
std::string client_msg_sell(std::string_view commodity);

// The messages with one "to" text.
std::string client_msg_contract_accept(std::string_view to);
std::string client_msg_hull_buy(std::string_view to);
std::string client_msg_module_buy(std::string_view to);
std::string client_msg_module_sell(std::string_view to);
std::string client_msg_jump(std::string_view to);
std::string client_msg_mass_jump(std::string_view to);
std::string client_msg_peek(std::string_view to);
std::string client_msg_dive_join(std::string_view to);
std::string client_msg_ghost_join(std::string_view to);
std::string client_msg_site_attack(std::string_view to);

// Fitting.
std::string client_msg_fit_install(std::string_view slot, std::string_view part);
std::string client_msg_fit_remove(std::string_view slot);
// Power shares (drive, shield, weapon). The caller sends it only when one
// of them is not zero. nullopt (with one Warning) when one is not finite.
std::optional<std::string> client_msg_fit_alloc(double drive, double shield, double weapon);

// Combat.
std::string client_msg_attack(std::string_view victim);

// Naming and survey.
std::string client_msg_name_system(std::string_view name);
std::string client_msg_feature_name(std::string_view body, std::string_view feature, std::string_view name);
// lat and lon in radians, alt in metres. nullopt (with one Warning) when a
// number is not finite.
std::optional<std::string> client_msg_feature_touch(std::string_view body, std::string_view feature, double lat,
                                                    double lon, double alt);
// Coverage cells of one body filed as "system|frame", in messages of at most
// kCoverageChunkCells cells each, in order; none for no cells.
constexpr size_t kCoverageChunkCells = 1500;
std::vector<std::string> client_msg_file_coverage(std::string_view system_id, std::string_view frame_code,
                                                  std::span<const uint64_t> cells);

// Architect props. `p2` in metres, `q2` (x, y, z, w). nullopt (with one
// Warning) when a number is not finite.
std::optional<std::string> client_msg_prop_place(std::string_view token, std::string_view model, Vec3d p2, Quat q2,
                                                 float scale);
std::string client_msg_prop_delete(std::string_view token, std::string_view to);
std::optional<std::string> client_msg_prop_update(std::string_view token, std::string_view to, Vec3d p2, Quat q2,
                                                  float scale);

// Activity results: the inner object carried as a JSON string, the duration in
// whole seconds. "dive_result": `outcome` "died" or "purged" (with kills and
// duration) or "aborted" (without). "ghost_result": "decapitated",
// "unsealed", "burned" (with hops and duration), "died" or "aborted" (without).
std::string client_msg_dive_result(std::string_view facility, std::string_view outcome, int64_t kills,
                                   double duration_s);
std::string client_msg_ghost_result(std::string_view facility, std::string_view outcome, int64_t hops,
                                    double duration_s);
