// Every message the game sends to the server, as fixed text templates: the
// key order and the number formats are part of the protocol.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core_math.h"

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
