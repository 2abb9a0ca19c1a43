// The fitting bay: the docked ship's hull in 3D with a marker on every
// fitting socket, an orbiting camera, and socket picking.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The part of the fitting view the bay reads.
struct View {
  struct Slot {
    std::string id, type, mount, part_name;
  };
  std::string model;
  std::vector<Slot> slots;
};

struct Bay_Socket {
  std::string id;     // the slot id
  std::string label;  // the fitted part's name, else the slot type
  std::array<float, 3> position{};  // m, model space
  bool fitted = false;
};

// Owned by the frame loop for the whole run.
struct Bay_State {
  bool open = false;
  float yaw = 0.7f;
  float pitch = 0.35f;     // kept in -1.35..1.35
  float distance = 26.0f;  // m, kept in 9..70
  bool spin = true;
  std::string model;
  std::vector<Bay_Socket> sockets;
  int64_t hover = -1;
  int64_t selected = -1;
};
